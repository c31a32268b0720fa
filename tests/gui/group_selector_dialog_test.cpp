// The group selector window over its model: the person's selection and the
// two buttons, and what the caller reads afterwards.

#include "gui/group_selector_dialog.h"

#include "modal_helper.h"

#include <QListView>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vesk2::gui {
namespace {

using test::whenModal;

// Each case refills the selector, drives the shown dialog with real clicks, closes it with one of
// the two buttons and then checks what the selector reports. The table shows that the selected
// rows survive either button, while a chosen name appears only when OK closes a selection of
// exactly one row.
TEST(GroupSelectorDialogTest, TheSelectionIsReportedWhicheverButtonClosesIt)
{
    // One scenario: the rows to click, the objectName of the closing button, and what the selector
    // must report once the dialog is gone.
    struct Case {
        const char* name;
        std::vector<int> clicks; // rows, the first plain, the others with Ctrl
        const char* button;
        std::vector<std::size_t> wantRows;
        const char* wantChosen;
    };
    // For example, "ok with one row" clicks row 1 alone and presses OK, so the rows are {1} and
    // the name is "staff", the second of the three filled names. "ok with two rows" yields rows
    // {1, 2} and an empty name.
    const Case cases[] = {
        {"cancel with two rows", {0, 2}, "cancel", {0, 2}, ""},
        {"ok with two rows", {1, 2}, "ok", {1, 2}, ""},
        {"ok with one row", {1}, "ok", {1}, "staff"},
        {"cancel with one row", {2}, "cancel", {2}, ""},
    };
    // One selector and one dialog serve every case, so each case runs on the same dialog after the
    // previous case closed it.
    dialogs::TGroupSelector selector;
    GroupSelectorDialog dialog(selector);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled before each run; the assertion inside the action expects exactly these three
        // rows.
        selector.fill({"admins", "staff", "web"});
        // The action must be queued before runModal, because runModal blocks. The helper's timer
        // finds the dialog once it is the active modal widget.
        whenModal<GroupSelectorDialog>([&](GroupSelectorDialog* shown) {
            EXPECT_EQ(shown->windowTitle(), QStringLiteral("Group Selector"));
            EXPECT_GE(shown->width(), 200);
            EXPECT_GE(shown->height(), 250);
            QListView* list = shown->list();
            ASSERT_EQ(list->model()->rowCount(), 3);
            // Row 0 must carry a non-null decoration icon.
            EXPECT_FALSE(list->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
            // The first click has no modifier, so it replaces any existing selection; later clicks
            // hold Ctrl and add rows. For example, {0, 2} ends with rows 0 and 2 selected.
            for (std::size_t i = 0; i < c.clicks.size(); ++i)
                QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                                  list->visualRect(list->model()->index(c.clicks[i], 0)).center());
            // The button is looked up by objectName, "ok" or "cancel", taken from the case table.
            QTest::mouseClick(shown->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        });
        // Returns only after the clicked button has closed the dialog, so the checks below see the
        // final state.
        dialog.runModal();
        EXPECT_FALSE(dialog.isVisible());
        // The selector keeps its own visibility flag, and closing the window must clear it as
        // well.
        EXPECT_FALSE(selector.visible());
        EXPECT_EQ(selector.selectedRows(), c.wantRows);
        EXPECT_EQ(selector.chosenName(), c.wantChosen);
    }
}

// Escape is sent to the list view, yet it closes the dialog the way Cancel does: row 0 stays
// reported as selected and no name is chosen.
TEST(GroupSelectorDialogTest, EscapeIsCancelAndTheButtonsCarryTheirCaptions)
{
    dialogs::TGroupSelector selector;
    GroupSelectorDialog dialog(selector);
    selector.fill({"admins"});
    QString ok;
    QString cancel;
    whenModal<GroupSelectorDialog>([&](GroupSelectorDialog* shown) {
        // The captions are copied out while the dialog is open and compared only after runModal
        // has returned.
        ok = shown->findChild<QPushButton*>(QStringLiteral("ok"))->text();
        cancel = shown->findChild<QPushButton*>(QStringLiteral("cancel"))->text();
        // No modifiers, so row 0 becomes the only selected row before Escape.
        QTest::mouseClick(shown->list()->viewport(), Qt::LeftButton, {},
                          shown->list()->visualRect(shown->list()->model()->index(0, 0)).center());
        QTest::keyClick(shown->list(), Qt::Key_Escape);
    });
    dialog.runModal();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(ok, QStringLiteral("&OK"));
    EXPECT_EQ(cancel, QStringLiteral("&Cancel"));
    EXPECT_EQ(selector.selectedRows(), std::vector<std::size_t>{0});
    EXPECT_EQ(selector.chosenName(), "");
}

} // namespace
} // namespace vesk2::gui
