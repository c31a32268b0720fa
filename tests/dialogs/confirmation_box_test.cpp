// The confirmation box: its default button, the disabled "&Resume", the
// buttons, and the countdown on a real event loop (with a short tick).

#include "dialogs/confirmation_box.h"
#include "support/loop_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vesk2::dialogs {
namespace {

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
constexpr int kTestTickMs = 2;
constexpr int kBoundMs = 20000; // generous: the countdown needs 15 ticks

class ConfirmationBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box = std::make_unique<TConfirmationBox>(loop, kTestTickMs);
        box->OnChanged = [this] { countdowns.push_back(box->countdown()); };
        box->OnClose = [this] { ++closes; };
    }
    void TearDown() override
    {
        box.reset();
        EXPECT_EQ(loop.timerCount(), 0u);
    }

    // Shows the box for a transfer and forgets what was recorded before.
    void showFor(const char* direction, std::int64_t l, std::int64_t r)
    {
        box->fill(direction, "/home/me/file.bin", l, "/pub/file.bin", r);
        box->show();
        countdowns.clear();
        closes = 0;
    }

    bool runUntilClosed() { return test::runUntil(loop, [this] { return !box->visible(); }, kBoundMs); }

    net::EventLoop loop;
    std::unique_ptr<TConfirmationBox> box;
    std::vector<int> countdowns; // countdown() at every change
    int closes = 0;
};

TEST_F(ConfirmationBoxTest, ShowingPicksTheDefaultButtonFromTheSizes)
{
    struct Case {
        const char* direction;
        std::int64_t l;
        std::int64_t r;
        const char* operation;
        TConfirmButton focused;
        bool resumeEnabled;
    };
    const Case cases[] = {
        {"<-", 10, 20, "Download", cbResume, true},
        {"<-", 20, 20, "Download", cbSkip, true},
        {"<-", 30, 20, "Download", cbSkip, false},
        {"->", 10, 20, "Upload", cbSkip, false},
        {"->", 20, 20, "Upload", cbSkip, true},
        {"->", 30, 20, "Upload", cbResume, true},
        {"", 1, 2, "Download", cbResume, true}, // anything but "->" is a download
        {"<-", 3 * kGiB, 5 * kGiB, "Download", cbResume, true}, // sizes beyond 32 bits
        {"->", 5 * kGiB + 1, 5 * kGiB, "Upload", cbResume, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction << " l=" << c.l << " r=" << c.r);
        showFor(c.direction, c.l, c.r);
        EXPECT_TRUE(box->visible());
        EXPECT_EQ(box->operationText(), c.operation);
        EXPECT_EQ(box->focusedButton(), c.focused);
        EXPECT_EQ(box->enabled(cbResume), c.resumeEnabled);
        EXPECT_TRUE(box->enabled(cbOverwrite));
        EXPECT_TRUE(box->enabled(cbSkip));
        EXPECT_EQ(box->countdown(), 15);
        EXPECT_EQ(box->localSizeText(), std::to_string(c.l));
        EXPECT_EQ(box->remoteSizeText(), std::to_string(c.r));
        EXPECT_EQ(confirmDefault(std::string(c.direction) == "->", c.l, c.r),
                  (ConfirmDefault{c.focused, c.resumeEnabled}));
    }
}

TEST_F(ConfirmationBoxTest, ButtonsCloseTheBoxWithThemselvesUnlessDisabled)
{
    EXPECT_STREQ(confirmButtonCaption(cbResume), "&Resume");
    EXPECT_STREQ(confirmButtonCaption(cbOverwrite), "&Overwrite");
    EXPECT_STREQ(confirmButtonCaption(cbSkip), "&Skip");

    // A larger local file: "&Resume" cannot be pressed.
    showFor("<-", 30, 20);
    box->press(cbResume);
    EXPECT_TRUE(box->visible());
    EXPECT_EQ(box->focusedButton(), cbSkip);
    EXPECT_EQ(closes, 0);

    for (const TConfirmButton button : {cbOverwrite, cbSkip}) {
        showFor("<-", 30, 20);
        box->press(button);
        EXPECT_FALSE(box->visible());
        EXPECT_EQ(box->focusedButton(), button);
        EXPECT_EQ(closes, 1);
    }
    showFor("<-", 10, 20);
    box->press(cbResume);
    EXPECT_EQ(box->focusedButton(), cbResume);
    EXPECT_EQ(closes, 1);

    // A hidden box has nothing to press.
    box->press(cbOverwrite);
    EXPECT_EQ(box->focusedButton(), cbResume);
    EXPECT_EQ(closes, 1);
}

TEST_F(ConfirmationBoxTest, LeftAloneTheBoxClosesWithItsDefaultButton)
{
    struct Case {
        const char* direction;
        std::int64_t l;
        std::int64_t r;
        TConfirmButton result;
    };
    const Case cases[] = {
        {"<-", 30, 20, cbSkip},   // the local file is larger: skipped
        {"->", 30, 20, cbResume}, // the remote file is smaller: the upload resumes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        showFor(c.direction, c.l, c.r);
        ASSERT_TRUE(runUntilClosed());
        EXPECT_EQ(box->focusedButton(), c.result);
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(box->countdownLabel(), "Auto closing in 0 seconds");
        // Fifteen ticks, 14 down to 0, then the close.
        std::vector<int> want;
        for (int n = 14; n >= 0; --n)
            want.push_back(n);
        want.push_back(0);
        EXPECT_EQ(countdowns, want);
    }
}

TEST_F(ConfirmationBoxTest, ShowingAgainRestartsAtFifteenAndReenablesResume)
{
    showFor("<-", 30, 20);
    ASSERT_TRUE(runUntilClosed());
    ASSERT_FALSE(box->enabled(cbResume));

    // The timer goes on while the box is hidden, and so does the label.
    ASSERT_TRUE(test::runUntil(loop, [this] { return box->countdown() <= -2; }, kBoundMs));
    const std::string hiddenLabel = box->countdownLabel();
    EXPECT_EQ(hiddenLabel, countdownText(box->countdown()));
    EXPECT_FALSE(box->visible());
    EXPECT_EQ(closes, 1); // closed once, by the countdown

    showFor("<-", 10, 20);
    EXPECT_EQ(box->countdown(), 15);
    EXPECT_TRUE(box->enabled(cbResume));
    EXPECT_EQ(box->focusedButton(), cbResume);
    EXPECT_EQ(box->countdownLabel(), hiddenLabel); // until the first tick

    ASSERT_TRUE(runUntilClosed());
    EXPECT_EQ(box->focusedButton(), cbResume);
    EXPECT_EQ(countdowns.size(), 16u); // 15 ticks and the close
    EXPECT_EQ(countdowns.front(), 14);
}

TEST_F(ConfirmationBoxTest, TheCallerCanSetTheResultWithoutShowing)
{
    box->setFocusedButton(cbOverwrite);
    EXPECT_EQ(box->focusedButton(), cbOverwrite);
    // The countdown never closes a hidden box.
    ASSERT_TRUE(test::runUntil(loop, [this] { return box->countdown() < 0; }, kBoundMs));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(box->focusedButton(), cbOverwrite);
}

} // namespace
} // namespace vesk2::dialogs
