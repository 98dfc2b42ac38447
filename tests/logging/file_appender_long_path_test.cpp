#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logging/file_appender.h"
#include "support/temp_dir.h"
#include "test_events.h"

namespace fs = std::filesystem;

namespace {

class BareLayout : public CLayoutSkeleton {
public:
    BOOL Format(const CLoggingEvent& event, CString& out) override {
        out = event.m_strMessage;
        return TRUE;
    }
};

// A folder inside `dir` whose path with its closing separator is `length` characters long.
std::string FolderOfLength(const TempDir& dir, size_t length) {
    std::string folder = dir.path() + "/";
    folder += std::string(length - folder.size() - 1, 'f');
    return folder;
}

// The entries of the temporary folder other than `folder`: what was made outside it.
std::vector<std::string> Strays(const TempDir& dir, const std::string& folder) {
    std::vector<std::string> strays;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().string() != folder) strays.push_back(entry.path().filename().string());
    return strays;
}

}  // namespace

// A folder path longer than a path part of 255 characters still fits a name of 259: the log, its
// folder and its backups all stay where the name puts them.
TEST(FileAppenderLongFolder, FolderAndBackupsStayInTheNamedFolder) {
    for (size_t length : {256u, 257u, 258u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        std::string folder = FolderOfLength(dir, length);
        std::string file = folder + "/x";
        ASSERT_LE(file.size(), 259u);
        BareLayout layout;
        CRollingFileAppender r("R", LOGLEVEL_ALL);
        r.m_pLayout = &layout;
        r.SetParam("MaxFileSize", "4");
        r.SetParam("MaxBackupIndex", "1");
        r.SetParam("File", file.c_str());
        CString error;
        ASSERT_TRUE(r.Start(error)) << error.GetString();
        r.Append(Event("first\n"));
        r.Append(Event("second\n"));
        r.Stop(error);
        EXPECT_TRUE(fs::is_regular_file(folder + "/x"));
        EXPECT_TRUE(fs::is_regular_file(folder + "/x.1"));
        EXPECT_EQ(Strays(dir, folder), std::vector<std::string>());
    }
}
