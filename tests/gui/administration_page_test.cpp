// The administration page driven through its own widgets and the Qt dialogs
// it opens, against the workstation's own server. What the page writes is
// compared with what `vesk2 user|group|list` writes for the same edits.

#include "modal_helper.h"
#include "window_fixture.h"

#include "gui/administration_page.h"
#include "gui/group_editor_panel.h"
#include "gui/rows_view.h"
#include "gui/server_lists_panel.h"
#include "gui/user_editor_panel.h"
#include "support/child_process.h"
#include "support/vesk2_server.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk2;
using test::waitUntil;
using test::whenModal;

namespace {

// Builds a workstation over the sandbox directory, shows the administration page as a real active
// window, and offers helpers that queue answers to the Qt dialogs the page opens, so a click that
// opens a modal dialog returns instead of waiting for a person.
class AdministrationPageTest : public test::Sandbox {
protected:
    // The data directory is created before any workstation exists because open() starts one over
    // it; programDir ends in a slash since dataFile appends file names to it directly.
    void SetUp() override
    {
        Sandbox::SetUp();
        bridge = std::make_unique<gui::LoopBridge>(loop);
        options.programDir = path("data") + "/";
        options.homeDir = dir();
        options.bindAddr = "127.0.0.1";
        std::filesystem::create_directories(options.programDir);
    }

    void TearDown() override
    {
        // A dialog answer left waiting by a failed step must not reach into the next test.
        for (QTimer* waiting : qApp->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            delete waiting;
        // The workstation is shut down first, then the UI is unhooked from the page before the
        // page is destroyed, so nothing keeps a pointer to a deleted widget.
        if (ws)
            ws->ShutDown(false);
        ui.setParentWidget(nullptr);
        page.reset();
        owner.reset();
        ws.reset();
        // At most 20 passes of up to 5 ms each, stopping at the first pass that reports nothing
        // run, so work queued by the shutdown finishes before the bridge that drives the loop is
        // removed.
        for (int i = 0; i < 20 && loop.runOnce(5); ++i) {
        }
        bridge.reset();
        Sandbox::TearDown();
    }

    // The workstation started (with its server listening on a port of its
    // own choice when `serve`), and the page shown.
    void open(bool serve = false)
    {
        // Port "0" lets the server take any free port; tests read the chosen one back through
        // ListeningPort. Without `serve` the port is left as configured.
        if (serve)
            options.port = "0";
        ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
        ws->StartUp();
        owner = std::make_unique<QWidget>();
        // The actions are owned by a separate widget that outlives no test; the page is given them
        // as it would be inside the main window.
        actions = gui::MainActions::create(owner.get());
        page = std::make_unique<gui::AdministrationPage>(*ws, actions);
        // Cleared again in TearDown before the page is destroyed.
        ui.setParentWidget(page.get());
        page->resize(1000, 720);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // Shortcuts work only in the active window.
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }

    // Whole contents of a file in the workstation's data directory, for byte comparisons with the
    // command line's files.
    std::string dataFile(const std::string& name) const { return test::readWholeFile(options.programDir + name); }
    gui::UserEditorPanel& users() { return *page->users(); }
    gui::GroupEditorPanel& groups() { return *page->groups(); }

    // `vesk2 ARGS` with the given data directory; its exit code and output.
    static test::CommandResult vesk2(const std::string& home, const std::string& args)
    {
        // The data directory goes in through VESK2_HOME for that one command; home and the binary
        // path are quoted here, but `args` is passed as written, so callers quote paths
        // themselves. 2>&1 folds errors into the compared output.
        return test::runCommand("VESK2_HOME=" + test::shellQuote(home) + " " + test::shellQuote(test::vesk2Binary()) +
                                " " + args + " 2>&1");
    }

    // The next text prompt gets `text` (or is cancelled); records its caption and label.
    void answerPrompt(const QString& text, QStringList* seen = nullptr)
    {
        // Queued before the click that opens the prompt, because that click does not return until
        // the dialog is answered. The text is always accepted, even when empty.
        whenModal<QInputDialog>([text, seen](QInputDialog* dialog) {
            if (seen)
                *seen << dialog->windowTitle() << dialog->labelText();
            dialog->setTextValue(text);
            dialog->accept();
        });
    }
    // The next message box is answered with `button`; its text goes to `seen`.
    void answerMessage(QMessageBox::StandardButton button, QString* seen)
    {
        whenModal<QMessageBox>([button, seen](QMessageBox* box) {
            if (seen)
                *seen = box->text();
            // done() with the button's value becomes what the message box's exec returns, so the
            // page sees that button as pressed.
            box->done(button);
        });
    }
    // The next file dialog chooses `chosen` (a folder or a file).
    void answerFileDialog(const std::string& chosen, QString* caption = nullptr)
    {
        whenModal<QFileDialog>([chosen, caption](QFileDialog* dialog) {
            if (caption)
                *caption = dialog->windowTitle();
            const QString path = QString::fromStdString(chosen);
            // A folder dialog takes the path as its directory; a file dialog selects it, which
            // also covers a name that does not exist yet, as when a new message file is made.
            if (dialog->fileMode() == QFileDialog::Directory)
                dialog->setDirectory(path);
            else
                dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own accept checks the choice
        });
    }

    static void click(QAbstractButton* button)
    {
        // An ASSERT in a void helper only returns from the helper: the failure is recorded and the
        // click is skipped, but the calling test goes on.
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Check boxes and radio buttons: Space, as the keyboard would.
    static void toggle(QAbstractButton* box)
    {
        ASSERT_TRUE(box->isEnabled()) << box->text().toStdString();
        // Focus first so the Space key reaches the box and it toggles through the keyboard path a
        // person would use.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
    }
    static void chooseRow(gui::RowsView* view, std::size_t row)
    {
        view->setFocus();
        // The editor's row is turned into the view's index by viewIndex, so this still picks the
        // right record after the view has been sorted.
        view->selectionModel()->setCurrentIndex(view->viewIndex(row),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Linear search of the editor's rows in `column`; a missing text records a failure and returns
    // row 0 so the test continues against the first row.
    static std::size_t rowOf(gui::RowsView* view, const QString& text, int column = 0)
    {
        for (std::size_t i = 0; i < view->rowTotal(); ++i)
            if (view->text(i, column) == text)
                return i;
        ADD_FAILURE() << text.toStdString() << " is not in the list";
        return 0;
    }
    static void type(QLineEdit* field, const std::string& text)
    {
        field->setFocus();
        // Selecting all first makes the typed keys replace the whole value; each key goes through
        // the field one at a time, so checks that run on every change see each character.
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
    }

    // New user or group through the panel's New button and its prompt.
    void createRecord(gui::RecordEditorPanel& panel, const QString& name, QStringList* seen = nullptr)
    {
        // The name is queued before the click because New opens its prompt modally.
        answerPrompt(name, seen);
        click(panel.newButton());
    }
    // An access entry for `directory` with the rights whose boxes are listed.
    void addAccess(gui::RecordEditorPanel& panel, const std::string& directory, const std::vector<admin::Right>& rights)
    {
        answerFileDialog(directory);
        click(panel.addAccessButton());
        // The new entry is found by its directory in column 1; column 0 holds the rights letters.
        const std::size_t row = rowOf(panel.accessList(), QString::fromStdString(directory), 1);
        // Rights cannot be set before an entry is chosen.
        for (std::size_t r = 0; r < admin::kRightCount; ++r)
            EXPECT_FALSE(panel.rightBox(static_cast<admin::Right>(r))->isEnabled());
        // Every listed right is toggled once from its unchecked start, so a right must not appear
        // twice in `rights`.
        chooseRow(panel.accessList(), row);
        for (admin::Right right : rights)
            toggle(panel.rightBox(right));
    }

    // Destroyed in reverse order, but TearDown resets the pointers itself first in the order the
    // page and workstation need.
    net::EventLoop loop;
    std::unique_ptr<gui::LoopBridge> bridge;
    gui::QtUi ui;
    test::RecordingDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
    std::unique_ptr<QWidget> owner;
    // Empty until open() fills it from MainActions::create.
    gui::MainActions actions{};
    std::unique_ptr<gui::AdministrationPage> page;
};

// Listed in the order of the letters the access list shows, so all of them read "RLWNDIC".
const std::vector<admin::Right> kAllRights = {admin::Right::Read,   admin::Right::List,        admin::Right::Write,
                                              admin::Right::Rename, admin::Right::Delete,      admin::Right::Inheritable,
                                              admin::Right::Create};

TEST_F(AdministrationPageTest, AUserMadeHereIsTheUserTheCommandLineMakesAndLogsIn)
{
    // A home holding one file, whose name must show up in the FTP listing.
    const std::string home = path("ftp");
    std::filesystem::create_directories(home);
    writeFile("ftp/hello.txt", "hello\n");
    open(true);

    QStringList prompt;
    createRecord(users(), QStringLiteral("bob"), &prompt);
    // The prompt's window title and label, as recorded by answerPrompt.
    EXPECT_EQ(prompt, (QStringList{QStringLiteral("New User"), QStringLiteral("Type in new user's name")}));
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("bob"));
    // The trailing " *" marks unsaved edits on the tab; Save removes it again.
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("&Users *"));
    type(users().passwordField(), "secret");
    type(users().homeField(), home);
    // A new user starts disabled; one toggle matches `--enabled on` in the command-line account.
    toggle(users().enabledBox());
    addAccess(users(), home, kAllRights);
    EXPECT_EQ(users().accessList()->text(0, 0), QStringLiteral("RLWNDIC"));
    EXPECT_TRUE(users().saveButton()->isEnabled());
    // Save is enabled and bold only while there are unsaved edits.
    EXPECT_TRUE(users().saveButton()->font().bold());
    click(users().saveButton());
    EXPECT_FALSE(users().saveButton()->isEnabled());
    EXPECT_FALSE(users().saveButton()->font().bold());
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("&Users"));

    // The same account made with the command line, in a data directory of its own.
    const std::string cli = path("cli");
    // The same fields set through the command line in its own data directory; the show output and
    // the raw data file must then match byte for byte.
    ASSERT_EQ(vesk2(cli, "user add bob --password secret --home " + test::shellQuote(home) + " --enabled on").exitCode,
              0);
    ASSERT_EQ(vesk2(cli, "user access bob add " + test::shellQuote(home) + " --rights RLWNDIC").exitCode, 0);
    const test::CommandResult fromPage = vesk2(options.programDir, "user show bob");
    const test::CommandResult fromCli = vesk2(cli, "user show bob");
    ASSERT_EQ(fromPage.exitCode, 0) << fromPage.output;
    EXPECT_EQ(fromPage.output, fromCli.output);
    // Two spaces separate the rights letters from the directory in the show output.
    EXPECT_NE(fromPage.output.find("RLWNDIC  " + home), std::string::npos) << fromPage.output;
    EXPECT_EQ(dataFile("vesk2users.dat"), test::readWholeFile(cli + "/vesk2users.dat"));

    // bob logs in to the workstation's own server and lists his home.
    const std::string port = ws->serverSide().server().ListeningPort();
    ASSERT_FALSE(port.empty());
    // ftplib's login returns the server's reply text, which for a successful login begins with
    // 230; nlst prints the names in bob's home.
    const std::string script = "import ftplib\n"
                               "f = ftplib.FTP()\n"
                               "f.connect('127.0.0.1', " + port + ", timeout=20)\n"
                               "print(f.login('bob', 'secret'))\n"
                               "print(f.nlst())\n"
                               "f.quit()\n";
    test::ChildProcess client({"python3", "-c", script}, path("client.log"));
    // Waits up to 60 seconds for the client to exit; its output goes to client.log.
    ASSERT_TRUE(waitUntil([&] { return !client.running(); }, 60000));
    const std::string said = readFile("client.log");
    EXPECT_NE(said.find("230"), std::string::npos) << said;
    EXPECT_NE(said.find("hello.txt"), std::string::npos) << said;
}

TEST_F(AdministrationPageTest, AGroupMadeHereIsTheGroupTheCommandLineMakes)
{
    const std::string home = path("shared");
    std::filesystem::create_directories(home);
    open();
    // The Groups tab is made current before its panel is driven, as a person would.
    page->tabs()->setCurrentWidget(page->groups());

    QStringList prompt;
    createRecord(groups(), QStringLiteral("staff"), &prompt);
    EXPECT_EQ(prompt, (QStringList{QStringLiteral("New Group"), QStringLiteral("Type in new Group's name")}));
    EXPECT_EQ(page->tabs()->tabText(1), QStringLiteral("&Groups *"));
    type(groups().homeField(), home);
    toggle(groups().enabledBox());
    addAccess(groups(), home, {admin::Right::Read, admin::Right::List, admin::Right::Inheritable});
    // Dashes hold the places of rights that are not set, so Read, List and Inheritable give the
    // same entry as `--rights RLI`.
    EXPECT_EQ(groups().accessList()->text(0, 0), QStringLiteral("RL---I-"));
    click(groups().saveButton());
    EXPECT_EQ(page->tabs()->tabText(1), QStringLiteral("&Groups"));

    const std::string cli = path("cli");
    ASSERT_EQ(vesk2(cli, "group add staff --home " + test::shellQuote(home) + " --enabled on").exitCode, 0);
    ASSERT_EQ(vesk2(cli, "group access staff add " + test::shellQuote(home) + " --rights RLI").exitCode, 0);
    const test::CommandResult fromPage = vesk2(options.programDir, "group show staff");
    ASSERT_EQ(fromPage.exitCode, 0) << fromPage.output;
    EXPECT_EQ(fromPage.output, vesk2(cli, "group show staff").output);
    EXPECT_EQ(dataFile("vesk2groups.dat"), test::readWholeFile(cli + "/vesk2groups.dat"));
}

TEST_F(AdministrationPageTest, DiscardPutsBackTheSavedFile)
{
    open();
    createRecord(users(), QStringLiteral("bob"));
    type(users().passwordField(), "first");
    click(users().saveButton());
    // The saved file after the first Save, with password "first".
    const std::string saved = dataFile("vesk2users.dat");

    type(users().passwordField(), "second");
    createRecord(users(), QStringLiteral("carol")); // flushes bob's new password to the working file
    // The working .tmp file now holds the unsaved password and carol.
    ASSERT_NE(dataFile("vesk2users.tmp"), saved);
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("&Users *"));

    // Discard puts the saved file back in place, so the working file equals it again and carol
    // disappears.
    click(users().discardButton());
    EXPECT_EQ(dataFile("vesk2users.dat"), saved);
    EXPECT_EQ(dataFile("vesk2users.tmp"), saved);
    // With no user chosen the name field shows this hint instead of a name.
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("<-- Select from the list on the left"));
    EXPECT_EQ(users().names()->rowTotal(), 2u); // SampleUser and bob; carol is gone
    EXPECT_FALSE(users().saveButton()->isEnabled());
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("&Users"));

    chooseRow(users().names(), rowOf(users().names(), QStringLiteral("bob")));
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("bob"));
    // Choosing bob again shows the saved password, not the discarded one.
    EXPECT_EQ(users().passwordField()->text(), QStringLiteral("first"));
}

// What cannot be stored is said, and the typed text stays where it was typed
// until it fits: Save, another user and New wait for it.
TEST_F(AdministrationPageTest, WhatCannotBeSavedIsSaidAndTheEditStays)
{
    open();
    createRecord(users(), QStringLiteral("bob"));
    // Exactly 40 characters, the longest password that is accepted.
    type(users().passwordField(), std::string(40, 'p'));
    click(users().saveButton());
    const std::string saved = dataFile("vesk2users.dat");

    // A name that is taken.
    QString said;
    // Both answers are queued before one click: the name prompt first, then the refusal message it
    // causes.
    answerPrompt(QStringLiteral("SampleUser"));
    answerMessage(QMessageBox::Ok, &said);
    click(users().newButton());
    EXPECT_EQ(said, QStringLiteral("Sorry, name must be unique."));
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("bob"));
    // Still SampleUser and bob; the taken name added nothing.
    EXPECT_EQ(users().names()->rowTotal(), 2u);

    // A 41st character.
    said.clear();
    // The message comes from the keypress itself; the field keeps all 41 characters instead of
    // cutting the extra one off.
    answerMessage(QMessageBox::Ok, &said);
    users().passwordField()->setFocus();
    QTest::keyClick(users().passwordField(), Qt::Key_End);
    QTest::keyClick(users().passwordField(), Qt::Key_X);
    EXPECT_NE(said.indexOf(QStringLiteral("at most 40")), -1) << said.toStdString();
    const QString tooLong = QString(40, QLatin1Char('p')) + QLatin1Char('x');
    EXPECT_EQ(users().passwordField()->text(), tooLong);
    EXPECT_EQ(page->tabs()->tabText(0), QStringLiteral("&Users *"));

    // No prompt answer is queued here, so New must stop at the message before asking for a name.
    for (QAbstractButton* action : std::initializer_list<QAbstractButton*>{users().saveButton(), users().newButton()}) {
        said.clear();
        answerMessage(QMessageBox::Ok, &said);
        click(action);
        EXPECT_NE(said.indexOf(QStringLiteral("at most 40")), -1) << action->text().toStdString();
        EXPECT_EQ(users().passwordField()->text(), tooLong);
        EXPECT_EQ(users().nameField()->text(), QStringLiteral("bob"));
    }
    said.clear();
    answerMessage(QMessageBox::Ok, &said);
    // Choosing another user is refused too: the selection goes back to bob and the long text
    // stays.
    chooseRow(users().names(), rowOf(users().names(), QStringLiteral("SampleUser")));
    EXPECT_NE(said.indexOf(QStringLiteral("at most 40")), -1);
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("bob"));
    EXPECT_EQ(users().names()->selectedRows(), std::vector<std::size_t>{rowOf(users().names(), QStringLiteral("bob"))});
    EXPECT_EQ(users().passwordField()->text(), tooLong);
    // Nothing reached the saved file while the text was too long.
    EXPECT_EQ(dataFile("vesk2users.dat"), saved);

    // Once it fits, it goes in and Save takes it.
    QTest::keyClick(users().passwordField(), Qt::Key_Backspace);
    QTest::keyClick(users().passwordField(), Qt::Key_Backspace);
    QTest::keyClick(users().passwordField(), Qt::Key_Q);
    click(users().saveButton());
    const test::CommandResult shown = vesk2(options.programDir, "user show bob");
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    // Read from the running workstation's account store, not from the file.
    const auto stored = ws->serverSide().accounts().store().users().find(admin::NameString("bob"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Password.text(), std::string(39, 'p') + "q");
}

TEST_F(AdministrationPageTest, ListCommandsMembershipsAndSuperUserGoThroughTheEditor)
{
    open();
    createRecord(users(), QStringLiteral("bob"));

    QStringList prompt;
    // x is made here to be deleted later; bob is then chosen again.
    createRecord(users(), QStringLiteral("x")); // New again: another user
    chooseRow(users().names(), rowOf(users().names(), QStringLiteral("bob")));
    answerPrompt(QStringLiteral("carol"), &prompt);
    // Clone leaves bob chosen, so Rename then acts on bob, whose row keeps its place ahead of
    // carol.
    click(users().cloneButton());
    EXPECT_EQ(prompt, (QStringList{QStringLiteral("Clone User"), QStringLiteral("Choose a new username")}));
    prompt.clear();
    answerPrompt(QStringLiteral("robert"), &prompt);
    click(users().renameButton());
    EXPECT_EQ(prompt, (QStringList{QStringLiteral("Rename User"), QStringLiteral("Choose a new username")}));
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("robert"));
    chooseRow(users().names(), rowOf(users().names(), QStringLiteral("x")));
    // Delete asks nothing here; no answer is queued.
    click(users().deleteButton());
    std::vector<QString> names;
    for (std::size_t i = 0; i < users().names()->rowTotal(); ++i)
        names.push_back(users().names()->text(i));
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("SampleUser"), QStringLiteral("robert"),
                                           QStringLiteral("carol")}));

    // Memberships come from the group selector.
    chooseRow(users().names(), rowOf(users().names(), QStringLiteral("robert")));
    whenModal<gui::ChoiceDialog>([](gui::ChoiceDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Group Selector"));
        // Selects the group selector's first entry, which is SampleGroup.
        dialog->list()->selectionModel()->select(dialog->list()->model()->index(0, 0), QItemSelectionModel::Select);
        dialog->accept();
    });
    click(users().addMembershipButton());
    ASSERT_EQ(users().membershipList()->rowTotal(), 1u);
    EXPECT_EQ(users().membershipList()->text(0), QStringLiteral("SampleGroup"));
    // Remove stays disabled until a membership row is chosen.
    EXPECT_FALSE(users().removeMembershipButton()->isEnabled());
    chooseRow(users().membershipList(), 0);
    click(users().removeMembershipButton());
    EXPECT_EQ(users().membershipList()->rowTotal(), 0u);

    // SuperUser asks first; No leaves the box as it was.
    ws->options().ShowSuperUserWarnings = true;
    QString said;
    answerMessage(QMessageBox::No, &said);
    toggle(users().superUserBox());
    EXPECT_TRUE(said.startsWith(QStringLiteral("Warning - enabling SuperUser access"))) << said.toStdString();
    EXPECT_FALSE(users().superUserBox()->isChecked());
    answerMessage(QMessageBox::Yes, &said);
    toggle(users().superUserBox());
    EXPECT_TRUE(users().superUserBox()->isChecked());

    // Passwords are shown masked while the setting says so.
    EXPECT_EQ(users().passwordField()->echoMode(), QLineEdit::Password);
    // The setting is read again only when the page is refreshed.
    ws->options().MaskPasswords = false;
    page->refresh();
    EXPECT_EQ(users().passwordField()->echoMode(), QLineEdit::Normal);

    // Saves robert with SuperUser on; carol was kept and x is gone.
    click(users().saveButton());
    const test::CommandResult shown = vesk2(options.programDir, "user show robert");
    EXPECT_NE(shown.output.find("SuperUser: yes"), std::string::npos) << shown.output;
    EXPECT_EQ(vesk2(options.programDir, "user show carol").exitCode, 0);
    EXPECT_NE(vesk2(options.programDir, "user show x").exitCode, 0);
}

TEST_F(AdministrationPageTest, ADeniedAddressIsRefusedAtOnce)
{
    open(true);
    // ListeningPort gives the port as text.
    const quint16 port = static_cast<quint16>(std::stoi(ws->serverSide().server().ListeningPort()));
    // Greeted before the rule.
    {
        // The socket goes out of scope at the end of the block, closing this first connection.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(waitUntil([&] { return socket.canReadLine(); }));
        EXPECT_TRUE(socket.readLine().startsWith("220"));
    }

    page->tabs()->setCurrentWidget(page->ipList());
    gui::ServerListPanel& ip = *page->ipList();
    // Deny mode clears Allow.
    toggle(ip.denyButton());
    EXPECT_TRUE(ws->options().Deny);
    EXPECT_FALSE(ws->options().Allow);
    QStringList prompt;
    answerPrompt(QStringLiteral("127.0.0.1"), &prompt);
    click(ip.addButton());
    EXPECT_EQ(prompt, (QStringList{QStringLiteral("Add IP Allow/Deny"), QStringLiteral("IP Address/Range NO HOSTNAMES!")}));
    ASSERT_EQ(ip.list()->rowTotal(), 1u);
    EXPECT_EQ(ip.list()->text(0), QStringLiteral("127.0.0.1"));

    QTcpSocket socket;
    QByteArray heard;
    // Keeps every byte that arrives before the server drops the connection.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { heard += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A denied address is disconnected by the server without a greeting.
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    // Takes any bytes still buffered when the connection closed.
    heard += socket.readAll();
    EXPECT_TRUE(heard.isEmpty()) << heard.toStdString();
    EXPECT_TRUE(test::logHas(ws->serverLog(), "Denied Access For 127.0.0.1:"));

    // Allow mode with the same entry lets it in again.
    toggle(ip.allowButton());
    QTcpSocket again;
    again.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return again.canReadLine(); }));
    EXPECT_TRUE(again.readLine().startsWith("220"));
}

TEST_F(AdministrationPageTest, VirtualDirectoriesLinksAndClearing)
{
    const std::string pub = path("pub");
    std::filesystem::create_directories(pub);
    open();
    gui::ServerListPanel& dirs = *page->virtualDirs();
    page->tabs()->setCurrentWidget(&dirs);
    QStringList prompt;
    // The folder choice and the mapping prompt are both queued before the one Add click.
    answerFileDialog(pub);
    answerPrompt(QStringLiteral("pub/files"), &prompt);
    click(dirs.addButton());
    // Entry 1 is the prompt's label; entry 0 is its title.
    EXPECT_EQ(prompt.value(1), QStringLiteral("Type Virtual Mapping"));
    ASSERT_EQ(dirs.list()->rowTotal(), 1u);
    // The local path gains a trailing slash and the typed mapping "pub/files" gains a leading and
    // a trailing one.
    EXPECT_EQ(dirs.list()->text(0, 0), QString::fromStdString(pub + "/"));
    EXPECT_EQ(dirs.list()->text(0, 1), QStringLiteral("/pub/files/"));
    // The entry lands in the first slot of the server's table.
    EXPECT_EQ(ws->serverSide().server().VirtualDirs[0].VirtualMap, "/pub/files/");

    gui::ServerListPanel& links = *page->permanentLinks();
    page->tabs()->setCurrentWidget(&links);
    answerFileDialog(pub);
    answerPrompt(QStringLiteral("latest"));
    click(links.addButton());
    ASSERT_EQ(links.list()->rowTotal(), 1u);
    EXPECT_EQ(links.list()->text(0, 1), QStringLiteral("latest"));
    EXPECT_EQ(ws->serverSide().server().PermanentLinks[0].LinkName, "latest");

    // Clear asks; No keeps the list.
    QString said;
    answerMessage(QMessageBox::No, &said);
    click(links.clearButton());
    EXPECT_EQ(said, QStringLiteral("Are you sure you want to clear this list?  It is undoable!"));
    EXPECT_EQ(links.list()->rowTotal(), 1u);
    answerMessage(QMessageBox::Yes, &said);
    click(links.clearButton());
    EXPECT_EQ(links.list()->rowTotal(), 0u);
    // Clearing frees the table's slot rather than leaving the old link in it.
    EXPECT_TRUE(ws->serverSide().server().PermanentLinks[0].isFree());

    // Del in the list is the list's Delete, not the window's Delete of client files.
    page->addAction(actions.deleteFiles);
    QSignalSpy windowDelete(actions.deleteFiles, &QAction::triggered);
    // Activated again so shortcuts work, since the dialogs opened above took the activation.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    page->tabs()->setCurrentWidget(&dirs);
    chooseRow(dirs.list(), 0);
    // Del with a list row chosen deletes that row and leaves the window's action untriggered.
    QTest::keyClick(dirs.list(), Qt::Key_Delete);
    EXPECT_EQ(windowDelete.count(), 0);
    EXPECT_EQ(dirs.list()->rowTotal(), 0u);
    EXPECT_TRUE(ws->serverSide().server().VirtualDirs[0].isFree());
}

TEST_F(AdministrationPageTest, MessageFilesAreMadeAndOpenedInTheDesktopsEditor)
{
    open();
    gui::MessageFilesPanel& messages = *page->messages();
    page->tabs()->setCurrentWidget(&messages);
    const std::string chosen = path("welcome");
    QString caption;
    // With no file set, Edit asks for a new file: ".txt" is added to the chosen name, the file is
    // made, stored in the option and opened on the desktop.
    answerFileDialog(chosen, &caption);
    click(messages.editButton(admin::MessageKind::Connect));
    EXPECT_EQ(caption, QStringLiteral("Create New Connect Message"));
    EXPECT_TRUE(std::filesystem::exists(chosen + ".txt"));
    EXPECT_EQ(messages.pathField(admin::MessageKind::Connect)->text(), QString::fromStdString(chosen + ".txt"));
    EXPECT_EQ(ws->options().ConnectMessage, chosen + ".txt");
    EXPECT_EQ(desktop.opened, std::vector<std::string>{chosen + ".txt"});

    // An existing file is chosen with "Locate Message File" and opened as it is.
    writeFile("bye.txt", "Bye.\n");
    answerFileDialog(path("bye.txt"), &caption);
    click(messages.chooseButton(admin::MessageKind::Logout));
    EXPECT_EQ(caption, QStringLiteral("Locate Message File"));
    EXPECT_EQ(ws->options().LogoutMessage, path("bye.txt"));
    // An existing file is opened unchanged; its contents are checked afterwards.
    click(messages.editButton(admin::MessageKind::Logout));
    EXPECT_EQ(desktop.opened.back(), path("bye.txt"));
    EXPECT_EQ(readFile("bye.txt"), "Bye.\n");
}

// Refresh shows what the command line changed meanwhile.
TEST_F(AdministrationPageTest, ReloadReadsTheAccountsAndListsAgain)
{
    open();
    // SampleUser is chosen so the home field shows its record once reloaded.
    chooseRow(users().names(), 0); // SampleUser, unchanged
    // The command line edits the same data directory while the page is open.
    ASSERT_EQ(vesk2(options.programDir, "user add dave --password pw").exitCode, 0);
    ASSERT_EQ(vesk2(options.programDir, "user set SampleUser --home /srv").exitCode, 0);
    ASSERT_EQ(vesk2(options.programDir, "group add staff").exitCode, 0);
    ASSERT_EQ(vesk2(options.programDir, "list ip add '10.0.0.*'").exitCode, 0);
    // The page still shows only SampleUser until it reloads.
    EXPECT_EQ(users().names()->rowTotal(), 1u);

    page->reload();
    ASSERT_EQ(users().names()->rowTotal(), 2u);
    EXPECT_EQ(users().names()->text(1), QStringLiteral("dave"));
    // SampleUser stays chosen across the reload, so its new home is shown.
    EXPECT_EQ(users().homeField()->text(), QStringLiteral("/srv"));
    // SampleGroup and the new staff group.
    EXPECT_EQ(groups().names()->rowTotal(), 2u);
    ASSERT_EQ(page->ipList()->list()->rowTotal(), 1u);
    EXPECT_EQ(page->ipList()->list()->text(0), QStringLiteral("10.0.0.*"));
}

// The lists sort by a header click in the view only: the row handed to the
// editor is still the editor's own.
TEST_F(AdministrationPageTest, SortedNamesStillSelectTheRightRecord)
{
    open();
    createRecord(users(), QStringLiteral("zed"));
    createRecord(users(), QStringLiteral("adam"));
    gui::RowsView* names = users().names();
    // Sorted by the view only, adam now heads it though it was made after zed.
    names->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(names->model()->index(0, 0).data().toString(), QStringLiteral("adam"));
    // rowOf returns the editor's row; chooseRow maps it to the sorted view.
    chooseRow(names, rowOf(names, QStringLiteral("zed")));
    EXPECT_EQ(users().nameField()->text(), QStringLiteral("zed"));
    EXPECT_EQ(names->currentIndex().data().toString(), QStringLiteral("zed"));
}

} // namespace
