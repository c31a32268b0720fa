// The window's figures on the offscreen platform:
//   window_bench startup DATA_DIR
//       milliseconds from main() to the first paint of the main window
//   window_bench listing LISTING_FILE
//       milliseconds to load, order and show a remote listing in the pane
//   window_bench download PORT USER PASSWORD REMOTE_FILE SIZE LOCAL_DIR
//       a download through the window's controller while a 16 ms timer
//       measures how late the window's own events run

#include "app/workstation.h"
#include "client/listing_style.h"
#include "gui/client_page.h"
#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/qt_desktop_actions.h"
#include "gui/qt_ui.h"
#include "gui/remote_table_model.h"
#include "net/event_loop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesk2;

namespace {

// Started first thing in main, before QApplication exists, so the start-up figure includes Qt's
// own set-up.
QElapsedTimer g_sinceMain;

// Watches the main window and reports only its first Paint event. It then queues a quit with a
// zero-delay timer, so the quit runs after the current event has been handled.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            std::printf("start-up to first paint: %lld ms\n", static_cast<long long>(g_sinceMain.elapsed()));
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        // The event is passed on, so the window still paints.
        return QObject::eventFilter(watched, event);
    }
    bool seen = false;
};

app::WorkstationOptions optionsFor(const std::string& dir)
{
    app::WorkstationOptions options;
    // Ensures the directory ends in "/", and uses the same directory as home.
    options.programDir = dir.back() == '/' ? dir : dir + "/";
    options.homeDir = options.programDir;
    options.bindAddr = "127.0.0.1";
    return options;
}

int startup(net::EventLoop& loop, const std::string& dir)
{
    gui::QtUi ui;
    gui::QtDesktopActions desktop;
    app::Workstation ws(loop, ui, desktop, optionsFor(dir));
    gui::MainWindow window(ws);
    FirstPaint paint;
    window.installEventFilter(&paint);
    window.showAsConfigured();
    QApplication::exec();
    ws.options().DontWarnWhenQuitting = true;
    window.close();
    // Fails when exec returned without any paint having been seen.
    return paint.seen ? 0 : 1;
}

int listing(net::EventLoop& loop, const std::string& file)
{
    gui::QtUi ui;
    gui::QtDesktopActions desktop;
    // mkdtemp replaces the X's inside this array, which must therefore be writable; dir then names
    // the new directory.
    char dir[] = "/tmp/vesk2-bench-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    app::Workstation ws(loop, ui, desktop, optionsFor(dir));
    gui::MainWindow window(ws);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();
    ws.controller().ListingStyle = client::lsOwnServer;
    // Three rounds, so the first run can be compared with the later ones. The timer keeps running
    // after the load, so the second figure covers loading plus showing.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        ws.remotePane().LoadListing(file);
        const qint64 loaded = timer.elapsed();
        window.clientPage()->remoteModel()->reload();
        window.clientPage()->remoteView()->viewport()->repaint();
        QApplication::processEvents();
        std::printf("listing of %zu entries: parsed and ordered in %lld ms, shown in %lld ms\n",
                    ws.remotePane().rows().size(), static_cast<long long>(loaded),
                    static_cast<long long>(timer.elapsed()));
        // Restarted so the reorder by Size is timed on its own, including the redraw.
        timer.restart();
        ws.remotePane().HeaderClick(client::scolSize);
        window.clientPage()->remoteModel()->reload();
        window.clientPage()->remoteView()->viewport()->repaint();
        QApplication::processEvents();
        std::printf("  reordered by Size and shown in %lld ms\n", static_cast<long long>(timer.elapsed()));
    }
    ws.options().DontWarnWhenQuitting = true;
    window.close();
    std::filesystem::remove_all(dir);
    return 0;
}

int download(net::EventLoop& loop, char** argv)
{
    // Takes argv[2] to argv[7]; main only calls this when argc is at least 8.
    const std::string port = argv[2], user = argv[3], password = argv[4], remote = argv[5], size = argv[6],
                      localDir = argv[7];
    gui::QtUi ui;
    gui::QtDesktopActions desktop;
    char dir[] = "/tmp/vesk2-bench-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    app::Workstation ws(loop, ui, desktop, optionsFor(dir));
    gui::MainWindow window(ws);
    window.show();
    sites::SiteRecord site;
    site.Name = "bench";
    site.Address = "127.0.0.1";
    site.Port = port;
    site.UserName = user;
    site.Password = password;
    site.Passive = true;
    site.DefaultLocalDir = localDir;
    site.DefaultRemoteDir = "";
    // The site must be placed here before QuickConnect, which connects to the current site.
    ws.siteManager().currentSiteForConnect() = site;
    ws.controller().QuickConnect();
    // The wait for browsing is bounded at 20 s, and running out does not end the run.
    QElapsedTimer wait;
    wait.start();
    // Browsing is possible once the first listing has been loaded.
    while (!ws.controller().commands().enabled(client::scUpOneLevel) && wait.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    // The probe: a 16 ms timer of the window; how late each tick comes.
    std::vector<qint64> lateness;
    // Each tick records how many microseconds it came after 16 ms had passed since the previous
    // tick, clamped at 0. For example, a tick 18.5 ms after the last one records 2500, printed as
    // 2.50 ms.
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(16);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness.push_back(std::max<qint64>(0, sinceTick.nsecsElapsed() / 1000 - 16000));
        sinceTick.restart();
    });

    const std::string local = localDir + "/window-download.bin";
    ws.queue().AddQueueEntry(local, "0", client::kDirectionDownload, false, client::qkFile, client::kStatusQueued,
                             "bench", size, remote);
    bool done = false;
    ws.queue().OnIdle = [&] { done = true; };
    QElapsedTimer transfer;
    transfer.start();
    // Started just before the probe, so the first tick is measured from the start of the transfer.
    sinceTick.start();
    probe.start();
    ws.queue().TransferQueue();
    // Runs the window's events for at most 600 s, waiting up to 50 ms each time, until the queue
    // reports idle.
    while (!done && transfer.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    probe.stop();
    // A missing file prints the client log as the only evidence.
    if (!std::filesystem::exists(local)) {
        std::fprintf(stderr, "the download did not arrive; the client log:\n");
        for (const auto& line : ws.clientLog().lines())
            std::fprintf(stderr, "  %s\n", line.text.c_str());
        return 1;
    }
    const double seconds = static_cast<double>(transfer.nsecsElapsed()) / 1e9;
    const double bytes = static_cast<double>(std::filesystem::file_size(local));
    std::sort(lateness.begin(), lateness.end());
    // The index is p × (count − 1), truncated. With 101 ticks, p = 0.99 picks index 99, and 1.0
    // always picks the largest value. Dividing by 1000 turns microseconds into milliseconds.
    const auto percentile = [&](double p) {
        return lateness.empty() ? 0.0
                                : static_cast<double>(lateness[static_cast<std::size_t>(p * (lateness.size() - 1))]) /
                                      1000.0;
    };
    std::printf("window download: %.0f MiB in %.2f s = %.1f MiB/s\n", bytes / 1048576, seconds,
                bytes / 1048576 / seconds);
    std::printf("16 ms probe: %zu ticks, late by p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", lateness.size(),
                percentile(0.5), percentile(0.99), percentile(1.0));
    std::filesystem::remove(local);
    ws.options().DontWarnWhenQuitting = true;
    window.close();
    std::filesystem::remove_all(dir);
    // A run that timed out returns 1 even when the file arrived.
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    g_sinceMain.start();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_bench startup DIR | listing FILE | download PORT USER PASS REMOTE SIZE DIR\n");
        return 2;
    }
    net::EventLoop loop;
    QApplication app(argc, argv);
    // One event loop and its bridge are made before the mode is chosen and are shared by every
    // mode.
    gui::LoopBridge bridge(loop);
    const std::string mode = argv[1];
    if (mode == "startup")
        return startup(loop, argv[2]);
    if (mode == "listing")
        return listing(loop, argv[2]);
    // Download needs all seven arguments. An unknown mode, or too few arguments, returns 2 without
    // a message.
    if (mode == "download" && argc >= 8)
        return download(loop, argv);
    return 2;
}
