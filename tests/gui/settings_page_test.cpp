// The settings page over a real workstation: a change typed into the page
// reaching the running server at once and the settings file at shut-down,
// invalid input refused with the field and the options left as they were,
// the enable rules, the check box that is never stored, start with the
// system refused, and every accelerator of a tab unique.

#include "gui/settings_page.h"

#include "gui/loop_bridge.h"
#include "gui/qt_ui.h"
#include "support/line_client.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace vesk2::gui {
namespace {

using test::waitUntil;

// A main window stand-in: closing it runs the shut-down, as the program's does.
class ClosingWindow : public QMainWindow {
public:
    // Holds a reference only. TearDown resets the window before the workstation, so the reference
    // never outlives it.
    explicit ClosingWindow(app::Workstation& ws) : m_ws(ws) {}

protected:
    // Shuts down before accepting, so whatever the shut-down saves is on disk once close()
    // returns.
    void closeEvent(QCloseEvent* event) override
    {
        m_ws.ShutDown(false);
        event->accept();
    }

private:
    app::Workstation& m_ws;
};

class SettingsPageTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        test::Sandbox::SetUp();
        bridge = std::make_unique<LoopBridge>(loop);
        options.programDir = dir();
        options.homeDir = dir();
        options.bindAddr = "127.0.0.1";
    }
    // The ui loses its parent before the window goes. ShutDown runs only when a test has not
    // already shut down, either directly or by closing the window.
    void TearDown() override
    {
        ui.setParentWidget(nullptr);
        window.reset();
        if (ws && !ws->shutDownDone())
            ws->ShutDown(false);
        ws.reset();
        // Up to 20 turns of 5 ms let the loop finish work queued by the shut-down, stopping early
        // when there is none.
        for (int i = 0; i < 20 && loop.runOnce(5); ++i) {
        }
        // The actions live under actionsOwner. They are let go only after the page, a child of the
        // window, has been destroyed.
        actionsOwner.reset();
        bridge.reset();
        test::Sandbox::TearDown();
    }

    SettingsPage& open()
    {
        ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
        ws->StartUp();
        actionsOwner = std::make_unique<QObject>();
        window = std::make_unique<ClosingWindow>(*ws);
        // setCentralWidget hands the page to the window, which deletes it. That is why `page` is a
        // plain pointer.
        page = new SettingsPage(*ws, MainActions::create(actionsOwner.get()), window.get());
        window->setCentralWidget(page);
        ui.setParentWidget(window.get());
        window->resize(800, 560);
        window->show();
        // Key presses and clicks need a window that is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *page;
    }

    template <class T = QWidget>
    T* find(const char* name) const
    {
        // Looks the widget up by object name. A missing widget records a failure and returns null.
        T* widget = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Shows the tab that holds `widget`.
    void showTabOf(QWidget* widget) const
    {
        // Selects the tab whose page contains the widget, so typing and clicks reach a visible
        // widget.
        for (int i = 0; i < page->tabs()->count(); ++i)
            if (page->tabs()->widget(i)->isAncestorOf(widget))
                page->tabs()->setCurrentIndex(i);
    }
    // Replaces the field's text by typing and presses Enter.
    void type(QLineEdit* edit, const QString& text) const
    {
        showTabOf(edit);
        edit->setFocus();
        // Everything is selected first, so the typed text replaces it. For empty text, one
        // Backspace deletes the selection. Return then commits the edit.
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // A click on the button's indicator (a wide button's middle may lie beyond its text).
    void click(QAbstractButton* button) const
    {
        showTabOf(button);
        QStyleOptionButton option;
        option.initFrom(button);
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        // The click lands on the centre of the box or circle as the current style draws it.
        const QRect indicator = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, indicator.center());
    }

    net::EventLoop loop;
    std::unique_ptr<LoopBridge> bridge;
    QtUi ui;
    test::RecordingDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
    std::unique_ptr<QObject> actionsOwner;
    std::unique_ptr<ClosingWindow> window;
    SettingsPage* page = nullptr;
};

TEST_F(SettingsPageTest, TheUserLimitTypedInThePageRefusesASecondClientAtOnceAndIsInTheFileAfterShutDown)
{
    options.port = "0";
    open();
    ASSERT_TRUE(ws->serverSide().server().IsListening());
    QLineEdit* limit = find<QLineEdit>("MaximumConcurrentUsers");
    ASSERT_EQ(limit->text(), QStringLiteral("3"));
    // The new limit of 1 is applied with Return alone. No restart or save is needed for the
    // running server to use it.
    type(limit, QStringLiteral("1"));
    EXPECT_EQ(ws->serverSide().server().MaxClients, 1) << "applied to the running server";
    EXPECT_EQ(page->message(), QString());

    const std::string port = ws->serverSide().server().ListeningPort();
    test::LineClient first(loop, port);
    ASSERT_TRUE(waitUntil([&] { return !first.lines.empty(); }));
    // The first client is greeted with 220, taking the one place. The second is turned away with
    // 421 while the first is still connected.
    EXPECT_EQ(first.lines[0].substr(0, 3), "220");
    test::LineClient second(loop, port);
    ASSERT_TRUE(waitUntil([&] { return !second.lines.empty(); }));
    EXPECT_EQ(second.lines[0], "421 Too many users connected.");

    // The settings file is written by the shut-down.
    ASSERT_TRUE(ws->ShutDown(false));
    const std::string ini = readFile("vesk2.ini");
    EXPECT_NE(ini.find("MaximumConcurrentUsers=1\n"), std::string::npos) << ini;
}

TEST_F(SettingsPageTest, InvalidInputIsRefusedWithAMessageAndTheFieldKeepsItsLastGoodValue)
{
    struct Case {
        const char* field;
        const char* typed;
        const char* messageHas;
    };
    // The ports take 1 to 65535, and the idle limit takes 60 to 3600. "", "0" and "x1" are refused
    // like words.
    const Case cases[] = {
        {"ServerPort", "abc", "Server port: 'abc' is not a number from 1 to 65535"},
        {"ServerPort", "0", "Server port"},
        {"ServerPort", "70000", "Server port"},
        {"ServerPort", "", "Server port"},
        {"MaximumConcurrentUsers", "many", "Maximum concurrent users: 'many' is not a valid integer value"},
        {"MaximumConcurrentUsers", "", "Maximum concurrent users"},
        {"MaximumConcurrentUsers", "x1", "Maximum concurrent users"},
        {"IdleCount", "30", "Idle limit: '30' is not a number from 60 to 3600"},
        {"SocksPort", "proxy", "Socks port"},
        {"LoginFailureWindow", "0", "Failed logins within"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        QLineEdit* edit = find<QLineEdit>(c.field);
        // A snapshot of the field, all options and the server's limit. A refused entry must leave
        // all three exactly as they were.
        const QString before = edit->text();
        const settings::Settings options = ws->options();
        const int maxClients = ws->serverSide().server().MaxClients;
        type(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit->text(), before) << "the field goes back to the value that stays";
        EXPECT_EQ(ws->options(), options) << "nothing refused is stored";
        EXPECT_EQ(ws->serverSide().server().MaxClients, maxClients);
        EXPECT_TRUE(page->message().contains(QString::fromLatin1(c.messageHas))) << page->message().toStdString();
        EXPECT_TRUE(find<QLabel>("settingsMessage")->isVisible());
    }
    // The next change that goes through clears the message.
    type(find<QLineEdit>("ServerPort"), QStringLiteral("2121"));
    EXPECT_EQ(ws->options().ServerPort, "2121");
    EXPECT_EQ(page->message(), QString());
    EXPECT_FALSE(find<QLabel>("settingsMessage")->isVisible());
}

TEST_F(SettingsPageTest, HideFromTaskbarCanBeTickedOnlyWhileMinimizeToTrayIs)
{
    open();
    auto* tray = find<QCheckBox>("MinimizeToTray");
    auto* hide = find<QCheckBox>("HideFromTaskbar");
    EXPECT_FALSE(tray->isChecked());
    EXPECT_FALSE(hide->isEnabled());

    click(tray);
    EXPECT_TRUE(ws->options().MinimizeToTray);
    ASSERT_TRUE(hide->isEnabled());
    click(hide);
    EXPECT_TRUE(hide->isChecked());
    EXPECT_TRUE(ws->options().HideFromTaskbar);

    click(tray);
    EXPECT_FALSE(ws->options().MinimizeToTray);
    EXPECT_FALSE(hide->isEnabled());
    // Turning the tray option off only disables the box beside it. The stored HideFromTaskbar is
    // left alone.
    EXPECT_TRUE(hide->isChecked()) << "the option keeps its value while it cannot be changed";

    // Another rule of the same kind: the idle limit only while idle users are disconnected.
    click(find<QCheckBox>("IdleTimeout"));
    EXPECT_FALSE(ws->options().IdleTimeout);
    EXPECT_FALSE(find<QLineEdit>("IdleCount")->isEnabled());
    EXPECT_FALSE(ws->serverSide().monitor().idleTimerRunning());
}

TEST_F(SettingsPageTest, IncludeDirectoryListingsSetsThePaneAndIsNotWrittenToTheFile)
{
    open();
    auto* box = find<QCheckBox>(app::kDirectoryListsKey);
    EXPECT_EQ(box->text(), QStringLiteral("&Include Directory Listings"));
    // The box is not read from the file, so it starts unticked.
    EXPECT_FALSE(box->isChecked()) << "off at every start";
    click(box);
    EXPECT_TRUE(ws->remotePane().DirectoryLists);
    click(find<QCheckBox>("VerboseLogging"));
    EXPECT_TRUE(ws->options().VerboseLogging);

    ASSERT_TRUE(ws->ShutDown(false));
    const std::string ini = readFile("vesk2.ini");
    EXPECT_NE(ini.find("VerboseLogging=1\n"), std::string::npos) << ini;
    // VerboseLogging is in the file and DirectoryLists is not, so the box's setting is never
    // stored.
    EXPECT_EQ(ini.find("DirectoryLists"), std::string::npos) << ini;
}

TEST_F(SettingsPageTest, StartWithTheSystemThatCannotBeSetUpPutsTheBoxBack)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The old value is copied, since the pointer from getenv may not survive the setenv below.
    const std::string saved = old ? old : "";
    // A file where the autostart directory would be made.
    writeFile("config", "");
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    open();
    auto* box = find<QCheckBox>("RunAsService");
    EXPECT_EQ(box->text(), QStringLiteral("Launch VESK &with Windows as a service"));
    click(box);
    // When setting up start with the system fails, the box goes back to unticked, the option stays
    // false and the reason is logged.
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(ws->options().RunAsService);
    EXPECT_TRUE(test::logHas(ws->clientLog(), "Start with the system was not set up"));
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(find<QLineEdit>("ServiceSettingFile")->isReadOnly());
    EXPECT_NE(find<QWidget>("ServiceSettingFileBrowse"), nullptr);
}

TEST_F(SettingsPageTest, AFieldBeingEditedWhenTheWindowClosesReachesTheFile)
{
    open();
    QLineEdit* port = find<QLineEdit>("ServerPort");
    showTabOf(port);
    port->setFocus();
    port->selectAll();
    // The text is typed with no Return. Only closing the window commits it.
    QTest::keyClicks(port, QStringLiteral("2121"));
    // The close event runs ShutDown, which must first take in the edit still under way and then
    // write the file.
    window->close();
    ASSERT_TRUE(ws->shutDownDone());
    const std::string ini = readFile("vesk2.ini");
    EXPECT_NE(ini.find("ServerPort=2121\n"), std::string::npos) << ini;
}

TEST_F(SettingsPageTest, ThePanelNamesTheSettingsFileAndSecretsFollowMaskPasswords)
{
    open();
    EXPECT_EQ(find<QLineEdit>("settingsFile")->text().toStdString(), ws->settingsPath());
    EXPECT_EQ(ws->settingsPath(), path("vesk2.ini"));

    QLineEdit* password = find<QLineEdit>("SocksPassword");
    type(password, QStringLiteral("hidden"));
    EXPECT_EQ(ws->options().SocksPassword, "hidden");
    // SocksPassword is masked and the user name is not. MaskPasswords starts on, so one click
    // turns it off and shows the password.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QLineEdit>("SocksUsername")->echoMode(), QLineEdit::Normal);
    click(find<QCheckBox>("MaskPasswords"));
    EXPECT_FALSE(ws->options().MaskPasswords);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    // The radio pairs: one option each, both buttons showing it.
    click(find<QRadioButton>("Deny"));
    EXPECT_TRUE(ws->options().Deny);
    EXPECT_FALSE(ws->options().Allow);
    click(find<QRadioButton>("Allow"));
    EXPECT_TRUE(ws->options().Allow);
    EXPECT_FALSE(ws->options().Deny);
    click(find<QRadioButton>("EncryptedOnlyClients"));
    EXPECT_TRUE(ws->options().EncryptedOnlyClients);
    EXPECT_FALSE(find<QRadioButton>("EncryptedAndNormalClients")->isChecked());
}

// The letter after a single "&", upper-cased; 0 when there is none.
QChar mnemonic(const QString& text)
{
    // i + 1 < size means a final "&" with nothing after it gives no letter. A doubled "&&" is a
    // literal ampersand and is stepped over. For example, "Save && &Quit" gives 'Q', and "&Include
    // Directory Listings" gives 'I'.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toUpper();
        ++i;
    }
    return QChar();
}

TEST_F(SettingsPageTest, AcceleratorsAreUniqueOnEachTabAndLeaveTheMenusTheirLetters)
{
    open();
    // The main window's menus (File, Edit, View, Transfer, Server, Help) and its Client page.
    const QString reserved = QStringLiteral("FEVTSHC");
    std::map<QChar, QString> tabLetters;
    // Every tab must have a letter. The letter must be outside the reserved set and used by no
    // other tab.
    for (int i = 0; i < page->tabs()->count(); ++i) {
        const QChar letter = mnemonic(page->tabs()->tabText(i));
        ASSERT_FALSE(letter.isNull()) << page->tabs()->tabText(i).toStdString();
        EXPECT_FALSE(reserved.contains(letter)) << page->tabs()->tabText(i).toStdString();
        EXPECT_TRUE(tabLetters.emplace(letter, page->tabs()->tabText(i)).second) << QString(letter).toStdString();
    }
    int withLetter = 0;
    for (int i = 0; i < page->tabs()->count(); ++i) {
        // Each tab starts from the tabs' own letters. A caption on a tab may not reuse a tab
        // letter or another caption's letter on that same tab.
        std::map<QChar, QString> used = tabLetters;
        QList<QString> captions;
        for (auto* button : page->tabs()->widget(i)->findChildren<QAbstractButton*>())
            captions << button->text();
        // Only labels with a buddy count, because a label without one has no widget to send its
        // letter to.
        for (auto* label : page->tabs()->widget(i)->findChildren<QLabel*>())
            if (label->buddy())
                captions << label->text();
        for (const QString& caption : captions) {
            const QChar letter = mnemonic(caption);
            if (letter.isNull())
                continue;
            ++withLetter;
            SCOPED_TRACE(caption.toStdString());
            EXPECT_FALSE(reserved.contains(letter));
            const auto [at, added] = used.emplace(letter, caption);
            EXPECT_TRUE(added) << "also " << at->second.toStdString();
        }
    }
    // A lower bound on how many captions were checked, so an empty or unlabelled page cannot pass
    // by checking nothing.
    EXPECT_GE(withLetter, 40);

    // One of them at work: Alt+M on the server tab goes to the user limit.
    page->tabs()->setCurrentIndex(0);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Alt+M is sent to the window, and the label whose letter is M must move focus to its buddy,
    // the user-limit field.
    QTest::keyClick(window.get(), Qt::Key_M, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return find<QLineEdit>("MaximumConcurrentUsers")->hasFocus(); }, 5000));
}

} // namespace
} // namespace vesk2::gui
