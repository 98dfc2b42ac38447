/*
 * Tests the CRT helpers and the emulated Windows environment. WinAtol parses with saturation at 32
 * bits. The stricmp helpers compare while folding ASCII case. The environment functions look up
 * names without regard to case and follow the Windows convention for buffer-size return values.
 * They expand %NAME% references, provide the usual Windows variables, and can be used from several
 * threads at once.
 */
#include "platform/crt.h"
#include "platform/environment.h"
#include "platform/winerror.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(WinAtol, SaturatesAtThirtyTwoBits) {
    struct {
        const char* text;
        LONG value;
    } cases[] = {
        {"42", 42},          {"  -17xyz", -17},        {"+8", 8},
        {"", 0},             {"abc", 0},               {nullptr, 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}, {"\t\n 12", 12},
    };
    // Leading whitespace and a sign are accepted and parsing stops at the first non-digit; values
    // beyond the int32 range clamp to INT32_MAX or INT32_MIN, and null or digitless text gives 0.
    for (auto& c : cases) EXPECT_EQ(WinAtol(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(WinStricmp, FoldsAsciiCase) {
    EXPECT_EQ(WinStricmp("Path", "PATH"), 0);
    EXPECT_LT(WinStricmp("abc", "ABD"), 0);
    EXPECT_GT(WinStricmp("b", "A"), 0);
    EXPECT_EQ(WinStrnicmp("abcX", "ABCy", 3), 0);
    // A null string orders before any string, even the empty one.
    EXPECT_LT(WinStricmp(nullptr, ""), 0);
}

TEST(Environment, NamesIgnoreCaseAndSizeProtocol) {
    ASSERT_TRUE(SetEnvironmentVariableA("Lumidex_Test_Var", "value"));
    char buf[16];
    // The length without the NUL when it fits; the size with the NUL when it does not.
    EXPECT_EQ(GetEnvironmentVariableA("LUMIDEX_TEST_VAR", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "value");
    memset(buf, 'x', sizeof buf);
    // A 5-byte buffer cannot hold "value" plus its NUL, so 6 comes back and the buffer stays
    // untouched.
    EXPECT_EQ(GetEnvironmentVariableA("lumidex_test_var", buf, 5), 6u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(GetEnvironmentVariableA("lumidex_test_var", nullptr, 0), 6u);

    // Setting through another spelling changes the same variable.
    ASSERT_TRUE(SetEnvironmentVariableA("LUMIDEX_TEST_VAR", "v2"));
    // Setting under a new spelling changes the existing variable, which keeps its first spelling
    // in the real process environment.
    EXPECT_STREQ(getenv("Lumidex_Test_Var"), "v2");
    EXPECT_EQ(getenv("LUMIDEX_TEST_VAR"), nullptr);

    // Setting a variable to null removes it; a lookup afterwards returns 0 with
    // ERROR_ENVVAR_NOT_FOUND.
    ASSERT_TRUE(SetEnvironmentVariableA("lumidex_TEST_var", nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("Lumidex_Test_Var", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Environment, ExpandsKnownReferencesOnly) {
    SetEnvironmentVariableA("LMX_A", "alpha");
    SetEnvironmentVariableA("LMX_EMPTY", "");
    SetEnvironmentVariableA("LMX_NOPE", nullptr);
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%LMX_A%\\x", "alpha\\x"},     {"%lmx_a%%LMX_A%", "alphaalpha"}, {"%LMX_NOPE%", "%LMX_NOPE%"},
        {"50%", "50%"},                 {"%%", "%%"},                     {"a%LMX_NOPE%LMX_A%", "a%LMX_NOPEalpha"},
        {"[%LMX_EMPTY%]", "[]"},        {"plain", "plain"},               {"", ""},
    };
    for (auto& c : cases) {
        char buf[64];
        DWORD n = ExpandEnvironmentStringsA(c.in, buf, sizeof buf);
        // The returned count includes the terminating NUL.
        EXPECT_EQ(n, strlen(c.out) + 1) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char small[4] = "abc";
    // When the buffer is too small, the full size needed comes back ("alpha" plus NUL is 6) and
    // the buffer keeps its old contents.
    EXPECT_EQ(ExpandEnvironmentStringsA("%LMX_A%", small, sizeof small), 6u);
    EXPECT_STREQ(small, "abc");
}

TEST(Environment, WindowsVariablesAreSet) {
    for (const char* name : {"COMPUTERNAME", "USERNAME", "USERPROFILE", "APPDATA", "TEMP", "TMP"}) {
        char buf[512];
        DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
        EXPECT_GT(n, 0u) << name;
        EXPECT_LT(n, sizeof buf) << name;
    }
    char name[256];
    ASSERT_GT(GetEnvironmentVariableA("COMPUTERNAME", name, sizeof name), 0u);
    // COMPUTERNAME holds no lowercase ASCII letters.
    for (const char* p = name; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << name;
}

TEST(Environment, ComputerAndUserNameBufferRules) {
    char buf[256];
    DWORD size = 1;
    // GetComputerNameA reports ERROR_BUFFER_OVERFLOW and the size including the NUL, but on
    // success it reports the length without the NUL, hence the +1.
    EXPECT_FALSE(GetComputerNameA(buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    DWORD needed = size;
    size = sizeof buf;
    ASSERT_TRUE(GetComputerNameA(buf, &size));
    EXPECT_EQ(size + 1, needed);
    EXPECT_EQ(strlen(buf), size);

    size = 1;
    // GetUserNameA reports ERROR_INSUFFICIENT_BUFFER instead, and it counts the NUL both on
    // failure and on success.
    EXPECT_FALSE(GetUserNameA(buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    needed = size;
    size = sizeof buf;
    ASSERT_TRUE(GetUserNameA(buf, &size));
    EXPECT_EQ(size, needed);  // with the NUL
    EXPECT_EQ(strlen(buf) + 1, size);
}

TEST(Environment, ConcurrentSetAndGet) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread sets and reads back its own variable while also expanding thread 0's
        // variable, so writes and reads overlap across threads.
        threads.emplace_back([t] {
            std::string name = "LMX_THREAD_" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                std::string value = std::to_string(i);
                ASSERT_TRUE(SetEnvironmentVariableA(name.c_str(), value.c_str()));
                char buf[32];
                ASSERT_EQ(GetEnvironmentVariableA(name.c_str(), buf, sizeof buf), value.size());
                ASSERT_EQ(value, buf);
                char expanded[64];
                ExpandEnvironmentStringsA("%LMX_THREAD_0%", expanded, sizeof expanded);
            }
        });
    }
    for (auto& th : threads) th.join();
}
