// Writes a picture of the main window and of every dialog, as a person would
// see them during a real session: a demo data directory with a few sites, a
// session to our own server, a listing, a queue and a running transfer.
//   vesk2_screenshots OUTPUT_DIR

#include "client/certificate_trust.h"
#include "gui/about_dialog.h"
#include "gui/administration_page.h"
#include "gui/client_page.h"
#include "gui/confirmation_dialog.h"
#include "gui/group_selector_dialog.h"
#include "gui/screenshot.h"
#include "gui/settings_page.h"
#include "gui/site_manager_dialog.h"
#include "gui/viewer_window.h"
#include "support/child_process.h"
#include "support/vesk2_server.h"
#include "window_fixture.h"

#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace vesk2;

namespace {

// Set in main() before any test runs; every screenshot path is built from it.
QString g_output;

// For example, with g_output "screenshots", shot("viewer") gives "screenshots/viewer.png".
QString shot(const char* name) { return g_output + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"); }

// Grabs the next modal dialog, then closes it with `close`.
void grabNextModal(const char* name, std::function<void(QWidget*)> close)
{
    // Has to be registered before the code that opens the dialog. The grab and the close let that
    // blocking call return.
    test::onNextModal([name, close = std::move(close)](QWidget* dialog) {
        // A condition that never holds turns waitUntil into a 150 ms wait that keeps events
        // flowing.
        test::waitUntil([] { return false; }, 150); // let it finish its first paint
        EXPECT_TRUE(gui::writeScreenshot(*dialog, shot(name))) << name;
        close(dialog);
    });
}

// Creates or truncates the file, then extends it to size without writing data, so a large file
// costs little disk where the file system supports holes.
void writeSparse(const std::string& path, std::uintmax_t size)
{
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
}

class Screenshots : public test::WindowTest {
protected:
    sites::SiteRecord site(const std::string& name, int port) const
    {
        sites::SiteRecord record;
        record.Name = name;
        record.Address = "127.0.0.1";
        record.Port = std::to_string(port);
        record.UserName = "demo";
        record.Password = "demo";
        // The same key the demo server account uses, so a session to it is encrypted.
        record.EncryptionKey = "a demo key shared by both ends";
        record.Passive = true;
        record.DefaultLocalDir = path("home");
        return record;
    }
};

// Builds the demo data, opens the window, then shows each window or dialog in turn, writes its
// picture and closes it. Modal dialogs are grabbed through grabNextModal; non-modal views are
// grabbed directly.
TEST_F(Screenshots, EveryWindowAndDialog)
{
    // The demo data: a server tree, a local folder, a picture for the viewer.
    for (const char* dir : {"root/pub/photos", "root/pub/releases", "root/incoming", "home/projects", "home/music"})
        std::filesystem::create_directories(path(dir));
    writeFile("root/README.txt", "Welcome to the demo server.\n");
    writeFile("root/pub/index.html", "<html></html>");
    writeFile("root/pub/photos/harbour.jpg", std::string(180000, 'j'));
    writeFile("root/pub/releases/vesk2-2.0.7.tar.gz", std::string(2500000, 'z'));
    // 4 << 30 bytes, 4 GiB, created sparse so the server lists a large file cheaply.
    writeSparse(path("root/pub/releases/debian-12-netinst.iso"), 4ull << 30);
    writeFile("home/notes.txt", "a few notes");
    writeFile("home/budget.ods", std::string(24000, 'b'));
    writeFile("home/holiday.png", "");
    // A plain filled picture with a circle, saved as PNG over the empty file written above so the
    // viewer has something to show.
    QImage picture(360, 240, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 150));
    QPainter painter(&picture);
    painter.setBrush(QColor(240, 170, 60));
    painter.drawEllipse(QPoint(250, 80), 40, 40);
    // The painter is ended before saving, so the picture holds all its drawing.
    painter.end();
    picture.save(QString::fromStdString(path("home/holiday.png")));

    // Accounts, groups and rules of the window's own server, made as an
    // administrator would on the command line.
    const std::string admin = "VESK2_HOME=" + test::shellQuote(dir()) + " " + test::shellQuote(test::vesk2Binary());
    for (const std::string& command : std::vector<std::string>{
             "group add staff --home " + path("root") + " --enabled on", "group add guests --enabled on",
          "user add alice --password a --home " + path("root/pub") + " --enabled on",
          "user access alice add " + path("root/pub") + " --rights RLWNDIC", "user join alice staff",
          "user add bob --password b --home " + path("root/incoming") + " --enabled on",
          "user access bob add " + path("root/incoming") + " --rights RLWIC",
          "user add carol --password c --home " + path("root") + " --enabled on",
          "user access carol add " + path("root") + " --rights RL", "list ip mode deny", "list ip add 127.1.*",
          "list ip add 127.0.0.99", "list vdir add " + path("root/pub/releases") + " /releases",
          "list link add " + path("root/README.txt") + " README"})
        ASSERT_EQ(test::runCommand(admin + " " + command + " 2>&1").exitCode, 0) << command;
    options.port = "0";

    // The separate server the session connects to, with one demo account holding the shared key.
    test::Vesk2ServerProcess server(path("server"), path("root"),
                                    {{"demo", "demo", "a demo key shared by both ends", "", {}}}, path("server.log"));
    ASSERT_EQ(server.error(), "");
    options.homeDir = path("home");
    gui::MainWindow& w = open();
    w.resize(1180, 760);
    // The three saved sites only fill the site manager's list; they are never connected.
    for (const char* name : {"Office", "Backup NAS", "Mirror (through SOCKS)"})
        ASSERT_EQ(ws->siteStore().save(site(name, 2121)), "");

    // The site manager, with a site chosen.
    grabNextModal("site_manager", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    ws->siteManager().open();
    ws->siteManager().selectRow(0);
    w.siteManagerDialog()->showModal();

    // A connected session: listing, queue and a running transfer.
    connectThroughSiteManager(site("Demo server", server.port()));
    // The listing must hold at least pub and README.txt before rows are looked up by name.
    ASSERT_TRUE(test::waitUntil([&] { return ws->remotePane().rows().size() >= 2; }));
    // Returns -1 when the name is not in the current listing.
    auto rowOf = [&](const std::string& name) {
        const auto& rows = ws->remotePane().rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    };
    QTreeView* remote = w.clientPage()->remoteView();
    remote->selectionModel()->setCurrentIndex(remote->model()->index(rowOf("pub"), 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    remote->setFocus();
    w.actions().refresh->trigger();
    ws->remotePane().select(static_cast<std::size_t>(rowOf("pub")), true);
    ws->remotePane().EnterSelected();
    ASSERT_TRUE(test::waitUntil([&] { return rowOf("releases") >= 0; }));
    ws->remotePane().EnterSelected();
    ws->remotePane().select(static_cast<std::size_t>(rowOf("releases")), true);
    ws->remotePane().EnterSelected();
    ASSERT_TRUE(test::waitUntil([&] { return rowOf("debian-12-netinst.iso") >= 0; }));
    for (const char* name : {"debian-12-netinst.iso", "vesk2-2.0.7.tar.gz"})
        ws->remotePane().select(static_cast<std::size_t>(rowOf(name)), true);
    // Queues the two selected release files, then starts the queue.
    ws->QueueDownload();
    ws->localPane().select(0, true);
    ws->queue().TransferQueue();
    // Bytes is a string; empty or "0" means nothing has moved yet.
    ASSERT_TRUE(test::waitUntil([&] { return !ws->queue().transferStatus().Bytes.empty() &&
                                             ws->queue().transferStatus().Bytes != "0"; }));
    test::waitUntil([] { return false; }, 400);
    // Refreshes the status panels so the picture shows the running transfer.
    w.clientPage()->refreshStatus();
    EXPECT_TRUE(gui::writeScreenshot(w, shot("main_window")));
    // Stopped after the picture so the large transfer does not run on through the rest of the
    // test.
    ws->controller().Stop();
    ws->client().Abort();

    // The window's own server with two sessions, one of them downloading.
    const std::string ownPort = ws->serverSide().server().ListeningPort();
    // Logs in with the given user and password, optionally changes directory, then either
    // retrieves a file while sleeping 50 ms per 8192-byte block or idles for 30 seconds, so a
    // session stays visible.
    writeFile("login.py", "import ftplib, sys, time\n"
                          "f = ftplib.FTP(); f.connect('127.0.0.1', int(sys.argv[1])); f.login(sys.argv[2], sys.argv[3])\n"
                          "f.cwd(sys.argv[4]) if len(sys.argv) > 4 else None\n"
                          "f.retrbinary('RETR ' + sys.argv[5], lambda b: time.sleep(0.05), 8192) if len(sys.argv) > 5 else time.sleep(30)\n");
    // carol only idles, while alice downloads slowly, which gives the monitor one idle session and
    // one busy one.
    test::ChildProcess idle({"python3", path("login.py"), ownPort, "carol", "c"}, path("login.log"));
    test::ChildProcess busy({"python3", path("login.py"), ownPort, "alice", "a", path("root/pub/releases"),
                             "vesk2-2.0.7.tar.gz"},
                            path("login.log"));
    // Waits for both sessions to appear in the monitor; on failure it prints the script log and
    // the server log.
    ASSERT_TRUE(test::waitUntil([&] { return ws->serverSide().monitor().rows().size() >= 2; }))
        << readFile("login.log") << test::logText(ws->serverLog());
    // Gives the slow download time to show progress before the server page is grabbed.
    test::waitUntil([] { return false; }, 1500);
    w.pages()->setCurrentIndex(gui::mpServer);
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(gui::writeScreenshot(w, shot("server_page")));
    w.pages()->setCurrentIndex(gui::mpAdministration);
    admin::UserEditor& users = ws->serverSide().accounts().users();
    const auto names = users.names();
    // alice is selected only if she is listed; otherwise the page keeps its current selection.
    const auto alice = std::find(names.begin(), names.end(), "alice");
    if (alice != names.end())
        users.select(static_cast<std::size_t>(alice - names.begin()));
    w.administrationPage()->refresh();
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(gui::writeScreenshot(w, shot("administration_page")));
    w.pages()->setCurrentIndex(gui::mpSettings);
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(gui::writeScreenshot(w, shot("settings_page")));
    w.settingsPage()->tabs()->setCurrentIndex(1); // Logins, with FTP over TLS
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(gui::writeScreenshot(w, shot("settings_logins")));
    w.settingsPage()->tabs()->setCurrentIndex(0);
    w.pages()->setCurrentIndex(gui::mpClient);

    // The confirmation box as the queue shows it.
    grabNextModal("confirmation_box", [this](QWidget*) { ws->confirmationBox().press(dialogs::cbSkip); });
    // A download ("<-") whose local copy holds 1200000 bytes against 2500000 on the server.
    ws->confirmationBox().fill("<-", path("home/vesk2-2.0.7.tar.gz"), 1200000, "/pub/releases/vesk2-2.0.7.tar.gz",
                               2500000);
    w.confirmationDialog()->runModal();

    // The viewer with a picture.
    ws->viewer().ShowInViewer(path("home/holiday.png"));
    test::waitUntil([] { return false; }, 150);
    EXPECT_TRUE(gui::writeScreenshot(*w.viewerWindow(), shot("viewer")));
    w.viewerWindow()->close();

    // The about box, the group selector and the questions.
    grabNextModal("about_box", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    w.actions().about->trigger();

    dialogs::TGroupSelector groups;
    groups.fill({"Administrators", "Customers", "Staff", "Guests"});
    // Parented to the main window, so it shows over it.
    gui::GroupSelectorDialog selector(groups, &w);
    grabNextModal("group_selector", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    selector.runModal();

    grabNextModal("question", [](QWidget* dialog) { static_cast<QMessageBox*>(dialog)->reject(); });
    // Both questions block until the registered grab rejects them; their answers are not used.
    ui.message("Confirm", "You are currently connected!  Still exit?", platform::UiButtons::YesNo,
               platform::UiIcon::Question);
    grabNextModal("prompt", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    ui.prompt("Create New Directory", "New Directory Name", "", false);

    // The question about a certificate the system cannot verify.
    const client::PeerCertificate certificate{
        "3F:A1:07:9C:52:E8:1B:44:D0:6A:93:2E:C7:58:B1:0D:E4:76:29:AF:35:C2:8E:61:9B:04:F7:DA:13:6C:85:E0",
        "CN=ftp.example.net,O=Example", "CN=ftp.example.net,O=Example", "2026-12-01 00:00:00Z",
        "2027-12-01 00:00:00Z", "self-signed certificate"};
    grabNextModal("certificate_question", [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    // decide() blocks on the certificate question until the grab rejects it.
    client::CertificateTrust().decide("ftp.example.net", certificate, "", &ui);
}

} // namespace

// The third argument 0 keeps any QT_QPA_PLATFORM already set. InitGoogleTest strips its own flags
// first, so the first remaining argument is the output directory.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Without an argument, pictures go to "screenshots" under the working directory.
    g_output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    std::filesystem::create_directories(g_output.toStdString());
    return RUN_ALL_TESTS();
}
