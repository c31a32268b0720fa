// The confirmation box window over its model, with the program's event loop
// running inside Qt: the default button from the sizes, the countdown that
// closes it, and the person's clicks and focus moves as its result.

#include "gui/confirmation_dialog.h"

#include "gui/loop_bridge.h"
#include "modal_helper.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace vesk2::gui {
namespace {

using dialogs::TConfirmButton;
using test::whenModal;

// Short enough that the countdown ends each case quickly.
constexpr int kShortTickMs = 10;
constexpr int kLongTickMs = 600000; // never ticks while a test runs

class ConfirmationDialogTest : public ::testing::Test {
protected:
    // The box is built on the program's loop with the given tick interval; the dialog only shows
    // it.
    void start(int tickMs)
    {
        m_box = std::make_unique<dialogs::TConfirmationBox>(m_loop, tickMs);
        m_dialog = std::make_unique<ConfirmationDialog>(*m_box);
    }
    // The dialog goes before the box it shows; afterwards no timer may be left on the loop.
    void TearDown() override
    {
        m_dialog.reset();
        m_box.reset();
        EXPECT_EQ(m_loop.timerCount(), 0u);
    }
    // Finds a label by object name; a missing name gives a null pointer and crashes the test.
    QString label(const char* name) const { return m_dialog->findChild<QLabel*>(QString::fromLatin1(name))->text(); }

    net::EventLoop m_loop;
    // Runs the program's loop from within Qt, so the box's ticks fire while the dialog is modal.
    LoopBridge m_bridge{m_loop};
    std::unique_ptr<dialogs::TConfirmationBox> m_box;
    std::unique_ptr<ConfirmationDialog> m_dialog;
};

TEST_F(ConfirmationDialogTest, LeftAloneItClosesWithTheDefaultButton)
{
    struct Case {
        const char* direction;
        std::int64_t local;
        std::int64_t remote;
        const char* operation;
        TConfirmButton want;
        bool resumeEnabled;
    };
    // Download: a local file larger than the remote one defaults to Skip with Resume disabled, a
    // smaller one to Resume. Upload: 2000 over 1000 defaults to Resume; equal sizes to Skip with
    // Resume still enabled.
    const Case cases[] = {
        {"<-", 2000, 1000, "Download", dialogs::cbSkip, false},
        {"<-", 1000, 2000, "Download", dialogs::cbResume, true},
        {"->", 2000, 1000, "Upload", dialogs::cbResume, true},
        {"->", 1000, 1000, "Upload", dialogs::cbSkip, true},
    };
    start(kShortTickMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + std::to_string(c.local) + "/" + std::to_string(c.remote));
        // 120 'x' characters make the local path long enough to wrap onto a second line.
        m_box->fill(c.direction, "/home/tester/downloads/" + std::string(120, 'x') + "/film.mkv", c.local,
                    "/pub/film.mkv", c.remote);
        bool shown = false;
        whenModal<ConfirmationDialog>([&](ConfirmationDialog* dialog) {
            shown = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("File Exists - Confirm Action"));
            // There is no close button in the title bar.
            EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
            EXPECT_EQ(label("operation"), QString::fromLatin1(c.operation));
            EXPECT_EQ(label("localSize"), QString::number(c.local));
            EXPECT_EQ(label("remoteSize"), QString::number(c.remote));
            const QString local = label("localFile");
            EXPECT_EQ(local.count(QLatin1Char('\n')), 1) << "a long path takes two lines";
            EXPECT_TRUE(local.endsWith(QStringLiteral("/film.mkv"))) << "the file name stays visible";
            EXPECT_EQ(dialog->button(dialogs::cbResume)->isEnabled(), c.resumeEnabled);
            EXPECT_EQ(dialog->focusWidget(), dialog->button(c.want));
            // Esc does not close it.
            QTest::keyClick(dialog, Qt::Key_Escape);
            EXPECT_TRUE(dialog->isVisible());
        });
        // Returns once the countdown closes the box.
        m_dialog->runModal();
        EXPECT_TRUE(shown);
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_EQ(m_box->focusedButton(), c.want);
        // The label was rewritten at every tick down to the one that closed the box.
        EXPECT_LE(m_box->countdown(), 0);
        EXPECT_EQ(label("countdown"), QString::fromStdString(m_box->countdownLabel()));
    }
}

TEST_F(ConfirmationDialogTest, TheClickedButtonIsTheResult)
{
    start(kLongTickMs);
    // Each button is clicked in turn on a freshly filled box.
    for (TConfirmButton click : {dialogs::cbOverwrite, dialogs::cbResume, dialogs::cbSkip}) {
        m_box->fill("<-", "/home/tester/a.bin", 10, "/pub/a.bin", 20);
        whenModal<ConfirmationDialog>([&](ConfirmationDialog* dialog) {
            // With the long tick no tick has happened, so the label still shows the starting
            // count.
            EXPECT_EQ(label("countdown"), QStringLiteral("Auto closing in 15 seconds"));
            QTest::mouseClick(dialog->button(click), Qt::LeftButton);
        });
        m_dialog->runModal();
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_EQ(m_box->focusedButton(), click);
    }
}

TEST_F(ConfirmationDialogTest, MovingTheFocusChangesTheResult)
{
    start(kLongTickMs);
    m_box->fill("->", "/home/tester/a.bin", 20, "/pub/a.bin", 10);
    whenModal<ConfirmationDialog>([&](ConfirmationDialog* dialog) {
        // An upload of 20 bytes over 10 starts on Resume.
        ASSERT_EQ(m_box->focusedButton(), dialogs::cbResume);
        // Focus moves within an active window only.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->button(dialogs::cbOverwrite)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(m_box->focusedButton(), dialogs::cbOverwrite);
        // The countdown ends the box with whatever has the focus.
        while (m_box->visible())
            m_box->tick();
    });
    m_dialog->runModal();
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_box->focusedButton(), dialogs::cbOverwrite);
}

} // namespace
} // namespace vesk2::gui
