// QtUi: the core's questions as Qt dialogs, answered by a person (a timer
// that finds the dialog in front and clicks or types).

#include "gui/qt_ui.h"
#include "modal_helper.h"

#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vesk2::gui {
namespace {

using platform::UiAnswer;
using platform::UiButtons;
using platform::UiIcon;
using test::whenModal;

// Each case maps a UiButtons and UiIcon pair to the Qt buttons and icon, clicks one button and
// expects message() to return the matching answer. For example, UiIcon::Error must show
// QMessageBox::Critical.
TEST(QtUiTest, MessageBoxShowsCaptionTextButtonsAndIconAndAnswersTheClickedButton)
{
    // What message() is asked for, what the box must show, which button is clicked and the answer
    // expected from it.
    struct Case {
        UiButtons buttons;
        UiIcon icon;
        QMessageBox::StandardButtons shown;
        QMessageBox::Icon qtIcon;
        QMessageBox::StandardButton click;
        UiAnswer want;
    };
    const Case cases[] = {
        {UiButtons::YesNo, UiIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
         QMessageBox::Yes, UiAnswer::Yes},
        {UiButtons::YesNoCancel, UiIcon::Warning, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Warning, QMessageBox::No, UiAnswer::No},
        {UiButtons::OkCancel, UiIcon::Error, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical,
         QMessageBox::Cancel, UiAnswer::Cancel},
        {UiButtons::Ok, UiIcon::Information, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok,
         UiAnswer::Ok},
    };
    // One QtUi serves all cases, each shown one after another.
    QtUi ui;
    for (const Case& c : cases) {
        // The buttons value, cast to int, labels failures for each case.
        SCOPED_TRACE(static_cast<int>(c.buttons));
        QString title;
        QString text;
        QMessageBox::StandardButtons shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Queued before message() is called, because message() blocks until the box closes.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            shown = box->standardButtons();
            icon = box->icon();
            QTest::mouseClick(box->button(c.click), Qt::LeftButton);
        });
        // Returns after the click made inside the action above.
        EXPECT_EQ(ui.message("Quit", "Disconnect from the server?", c.buttons, c.icon), c.want);
        EXPECT_EQ(title, QStringLiteral("Quit"));
        EXPECT_EQ(text, QStringLiteral("Disconnect from the server?"));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(icon, c.qtIcon);
    }
}

// Escape answers the cancelling button: No when the box has Yes and No, Cancel when it has Yes and
// Cancel.
TEST(QtUiTest, EscapeOnAQuestionAnswersItsCancellingButton)
{
    QtUi ui;
    whenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(ui.message("Quit", "Really?", UiButtons::YesNo, UiIcon::Question), UiAnswer::No);
    whenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(ui.message("Quit", "Really?", UiButtons::YesCancel, UiIcon::Question), UiAnswer::Cancel);
}

// With the secret flag set, the dialog uses Password echo and starts with the default text;
// rejecting the dialog makes prompt() return nullopt.
TEST(QtUiTest, PromptReturnsTheTypedTextHidesSecretsAndCancelGivesNothing)
{
    QtUi ui;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString preset;
    whenModal<QInputDialog>([&](QInputDialog* dialog) {
        echo = dialog->textEchoMode();
        auto* edit = dialog->findChild<QLineEdit*>();
        preset = edit->text();
        // The preset "old" is cleared first; otherwise the typed text would be added to it.
        edit->clear();
        QTest::keyClicks(edit, "s3cret");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // The fourth argument true asks for hidden input; Return accepts the typed text.
    EXPECT_EQ(ui.prompt("Password", "Enter the password", "old", true), "s3cret");
    EXPECT_EQ(echo, QLineEdit::Password);
    EXPECT_EQ(preset, QStringLiteral("old"));

    whenModal<QInputDialog>([&](QInputDialog* dialog) {
        echo = dialog->textEchoMode();
        dialog->reject();
    });
    EXPECT_EQ(ui.prompt("Add a Site", "Enter Site Name", "", false), std::nullopt);
    EXPECT_EQ(echo, QLineEdit::Normal);
}

// The rows come back in list order, not click order: clicking row 3 and then row 1 with Ctrl gives
// {1, 3}.
TEST(QtUiTest, ChooseManyReturnsTheSelectedRowsInListOrder)
{
    QtUi ui;
    const std::vector<std::string> groups = {"admins", "staff", "guests", "web"};
    whenModal<ChoiceDialog>([](ChoiceDialog* dialog) {
        QListView* list = dialog->list();
        const auto click = [list](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualRect(list->model()->index(row, 0)).center());
        };
        click(3, Qt::NoModifier);
        click(1, Qt::ControlModifier);
        // OK is pressed through the dialog's button box.
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(ui.chooseMany("Group Selector", "", groups), (std::vector<std::size_t>{1, 3}));

    // Escape on the list closes the dialog without a choice, so chooseMany() returns nullopt.
    whenModal<ChoiceDialog>([](ChoiceDialog* dialog) { QTest::keyClick(dialog->list(), Qt::Key_Escape); });
    EXPECT_EQ(ui.chooseMany("Group Selector", "", groups), std::nullopt);
}

// Windows-style "description|pattern" pairs become Qt filters joined by ";;". Per the cases, "*.*"
// becomes "*", patterns separated by ";" become a space-separated list in parentheses, and an
// empty string stays empty.
TEST(QtUiTest, WindowsFiltersBecomeQtFilters)
{
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"Settings File (*.ini)|*.ini|All Files (*.*)|*.*", "Settings File (*.ini);;All Files (*)"},
        {"Text Files (*.txt)|*.txt|All Files (*.*)|*.*", "Text Files (*.txt);;All Files (*)"},
        {"Pictures|*.png;*.jpg", "Pictures (*.png *.jpg)"},
        {"Queue Files (*.queue)|*.queue", "Queue Files (*.queue)"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qtFileFilter(c.in), QString::fromLatin1(c.want)) << c.in;
}

} // namespace
} // namespace vesk2::gui
