// The about box: its texts and the two links, opened with the desktop's
// default action.

#include "gui/about_dialog.h"

#include "dialogs/about_box.h"
#include "modal_helper.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace vesk2::gui {
namespace {

using test::whenModal;

// Records each path the dialog asks the desktop to open and reports success, so a test can compare
// the whole list with the one URL a click should produce; playSound reports failure and records
// nothing.
class RecordingDesktop final : public platform::DesktopActions {
public:
    bool playSound(const std::string&) override { return false; }
    bool openWithDefault(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
};

// True when any QLabel under the dialog, at any depth since findChildren searches recursively by
// default, has exactly `text`; an empty dialog or a near match gives false.
bool showsText(const QWidget& dialog, const char* text)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == QString::fromLatin1(text))
            return true;
    return false;
}

TEST(AboutDialogTest, ShowsTheVersionAndOpensEachLinkWithTheDefaultAction)
{
    struct Case {
        const char* label;
        std::string want;
    };
    // Each case names a link label by its object name and the single URL that clicking it must
    // hand to openWithDefault.
    const Case cases[] = {
        {"supportLink", dialogs::supportMailUrl()},
        {"homeLink", dialogs::kHomePageUrl},
    };
    RecordingDesktop desktop;
    AboutDialog about(desktop);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("VESK About"));
    EXPECT_TRUE(showsText(about, "VESK Version 2.0.7.337"));
    EXPECT_TRUE(showsText(about, "<- Click here to submit a support question"));
    EXPECT_TRUE(showsText(about, "<- Click here to visit the home of VESK"));
    // Shown before clicking so layouts are applied and the labels have real sizes for the click
    // position below.
    about.show();
    for (const Case& c : cases) {
        // Cleared for each case so every click is checked on its own: exactly one open, carrying
        // that link's URL.
        desktop.opened.clear();
        auto* link = about.findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(link, nullptr) << c.label;
        // The link is the label's only text, drawn from its left edge.
        const QPoint onText(link->contentsRect().left() + link->fontMetrics().averageCharWidth(),
                            link->height() / 2);
        QTest::mouseClick(link, Qt::LeftButton, {}, onText);
        EXPECT_EQ(desktop.opened, std::vector<std::string>{c.want}) << c.label;
    }
}

TEST(AboutDialogTest, CloseEndsTheBox)
{
    RecordingDesktop desktop;
    bool closed = false;
    // The handler runs once the box is shown modally; showAbout blocks until the Close click ends
    // it, so `closed` is already set when showAbout returns.
    whenModal<AboutDialog>([&](AboutDialog* shown) {
        auto* close = shown->findChild<QPushButton*>(QStringLiteral("close"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QStringLiteral("&Close"));
        QTest::mouseClick(close, Qt::LeftButton);
        closed = true;
    });
    AboutDialog::showAbout(desktop, nullptr);
    EXPECT_TRUE(closed);
    // Closing leaves no modal window behind and opens no link.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(desktop.opened.empty());
}

} // namespace
} // namespace vesk2::gui
