/*
 * Builds the server side and runs its start and end. The constructor hands members references to
 * one another (the account store, the IP list, the session table, the monitor), so they rely on
 * being declared in the order the header gives. startUp loads everything, builds the runtime
 * tables, attaches the administration and sets the monitor's BeforeStart hook to applyTlsSettings.
 * shutDown is guarded by m_shutDown, so the destructor after an explicit call does nothing more.
 */
#include "app/server_stack.h"

namespace vesk2::app {

// The later members take m_programDir, which is declared before them, not the moved-from
// parameter.
ServerStack::ServerStack(net::EventLoop& loop, settings::Settings& settings, settings::LogWriter& log,
                         platform::Ui& ui, std::string programDir)
    : m_settings(settings),
      m_log(log),
      m_programDir(std::move(programDir)),
      m_server(loop),
      m_accounts(m_programDir, ui),
      m_lists(m_programDir),
      m_messages(m_settings, m_programDir),
      m_monitor(loop, m_server, m_sessions, m_settings, m_log),
      m_administration(m_accounts.store(), m_settings, m_log, m_sessions, m_monitor),
      m_connectCheck(m_lists.ipList(), m_settings, m_log, m_messages)
{
}

ServerStack::~ServerStack() { shutDown(); }

void ServerStack::logProblems(const std::vector<std::string>& problems)
{
    for (const auto& problem : problems)
        m_log.Log(settings::LogTarget::Server, problem, settings::clRed);
}

void ServerStack::startUp(const std::string& bindAddr)
{
    // The session table is emptied first, so a second startUp does not keep sessions from before.
    m_sessions.clear();
    m_accounts.startUp();
    // The lists must be loaded before rebuildTables below fills the server's tables from them.
    logProblems(m_lists.load());
    admin::clearMissingMessageFiles(m_settings, m_programDir);
    admin::rebuildTables(m_lists, m_server.VirtualDirs, m_server.PermanentLinks);

    m_server.Banner = kServerBanner;
    m_server.Addr = bindAddr;
    m_server.WorkFilesDir = m_programDir;
    // The certificate is read at each Start, so one named on the settings
    // page serves from the next Start on.
    m_monitor.BeforeStart = [this] { applyTlsSettings(); };
    // Only the administration is detached again by shutDown.
    m_administration.attach(m_server);
    m_connectCheck.attach(m_server);
    // The logout message is sent with "QUIT" as the command that led to it.
    m_administration.OnLogoutMessage = [this](ftpserver::TFtpServer&, ftpserver::TFtpCtrlSocket& client) {
        m_messages.sendLogoutMessage(client, "QUIT");
    };
    m_monitor.startUp();
    // Cleared last, so a later shutDown runs its steps again.
    m_shutDown = false;
}

// Every error line ends with `consequence`, which says whether the server runs without TLS or will
// not start.
void ServerStack::applyTlsSettings()
{
    static constexpr const char* kWithoutTls = "; the server runs without TLS";
    static constexpr const char* kWillNotStart = "; with TlsRequired set the server will not start";
    const std::string& cert = m_settings.TlsCertificateFile;
    const std::string& key = m_settings.TlsKeyFile;
    m_server.TlsRequired = m_settings.TlsRequired;
    // The old context is dropped first, so a missing or bad certificate never leaves TLS from an
    // earlier start in place.
    m_server.TlsServerContext.reset();
    const char* consequence = m_settings.TlsRequired ? kWillNotStart : kWithoutTls;
    // Neither file set: without TlsRequired this is silent and the server simply has no TLS.
    if (cert.empty() && key.empty()) {
        if (m_settings.TlsRequired)
            m_log.Log(settings::LogTarget::Server,
                      std::string("TLS: no certificate is set (TlsCertificateFile, TlsKeyFile)") + consequence,
                      settings::clRed);
        return;
    }
    // Only one of the two set is an error naming the one that is set.
    if (cert.empty() || key.empty()) {
        m_log.Log(settings::LogTarget::Server,
                  std::string("TLS: both TlsCertificateFile and TlsKeyFile must be set, only ") +
                      (cert.empty() ? "TlsKeyFile" : "TlsCertificateFile") + " is" + consequence,
                  settings::clRed);
        return;
    }
    net::TlsContextResult made = net::TlsContext::forServer(cert, key);
    if (!made) {
        m_log.Log(settings::LogTarget::Server, "TLS: " + made.error + consequence, settings::clRed);
        return;
    }
    m_server.TlsServerContext = std::move(made.context);
    m_log.Log(settings::LogTarget::Server,
              "TLS offered (AUTH TLS) with the certificate " + cert +
                  (m_settings.TlsRequired ? "; required before login" : ""),
              settings::clBlue);
}

bool ServerStack::reloadListsIfChanged()
{
    // Nothing changed means no rebuild and no logging.
    if (!m_lists.reloadIfChanged())
        return false;
    admin::rebuildTables(m_lists, m_server.VirtualDirs, m_server.PermanentLinks);
    // The problems are logged after the tables are rebuilt.
    logProblems(m_lists.problems());
    return true;
}

void ServerStack::saveLists() { logProblems(m_lists.save()); }

// Order: the server stopped, the sessions kicked, the accounts saved, the administration detached.
void ServerStack::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_monitor.stopServer();
    m_monitor.kickAllUsers();
    m_accounts.shutDown();
    m_administration.detach();
}

} // namespace vesk2::app
