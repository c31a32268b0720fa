// The program itself: `vesk2` without --headless opens the window where a
// display is, and says what to do where none is.

#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/vesk2_server.h"

#include <gtest/gtest.h>

using namespace vesk2;

namespace {

class WindowProgramTest : public test::Sandbox {};

TEST_F(WindowProgramTest, WithoutADisplayItNamesHeadlessAndFails)
{
    const auto result = test::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VESK2_HOME=" +
                                         test::shellQuote(dir()) + " " + test::shellQuote(test::vesk2Binary()) +
                                         " 2>&1");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("--headless"), std::string::npos) << result.output;
    EXPECT_EQ(test::linesOf(result.output).size(), 1u) << result.output;
    EXPECT_FALSE(std::filesystem::exists(path("vesk2.ini"))) << "nothing is started without a window";
}

TEST_F(WindowProgramTest, OnTheOffscreenPlatformItStartsUpAndClosesOnSigterm)
{
    // The window's start-up writes the working files; SIGTERM ends the
    // program through its shut-down, without questions.
    const auto result = test::runCommand("cd " + test::shellQuote(dir()) + "; QT_QPA_PLATFORM=offscreen VESK2_HOME=" +
                                         test::shellQuote(dir()) + " " + test::shellQuote(test::vesk2Binary()) +
                                         " >out.txt 2>&1 & pid=$!; "
                                         "for i in $(seq 1 600); do [ -e vesk2users.tmp ] && break; sleep 0.05; done; "
                                         "kill -TERM $pid; wait $pid; echo status=$?");
    EXPECT_NE(result.output.find("status=0"), std::string::npos) << result.output << readFile("out.txt");
    EXPECT_TRUE(std::filesystem::exists(path("vesk2users.tmp"))) << readFile("out.txt");
}

} // namespace

namespace {

TEST_F(WindowProgramTest, VersionAndHelpNeedNoDisplay)
{
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"--version", "vesk2 2.0.7 (VESK Version 2.0.7.337)"},
        {"--help", "Usage: vesk2 [OPTIONS] [SETTINGS]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto result = test::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VESK2_HOME=" +
                                             test::shellQuote(dir()) + " " + test::shellQuote(test::vesk2Binary()) +
                                             " " + c.argument + " 2>&1");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(test::linesOf(result.output).front(), c.expected) << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(path("vesk2.ini"))) << "nothing is started for them";
}

} // namespace
