// What the suite says besides CTest: each skipped test's reason, taken from CTest's log of the run
// (tests/support/skip_reasons.sh), and, up front, a temporary folder too long for the tests' pipe
// sockets (tests/support/suite_temp_base.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

std::string Script(const char* name) {
    const char* root = std::getenv("LUMIDEX_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/support/" + name;
}

// One test's record in CTest's log of a run, as CTest 3.25 writes it.
std::string Record(const std::string& name, const std::string& output, const std::string& verdict) {
    return "3/9 Testing: " + name + "\n3/9 Test: " + name +
           "\nCommand: \"own_temp_folder.sh\" \"prog\" \"--gtest_filter=" + name + "\"\nDirectory: /b\n\"" + name +
           "\" start time: Dec 14 13:10 UTC\nOutput:\n" +
           "----------------------------------------------------------\n" + output +
           "<end of output>\nTest time =   0.14 sec\n----------------------------------------------------------\n" +
           verdict + "\n\"" + name + "\" end time: Dec 14 13:10 UTC\n\"" + name +
           "\" time elapsed: 00:00:00\n----------------------------------------------------------\n\n";
}

// GoogleTest's output of a test that skipped with `reason`.
std::string SkippedOutput(const std::string& name, const std::string& reason) {
    return "Running main() from gtest_main.cc\n[ RUN      ] " + name + "\n/src/tests/x_test.cpp:12: Skipped\n" +
           reason + "\n\n[  SKIPPED ] " + name +
           " (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n"
           "[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] " +
           name + "\n";
}

const char* const kSkipVerdict = "Test Pass Reason:\nSkip regular expression found in output. Regex=[\\[  SKIPPED \\]]";

CommandResult RunScript(const std::string& script, const std::string& argument, const std::string& tmpdir = "/tmp") {
    return RunCommand({"/usr/bin/env", "TMPDIR=" + tmpdir, "/bin/bash", Script(script.c_str()), argument});
}

}  // namespace

// Each reason once, in the order first met, with every test it left out; a reason of several lines
// on one. A passed test that merely names a skip, and a failed one, are no skips.
TEST(SkipReasons, EachReasonOnceWithTheTestsItLeftOut) {
    TempDir dir;
    const std::string root = "they need root, to give files and folders to another user (nobody)";
    dir.Write(
        "LastTest.log",
        "Start testing: Dec 14 13:10 UTC\n----------------------------------------------------------\n" +
            Record("Files.A", SkippedOutput("Files.A", "the cases of another user's files left out: " + root),
                   kSkipVerdict) +
            Record("Pass.B", "the word Skipped: in a passing test\n[       OK ] Pass.B (1 ms)\n", "Test Passed.") +
            Record("Program.C", SkippedOutput("Program.C", "the temporary folder is too long\n  for the pipes"),
                   kSkipVerdict) +
            Record("Fail.D", "/src/x.cpp:3: Failure\nExpected equality\n", "Test Failed.") +
            Record("Registry.E", SkippedOutput("Registry.E", "the cases of another user's files left out: " + root),
                   kSkipVerdict) +
            "End testing: Dec 14 13:11 UTC\n");
    const CommandResult r = RunScript("skip_reasons.sh", dir / "LastTest.log");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "3 tests skipped, by reason:\n"
              "  the cases of another user's files left out: " +
                  root +
                  "\n"
                  "    Files.A\n"
                  "    Registry.E\n"
                  "  the temporary folder is too long for the pipes\n"
                  "    Program.C\n");
}

// A run without skips, or without a log (a listing, a run stopped before any test), says nothing.
TEST(SkipReasons, NothingWithoutASkip) {
    TempDir dir;
    dir.Write("LastTest.log", Record("Pass.B", "[       OK ] Pass.B (1 ms)\n", "Test Passed."));
    for (const std::string& log : {dir / "LastTest.log", dir / "none.log"}) {
        SCOPED_TRACE(log);
        const CommandResult r = RunScript("skip_reasons.sh", log);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The suite's temporary folder stays where TMPDIR says while the deepest pipe socket the tests make
// below it fits in a socket's path (107 bytes); a longer TMPDIR gives way to /tmp, said once on
// standard error with the reason, and the suite runs every test there.
TEST(SuiteTempBase, ATmpdirTooLongForThePipeSocketsGivesWayToTmpSaidOnce) {
    const std::string cases[] = {"/tmp", "/" + std::string(11, 't'), "/var/tmp/h12x", "/" + std::string(39, 't')};
    for (const std::string& tmpdir : cases) {
        SCOPED_TRACE(tmpdir);
        const bool fits = tmpdir.size() <= 12;  // 12 characters fit, 13 (/var/tmp/h12x) do not
        const CommandResult r = RunScript("suite_temp_base.sh", "", tmpdir);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, (fits ? tmpdir : std::string("/tmp")) + "\n");
        if (fits) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.find("suite: TMPDIR '" + tmpdir + "' is too long for the tests' pipe sockets"), 0u)
                << r.err;
            EXPECT_NE(r.err.find("it has " + std::to_string(tmpdir.size()) +
                                 "): the suite's temporary folder is made in /tmp instead"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}
