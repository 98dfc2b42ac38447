// The calling order of the modules, kept by reading every #include of the tree.
//
// A library module may include headers of itself and of the modules below it:
//   app -> ui, scanner -> vchannel -> foundation -> logging -> addresses -> platform
// `ui` sits beside the channel chain: it may use foundation and what lies below, never the
// channel, scanner or program code. Each module is a top folder and its headers are included by
// that folder's name, so the first part of a path says the layer.
// tools/, bridges/, tests/ and benchmarks/ are consumers, not layers: they may include any library
// module, and no library module may include them (a tool's headers are its own). Only the
// wxWidgets back end of the dialog layer (ui/wx/) sees a wxWidgets header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::set<std::string>>& Allowed() {
    static const std::map<std::string, std::set<std::string>> allowed = {
        {"platform", {}},
        {"addresses", {"platform"}},
        {"logging", {"addresses", "platform"}},
        {"foundation", {"logging", "addresses", "platform"}},
        {"vchannel", {"foundation", "logging", "addresses", "platform"}},
        {"scanner", {"vchannel", "foundation", "logging", "addresses", "platform"}},
        {"ui", {"foundation", "logging", "addresses", "platform"}},
        {"app", {"ui", "scanner", "vchannel", "foundation", "logging", "addresses", "platform"}},
    };
    return allowed;
}

const std::set<std::string> kConsumers = {"tools", "bridges", "tests", "benchmarks"};

bool IsSource(const fs::path& p) {
    static const std::set<std::string> exts = {".h", ".hpp", ".cpp", ".cc", ".c"};
    return exts.count(p.extension().string()) != 0;
}

// The layer a file of the tree belongs to, or "" for a file outside every layer and consumer.
std::string LayerOfFile(const std::string& rel) {
    std::string top = rel.substr(0, rel.find('/'));
    if (Allowed().count(top) != 0 || kConsumers.count(top) != 0) return top;
    return "";
}

// Header folders that consumers publish (tools/devsim/include/devsim -> "devsim").
std::set<std::string> ConsumerHeaderRoots(const fs::path& root) {
    std::set<std::string> names;
    for (const char* consumer : {"tools", "bridges"}) {
        std::error_code ec;
        for (const auto& child : fs::directory_iterator(root / consumer, ec)) {
            std::error_code inner;
            for (const auto& dir : fs::directory_iterator(child.path() / "include", inner))
                if (dir.is_directory()) names.insert(dir.path().filename().string());
        }
    }
    return names;
}

struct Include {
    int line;
    std::string target;
};

// The header named by an include line ("#  include <a/b.h>" gives "a/b.h"), or "".
std::string IncludedHeader(const std::string& text) {
    size_t p = text.find_first_not_of(" \t");
    if (p == std::string::npos || text[p] != '#') return "";
    p = text.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || text.compare(p, 7, "include") != 0) return "";
    p = text.find_first_not_of(" \t", p + 7);
    if (p == std::string::npos || (text[p] != '<' && text[p] != '"')) return "";
    size_t end = text.find(text[p] == '<' ? '>' : '"', p + 1);
    return end == std::string::npos ? "" : text.substr(p + 1, end - p - 1);
}

std::vector<Include> IncludesOf(const fs::path& file) {
    std::vector<Include> found;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::string header = IncludedHeader(text);
        if (!header.empty()) found.push_back({line, header});
    }
    return found;
}

// The layer or consumer an included header belongs to, or "" for a system or private header.
std::string LayerOfInclude(const std::string& target, const std::set<std::string>& consumerRoots) {
    size_t slash = target.find('/');
    if (slash == std::string::npos) return "";
    std::string top = target.substr(0, slash);
    if (Allowed().count(top) != 0) return top;
    if (consumerRoots.count(top) != 0) return "tools";
    return "";
}

std::string Check(const std::string& rel, const Include& inc, const std::set<std::string>& consumerRoots) {
    std::string where = rel + ":" + std::to_string(inc.line) + ": ";
    if (inc.target.rfind("wx/", 0) == 0 && rel.rfind("ui/wx/", 0) != 0)
        return where + "wxWidgets header <" + inc.target + "> outside the wxWidgets back end";
    std::string layer = LayerOfFile(rel);
    if (layer.empty() || kConsumers.count(layer) != 0) return "";
    std::string target = LayerOfInclude(inc.target, consumerRoots);
    if (target.empty() || target == layer || Allowed().at(layer).count(target) != 0) return "";
    return where + layer + " includes \"" + inc.target + "\" of " + target + ", which is not below it";
}

// Every include of the tree at `root` that breaks the order, one line each.
std::vector<std::string> Violations(const fs::path& root) {
    std::set<std::string> consumerRoots = ConsumerHeaderRoots(root);
    std::vector<std::string> found;
    std::set<std::string> tops;
    for (const auto& [name, below] : Allowed()) tops.insert(name);
    tops.insert(kConsumers.begin(), kConsumers.end());
    for (const std::string& top : tops) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root / top, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file() || !IsSource(it->path())) continue;
            std::string rel = fs::relative(it->path(), root).generic_string();
            for (const Include& inc : IncludesOf(it->path())) {
                std::string v = Check(rel, inc, consumerRoots);
                if (!v.empty()) found.push_back(v);
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class FixtureTree {
public:
    FixtureTree() {
        root_ = fs::temp_directory_path() / ("lumidex-layering-" + std::to_string(::getpid()));
        fs::remove_all(root_);
    }
    ~FixtureTree() { fs::remove_all(root_); }
    void Write(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

}  // namespace

TEST(Layering, WrongIncludesInASmallTreeAreEachNamed) {
    FixtureTree tree;
    tree.Write("platform/src/files.cpp", "#include \"platform/files.h\"\n#include \"logging/logger.h\"\n");
    tree.Write("logging/src/udp.cpp", "#include \"addresses/ipaddress.h\"\n#include \"foundation/ipaddress.h\"\n");
    tree.Write("addresses/src/ipaddress.cpp", "#include \"platform/winsock.h\"\n#include \"logging/logger.h\"\n");
    tree.Write("vchannel/src/wire.cpp", "#include <vector>\n#include \"scanner/records.h\"\n");
    tree.Write("scanner/src/client.cpp", "#include \"vchannel/vcwire.h\"\n  #  include \"devsim/device.h\"\n");
    tree.Write("tools/devsim/include/devsim/device.h", "#pragma once\n#include \"platform/files.h\"\n");
    tree.Write("ui/src/dialog.cpp", "#include \"ui/dialog.h\"\n#include \"app/tray.h\"\n");
    tree.Write("ui/wx/wx_backend.cpp", "#include <wx/frame.h>\n#include \"ui/dialog.h\"\n");
    tree.Write("app/src/tray.cpp", "#include \"ui/tray.h\"\n#include \"scanner/settings.h\"\n#include <wx/menu.h>\n");
    tree.Write("tests/app/tray_test.cpp", "#include \"app/tray.h\"\n#include \"devsim/device.h\"\n");
    tree.Write("tests/app/wx_test.cpp", "#include <wx/app.h>\n");

    std::vector<std::string> expected = {
        "addresses/src/ipaddress.cpp:2: addresses includes \"logging/logger.h\" of logging, which is not below it",
        "app/src/tray.cpp:3: wxWidgets header <wx/menu.h> outside the wxWidgets back end",
        "logging/src/udp.cpp:2: logging includes \"foundation/ipaddress.h\" of foundation, which is not below it",
        "platform/src/files.cpp:2: platform includes \"logging/logger.h\" of logging, which is not below it",
        "scanner/src/client.cpp:2: scanner includes \"devsim/device.h\" of tools, which is not below it",
        "tests/app/wx_test.cpp:1: wxWidgets header <wx/app.h> outside the wxWidgets back end",
        "ui/src/dialog.cpp:2: ui includes \"app/tray.h\" of app, which is not below it",
        "vchannel/src/wire.cpp:2: vchannel includes \"scanner/records.h\" of scanner, which is not below it",
    };
    EXPECT_EQ(Violations(tree.Root()), expected);
}

TEST(Layering, TheProjectKeepsTheOrder) {
    const char* source = std::getenv("LUMIDEX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(fs::is_directory(fs::path(source) / "platform"));
    std::vector<std::string> found = Violations(source);
    std::string all;
    for (const std::string& v : found) all += v + "\n";
    EXPECT_TRUE(found.empty()) << all;
}
