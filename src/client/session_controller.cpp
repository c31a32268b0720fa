/*
 * Drives an FTP session over a TFtpClient. The constructor routes the client's events to the
 * FtpClient1 handlers, which log the traffic. On each request completion the controller looks the
 * kind up in kDriver and runs the matching after-step. Those steps chain the login: Open leads to
 * User, User to Pass, Pass to FEAT, and FEAT to SYST. CWD and CDUP lead to PWD. PWD, listings,
 * transfers, MKD and DELE results go to the attached queue when it claims them, otherwise to the
 * listing sink or the controller's own step. QuickConnect fills the client from the current site
 * and starts Open. A close or a background exception turns the session controls off and calls
 * OnSessionEnded. The destructor detaches every handler and deletes the temporary files.
 */
#include "client/session_controller.h"

#include "crypto/key_check.h"
#include "ftpclient/endpoint_text.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "sites/site_record.h"

#include <cstdio>

namespace vesk2::client {

using ftpclient::TFtpClient;
using ftpclient::TFtpRequestKind;
using settings::Colour;

namespace {

// Log lines of the controller.
constexpr char kLogSend[] = "SEND -> ";
constexpr char kLogReceive[] = "RECV <- ";
constexpr char kLogConnectedTo[] = "Connected to ";
constexpr char kLogDisconnectedFrom[] = "Disconnected From ";
constexpr char kLogAttempting[] = "Attempting to connect to ";
constexpr char kLogViaSocks[] = " via Socks Server ";
constexpr char kLogAborting[] = "Aborting...";
constexpr char kLogError[] = "ERROR ";
constexpr char kLogTrashed[] = "Trashed Client Session due to request";
constexpr char kLogExceptionInfo[] = "Exception Info => ";

} // namespace

// The request-completion driver: one row per request kind the controller
// follows; kinds without a row are ignored.
const SessionController::DriverEntry SessionController::kDriver[] = {
    {ftpclient::rkOpen, &SessionController::afterOpen},
    {ftpclient::rkUser, &SessionController::afterUser},
    {ftpclient::rkPass, &SessionController::afterPass},
    {ftpclient::rkFeat, &SessionController::afterFeat},
    {ftpclient::rkSyst, &SessionController::afterSyst},
    {ftpclient::rkCwd, &SessionController::afterDirectoryChange},
    {ftpclient::rkCDup, &SessionController::afterDirectoryChange},
    {ftpclient::rkPwd, &SessionController::afterPwd},
    {ftpclient::rkDir, &SessionController::afterDir},
    {ftpclient::rkGet, &SessionController::afterGet},
    {ftpclient::rkRestGet, &SessionController::afterGet},
    {ftpclient::rkPut, &SessionController::afterPut},
    {ftpclient::rkAppend, &SessionController::afterPut},
    {ftpclient::rkMkd, &SessionController::afterMkd},
    {ftpclient::rkDele, &SessionController::afterDele},
    {ftpclient::rkQuit, &SessionController::afterQuit},
};

SessionController::SessionController(TFtpClient& client, const settings::Settings& settings,
                                     settings::LogWriter& log, platform::Ui& ui, SiteManagerLink& siteManager,
                                     std::string programDir, std::string homeDir)
    : InstanceNumber(platform::processId()),
      m_client(client),
      m_settings(settings),
      m_log(log),
      m_ui(ui),
      m_siteManager(siteManager),
      m_programDir(std::move(programDir)),
      m_homeDir(std::move(homeDir))
{
    // Each handler captures this, so the destructor must clear them before the controller goes
    // away.
    m_client.OnCommand = [this](TFtpClient&, std::string& command) { FtpClient1Command(command); };
    m_client.OnResponse = [this](TFtpClient&) { FtpClient1Response(); };
    m_client.OnSessionConnected = [this](TFtpClient&, int error) { FtpClient1SessionConnected(error); };
    m_client.OnSessionClosed = [this](TFtpClient&, int error) { FtpClient1SessionClosed(error); };
    m_client.OnRequestDone = [this](TFtpClient&, TFtpRequestKind kind, int status) {
        FtpClient1RequestDone(kind, status);
    };
    m_client.OnProgress = [this](TFtpClient&, std::int64_t count, bool& abort) { FtpClient1Progress(count, abort); };
    m_client.OnBgException = [this](TFtpClient&, const std::exception& e, bool& canClose) {
        FtpClient1BgException(e, canClose);
    };
    m_client.OnCertificate = [this](TFtpClient&, const net::TlsPeerInfo& info, bool& accept) {
        FtpClient1Certificate(info, accept);
    };
}

SessionController::~SessionController()
{
    m_client.OnCommand = nullptr;
    m_client.OnResponse = nullptr;
    m_client.OnSessionConnected = nullptr;
    m_client.OnSessionClosed = nullptr;
    m_client.OnRequestDone = nullptr;
    m_client.OnProgress = nullptr;
    m_client.OnBgException = nullptr;
    m_client.OnCertificate = nullptr;
    // Temporary files listed in m_temporaryFiles are deleted here as well as at each session
    // close.
    removeTemporaryFiles();
}

std::string SessionController::keyCheckFilePath() const
{
    // InstanceNumber is the process id, so two running copies get different file names in the
    // program directory.
    return m_programDir + crypto::keyChallengeFileName(InstanceNumber);
}

std::string SessionController::listingFilePath() const
{
    // The name joins the host name and the process id: host "host" and process 42 give the program
    // directory followed by "host42.tmp".
    return m_programDir + m_client.HostName + std::to_string(InstanceNumber) + ".tmp";
}

void SessionController::log(const std::string& text, Colour colour)
{
    m_log.Log(settings::LogTarget::Client, text, colour);
}

void SessionController::guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        log(kLogError + std::string(e.what()), settings::clRed);
    }
}

// ---- commands ---------------------------------------------------------------

void SessionController::SiteManager()
{
    // The result is cleared first, so a dialog closed without choosing does not repeat an earlier
    // Connect.
    m_siteManager.ConnectResult().clear();
    m_siteManager.ShowModal();
    // Quick Connect is enabled only while the current site has a name.
    SetControlGroup(cgQuickConnect, !m_siteManager.CurrentSite().Name.empty());
    if (m_siteManager.ConnectResult() == kConnectResultConnect)
        QuickConnect();
}

bool SessionController::QuickConnect()
{
    // started stays false when the user cancels or a client call throws; guarded logs the throw.
    bool started = false;
    guarded([&] {
        sites::SiteRecord& site = m_siteManager.CurrentSite();
        // 1. A session is open: only a confirmed question ends it.
        if (m_client.Connected()) {
            const std::string question = "You are currently connected to " +
                                         ftpclient::hostPortText(m_client.HostName, m_client.Port) +
                                         ".  Do you want to disconnect and connect to " + site.Name + " (" +
                                         ftpclient::hostPortText(site.Address, site.Port) + ")?";
            // Yes goes on; Cancel ends the command.
            if (m_ui.message(kConnectedQuestionCaption, question, platform::UiButtons::YesCancel,
                             platform::UiIcon::Question) != platform::UiAnswer::Yes)
                return;
            // The running session is aborted before any client field is overwritten.
            m_client.AbortSync();
        }
        // 2. to 4.
        pointLocalPane(site);
        m_client.Encryption().EncryptionActive = false;
        m_client.HostName = site.Address;
        // An empty port is written back to the site record as the default, so the log line below
        // shows it too.
        if (site.Port.empty())
            site.Port = kDefaultPort;
        m_client.Port = site.Port;
        // 5. The password, asked for when the site has none.
        m_client.UserName = site.UserName;
        m_client.PassWord = site.Password;
        if (m_client.PassWord.empty()) {
            const std::optional<std::string> entered = m_ui.prompt(kPasswordCaption, kPasswordLabel, "", true);
            // Cancelling the password prompt aborts the client and clears its texts, so no
            // half-filled site stays in the client.
            if (!entered) {
                m_client.AbortSync();
                clearClientTexts();
                return;
            }
            m_client.PassWord = *entered;
        }
        // 6. to 10.
        m_client.SetPassive(site.Passive);
        m_client.SetSocksServer(site.SocksServer);
        m_client.SetSocksPort(site.SocksPort);
        m_client.SetSocksUserCode(site.SocksUsername);
        m_client.SetSocksPassword(site.SocksPassword);
        // With NoRSA the key texts are empty. ServerPublicKey is reset on every connect, so one
        // server's key is not carried over to the next.
        m_client.MyPublicKey = site.NoRSA ? std::string() : MyPublicKeyText;
        m_client.MyPrivateKey = site.NoRSA ? std::string() : MyPrivateKeyText;
        m_client.ServerPublicKey.clear();
        // TlsExplicit maps to required, TlsIfAvailable to if-available, and every other security
        // setting to none.
        m_client.TlsMode = site.security() == sites::SiteSecurity::TlsExplicit     ? ftpclient::TFtpTlsMode::explicitRequired
                           : site.security() == sites::SiteSecurity::TlsIfAvailable ? ftpclient::TFtpTlsMode::explicitIfAvailable
                                                                                    : ftpclient::TFtpTlsMode::none;
        m_client.TlsCaFile = TlsCaFile;
        m_client.HostFileName.clear();
        m_client.HostDirName.clear();
        // applyProxy runs after the site's own SOCKS values are set, because it tests whether the
        // site left the SOCKS server empty.
        applyProxy(site);
        // The global passive setting can only turn passive mode on, overriding a site that has it
        // off.
        if (m_settings.PassiveMode)
            m_client.SetPassive(true);
        // 11. and 12.
        std::string news =
            kLogAttempting + site.Name + " (" + ftpclient::hostPortText(site.Address, site.Port) + ")";
        if (!m_client.SocksServer().empty())
            news += kLogViaSocks + ftpclient::hostPortText(m_client.SocksServer(), m_client.SocksPort());
        log(news, settings::clBlue);
        // Open only starts the connection. Its completion goes through kDriver to afterOpen, which
        // sends USER.
        m_client.Open();
        started = true;
        SetControlGroup(cgSession, true);
    });
    return started;
}

void SessionController::pointLocalPane(const sites::SiteRecord& site)
{
    std::string folder = site.DefaultLocalDir.empty() ? m_programDir : site.DefaultLocalDir;
    // A missing folder falls back to the home directory, which is not checked itself.
    if (!platform::directoryExists(folder)) {
        log("Local directory " + folder + " does not exist; showing " + m_homeDir + " instead", settings::clRed);
        folder = m_homeDir;
    }
    m_localFolder = folder;
    // The folder is remembered even when no local pane is attached.
    if (m_localPane)
        m_localPane->navigate(folder);
}

// NoSocks wins over every proxy; a site without a proxy of its own takes the
// default proxy of the settings, all four values of it.
void SessionController::applyProxy(const sites::SiteRecord& site)
{
    if (site.NoSocks) {
        m_client.SetSocksServer("");
        m_client.SetSocksPort("");
        m_client.SetSocksUserCode("");
        m_client.SetSocksPassword("");
    } else if (m_client.SocksServer().empty()) {
        m_client.SetSocksServer(m_settings.SocksServer);
        m_client.SetSocksPort(m_settings.SocksPort);
        m_client.SetSocksUserCode(m_settings.SocksUsername);
        m_client.SetSocksPassword(m_settings.SocksPassword);
    }
}

void SessionController::clearClientTexts()
{
    // The SOCKS values are cleared through setters rather than through this list.
    for (std::string* text : {&m_client.HostName, &m_client.Port, &m_client.UserName, &m_client.PassWord,
                              &m_client.MyPublicKey, &m_client.MyPrivateKey, &m_client.ServerPublicKey,
                              &m_client.HostDirName, &m_client.HostFileName, &m_client.LocalFileName,
                              &m_client.ProxyServer})
        text->clear();
    m_client.SetSocksServer("");
    m_client.SetSocksPort("");
    m_client.SetSocksUserCode("");
    m_client.SetSocksPassword("");
}

void SessionController::Reconnect()
{
    // The session is quit synchronously first, so QuickConnect starts from a closed session.
    if (m_client.Connected())
        m_client.QuitSync();
    QuickConnect();
}

void SessionController::Disconnect()
{
    guarded([&] {
        // A ready client gets a plain QUIT; a busy one is aborted first.
        if (m_client.State() == ftpclient::fcsReady) {
            m_client.Quit();
            return;
        }
        m_client.AbortSync();
        // The abort has closed the control connection: there is nothing left
        // to send QUIT on.
        if (m_client.ControlConnected())
            m_client.Quit();
        // The controls go off here only on the abort path. After a plain QUIT they go off when
        // FtpClient1SessionClosed runs.
        SetControlGroup(cgSession, false);
    });
}

void SessionController::Stop()
{
    log(kLogAborting, settings::clRed);
    // Only a flag is set. The next progress event sets the client's abort, and ContinueQueue
    // consumes the flag instead of running the queue.
    StopRequested = true;
}

void SessionController::ContinueQueue()
{
    // A pending stop is used up here, so each Stop skips one queue run.
    if (StopRequested) {
        StopRequested = false;
        return;
    }
    if (m_queue)
        m_queue->RunQueue();
}

// ---- the client's events ----------------------------------------------------

void SessionController::FtpClient1Command(std::string& command) { log(kLogSend + command, settings::clMaroon); }

void SessionController::FtpClient1Response() { log(kLogReceive + m_client.LastResponse(), settings::clPurple); }

void SessionController::FtpClient1SessionConnected(int)
{
    net::TWSocket& control = m_client.ControlSocket();
    log(kLogConnectedTo + ftpclient::peerEndpointText(control), settings::clNavy);
}

void SessionController::FtpClient1SessionClosed(int)
{
    // A close inside the TLS negotiation: why, before the news of the close.
    if (m_client.RequestType() == ftpclient::rkOpen && m_client.TlsMode != ftpclient::TFtpTlsMode::none &&
        !m_client.ErrorMessage().empty())
        log(m_client.ErrorMessage(), settings::clRed);
    // The listing sink and the queue are told before the temporary files are deleted, and
    // OnSessionEnded comes last.
    SetControlGroup(cgSession, false);
    log(kLogDisconnectedFrom + m_client.HostName, settings::clNavy);
    if (m_listing)
        m_listing->sessionClosed();
    if (m_queue)
        m_queue->sessionClosed();
    // clearAll resets all encryption status, while afterQuit clears only the session part.
    m_encryptionStatus.clearAll();
    removeTemporaryFiles();
    if (OnSessionEnded)
        OnSessionEnded();
}

void SessionController::FtpClient1RequestDone(TFtpRequestKind kind, int status)
{
    // kDriver is searched in order; the first row with this kind runs, and a kind with no row does
    // nothing.
    for (const DriverEntry& entry : kDriver)
        if (entry.kind == kind)
            return (this->*entry.step)(status);
}

void SessionController::FtpClient1Progress(std::int64_t count, bool& abort)
{
    // The queue sees the progress first; setting abort asks the client to end the transfer.
    if (m_queue)
        m_queue->progress(count);
    if (StopRequested)
        abort = true;
}

// The may-close flag stays set: the client aborts the session afterwards.
// That ends a session that never connected too (a refused connection fails
// the User request after Open), so its commands go off here.
void SessionController::FtpClient1BgException(const std::exception& e, bool&)
{
    // When the client has its own message, it is logged in place of the exception's text.
    if (!m_client.ErrorMessage().empty()) {
        log(kLogError + m_client.ErrorMessage(), settings::clRed);
    } else {
        log(kLogTrashed, settings::clRed);
        log(kLogExceptionInfo + std::string(e.what()), settings::clRed);
    }
    SetControlGroup(cgSession, false);
    if (OnSessionEnded)
        OnSessionEnded();
}

void SessionController::removeTemporaryFiles()
{
    // The result of std::remove is ignored, so a file that is already gone does not stop the
    // others.
    for (const std::string& path : m_temporaryFiles)
        std::remove(path.c_str());
    m_temporaryFiles.clear();
}

// ---- the driver's rows ------------------------------------------------------
// The statuses of Open, User, CWD, CDUP and PWD are not looked at: the next
// request starts regardless, and the client reports its own errors.

void SessionController::afterOpen(int status)
{
    // The TLS negotiation failed (AUTH refused, the handshake, the
    // certificate): the client has closed the connection, and the close
    // logged why.
    if (status != 0 && m_client.TlsMode != ftpclient::TFtpTlsMode::none && !m_client.ControlConnected())
        return;
    // Without TLS, or with the connection still open, USER follows whatever the status.
    m_client.User();
}

void SessionController::afterUser(int) { m_client.Pass(); }

void SessionController::afterPass(int status)
{
    // A failed login logs the client's reason and aborts instead of going on to FEAT.
    if (status != 0) {
        log(m_client.ErrorMessage(), settings::clRed);
        m_client.Abort();
        return;
    }
    // Reconnect is enabled only after a successful login.
    SetControlGroup(cgSession, true);
    SetControlGroup(cgReconnect, true);
    m_client.Feat();
}

// Without features (a refused FEAT) the session goes on as with a server of
// the original protocol.
void SessionController::afterFeat(int) { m_client.Syst(); }

void SessionController::afterSyst(int) { SystStep(); }

void SessionController::afterDirectoryChange(int) { m_client.Pwd(); }

void SessionController::afterPwd(int)
{
    // While a directory upload runs, the PWD result belongs to the queue.
    if (m_queue && m_queue->uploadingDirectory())
        m_queue->directoryUploadPwd();
    else
        PwdStep();
}

void SessionController::noteListingFormat()
{
    // m_listStyle keeps the style that was in use before the server gave machine listings, and it
    // is restored when a later listing is not MLSD. With style S and MLSD on, m_listStyle becomes
    // S and ListingStyle becomes lsMachine; once MLSD is off, ListingStyle returns to S.
    if (m_client.MachineListing()) {
        if (ListingStyle != lsMachine)
            m_listStyle = ListingStyle;
        ListingStyle = lsMachine;
    } else if (ListingStyle == lsMachine) {
        ListingStyle = m_listStyle;
    }
}

void SessionController::afterDir(int status)
{
    // A listing that completes after the session has dropped is ignored.
    if (!m_client.Connected())
        return;
    noteListingFormat();
    if (m_queue && m_queue->claimsListing())
        m_queue->directoryListed(status);
    else
        ListStep(status);
}

void SessionController::afterGet(int status)
{
    // The key check download is recognised by its local path rather than its kind, and it never
    // reaches the queue.
    if (m_client.LocalFileName == keyCheckFilePath()) {
        m_client.HostFileName.clear();
        CheckKeyFile();
        return;
    }
    if (m_queue)
        m_queue->downloadFinished(status);
}

void SessionController::afterPut(int status)
{
    if (m_queue)
        m_queue->uploadFinished(status);
}

void SessionController::afterMkd(int status)
{
    // MKD belongs to the queue during a directory upload; otherwise it came from the remote pane's
    // Make New Directory.
    if (m_queue && m_queue->uploadingDirectory())
        m_queue->directoryCreated(status);
    else if (m_listing)
        m_listing->directoryMade(status);
}

void SessionController::afterDele(int status)
{
    if (m_queue)
        m_queue->deletionFinished(status);
}

void SessionController::afterQuit(int) { m_encryptionStatus.clearSession(); }

} // namespace vesk2::client
