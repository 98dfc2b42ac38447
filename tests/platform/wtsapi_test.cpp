/*
 * Checks how the active console session id is found and what happens when its library or entry
 * point cannot be had. The fixture gives each test its own XDG_RUNTIME_DIR before the test body
 * runs, so named pipes are made under that temporary folder. Afterwards it unsets the session
 * variables and resets the program library folder, so no later test inherits them.
 */
#include "platform/wtsapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dynlib.h"
#include "platform/namedpipe.h"
#include "support/loopback_control.h"
#include "support/temp_dir.h"

namespace {

class ConsoleSession : public ::testing::Test {
protected:
    ConsoleSession() { setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1); }
    ~ConsoleSession() override {
        for (const char* v : {"XDG_RUNTIME_DIR", "LUMIDEX_VC_SESSION", "LUMIDEX_CONSOLE_SESSION"}) unsetenv(v);
        // Passing nullptr puts the library folder back, undoing the empty folder set in the second
        // test.
        SetProgramLibraryFolder(nullptr);
    }
    TempDir runtime;
};

}  // namespace

// The pipe is named after the console's session, not the one the program runs in.
TEST_F(ConsoleSession, NamesThePipeEvenWhenTheProgramRunsInAnotherSession) {
    // LUMIDEX_VC_SESSION is 3 and LUMIDEX_CONSOLE_SESSION is 1; the expected id of 1 shows the
    // lookup takes the console variable.
    setenv("LUMIDEX_VC_SESSION", "3", 1);
    setenv("LUMIDEX_CONSOLE_SESSION", "1", 1);
    DWORD session = WTSGetActiveConsoleSessionId();
    EXPECT_EQ(session, 1u);
    char name[64];
    std::snprintf(name, sizeof(name), "\\\\.\\pipe\\Lumidex%d", static_cast<int>(session));
    EXPECT_EQ(std::string(name), "\\\\.\\pipe\\Lumidex1");
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct stat st;
    // The pipe named Lumidex1 appears as a file at lumidex/pipe/Lumidex1 under the runtime folder.
    EXPECT_EQ(stat((runtime / "lumidex/pipe/Lumidex1").c_str(), &st), 0);
    CloseHandle(pipe);

    // The variable is read on each call: 7 is seen at once, and after unsetting it the id is 1
    // again.
    setenv("LUMIDEX_CONSOLE_SESSION", "7", 1);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 7u);
    unsetenv("LUMIDEX_CONSOLE_SESSION");
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
}

TEST_F(ConsoleSession, NoLibraryOrNoEntryMeansNoConsoleSession) {
    {
        // The control object hides the entry only while it is in scope.
        LoopbackControl control("libwtsapi32.so");
        control.Hide("WTSGetActiveConsoleSessionId");
        EXPECT_EQ(WTSGetActiveConsoleSessionId(), WTS_NO_CONSOLE_SESSION);
    }
    TempDir empty;
    // With an empty library folder and LUMIDEX_LIBRARY_PATH unset, the test expects no console
    // session.
    SetProgramLibraryFolder(empty.path().c_str());
    unsetenv("LUMIDEX_LIBRARY_PATH");
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), WTS_NO_CONSOLE_SESSION);
}
