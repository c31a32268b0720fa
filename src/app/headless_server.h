#pragma once
// The headless program: the server with its settings, logs, accounts, lists and
// monitor, put together as the main window puts them together, without a
// window. Log lines go to standard output (coloured on a terminal) and to the
// log files the settings name.
//
// Edits made on disk while it runs are never lost: logins read the account
// working files at every login, and the server lists are reloaded whenever
// their files change (every few seconds), and saved at shut-down only where
// they differ from the file. The settings are saved at shut-down too, but
// only the options that changed while it ran (the command line's --port is
// no such change), into the file as it is then.

#include "app/command_line.h"
#include "app/headless_ui.h"
#include "app/server_stack.h"
#include "net/event_loop.h"
#include "settings/log_window_model.h"
#include "settings/log_writer.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings/stream_log_sink.h"

#include <memory>
#include <ostream>
#include <string>

namespace vesk2::app {

class HeadlessServer : public net::EventTarget {
public:
    // `programDir` ends in "/"; `out` receives the server log lines.
    HeadlessServer(net::EventLoop& loop, const CommandLine& options, const std::string& programDir, std::ostream& out);
    ~HeadlessServer() override;

    // The start-up: settings, logs, accounts, lists, monitor, then the server.
    // Returns false with a message when the server cannot serve.
    bool start(std::string& error);
    // The shut-down: saves the changed settings, stops the server, closes every
    // session, saves the lists.
    void stop();

    // Reloads the server lists whose files changed on disk (the timer calls it).
    void reloadLists();

    ftpserver::TFtpServer& server() { return m_stack.server(); }
    const settings::Settings& options() const { return m_settings; }

protected:
    void onTimer(int timerId) override;

private:
    void log(const std::string& text, settings::Colour colour);

    const CommandLine& m_options;
    std::string m_programDir;
    settings::Settings m_settings;
    settings::Settings m_loadedSettings; // as start-up read them: what shut-down compares with
    settings::SettingsFile m_settingsFile;
    settings::LogWindowModel m_clientWindow;
    settings::LogWindowModel m_serverWindow;
    settings::StreamLogSink m_stdout;
    settings::SystemLogClock m_clock;
    HeadlessUi m_ui;
    settings::LogWriter m_log;
    ServerStack m_stack;
    int m_listTimer = 0;
};

// How often the server lists are compared with their files.
inline constexpr int kListReloadIntervalMs = 5000;

} // namespace vesk2::app
