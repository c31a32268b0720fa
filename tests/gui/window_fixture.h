#pragma once
// The program's window on the offscreen platform, in a data directory of the
// test's own: the workstation, the loop inside Qt, the Qt dialogs for every
// question, and helpers that wait for what the window shows and answer the
// next modal dialog.

#include "app/workstation.h"
#include "gui/loop_bridge.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"
#include "platform/desktop_actions.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::test {

// Records what the window would open instead of opening it.
class RecordingDesktop final : public platform::DesktopActions {
public:
    bool playSound(const std::string&) override { return true; }
    bool openWithDefault(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    std::vector<std::string> opened;
};

// Processes events until `done` holds or `timeoutMs` passed; false on time-out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Runs `act` on the next modal dialog that appears (once). The dialog is
// found when Qt shows it, so the call that opens it may block meanwhile.
void onNextModal(std::function<void(QWidget*)> act);

// Every line of the log window, for failure messages.
std::string logText(const settings::LogWindowModel& log);

// Whether any line of the log window contains `text`.
bool logHas(const settings::LogWindowModel& log, const std::string& text);

class WindowTest : public Sandbox {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the workstation and the main window (which runs the start-up)
    // and shows it.
    gui::MainWindow& open();
    // Closes the window without questions left open: the shut-down runs.
    void close();
    // Stores the site and connects to it through the site manager window
    // (its row chosen, then Connect); returns when Open has started.
    void connectThroughSiteManager(const sites::SiteRecord& site);

    net::EventLoop loop;
    std::unique_ptr<gui::LoopBridge> bridge;
    gui::QtUi ui;
    RecordingDesktop desktop;
    app::WorkstationOptions options;
    std::unique_ptr<app::Workstation> ws;
    std::unique_ptr<gui::MainWindow> window;
};

} // namespace vesk2::test
