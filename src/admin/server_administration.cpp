/*
 * Puts the policy objects onto a TFtpServer's event callbacks and takes them off again. attach()
 * first detaches any earlier server. It then routes logins to m_authentication, the file and
 * directory checks to m_rights through small factories that bind one Validation kind, and the
 * monitoring events to m_monitor. The two optional hooks are set only when TFtpServer has those
 * members, which concepts test at compile time. detach() replaces the checks with refusing
 * handlers and clears the rest, so the server holds nothing that points into this object; the
 * destructor calls it.
 */
#include "admin/server_administration.h"

#include "ftpserver/ftp_server.h"
#include "net/tls_channel.h"
#include "net/winsock_errors.h"

#include <memory>
#include <sstream>

namespace vesk2::admin {

namespace {

using ftpserver::TFtpCtrlSocket;
using ftpserver::TFtpServer;

// Hooks a server may offer beyond its basic events.
template <class Server>
concept HasValidateList = requires(Server& s) { s.OnValidateList; };
// Both concepts are checked against TFtpServer at compile time; when a member is absent, the if
// constexpr branch that uses it is never compiled.
template <class Server>
concept HasLoginDelay = requires(Server& s) { s.LoginDelayMs; };

// With rights, listings go to validateDirectory with Validation::List and a refused login waits
// kLoginFailureDelayMs; with null (as detach() passes), every listing is refused and the delay is
// 0.
template <class Server>
void setOptionalHooks(Server& server, AccessRights* rights)
{
    if constexpr (HasValidateList<Server>) {
        if (rights)
            server.OnValidateList = [rights](auto& sender, auto& client, auto& directory, bool& allowed) {
                rights->validateDirectory(Validation::List, sender, client, directory, allowed);
            };
        else
            server.OnValidateList = [](auto&, auto&, auto&, bool& allowed) { allowed = false; };
    }
    if constexpr (HasLoginDelay<Server>)
        server.LoginDelayMs = rights ? kLoginFailureDelayMs : 0;
}

} // namespace

ServerAdministration::ServerAdministration(const AccountStore& store, const settings::Settings& settings,
                                           settings::LogWriter& log, SessionTable& sessions, ServerMonitor& monitor,
                                           LoginThrottle::Clock now)
    : m_authentication(store, settings, log, sessions, monitor, std::move(now)),
      m_rights(settings, sessions, monitor),
      m_monitor(monitor),
      m_log(log)
{
}

ServerAdministration::~ServerAdministration() { detach(); }

// The answers depend only on the TFtpServer type being compiled against, not on any attached
// server instance.
bool ServerAdministration::serverChecksListings() { return HasValidateList<TFtpServer>; }
bool ServerAdministration::serverDelaysFailedLogins() { return HasLoginDelay<TFtpServer>; }

void ServerAdministration::attach(TFtpServer& server)
{
    // Detaching first leaves a server attached earlier with refusing handlers instead of handlers
    // still tied to this object.
    detach();
    m_server = &server;
    // The lambdas below use these references to reach the members, which live as long as this
    // object does.
    ServerMonitor& monitor = m_monitor;
    AccessRights& rights = m_rights;

    server.OnStart = [&monitor](TFtpServer&) { monitor.serverStarted(); };
    server.OnStop = [&monitor](TFtpServer&) { monitor.serverStopped(); };
    // This handler captures this because m_authentication is a member; the server's flag is set
    // directly from the result of authenticate().
    server.OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& client, const std::string& userName,
                                   const std::string& password, bool& authenticated) {
        authenticated = m_authentication.authenticate(client, userName, password);
    };
    server.OnClientDisconnect = [&monitor](TFtpServer&, TFtpCtrlSocket& client, int) {
        monitor.clientDisconnected(client);
    };
    // The monitor sees every command first; OnLogoutMessage runs only when it is set and only for
    // the keyword spelled exactly "QUIT".
    server.OnClientCommand = [this](TFtpServer& sender, TFtpCtrlSocket& client, std::string& keyword,
                                    std::string& params, std::string& answer) {
        m_monitor.clientCommand(client, keyword, params, answer);
        if (keyword == "QUIT" && OnLogoutMessage)
            OnLogoutMessage(sender, client);
    };
    server.OnAnswerToClient = [&monitor](TFtpServer&, TFtpCtrlSocket& client, std::string& answer) {
        monitor.answerToClient(client, answer);
    };
    // logTlsOutcome treats error 0 as a completed handshake and any other value as a failure.
    server.OnClientTlsDone = [this](TFtpServer&, TFtpCtrlSocket& client, int error) { logTlsOutcome(client, error); };

    // Each call returns a handler bound to one Validation kind, so the six file checks share one
    // lambda shape and differ only in v.
    auto file = [&rights](Validation v) {
        return [&rights, v](TFtpServer& sender, TFtpCtrlSocket& client, std::string& filePath, bool& allowed) {
            rights.validateFile(v, sender, client, filePath, allowed);
        };
    };
    server.OnValidateGet = file(Validation::Get);
    server.OnValidatePut = file(Validation::Put);
    server.OnValidateDele = file(Validation::Dele);
    // RMD raises OnValidateDele; should a handler raise this one, it is checked alike.
    server.OnValidateRmd = file(Validation::Dele);
    server.OnValidateRnFr = file(Validation::RnFr);
    server.OnValidateRnTo = file(Validation::RnTo);

    auto directory = [&rights](Validation v) {
        return [&rights, v](TFtpServer& sender, TFtpCtrlSocket& client, const std::string& dir, bool& allowed) {
            rights.validateDirectory(v, sender, client, dir, allowed);
        };
    };
    server.OnChangeDirectory = directory(Validation::ChangeDirectory);
    server.OnValidateEntryInfo = directory(Validation::List);
    server.OnMakeDirectory = directory(Validation::MakeDirectory);
    // The server's own bool argument is ignored; buildDirectory instead gets true exactly when
    // TFtpServer has no OnValidateList.
    server.OnBuildDirectory = [&rights](TFtpServer& sender, TFtpCtrlSocket& client, std::string& dir, bool) {
        rights.buildDirectory(sender, client, dir, !HasValidateList<TFtpServer>);
    };
    server.OnDirectoryRights = [&rights](TFtpServer&, TFtpCtrlSocket& client, const std::string& dir,
                                         unsigned& allowed) { allowed = rights.allowedOperations(client, dir); };

    // STOR and RETR share these two handlers, so the monitor is told about a data connection
    // without its direction.
    auto connected = [&monitor](TFtpServer&, TFtpCtrlSocket& client, net::TWSocket&, int) {
        monitor.transferConnected(client);
    };
    auto closed = [&monitor](TFtpServer&, TFtpCtrlSocket& client, net::TWSocket&, int) {
        monitor.transferClosed(client);
    };
    server.OnStorSessionConnected = connected;
    server.OnRetrSessionConnected = connected;
    server.OnStorSessionClosed = closed;
    server.OnRetrSessionClosed = closed;
    server.OnRetrDataSent = [&monitor](TFtpServer&, TFtpCtrlSocket& client, net::TWSocket&, int) {
        monitor.retrDataSent(client);
    };
    // Only the length of the received block reaches the monitor; the bytes themselves are not
    // looked at.
    server.OnStorDataAvailable = [&monitor](TFtpServer&, TFtpCtrlSocket& client, net::TWSocket&, const char*,
                                            int len, int) { monitor.storDataAvailable(client, len); };
    // The client comes as a pointer and is passed on unchanged, including a message that has no
    // client.
    server.OnDisplay = [&monitor](TFtpServer&, TFtpCtrlSocket* client, const std::string& text) {
        monitor.serverMessage(client, text);
    };

    // The optional hooks go last, after every event the server always has.
    setOptionalHooks(server, &m_rights);
}

// On success the line names the protocol and cipher, plus whether the session was resumed. On
// failure the reason is the client's own TLS error text; when that is empty, the TLS description
// of the code is used, and when that is empty too, the Winsock description.
void ServerAdministration::logTlsOutcome(const TFtpCtrlSocket& client, int error)
{
    if (error == 0) {
        const net::TlsPeerInfo info = client.TlsInfo();
        std::string line = "TLS established: " + info.protocol + " " + info.cipher;
        if (info.resumed)
            line += " (session resumed)";
        m_log.Log(settings::LogTarget::Server, line, peerAddressText(client), settings::clNavy);
        return;
    }
    std::string why = client.TlsErrorText();
    if (why.empty())
        why = net::TlsErrorDesc(error).empty() ? net::WSocketErrorDesc(error) : net::TlsErrorDesc(error);
    m_log.Log(settings::LogTarget::Server, "TLS handshake failed: " + why + "; connection closed",
              peerAddressText(client), settings::clRed);
}

void ServerAdministration::detach()
{
    // Calling detach() before any attach(), or twice, does nothing.
    if (!m_server)
        return;
    TFtpServer& s = *m_server;
    // The server's own defaults let everybody in and everything through: a
    // server left without its policy refuses instead.
    s.OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket&, const std::string&, const std::string&,
                          bool& authenticated) { authenticated = false; };
    auto refuseFile = [](TFtpServer&, TFtpCtrlSocket&, std::string&, bool& allowed) { allowed = false; };
    auto refuseDirectory = [](TFtpServer&, TFtpCtrlSocket&, const std::string&, bool& allowed) { allowed = false; };
    s.OnValidateGet = refuseFile;
    s.OnValidatePut = refuseFile;
    s.OnValidateDele = refuseFile;
    s.OnValidateRmd = refuseFile;
    s.OnValidateRnFr = refuseFile;
    s.OnValidateRnTo = refuseFile;
    s.OnChangeDirectory = refuseDirectory;
    s.OnMakeDirectory = refuseDirectory;
    s.OnValidateEntryInfo = refuseDirectory;
    s.OnDirectoryRights = [](TFtpServer&, TFtpCtrlSocket&, const std::string&, unsigned& allowed) { allowed = 0; };
    // The client's stream is freed and replaced by an empty stringstream it owns (StreamOwned), so
    // a listing built now has no content.
    s.OnBuildDirectory = [](TFtpServer&, TFtpCtrlSocket& client, std::string&, bool) {
        client.freeStream();
        client.XferStream = std::make_unique<std::stringstream>();
        client.StreamOwned = true;
    };
    // A null rights pointer makes OnValidateList refuse and sets the login delay to 0.
    setOptionalHooks(s, nullptr);

    // These events grant nothing, so clearing them is enough; only the checks above need refusing
    // handlers.
    s.OnStart = nullptr;
    s.OnStop = nullptr;
    s.OnClientDisconnect = nullptr;
    s.OnClientCommand = nullptr;
    s.OnAnswerToClient = nullptr;
    s.OnClientTlsDone = nullptr;
    s.OnStorSessionConnected = nullptr;
    s.OnRetrSessionConnected = nullptr;
    s.OnStorSessionClosed = nullptr;
    s.OnRetrSessionClosed = nullptr;
    s.OnRetrDataSent = nullptr;
    s.OnStorDataAvailable = nullptr;
    s.OnDisplay = nullptr;
    // Cleared last, so a later detach() or the destructor leaves this server as it now is.
    m_server = nullptr;
}

} // namespace vesk2::admin
