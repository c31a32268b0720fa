#pragma once
// The server side of the program in one piece: the server component and the
// administration behind its events (accounts, rights, IP rules, virtual
// directories, permanent links, messages, the session table and the monitor).
// The window and the headless program both build it and run its start-up
// steps in the same order.

#include "admin/account_editor.h"
#include "admin/ip_rules.h"
#include "admin/server_administration.h"
#include "admin/server_lists.h"
#include "admin/server_messages.h"
#include "admin/server_monitor.h"
#include "admin/session_table.h"
#include "ftpserver/ftp_server.h"
#include "net/event_loop.h"
#include "settings/log_writer.h"
#include "settings/settings.h"

#include <string>

namespace vesk2::app {

inline constexpr char kServerBanner[] = "220 VESK Server ready.";

class ServerStack {
public:
    // `programDir` ends in "/" and holds the account files and the lists.
    ServerStack(net::EventLoop& loop, settings::Settings& settings, settings::LogWriter& log, platform::Ui& ui,
                std::string programDir);
    ~ServerStack();
    ServerStack(const ServerStack&) = delete;
    ServerStack& operator=(const ServerStack&) = delete;

    // The start-up's server steps: the session table zeroed, the account
    // working files made from the saved ones and read, the lists read (their
    // problems logged), missing message files cleared, the runtime tables
    // built, the administration attached and the monitor's idle timer set.
    // The server itself is not started; every start of it applies the TLS
    // settings first (applyTlsSettings).
    void startUp(const std::string& bindAddr);
    // Gives the server its TLS from the settings: the context made from
    // TlsCertificateFile and TlsKeyFile, and TlsRequired. A file that cannot
    // be read, or a key that does not belong to the certificate, is one red
    // log line naming the file; the server then runs without TLS, or, with
    // TlsRequired, refuses to start (nobody could log in). The monitor calls
    // it before each start.
    void applyTlsSettings();
    // Reloads the lists whose files changed on disk; true when any did.
    bool reloadListsIfChanged();
    // Saves the three lists (failures logged).
    void saveLists();
    // The end: the server stopped, every session closed, the accounts saved
    // when their editors are marked changed, the administration detached.
    void shutDown();

    ftpserver::TFtpServer& server() { return m_server; }
    admin::AccountEditor& accounts() { return m_accounts; }
    admin::ServerLists& lists() { return m_lists; }
    admin::ServerMonitor& monitor() { return m_monitor; }
    admin::SessionTable& sessions() { return m_sessions; }

private:
    void logProblems(const std::vector<std::string>& problems);

    settings::Settings& m_settings;
    settings::LogWriter& m_log;
    std::string m_programDir;
    ftpserver::TFtpServer m_server;
    admin::AccountEditor m_accounts;
    admin::ServerLists m_lists;
    admin::ServerMessages m_messages;
    admin::SessionTable m_sessions;
    admin::ServerMonitor m_monitor;
    admin::ServerAdministration m_administration;
    admin::ClientConnectCheck m_connectCheck;
    bool m_shutDown = false;
};

} // namespace vesk2::app
