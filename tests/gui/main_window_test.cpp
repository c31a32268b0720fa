// The main window driven through its own actions, views and dialogs against
// our own headless server, on the offscreen platform.

#include "window_fixture.h"

#include "gui/client_page.h"
#include "gui/local_table_model.h"
#include "gui/remote_table_model.h"
#include "gui/log_view.h"
#include "gui/status_panels.h"
#include "support/vesk2_server.h"

#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace vesk2;
using test::logHas;
using test::onNextModal;
using test::waitUntil;

namespace {

// Adds a per-test server and remote-pane helpers to WindowTest, which supplies path(), open(), ws,
// window and options.
class MainWindowTest : public test::WindowTest {
protected:
    // Our server on 127.0.0.1 serving root/ to bob (password "pw", key `key`).
    void startServer(const std::string& key = "")
    {
        // Starts a separate server process in the test directory, serving root/ to a single
        // account and writing its own log.
        server = std::make_unique<test::Vesk2ServerProcess>(path("server"), path("root"),
                                                            std::vector<test::Vesk2Account>{{"bob", "pw", key, "", {}}},
                                                            path("server.log"));
        // An empty error string means the process came up. ASSERT in a void helper returns only
        // from the helper, so the calling test carries on after a failure.
        ASSERT_EQ(server->error(), "");
    }
    // Builds the site the tests connect with. The encrypted test passes the same key here as to
    // startServer.
    sites::SiteRecord site(const std::string& key = "") const
    {
        sites::SiteRecord record;
        record.Name = "local";
        record.Address = "127.0.0.1";
        // The port is read from the running server, so startServer must run first; before that,
        // server is null.
        record.Port = std::to_string(server->port());
        record.UserName = "bob";
        record.Password = "pw";
        record.EncryptionKey = key;
        record.Passive = true;
        record.DefaultLocalDir = path("down");
        record.DefaultRemoteDir = path("root"); // the server shows real paths
        return record;
    }
    // Waits until the remote pane lists `name`; returns its row.
    int waitForRemoteRow(const std::string& name)
    {
        // Later matching rows overwrite found, so when a name appears more than once the last row
        // wins.
        int found = -1;
        waitUntil([&] {
            const auto& rows = ws->remotePane().rows();
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].name == name)
                    found = static_cast<int>(i);
            return found >= 0;
        });
        // On timeout the client log is printed and -1 is returned; callers guard that value with
        // ASSERT_GE.
        EXPECT_GE(found, 0) << name << " never listed:\n" << test::logText(ws->clientLog());
        return found;
    }
    // Makes row the current and only selected row of the remote view and gives the view focus, so
    // keyboard presses and toolbar actions act on it.
    void chooseRemoteRow(int row)
    {
        QTreeView* view = window->clientPage()->remoteView();
        view->setFocus();
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Null until startServer, or a test itself, creates the process; site() dereferences it.
    std::unique_ptr<test::Vesk2ServerProcess> server;
};

// Opening on an empty directory creates the users and groups temp files and logs start-up. Because
// no help page exists, the help action stays disabled.
TEST_F(MainWindowTest, StartUpOnAnEmptyDirectoryShowsTheTitleLogsAndFiles)
{
    gui::MainWindow& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VESK Version 2.0.7.337 - Server OFFLINE"));
    EXPECT_TRUE(std::filesystem::exists(path("vesk2users.tmp")));
    EXPECT_TRUE(std::filesystem::exists(path("vesk2groups.tmp")));
    const QString log = w.clientPage()->logView()->toPlainText();
    EXPECT_TRUE(log.startsWith(QStringLiteral("Application Initialization Begin - VESK Version 2.0.7.337")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromStdString("PATH = " + dir())));
    EXPECT_TRUE(log.contains(QStringLiteral("vesk2.html not found")));
    EXPECT_FALSE(w.actions().contents->isEnabled()) << "no help page: help is disabled";
    EXPECT_TRUE(w.serverLogView()->toPlainText().contains(QStringLiteral("Application Initialization Begin")));
    EXPECT_TRUE(w.actions().siteManager->isEnabled());
    // Each action that needs a session must start disabled; the streamed text names the action
    // that failed.
    for (QAction* sessionOnly : {w.actions().quickConnect, w.actions().disconnect, w.actions().download,
                                 w.actions().upload, w.actions().stop, w.actions().transferQueue})
        EXPECT_FALSE(sessionOnly->isEnabled()) << sessionOnly->text().toStdString();
    // The status panel is found by objectName and must show the full path of the settings file.
    auto* panel = w.findChild<QLabel*>(QStringLiteral("settingsFilePanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->text().contains(QString::fromStdString(path("vesk2.ini"))));
}

TEST_F(MainWindowTest, AWholeEncryptedSessionThroughTheWindowsOwnActions)
{
    writeFile("root/pub/a.txt", "alpha");
    // Byte i is the low byte of (i * 7919) >> 3. For example, i = 1 gives 989, which is stored as
    // 221. The values vary, so a shifted or truncated copy fails the byte comparison below.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    writeFile("root/pub/sub/b.bin", bytes);
    writeFile("root/pub/sub/deeper/c.txt", "gamma");
    // Created up front because it is the site's default local directory and the download target.
    std::filesystem::create_directories(path("down"));
    startServer("our shared key");
    open();

    connectThroughSiteManager(site("our shared key"));
    const settings::LogWindowModel& log = ws->clientLog();
    // Negotiation is confirmed from the client log before the encryption status line is read.
    ASSERT_TRUE(waitUntil([&] { return logHas(log, "Encryption Successfully negotiated."); }));
    EXPECT_TRUE(logHas(log, "Using 112 bit BLOWFISH encryption."));
    gui::StatusPanels* encryption = window->clientPage()->encryptionLine();
    // The three panels hold, in order, whether encryption is on, the key size and the cipher name.
    EXPECT_EQ(encryption->value(0), QStringLiteral("ON"));
    EXPECT_EQ(encryption->value(1), QStringLiteral("112 bit"));
    EXPECT_EQ(encryption->value(2), QStringLiteral("Blowfish"));

    // Browse: Enter on "pub" goes in.
    const int pub = waitForRemoteRow("pub");
    ASSERT_GE(pub, 0);
    chooseRemoteRow(pub);
    // Return on the focused directory row enters it. The history text then reads the real server
    // path with a trailing slash.
    QTest::keyClick(window->clientPage()->remoteView(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ws->remotePane().history().text() == path("root/pub") + "/"; }))
        << test::logText(log);
    EXPECT_EQ(window->clientPage()->remotePathBox()->currentText(), QString::fromStdString(path("root/pub") + "/"));
    const int sub = waitForRemoteRow("sub");
    ASSERT_GE(sub, 0);
    EXPECT_GE(waitForRemoteRow("a.txt"), 0);
    // The view's model must hold exactly one row per pane row.
    EXPECT_EQ(window->clientPage()->remoteView()->model()->rowCount(),
              static_cast<int>(ws->remotePane().rows().size()));

    // Queue the tree with the toolbar's Download; it runs through to the end.
    chooseRemoteRow(waitForRemoteRow("sub"));
    ASSERT_TRUE(window->actions().download->isEnabled());
    // Download on a directory queues its whole tree. The wait ends only once the deepest file is
    // logged and the queue is empty again.
    window->actions().download->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return logHas(log, "Downloaded " + path("down/sub/deeper/c.txt")) && ws->queue().entries().empty();
    }));
    EXPECT_EQ(readFile("down/sub/b.bin"), bytes);
    EXPECT_EQ(readFile("down/sub/deeper/c.txt"), "gamma");
    EXPECT_TRUE(logHas(log, "Received Directory " + path("root/pub/sub")));
    EXPECT_EQ(window->clientPage()->queueLine()->value(0), QStringLiteral("0"));
    // a.txt sits beside sub but was not selected, so it must not arrive.
    EXPECT_FALSE(std::filesystem::exists(path("down/a.txt"))) << "only the chosen tree came";

    // A local file dragged onto the remote pane is queued, not sent; Transfer Queue sends it.
    writeFile("down/up.txt", "upload me");
    // The drag below takes its model row from the item's position in items(), so the local model
    // has to be in step with the pane after applyListingMode.
    ws->localPane().navigate(path("down"));
    window->clientPage()->applyListingMode();
    const auto& items = ws->localPane().items();
    const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.name == "up.txt"; });
    ASSERT_NE(item, items.end());
    gui::LocalTableModel* local = window->clientPage()->localModel();
    // mimeData hands back an object the caller frees; the unique_ptr does that.
    std::unique_ptr<QMimeData> drag(local->mimeData({local->index(static_cast<int>(item - items.begin()), 0)}));
    // Row and column -1 with an empty parent drop onto the pane as a whole. The drop must add one
    // queued "->" entry and send nothing yet.
    ASSERT_TRUE(window->clientPage()->remoteModel()->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, {}));
    ASSERT_EQ(ws->queue().entries().size(), 1u);
    EXPECT_EQ(ws->queue().entries()[0].Direction, "->");
    EXPECT_EQ(ws->queue().entries()[0].Status, "queued");
    // The remote path is kept so the test can wait for its upload log line and read the file back
    // from disk, since the server works on real paths.
    const std::string remote = ws->queue().entries()[0].Remote;
    window->actions().transferQueue->trigger();
    ASSERT_TRUE(waitUntil([&] { return logHas(log, "Uploaded " + remote) && ws->queue().entries().empty(); }))
        << test::logText(log);
    std::ifstream uploaded(remote);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(uploaded), {}), "upload me");

    // After disconnecting, the remote view empties and Disconnect is disabled, while Quick Connect
    // stays enabled.
    window->actions().disconnect->trigger();
    ASSERT_TRUE(waitUntil([&] { return logHas(log, "Disconnected From 127.0.0.1"); }));
    EXPECT_EQ(window->clientPage()->remoteView()->model()->rowCount(), 0);
    EXPECT_FALSE(window->actions().disconnect->isEnabled());
    EXPECT_TRUE(window->actions().quickConnect->isEnabled()) << "the site is remembered for Quick Connect";
}

// The local file is longer than the remote one, so Resume is disabled and Skip has focus. Left
// unanswered, the box skips once the confirmation interval passes.
TEST_F(MainWindowTest, TheConfirmationBoxSkipsALargerLocalFileWhenLeftAlone)
{
    writeFile("root/notes.txt", "remote!");
    writeFile("down/notes.txt", "the local copy is longer");
    // A 10 ms interval lets the unanswered box time out well within the wait below.
    options.confirmationIntervalMs = 10;
    startServer();
    open();
    connectThroughSiteManager(site());
    const int row = waitForRemoteRow("notes.txt");
    ASSERT_GE(row, 0);
    chooseRemoteRow(row);

    QString caption;
    bool resumeEnabled = true;
    QString focused;
    // Only records the box's caption, Resume state and focused button; it clicks nothing, so the
    // interval decides the outcome.
    onNextModal([&](QWidget* box) {
        caption = box->windowTitle();
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("&Resume"))
                resumeEnabled = button->isEnabled();
            if (box->focusWidget() == button)
                focused = button->text();
        }
    });
    window->actions().download->trigger();
    ASSERT_TRUE(waitUntil([&] { return logHas(ws->clientLog(), "Skipped " + path("down/notes.txt")); }));
    EXPECT_EQ(caption, QStringLiteral("File Exists - Confirm Action"));
    EXPECT_FALSE(resumeEnabled);
    EXPECT_EQ(focused, QStringLiteral("&Skip"));
    // Skipping must leave the local copy untouched.
    EXPECT_EQ(readFile("down/notes.txt"), "the local copy is longer");
}

// Closing while connected asks first. Answering No keeps the window visible and the session
// connected.
TEST_F(MainWindowTest, NoToTheExitQuestionKeepsTheSession)
{
    writeFile("root/x.txt", "x");
    startServer();
    open();
    connectThroughSiteManager(site());
    ASSERT_GE(waitForRemoteRow("x.txt"), 0);

    QString question;
    onNextModal([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // The box is closed here, so window->close() returns with the No answer.
        box->button(QMessageBox::No)->click();
    });
    window->close();
    EXPECT_EQ(question, QStringLiteral("You are currently connected!  Still exit?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(ws->connected());
    window->actions().refresh->trigger();
    // The settings file already exists even though the close was refused.
    EXPECT_TRUE(std::filesystem::exists(path("vesk2.ini"))) << "the settings were saved before the question";
}

} // namespace

namespace {

// The account only reaches root/, and the site asks for "/" as its start directory. The refused
// CWD is logged, yet the session stays connected and lists the directory it is in.
TEST_F(MainWindowTest, AStartDirectoryTheServerRefusesStillListsWhereTheSessionIs)
{
    writeFile("root/only-here.txt", "x");
    // Unlike startServer, this account also sets the fourth and fifth fields: path("root") and a
    // single access entry for it with "all".
    server = std::make_unique<test::Vesk2ServerProcess>(
        path("server"), path("root"),
        std::vector<test::Vesk2Account>{{"bob", "pw", "", path("root"), {{path("root"), "all"}}}}, path("server.log"));
    ASSERT_EQ(server->error(), "");
    open();
    sites::SiteRecord refused = site();
    refused.DefaultRemoteDir = "/";
    connectThroughSiteManager(refused);
    EXPECT_GE(waitForRemoteRow("only-here.txt"), 0);
    EXPECT_TRUE(logHas(ws->clientLog(), "CWD failed"));
    EXPECT_TRUE(ws->connected());
}

} // namespace
