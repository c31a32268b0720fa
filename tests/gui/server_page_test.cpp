// The server page over the workstation's own server on 127.0.0.1, with
// Python's ftplib as the client: a login shows its row, a slow download shows
// its bytes and speed while it runs, a refused download shows its refusal in
// the row and the log, Kick All Users ends every session, and the idle and
// user-limit fields reach the monitor. The connection table alone: only the
// rows that changed are signalled, and numbers sort by value.

#include "gui/server_page.h"

#include "gui/log_view.h"
#include "gui/loop_bridge.h"
#include "gui/qt_ui.h"
#include "gui/session_table_model.h"
#include "gui/status_panels.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace vesk2::gui {
namespace {

// Thirty seconds: the upper bound for each wait on the server, a client process or the table.
// Waits given no bound fall back to waitUntil's own default.
constexpr int kWaitMs = 30000;

// One FTP client session, steered by marker files in `work`: it logs in,
// marks "logged-in", then does what its mode says.
//   hold:    waits until the server closes the connection, prints "closed"
//   slow:    downloads big.bin, slowly until "go" exists, then at full speed
//   refused: asks for secret.txt, prints the server's answer, marks
//            "answered" and stays logged in until "go" exists
constexpr char kClientScript[] = R"PY(
import ftplib, os, sys, time
mode, port, user, password, work = sys.argv[1:6]
def exists(name):
    return os.path.exists(os.path.join(work, name))
def mark(name):
    open(os.path.join(work, name), 'w').close()
def wait_for(name):
    deadline = time.time() + 120
    while not exists(name):
        if time.time() > deadline:
            sys.exit(3)
        time.sleep(0.02)
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', int(port), timeout=120)
ftp.login(user, password)
mark('logged-in')
if mode == 'hold':
    while ftp.sock.recv(4096):
        pass
    print('closed', flush=True)
elif mode == 'slow':
    got = [0]
    def block(data):
        got[0] += len(data)
        if not exists('go'):
            time.sleep(0.02)
    ftp.retrbinary('RETR big.bin', block, blocksize=8192)
    print('received', got[0], flush=True)
    ftp.quit()
elif mode == 'refused':
    try:
        ftp.retrbinary('RETR secret.txt', lambda data: None)
        print('fetched', flush=True)
    except ftplib.error_perm as e:
        print('refused', e, flush=True)
    mark('answered')
    wait_for('go')
    ftp.quit()
)PY";

// 64 << 20 is 67,108,864 bytes. While "go" is missing, the client sleeps 20 ms for each block of
// at most 8192 bytes, so it reads at most about 400 KB a second. At that rate the file would take
// well over two minutes, so the download is still running while the test looks at its row.
constexpr std::uintmax_t kBigFileBytes = 64ull << 20;

// Each test gets a fresh Sandbox directory, and every file below is made inside it: root/, work/,
// client.py, the .out files and the settings file.
class ServerPageTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Every test here drives its sessions through client.py, so without python3 there is
        // nothing to run.
        if (!test::haveTool("python3"))
            GTEST_SKIP() << "python3 is not installed";
        // root/ is each account's home and access path. work/ holds the marker files that the
        // clients and the test use to signal each other.
        std::filesystem::create_directories(path("root"));
        std::filesystem::create_directories(path("work"));
        writeFile("client.py", kClientScript);
        // The bridge over `loop` is made before any workstation uses that loop. TearDown lets it
        // go only after the workstation is gone and the loop has been pumped.
        bridge = std::make_unique<LoopBridge>(loop);
        options.programDir = dir();
        options.homeDir = dir();
        options.bindAddr = "127.0.0.1";
        // Port "0" asks the system for any free port. open() reads the real one back and asserts
        // it is neither empty nor "0".
        options.port = "0";
    }

    void TearDown() override
    {
        // The order matters. The clients are let go first. Then OnChanged is cleared, because the
        // lambda set in open() calls page->refresh(), and the page is destroyed on the next line.
        // Only after that is the server shut down.
        clients.clear();
        if (ws) {
            ws->serverSide().monitor().OnChanged = nullptr;
            page.reset();
            // ws is null when open() was never reached, for example when the test was skipped for
            // lack of python3.
            ws->ShutDown(false);
        }
        // The window goes before the workstation, and the ui loses its parent widget, so nothing
        // still points at a destroyed window.
        window.reset();
        ui.setParentWidget(nullptr);
        ws.reset();
        // Runs at most 20 loop turns of 5 ms each so work queued by the shut-down can finish
        // before the bridge is destroyed. It stops early as soon as runOnce reports nothing done.
        for (int i = 0; i < 20 && loop.runOnce(5); ++i) {
        }
        bridge.reset();
        Sandbox::TearDown();
    }

    // The workstation with its server listening, and the page in a window of
    // its own; the actions are wired as the main window wires them.
    void open()
    {
        ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
        window = std::make_unique<QWidget>();
        ui.setParentWidget(window.get());
        actions = MainActions::create(window.get());
        admin::ServerMonitor& monitor = ws->serverSide().monitor();
        // The three actions reach the monitor only through these connections. Clicking a page
        // button that is tied to an action therefore starts, stops or kicks on the real server.
        QObject::connect(actions.startServer, &QAction::triggered, [&monitor] { monitor.startServer(); });
        QObject::connect(actions.stopServer, &QAction::triggered, [&monitor] { monitor.stopServer(); });
        QObject::connect(actions.kickAllUsers, &QAction::triggered, [&monitor] { monitor.kickAllUsers(); });
        ws->StartUp();
        ws->options().VerboseLogging = false;
        page = std::make_unique<ServerPage>(*ws, actions, window.get());
        // Mirrors the monitor's state into the actions' enabled flags and then redraws the page.
        // It is installed as OnChanged and also called once by hand, so the buttons are right
        // before the first change arrives.
        auto changed = [this, &monitor] {
            actions.startServer->setEnabled(monitor.canStart());
            actions.stopServer->setEnabled(monitor.canStop());
            actions.kickAllUsers->setEnabled(monitor.canKickAll());
            page->refresh();
        };
        monitor.OnChanged = changed;
        changed();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page.get());
        window->resize(900, 600);
        window->show();
        // canStop() turning true is taken as the server listening. On timeout, the server log is
        // printed to explain the failure.
        ASSERT_TRUE(test::waitUntil([&] { return monitor.canStop(); }, kWaitMs)) << test::logText(ws->serverLog());
        // The port the system actually chose for "0". Every client is started on it.
        port = ws->serverSide().server().ListeningPort();
        ASSERT_NE(port, "");
        ASSERT_NE(port, "0");
    }

    // An account served from root/ with the given rights there.
    void addUser(const std::string& name, std::initializer_list<admin::Right> rights)
    {
        admin::UserRecord u;
        u.UserName.assign(name);
        // The password is always the name plus "-pw". startClient passes the same pair, so a
        // client logs in as any account made here.
        u.Password.assign(name + "-pw");
        u.HomeDirectory.assign(path("root"));
        u.Enabled = true;
        // Only the first access entry is filled. It grants exactly the listed rights on root/.
        u.Access[0].Path.assign(path("root"));
        for (admin::Right r : rights)
            u.Access[0].setRight(r, true);
        // append reports success with an empty string, so any other text fails the test with the
        // store's reason.
        ASSERT_EQ(ws->serverSide().accounts().store().users().append(u), "");
    }

    // Starts a client as `user`; its output goes to <name>.out.
    test::ChildProcess& startClient(const std::string& mode, const std::string& user, const std::string& name)
    {
        // The arguments follow the script's sys.argv[1:6] order: mode, port, user, password, work.
        // The client's standard output goes to <name>.out, which output() reads.
        clients.push_back(std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"python3", path("client.py"), mode, port, user, user + "-pw", path("work")},
            path(name + ".out")));
        // Each ChildProcess lives on the heap, so this reference stays good when later clients
        // grow the vector.
        return *clients.back();
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    std::string output(const std::string& name) const { return test::readWholeFile(path(name + ".out")); }

    // The cell the page's table shows in `column` of the row of `user` ("" when there is none).
    QString shown(const QString& user, int column) const
    {
        // Rows are found by the user name in column 1, and the first match wins. Each test here
        // gives every account at most one session.
        const QAbstractItemModel* model = page->sessionView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 1).data().toString() == user)
                return model->index(row, column).data().toString();
        return {};
    }
    bool hasRow(const QString& user) const
    {
        const QAbstractItemModel* model = page->sessionView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 1).data().toString() == user)
                return true;
        return false;
    }
    QString shownLog() const { return page->logView()->toPlainText(); }

    net::EventLoop loop;
    std::unique_ptr<LoopBridge> bridge;
    QtUi ui;
    test::RecordingDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
    std::unique_ptr<QWidget> window;
    MainActions actions{};
    std::unique_ptr<ServerPage> page;
    std::string port;
    std::vector<std::unique_ptr<test::ChildProcess>> clients;
};

// The column indices follow the header order checked in the first test.
enum Column { colID, colUserName, colIPAddress, colAction, colFileLocation, colProgress, colSpeed };

TEST_F(ServerPageTest, ShowsTheColumnsTheStatusAndALoginsRow)
{
    open();
    const QAbstractItemModel* model = page->sessionView()->model();
    const QStringList want = {"ID", "User Name", "IP Address", "Action", "File/Location", "Progress", "Speed"};
    ASSERT_EQ(model->columnCount(), want.size());
    for (int i = 0; i < want.size(); ++i)
        EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString(), want[i]);
    EXPECT_EQ(page->statusPanels()->caption(0), QStringLiteral("Server Status"));
    EXPECT_EQ(page->statusPanels()->caption(1), QStringLiteral("Maximum Concurrent Users"));
    EXPECT_TRUE(test::waitUntil([&] { return page->statusText() == QStringLiteral("ONLINE - 0 connections"); }))
        << page->statusText().toStdString();
    // Panel 1 shows the maximum concurrent users, "3" when the options are left alone.
    EXPECT_EQ(page->statusPanels()->value(1), QStringLiteral("3"));
    EXPECT_TRUE(shownLog().contains(QStringLiteral("FTP Server Started listening on port ")));

    addUser("alice", {admin::Right::Read, admin::Right::List});
    test::ChildProcess& client = startClient("hold", "alice", "alice");
    ASSERT_TRUE(test::waitUntil([&] { return hasRow(QStringLiteral("alice")); }, kWaitMs))
        << output("alice") << test::logText(ws->serverLog());
    EXPECT_EQ(shown(QStringLiteral("alice"), colAction), QStringLiteral("Authenticated"));
    EXPECT_EQ(shown(QStringLiteral("alice"), colFileLocation), QString::fromStdString(path("root")));
    EXPECT_TRUE(shown(QStringLiteral("alice"), colIPAddress).startsWith(QStringLiteral("127.0.0.1:")));
    const QString id = shown(QStringLiteral("alice"), colID);
    // Only one session exists, so the monitor's first row must be alice's. Its ID is the one the
    // table shows.
    EXPECT_EQ(id, QString::fromStdString(ws->serverSide().monitor().rows().at(0).ID));
    EXPECT_TRUE(test::waitUntil([&] { return page->statusText() == QStringLiteral("ONLINE - 1 connections"); }))
        << page->statusText().toStdString();
    // A "hold" client stays connected until the server closes it, so it must still be running
    // here.
    EXPECT_TRUE(client.running());
}

// True only for a non-empty run of digits. "", "Denied" and "2048 (complete)" are all refused.
// This matters because toLongLong() yields 0 for text that is not a number, and that 0 would hide
// what the cell really shows.
bool digitsOnly(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

TEST_F(ServerPageTest, ASlowDownloadShowsItsBytesAndSpeedWhileItRunsRedrawingAtMostOnceASecond)
{
    open();
    { std::ofstream create(path("root/big.bin")); }
    std::filesystem::resize_file(path("root/big.bin"), kBigFileBytes);
    addUser("bob", {admin::Right::Read, admin::Right::List});

    // When the page redraws, and how often one redraw signals each row.
    std::vector<qint64> redraws;
    QElapsedTimer clock;
    clock.start();
    // Per row, counts the dataChanged signals since the last redraw. The map is cleared at each
    // redrawn. If a row were signalled twice between two redraws, mostSignalsForOneRow would
    // become 2, and the test wants 1.
    std::map<int, int> signalsThisRedraw;
    int mostSignalsForOneRow = 0;
    // The page is the context object, so these lambdas are disconnected when the page goes. They
    // capture locals of this test.
    QObject::connect(page->sessionModel(), &QAbstractItemModel::dataChanged, page.get(),
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         for (int row = first.row(); row <= last.row(); ++row)
                             mostSignalsForOneRow = std::max(mostSignalsForOneRow, ++signalsThisRedraw[row]);
                     });
    QObject::connect(page.get(), &ServerPage::redrawn, page.get(), [&] {
        redraws.push_back(clock.elapsed());
        signalsThisRedraw.clear();
    });

    test::ChildProcess& client = startClient("slow", "bob", "bob");
    const QString bob = QStringLiteral("bob");
    auto progress = [&] { return shown(bob, colProgress); };
    // Waits for a plain number above zero, which means bytes have been sent and the row is showing
    // them.
    ASSERT_TRUE(test::waitUntil([&] { return digitsOnly(progress()) && progress().toLongLong() > 0; }, kWaitMs))
        << progress().toStdString() << "\n" << output("bob") << test::logText(ws->serverLog());
    const qint64 first = progress().toLongLong();
    // Still below the full size, so the transfer is caught while it is under way.
    EXPECT_LT(first, static_cast<qint64>(kBigFileBytes));
    EXPECT_FALSE(shown(bob, colSpeed).isEmpty());
    EXPECT_EQ(shown(bob, colAction), QStringLiteral("GET"));
    EXPECT_TRUE(shown(bob, colFileLocation).endsWith(QStringLiteral("/big.bin")));
    // Still under way: the count moves on while the client reads.
    ASSERT_TRUE(test::waitUntil([&] { return digitsOnly(progress()) && progress().toLongLong() > first; }, kWaitMs))
        << progress().toStdString();
    EXPECT_TRUE(client.running());
    EXPECT_EQ(output("bob").find("received"), std::string::npos);

    // With "go" present, the client stops sleeping between blocks and reads the rest at full
    // speed.
    writeFile("work/go", "");
    ASSERT_TRUE(test::waitUntil([&] { return output("bob").find("received") != std::string::npos; }, kWaitMs))
        << output("bob");
    // The client counts every byte it got, so this proves the whole 67,108,864 bytes arrived.
    EXPECT_NE(output("bob").find("received " + std::to_string(kBigFileBytes)), std::string::npos) << output("bob");
    // The row goes once the client quits.
    EXPECT_TRUE(test::waitUntil([&] { return !hasRow(bob); }, kWaitMs));

    ASSERT_GE(redraws.size(), 2u);
    // The smallest gap between consecutive redraws. For example, redraws at 1000, 2003 and 2998 ms
    // give gaps of 1003 and 995. The minimum, 995, passes the 990 bound, which leaves 10 ms of
    // timer slack below one second.
    qint64 shortestGap = redraws[1] - redraws[0];
    for (std::size_t i = 2; i < redraws.size(); ++i)
        shortestGap = std::min(shortestGap, redraws[i] - redraws[i - 1]);
    EXPECT_GE(shortestGap, 990) << redraws.size() << " redraws";
    EXPECT_EQ(mostSignalsForOneRow, 1);
}

TEST_F(ServerPageTest, KickAllUsersEndsEverySession)
{
    open();
    // With no sessions open, canKickAll() is false and the button follows the action.
    EXPECT_FALSE(page->kickAllButton()->isEnabled());
    addUser("carol", {admin::Right::List});
    addUser("dave", {admin::Right::List});
    startClient("hold", "carol", "carol");
    startClient("hold", "dave", "dave");
    ASSERT_TRUE(test::waitUntil([&] { return hasRow(QStringLiteral("carol")) && hasRow(QStringLiteral("dave")); },
                                kWaitMs))
        << output("carol") << output("dave") << test::logText(ws->serverLog());
    ASSERT_TRUE(page->kickAllButton()->isEnabled());
    EXPECT_EQ(page->kickAllButton()->text(), QStringLiteral("Kick All Users"));

    // A real mouse click, so the path through the button, the action and monitor.kickAllUsers() is
    // tested as a whole.
    QTest::mouseClick(page->kickAllButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return page->sessionView()->model()->rowCount() == 0; }, kWaitMs));
    // A "hold" client prints "closed" only when the server ends its connection. This shows each
    // session was really closed, not just removed from the table.
    for (const char* name : {"carol", "dave"})
        EXPECT_TRUE(test::waitUntil([&] { return output(name).find("closed") != std::string::npos; }, kWaitMs))
            << name << ": " << output(name);
    EXPECT_TRUE(test::waitUntil([&] { return page->statusText() == QStringLiteral("ONLINE - 0 connections"); }))
        << page->statusText().toStdString();
    EXPECT_FALSE(page->kickAllButton()->isEnabled());
}

TEST_F(ServerPageTest, StopAndStartServerButtonsSwitchTheStatus)
{
    open();
    ASSERT_TRUE(page->stopButton()->isEnabled());
    EXPECT_FALSE(page->startButton()->isEnabled());
    // Stopping keeps the page and its log. The status text turns to OFFLINE and the buttons swap.
    QTest::mouseClick(page->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return page->statusText() == QStringLiteral("OFFLINE - 0 connections"); }))
        << page->statusText().toStdString();
    EXPECT_TRUE(page->startButton()->isEnabled());
    EXPECT_FALSE(page->stopButton()->isEnabled());
    EXPECT_TRUE(test::waitUntil([&] { return shownLog().contains(QStringLiteral("FTP Server Started stopped.")); }));
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return page->statusText() == QStringLiteral("ONLINE - 0 connections"); }))
        << page->statusText().toStdString();
}

TEST_F(ServerPageTest, TheIdleCheckBoxSwitchesTheTimerAndTheLimitField)
{
    open();
    const admin::ServerMonitor& monitor = ws->serverSide().monitor();
    QCheckBox* box = page->idleTimeoutBox();
    QSpinBox* limit = page->idleLimitField();
    ASSERT_TRUE(monitor.idleTimerRunning());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(limit->isEnabled());
    // 300 seconds is the idle limit on a fresh options set.
    EXPECT_EQ(limit->value(), 300);

    // Each space press flips the box. Three presses go off, on, off. Each time the monitor's
    // timer, the stored option and the field's enabled state must all follow.
    for (bool want : {false, true, false}) {
        QTest::keyClick(box, Qt::Key_Space);
        EXPECT_EQ(box->isChecked(), want);
        EXPECT_EQ(monitor.idleTimerRunning(), want);
        EXPECT_EQ(ws->options().IdleTimeout, want);
        EXPECT_EQ(limit->isEnabled(), want);
    }
    // A fourth press turns the box back on, so the limit field is enabled for the typing below.
    QTest::keyClick(box, Qt::Key_Space);

    struct Case {
        const char* typed;
        int want;
    };
    // The cases run in order, so each starts from the value the one before left. "30" is below the
    // 60 minimum and leaves 120 in place. For "5000", the expected result is 500: the last
    // keystroke is not taken, because it would pass the 3600 maximum.
    for (const Case& c : {Case{"120", 120}, Case{"30", 120}, Case{"3600", 3600}, Case{"5000", 500}}) {
        limit->setFocus();
        // Ctrl+A selects the whole text so the typed digits replace it.
        QTest::keyClick(limit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(limit, QString::fromLatin1(c.typed));
        QTest::keyClick(limit, Qt::Key_Return);
        EXPECT_EQ(ws->options().IdleCount, c.want) << c.typed;
        EXPECT_EQ(limit->value(), c.want) << c.typed;
    }
}

TEST_F(ServerPageTest, TheUserLimitFieldSetsTheServerAndReportsAnEmptyField)
{
    open();
    QLineEdit* field = page->maximumUsersField();
    EXPECT_EQ(field->text(), QStringLiteral("3"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // The "x" is not accepted. The "7" reaches the server, the option and the status panel without
    // Return being pressed.
    QTest::keyClicks(field, QStringLiteral("7x"));
    EXPECT_EQ(field->text(), QStringLiteral("7"));
    EXPECT_EQ(ws->serverSide().server().MaxClients, 7);
    EXPECT_EQ(ws->options().MaximumConcurrentUsers, "7");
    EXPECT_TRUE(test::waitUntil([&] { return page->statusPanels()->value(1) == QStringLiteral("7"); }));

    QString reported;
    QString caption;
    // Catches the next modal dialog, records its text and title if it is a message box, and closes
    // it. Without the close, the Return below would block on the dialog.
    test::onNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            reported = box->text();
            caption = box->windowTitle();
        }
        modal->close();
    });
    // An emptied field changes nothing on the server. Only the Return below reports it.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(ws->serverSide().server().MaxClients, 7);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(reported, QStringLiteral("'' is not a valid integer value"));
    EXPECT_EQ(caption, QStringLiteral("Maximum Concurrent Users"));
    // The edit stays for the person to mend; the limit is as it was.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(ws->options().MaximumConcurrentUsers, "7");
    // Typing into the mended field applies the new limit straight away.
    QTest::keyClicks(field, QStringLiteral("12"));
    EXPECT_EQ(ws->serverSide().server().MaxClients, 12);
}

TEST_F(ServerPageTest, ARefusedDownloadShowsInTheRowAndTheLog)
{
    open();
    writeFile("root/secret.txt", "not for you\n");
    // The account has List but not Read, so its RETR of secret.txt is refused.
    addUser("lister", {admin::Right::List});
    startClient("refused", "lister", "lister");
    ASSERT_TRUE(test::waitUntil([&] { return exists("work/answered"); }, kWaitMs)) << output("lister");
    EXPECT_NE(output("lister").find("refused"), std::string::npos) << output("lister");
    EXPECT_TRUE(test::waitUntil([&] {
        return shownLog().contains(QStringLiteral("SEND -> 500 Cannot RETR - Insufficient Rights."));
    })) << shownLog().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return shown(QStringLiteral("lister"), colProgress) == QStringLiteral("Denied"); }))
        << shown(QStringLiteral("lister"), colProgress).toStdString();
    EXPECT_EQ(shown(QStringLiteral("lister"), colAction), QStringLiteral("GET"));
    EXPECT_TRUE(shown(QStringLiteral("lister"), colFileLocation).endsWith(QStringLiteral("/secret.txt")));
    // Writing "go" lets the client quit instead of waiting out its own 120-second deadline.
    writeFile("work/go", "");
}

// ---- the connection table alone ----------------------------------------------------

admin::ConnectionRow connection(int slot, const std::string& id, const std::string& progress = "",
                                const std::string& speed = "")
{
    admin::ConnectionRow row;
    row.Slot = slot;
    row.ID = id;
    row.UserName = "user" + id;
    row.IPAddress = "127.0.0.1:4" + id;
    row.Action = "Authenticated";
    row.FileLocation = "/srv/";
    row.Progress = progress;
    row.Speed = speed;
    return row;
}

std::vector<admin::ConnectionRow> manyRows(int count)
{
    // Slots 1 to count, with IDs from 101 up. For example, manyRows(3) gives IDs 101, 102 and 103
    // in slots 1, 2 and 3.
    std::vector<admin::ConnectionRow> rows;
    for (int slot = 1; slot <= count; ++slot)
        rows.push_back(connection(slot, std::to_string(100 + slot)));
    return rows;
}

TEST(SessionTableModel, SignalsOnlyTheRowsThatCameWentOrChanged)
{
    struct Case {
        const char* name;
        std::vector<admin::ConnectionRow> before;
        std::vector<admin::ConnectionRow> after;
        int inserted;
        int removed;
        int changed;
    };
    std::vector<admin::ConnectionRow> busy = manyRows(128);
    // Indices 3, 64 and 127 are slots 4, 65 and 128. None are neighbours, so each change is its
    // own dataChanged.
    for (int i : {3, 64, 127})
        busy[static_cast<std::size_t>(i)].Progress = "4096";
    // "a slot taken by another session" keeps slot 2 but changes the ID. It must count as one row
    // removed and one inserted, not as a change of data.
    const std::vector<Case> cases = {
        {"nothing changed", {connection(1, "7"), connection(2, "8")}, {connection(1, "7"), connection(2, "8")}, 0, 0, 0},
        {"progress of one", {connection(1, "7"), connection(2, "8"), connection(5, "9")},
         {connection(1, "7"), connection(2, "8", "2048", "1.00"), connection(5, "9")}, 0, 0, 1},
        {"one left", {connection(1, "7"), connection(2, "8"), connection(5, "9")},
         {connection(1, "7"), connection(5, "9")}, 0, 1, 0},
        {"one came between", {connection(1, "7"), connection(5, "9")},
         {connection(1, "7"), connection(3, "12"), connection(5, "9")}, 1, 0, 0},
        {"a slot taken by another session", {connection(1, "7"), connection(2, "8")},
         {connection(1, "7"), connection(2, "11")}, 1, 1, 0},
        {"everyone left", {connection(1, "7"), connection(2, "8")}, {}, 0, 2, 0},
        {"three of 128 transferring", manyRows(128), busy, 0, 0, 3},
    };
    for (const Case& c : cases) {
        // The model is built over `rows`. The test then replaces the vector's contents and calls
        // sync, relying on the model seeing the new contents at that call.
        std::vector<admin::ConnectionRow> rows = c.before;
        SessionTableModel model(rows);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        rows = c.after;
        // sync returns how many rows' data changed. In every case that equals the number of
        // dataChanged signals.
        EXPECT_EQ(model.sync(), c.changed) << c.name;
        EXPECT_EQ(inserted.count(), c.inserted) << c.name;
        EXPECT_EQ(removed.count(), c.removed) << c.name;
        EXPECT_EQ(changed.count(), c.changed) << c.name;
        // A model reset would redraw everything. Each difference must come as an insert, a remove
        // or a change of data.
        EXPECT_EQ(reset.count(), 0) << c.name;
        ASSERT_EQ(model.rowCount(), static_cast<int>(c.after.size())) << c.name;
        for (int row = 0; row < model.rowCount(); ++row) {
            const admin::ConnectionRow& want = c.after[static_cast<std::size_t>(row)];
            EXPECT_EQ(model.index(row, 0).data().toString().toStdString(), want.ID) << c.name;
            EXPECT_EQ(model.index(row, 5).data().toString().toStdString(), want.Progress) << c.name;
            EXPECT_EQ(model.index(row, 6).data().toString().toStdString(), want.Speed) << c.name;
        }
        // After a sync, the model's view equals `rows`, so a second sync finds nothing to report.
        EXPECT_EQ(model.sync(), 0) << c.name << ": a second look finds nothing new";
    }
}

TEST(SessionTableModel, SortsNumbersByValueAndWordsAfterThem)
{
    std::vector<admin::ConnectionRow> rows = {
        connection(1, "12", "10000", "10.00"), connection(2, "9", "Success", ""),
        connection(3, "100", "900", "9.50 Kb/sec"), connection(4, "15", "2048 (complete)", "0"),
    };
    SessionTableModel model(rows);
    SessionSortModel sorted;
    sorted.setSourceModel(&model);
    struct Case {
        int column;
        QStringList want; // the column's texts from top to bottom
    };
    // Column 0 sorts 9, 12, 15, 100 by value, not as text. In column 5, "2048 (complete)" sorts by
    // its leading 2048, and "Success" comes after every number. In column 6, "9.50 Kb/sec" counts
    // as 9.5, and the empty cell goes last.
    const Case cases[] = {
        {0, {"9", "12", "15", "100"}},
        {5, {"900", "2048 (complete)", "10000", "Success"}},
        {6, {"0", "9.50 Kb/sec", "10.00", ""}},
    };
    for (const Case& c : cases) {
        sorted.sort(c.column, Qt::AscendingOrder);
        QStringList shown;
        for (int row = 0; row < sorted.rowCount(); ++row)
            shown << sorted.index(row, c.column).data().toString();
        EXPECT_EQ(shown, c.want) << "column " << c.column;
    }
}

} // namespace
} // namespace vesk2::gui
