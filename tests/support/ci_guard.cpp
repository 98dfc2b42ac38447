// Linked into every test program: under CI (LUMIDEX_CI=1) a test that skips fails instead, with its
// reason. A skip says that something the test needs is missing (a display, a user, a tool), and
// CI is where that must be set up, not where the check quietly stops checking. On a developer's
// machine a skip stays a skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool UnderCi() {
    const char* ci = std::getenv("LUMIDEX_CI");
    return ci && std::strcmp(ci, "1") == 0;
}

class SkipsFailUnderCi : public ::testing::EmptyTestEventListener {
    // Runs while the test is still the current one: the failure is the test's own.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped() || !UnderCi()) return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            if (result.GetTestPartResult(i).skipped()) reason += result.GetTestPartResult(i).message();
        }
        ADD_FAILURE() << "skipped under LUMIDEX_CI=1, which allows no skip: " << reason;
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsFailUnderCi);
    return true;
}();

}  // namespace
