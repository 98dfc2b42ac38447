// Linked into every test program that has the dialog layer: a message box, folder picker or pop-up
// menu the test did not script fails the running test with what the box showed, and scripted
// answers still unused when the test ends fail it too. A test cannot then pass on a box it never
// knew about, nor on a box it expected that never came.
#include <gtest/gtest.h>

#include <string>

#include "ui/headless.h"

namespace {

class HeadlessSurprises : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        ui::headless::SetSurpriseHandler(
            [](const std::string& what) { ADD_FAILURE() << "Headless dialog layer: " << what; });
    }
    // gtest calls the listeners' OnTestEnd while the test is still the current one, so a failure
    // added here is the test's own, and it runs before the result is printed.
    void OnTestEnd(const ::testing::TestInfo&) override {
        ui::headless::CheckScriptsUsed();
        ui::headless::SetSurpriseHandler(nullptr);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HeadlessSurprises);
    return true;
}();

}  // namespace
