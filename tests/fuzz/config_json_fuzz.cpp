// A JSON file the program loads (CJsonHandle::LoadFromFile) as another program or a hand edit may
// have left it. What parses must print and parse again to the same text, and every member must
// read through the handle's accessors, "{BINARY}" members included.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/jsonhandle.h"

namespace {

void ReadAll(const CJsonHandle& node, int depth) {
    if (depth > 64) return;
    node.GetTypeName();
    std::vector<std::string> strings;
    node.GetStrings(strings);
    for (int i = 0; i < node.GetCount(); ++i) {
        CJsonHandle child(node, i, TRUE);
        const char* name = child.GetName();
        node.GetInt(i);
        node.GetDouble(i);
        node.GetString(i);
        if (name && node.IsObject()) {
            node.GetBool(name);
            node.GetString(name);
            char buffer[64];
            node.GetBinary(name, buffer, sizeof buffer);
            char* bytes = nullptr;
            if (node.GetBinary(name, &bytes) >= 0) std::free(bytes);
            node.GetStrings(name, strings);
        }
        ReadAll(child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CJsonHandle json;
    if (!json.Parse(text.c_str())) return 0;
    ReadAll(json, 0);
    std::string printed = json.ToStdString(TRUE);
    CJsonHandle again;
    if (!again.Parse(printed.c_str()) || again.ToStdString(TRUE) != printed) __builtin_trap();
    CJsonHandle copy(json);
    if (copy.ToStdString(FALSE) != json.ToStdString(FALSE)) __builtin_trap();
    return 0;
}
