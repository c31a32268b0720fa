#include "gui/window_program.h"

#include "app/workstation.h"
#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/qt_desktop_actions.h"
#include "gui/qt_ui.h"
#include "net/event_loop.h"
#include "net/signal_watcher.h"
#include "platform/program_dir.h"
#include "settings/help_file.h"
#include "sites/site_store.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#ifndef VESK2_INSTALL_PREFIX
#define VESK2_INSTALL_PREFIX "/usr"
#endif
#ifndef VESK2_SOURCE_DATA_DIR
#define VESK2_SOURCE_DATA_DIR ""
#endif

namespace vesk2::gui {

bool displayAvailable()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

int runWindowProgram(int argc, char** argv, const app::CommandLine& options)
{
    const platform::ProgramDirResult dir = platform::openProgramDirectory();
    if (!dir.ok()) {
        std::fprintf(stderr, "vesk2: %s\n", dir.error.c_str());
        return 1;
    }
    // SIGINT and SIGTERM are blocked before Qt starts any thread of its own,
    // so they always reach the watcher: the program then shuts down without
    // questions, as at the end of a desktop session.
    net::EventLoop loop;
    QPointer<MainWindow> shownWindow;
    net::SignalWatcher signalWatcher(loop, [&shownWindow](int) {
        // Not inside the loop's callback: the shut-down may run the loop.
        if (shownWindow)
            QTimer::singleShot(0, shownWindow.data(), &MainWindow::closeWithoutQuestions);
    });
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vesk2"));
    QApplication::setDesktopFileName(QStringLiteral("vesk2"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk2/vesk2.svg")));

    LoopBridge bridge(loop);
    QtUi ui;
    QtDesktopActions desktop;
    app::WorkstationOptions workstationOptions;
    workstationOptions.programDir = dir.dir;
    if (!options.rest.empty())
        workstationOptions.settingsArg = options.rest.front();
    workstationOptions.homeDir = sites::userHomeDirectory();
    workstationOptions.helpDirs = settings::installedHelpDirs(VESK2_INSTALL_PREFIX);
    if (*VESK2_SOURCE_DATA_DIR)
        workstationOptions.helpDirs.push_back(VESK2_SOURCE_DATA_DIR);
    workstationOptions.bindAddr = options.bindAddr;
    workstationOptions.port = options.port;

    int status = 0;
    {
        app::Workstation workstation(loop, ui, desktop, workstationOptions);
        MainWindow window(workstation);
        ui.setParentWidget(&window);
        shownWindow = &window;
        window.showAsConfigured();
        status = QApplication::exec();
        ui.setParentWidget(nullptr);
    }
    // Let the closing sessions leave the loop before it goes.
    for (int i = 0; i < 10 && loop.runOnce(10); ++i) {
    }
    return status;
}

} // namespace vesk2::gui
