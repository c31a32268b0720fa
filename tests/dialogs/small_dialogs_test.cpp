// The group selector's result, the internal viewer's decisions and the about
// box's texts.

#include "dialogs/about_box.h"
#include "dialogs/group_selector.h"
#include "dialogs/viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk2::dialogs {
namespace {

// ---- group selector ------------------------------------------------------------

TEST(GroupSelectorTest, ChosenNameAndSelectionByButton)
{
    // Each case lists the rows ticked before the button is pressed, whether that button is OK, and
    // the name expected from chosenName afterwards.
    struct Case {
        std::vector<std::size_t> selected;
        bool ok;
        const char* chosen;
    };
    const Case cases[] = {
        {{1}, true, "staff"},        // exactly one row: its name
        {{0, 2}, true, ""},          // two rows: no name
        {{}, true, ""},              // none
        {{1}, false, ""},            // "&Cancel" chooses nothing
        {{0, 2}, false, ""},         // ... but keeps the selection
    };
    // One selector serves every case. The fill and show at the top of each pass reset it, since
    // fill drops the ticked rows and show empties the chosen name, so no case inherits the
    // previous one's result.
    TGroupSelector selector;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected.size() << (c.ok ? " OK" : " Cancel"));
        selector.fill({"admins", "staff", "guests"});
        selector.show();
        for (std::size_t row : c.selected)
            selector.setSelected(row, true);
        // Both buttons hide the dialog and keep the ticked rows. Only OK with exactly one ticked
        // row sets chosenName; two or zero rows give "" even with OK.
        c.ok ? selector.ok() : selector.cancel();
        EXPECT_FALSE(selector.visible());
        EXPECT_EQ(selector.chosenName(), c.chosen);
        EXPECT_EQ(selector.selectedRows(), c.selected);
    }
}

TEST(GroupSelectorTest, ShowingEmptiesTheChosenNameButKeepsTheRows)
{
    TGroupSelector selector;
    selector.fill({"admins", "staff"});
    selector.show();
    selector.setSelected(0, true);
    // Row 5 is past the two names. Because ok() still yields "admins", the call is ignored rather
    // than counted as a second selected row.
    selector.setSelected(5, true); // no such row
    selector.ok();
    ASSERT_EQ(selector.chosenName(), "admins");

    // A second show clears the name chosen last time but leaves row 0 ticked and both names in
    // place.
    selector.show();
    EXPECT_TRUE(selector.visible());
    EXPECT_EQ(selector.chosenName(), "");
    EXPECT_TRUE(selector.selected(0));
    EXPECT_EQ(selector.names().size(), 2u);

    // Refilling drops every selection, even though row 0 still exists in the new list.
    selector.fill({"x"});
    EXPECT_TRUE(selector.selectedRows().empty());
}

// ---- viewer --------------------------------------------------------------------

TEST(ViewerPictureTest, ByUpperCasedExtension)
{
    struct Case {
        const char* name;
        bool shown;
    };
    // Only the part after the last dot counts, compared after upper-casing, so ".JPG" and ".Bmp"
    // match. "a.zip.png" is a picture but "a.png.zip" is not. A name with no dot ("gif"), a dot
    // only in a directory ("x.gif/readme") or "jpeg" is rejected.
    const Case cases[] = {
        {"/tmp/a.gif", true},  {"/tmp/a.JPG", true},    {"b.Bmp", true},      {"c.png", true},
        {"d.ico", true},       {"e.emf", true},         {"f.wmf", true},      {"/tmp/a.jpeg", false},
        {"/tmp/a.txt", false}, {"/tmp/gif", false},     {"/tmp/x.gif/readme", false},
        {"/tmp/a.png.zip", false}, {"/tmp/a.zip.png", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isViewerPicture(c.name), c.shown) << c.name;
}

TEST(ViewerPictureTest, ClientAreaTakesThePicturesShape)
{
    struct Case {
        PictureSize picture;
        PictureSize client;
        PictureSize want;
    };
    // The side whose ratio is tighter is kept and the other is scaled. For 800x400 in 400x300, 2 >
    // 4/3, so the width stays and the height becomes 400*400/800 = 200. For 3x2 in 100x100,
    // 100*2/3 = 66.67 rounds to 67. For 40000x1, 30000/40000 = 0.75 rounds to 1. A zero side
    // leaves the client as it was.
    const Case cases[] = {
        {{800, 400}, {400, 300}, {400, 200}}, // wider: the client width stays
        {{300, 600}, {400, 300}, {150, 300}}, // higher: the client height stays
        {{500, 500}, {400, 300}, {300, 300}}, // square: the height stays
        {{3, 2}, {100, 100}, {100, 67}},      // rounded
        {{0, 10}, {400, 300}, {400, 300}},    // no picture: unchanged
        {{40000, 1}, {30000, 300}, {30000, 1}},
    };
    for (const Case& c : cases) {
        const PictureSize got = viewerClientSize(c.picture, c.client);
        EXPECT_EQ(got, c.want) << c.picture.width << "x" << c.picture.height << " -> " << got.width << "x"
                               << got.height;
    }
}

// Returns a zeroed tm so every log line the viewer writes carries the same time.
class FixedLogClock : public settings::LogClock {
public:
    std::tm localNow() const override { return std::tm{}; }
};

class ViewerTest : public ::testing::Test {
protected:
    settings::Settings settings;
    settings::LogWindowModel clientLog;
    settings::LogWindowModel serverLog;
    FixedLogClock clock;
    settings::LogWriter log{settings, clientLog, serverLog, clock};
    // Members are built in declaration order, so log must follow the settings, both log models and
    // the clock it refers to, and the viewer must follow log. The viewer's starting client area is
    // 400x300.
    TViewer viewer{log, {400, 300}};
    std::vector<std::pair<std::string, bool>> loads; // path, animate
    std::optional<PictureSize> nextPicture;

    void SetUp() override
    {
        // The stub loader records each path and animate flag, then returns nextPicture. An empty
        // optional stands for a file that could not be loaded.
        viewer.setLoader([this](const std::string& path, bool animate) {
            loads.emplace_back(path, animate);
            return nextPicture;
        });
    }
};

TEST_F(ViewerTest, ALoadedPictureIsShownNamedAndSized)
{
    nextPicture = PictureSize{800, 400};
    viewer.ShowInViewer("/home/me/pics/cat.gif");
    EXPECT_TRUE(viewer.visible());
    EXPECT_EQ(viewer.picturePath(), "/home/me/pics/cat.gif");
    // The first status panel holds only the file name, without its directories.
    EXPECT_EQ(viewer.statusPanels()[0], "cat.gif");
    // An 800x400 picture in the 400x300 client keeps the width, giving 400x200 as in the sizing
    // table.
    EXPECT_EQ(viewer.clientSize(), (PictureSize{400, 200}));
    EXPECT_TRUE(clientLog.lines().empty());

    viewer.setAnimate(false);
    viewer.ShowInViewer("/home/me/pics/dog.png");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_TRUE(loads[0].second);  // ticked at start
    EXPECT_FALSE(loads[1].second); // the check box applies to the next load too
    EXPECT_EQ(viewer.statusPanels()[0], "dog.png");
}

TEST_F(ViewerTest, AFileThatCannotBeLoadedHidesTheViewerWithARedLine)
{
    nextPicture = PictureSize{100, 100};
    viewer.ShowInViewer("/home/me/pics/cat.gif");
    ASSERT_TRUE(viewer.visible());

    nextPicture.reset();
    // The failed load follows a good one, so the test also shows that the earlier path and
    // visibility are cleared.
    viewer.ShowInViewer("/home/me/pics/broken.png");
    EXPECT_FALSE(viewer.visible());
    EXPECT_EQ(viewer.picturePath(), ""); // nothing stale
    ASSERT_EQ(clientLog.lines().size(), 1u);
    // The failure goes to the client log alone, in red, naming the full path.
    EXPECT_EQ(clientLog.lines().back().text, "Unsupported File Format - /home/me/pics/broken.png");
    EXPECT_EQ(clientLog.lines().back().colour, settings::clRed);
    EXPECT_TRUE(serverLog.lines().empty());

    // Without a loader (headless) nothing can be loaded.
    viewer.setLoader(nullptr);
    // With no loader set, every load counts as failed and logs the same line.
    viewer.ShowInViewer("/tmp/x.jpg");
    EXPECT_EQ(clientLog.lines().back().text, "Unsupported File Format - /tmp/x.jpg");
}

// ---- about box ------------------------------------------------------------------

TEST(AboutBoxTest, TextsAndLinks)
{
    // The about box's texts must match these strings exactly.
    EXPECT_STREQ(kAboutCaption, "VESK About");
    EXPECT_STREQ(kAboutVersionText, "VESK Version 2.0.7.337");
    EXPECT_STREQ(kSupportLine, "<- Click here to submit a support question");
    EXPECT_STREQ(kHomeLine, "<- Click here to visit the home of VESK");
    EXPECT_STREQ(kAboutClose, "&Close");
    // The support link is "mailto:", then the address, then a subject with its spaces
    // percent-encoded.
    EXPECT_EQ(supportMailUrl(), std::string("mailto:") + kSupportAddress + "?subject=VESK%20Version%202.0.7.337");
}

} // namespace
} // namespace vesk2::dialogs
