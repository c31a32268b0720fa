#pragma once
// The main window without the widgets: it owns the client and the server
// with everything behind them (settings, logs, sites, panes, queue, dialogs'
// models, accounts, lists, monitor) and runs the program's start-up and
// shut-down in their fixed order. The window draws these models, forwards the
// person's commands here and shows what the hooks below ask for; nothing it
// does decides anything, so the same behaviour is tested without a display.
//
// Contract
// - Runs on the event loop's thread; the window embeds the loop.
// - StartUp() runs once, before the window is first shown; ShutDown() may be
//   cancelled by the person at its questions and then leaves everything
//   running (what it saved before the questions stays saved).
// - The hooks are optional; without one the step it stands for is skipped
//   (the site manager hook: the site manager is not shown).

#include "app/server_stack.h"
#include "client/browse_commands.h"
#include "client/local_pane.h"
#include "client/remote_pane.h"
#include "client/session_controller.h"
#include "client/transfer_queue.h"
#include "dialogs/confirmation_box.h"
#include "dialogs/viewer.h"
#include "ftpclient/ftp_client.h"
#include "net/event_loop.h"
#include "platform/desktop_actions.h"
#include "platform/ui.h"
#include "settings/log_window_model.h"
#include "settings/log_writer.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/update_check.h"
#include "sites/site_manager.h"
#include "sites/site_store.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::app {

// Questions of the shut-down.
inline constexpr char kQuitConnectedQuestion[] = "You are currently connected!  Still exit?";
inline constexpr char kQuitCaption[] = "Confirm";
// "You have " + N + " users connected.  Still exit?"
std::string usersConnectedQuestion(std::size_t users);

struct WorkstationOptions {
    std::string programDir;                // ends in "/"
    std::optional<std::string> settingsArg; // the command line's settings file
    std::string homeDir;                   // the user's home directory
    std::vector<std::string> helpDirs;     // where the installed help page may be
    std::string bindAddr = "0.0.0.0";
    // The command line's port: serves on it for this run (not saved) and
    // starts the server whatever the settings say.
    std::optional<std::string> port;
    // The confirmation box's countdown tick (tests shorten it).
    int confirmationIntervalMs = dialogs::kCountdownIntervalMs;
};

class Workstation : private client::SiteManagerLink {
public:
    Workstation(net::EventLoop& loop, platform::Ui& ui, platform::DesktopActions& desktop,
                WorkstationOptions options);
    ~Workstation() override;
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    // ---- start-up and shut-down --------------------------------------------------
    void StartUp();
    // False when the person answered No to a question: the program goes on.
    // `ask` false: no questions (the session is ending, a signal asked).
    bool ShutDown(bool ask = true);
    bool shutDownDone() const { return m_shutDown; }

    // The window title: the version string.
    static std::string windowTitle();
    const std::string& settingsPath() const { return m_settingsFile.path(); }
    // The help page, or empty when it was not found (the help entries are disabled).
    const std::string& helpFile() const { return m_helpFile; }

    // ---- hooks the window fills in -----------------------------------------------
    // Shows the site manager window modally (open, run, windowClosing).
    std::function<void()> ShowSiteManager;
    // Start-up step: maximise or minimise the window.
    std::function<void()> OnMaximize;
    std::function<void()> OnMinimize;
    // The update check: the window fetches the page and hands the result to
    // the update check model (the start-up runs it when the settings ask).
    std::function<void()> OnCheckForUpdate;

    // ---- start with the system -----------------------------------------------------
    // The RunAsService option changed: the autostart entry is written or
    // removed at once. False (logged, the option back as it was) when that failed.
    bool SetRunAsService(bool on);
    // The browse button beside ServiceSettingFile; false when cancelled.
    bool ChooseServiceSettingFile();

    // ---- client commands that need both panes ---------------------------------------
    client::TActiveControl ActiveControl = client::acLocalPane;
    // Toolbar Download and Upload: queue the selection, then run the queue.
    void Download();
    void Upload();
    // Transfer menu: queue without running (only with a selection).
    void QueueDownload();
    void QueueUpload();
    // Delete: the remote selection is queued for deletion, the local one goes
    // to the trash, the queue's selected entries leave the queue.
    void DeleteFiles(const std::vector<std::size_t>& selectedQueueEntries = {});
    // Drops: remote rows on the local pane or the queue, local items on the
    // remote pane or the queue; refused (false) unless connected.
    bool DropRemoteRows();
    bool DropLocalItems(const std::vector<std::string>& names);
    bool connected() const;

    // ---- the parts -----------------------------------------------------------------
    net::EventLoop& loop() { return m_loop; }
    settings::Settings& options() { return m_settings; }
    settings::LogWriter& log() { return m_log; }
    settings::LogWindowModel& clientLog() { return m_clientWindow; }
    settings::LogWindowModel& serverLog() { return m_serverWindow; }
    ftpclient::TFtpClient& client() { return m_client; }
    client::SessionController& controller() { return m_controller; }
    client::RemotePane& remotePane() { return m_remotePane; }
    client::LocalPaneModel& localPane() { return m_localPane; }
    client::BrowseCommands& browse() { return m_browse; }
    client::TTransferQueue& queue() { return m_queue; }
    sites::SiteStore& siteStore() { return m_siteStore; }
    sites::SiteManager& siteManager() { return m_siteManager; }
    dialogs::TConfirmationBox& confirmationBox() { return m_box; }
    dialogs::TViewer& viewer() { return m_viewer; }
    ServerStack& serverSide() { return m_server; }
    settings::UpdateCheck& updateCheck() { return m_updateCheck; }
    const std::string& programDir() const { return m_options.programDir; }
    platform::Ui& ui() { return m_ui; }
    platform::DesktopActions& desktop() { return m_desktop; }

private:
    // SiteManagerLink
    void ShowModal() override;
    sites::SiteRecord& CurrentSite() override { return m_siteManager.currentSiteForConnect(); }
    std::string& ConnectResult() override { return m_siteManager.connectResultForConnect(); }

    std::vector<client::RemoteRow> selectedRemoteRows() const;
    std::vector<std::string> selectedLocalNames() const;
    const std::string& remoteDirectory() const { return m_remotePane.history().text(); }
    void logBoth(const std::string& text, settings::Colour colour);
    void deleteTemporaryFiles();

    net::EventLoop& m_loop;
    platform::Ui& m_ui;
    platform::DesktopActions& m_desktop;
    WorkstationOptions m_options;
    settings::Settings m_settings;
    settings::SettingsFile m_settingsFile;
    settings::LogWindowModel m_clientWindow;
    settings::LogWindowModel m_serverWindow;
    settings::SystemLogClock m_clock;
    settings::LogWriter m_log;
    ServerStack m_server;

    sites::SiteStore m_siteStore;
    sites::SiteManager m_siteManager;
    ftpclient::TEncryptionState m_encryption;
    ftpclient::TFtpClient m_client;
    client::SessionController m_controller;
    client::LocalPaneModel m_localPane;
    client::RemotePane m_remotePane;
    client::BrowseCommands m_browse;
    dialogs::TConfirmationBox m_box;
    dialogs::TViewer m_viewer;
    client::TTransferQueue m_queue;
    settings::UpdateCheck m_updateCheck;

    std::string m_helpFile;
    std::string m_savedPort; // ServerPort as the file has it, while a command-line port stands in
    bool m_startedUp = false;
    bool m_shutDown = false;
};

} // namespace vesk2::app
