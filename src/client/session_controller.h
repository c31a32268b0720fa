#pragma once
// The session controller: the client half of the main window.
//
// It owns no protocol code. It fills in the properties of the one TFtpClient,
// starts one client request at a time and decides in the client's
// OnRequestDone what to start next: log-in, FEAT, SYST, the key check that switches
// the data connections to Blowfish, the directory change into the site's
// remote directory, PWD and LIST, and the transfer queue's entries. It writes
// the client log, keeps the encryption status line and switches the session
// commands in their groups.
//
// Contract
// - Sites whose Security asks for TLS connect with AUTH TLS; the server's
//   certificate goes through CertificateTrust (a question through the Ui at
//   most once), and the log shows "TLS established: <protocol> <cipher>".
// - Runs on the event loop's thread. The constructor takes over the client's
//   events OnCommand, OnResponse, OnSessionConnected, OnSessionClosed,
//   OnRequestDone, OnProgress and OnBgException; the controller must outlive
//   every event of the client (destroy the client first, or together).
// - The commands (SiteManager, QuickConnect, Reconnect, Disconnect, Stop)
//   never throw: a request the client refuses to start is logged in red.
// - Exceptions thrown inside the completion driver reach the client's
//   OnBgException, which logs them; the client then aborts the session.
// - The temporary files of a session (the listing file and the key-check
//   file, both in the program directory) are removed when it closes.

#include "client/certificate_trust.h"
#include "client/command_groups.h"
#include "client/encryption_status.h"
#include "client/listing_style.h"
#include "client/session_parts.h"
#include "ftpclient/ftp_client.h"
#include "platform/clock.h"
#include "settings/log_writer.h"
#include "settings/settings.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace vesk2::sites {
class SiteStore;
}

namespace vesk2::platform {
class Ui;
}

namespace vesk2::client {

// Texts of the connect flow.
inline constexpr char kLogTlsEstablished[] = "TLS established: "; // + protocol + " " + cipher
inline constexpr char kLogCertificateAccepted[] = "Certificate accepted: SHA-256 "; // + fingerprint
inline constexpr char kLogCertificateStored[] = "Certificate stored for the site: SHA-256 "; // + fingerprint
inline constexpr char kLogCertificateRejected[] = "Certificate rejected: SHA-256 ";  // + fingerprint
inline constexpr char kConnectedQuestionCaption[] = "Confirm";
inline constexpr char kPasswordCaption[] = "Password";
inline constexpr char kPasswordLabel[] = "Please enter password";
inline constexpr char kDefaultPort[] = "21";
inline constexpr char kDefaultRemoteDir[] = "/";

class SessionController {
public:
    // `programDir` ends in "/" and holds the temporary files; `homeDir` is
    // shown instead of a site's local directory that does not exist.
    // InstanceNumber starts as the process id.
    SessionController(ftpclient::TFtpClient& client, const settings::Settings& settings,
                      settings::LogWriter& log, platform::Ui& ui, SiteManagerLink& siteManager,
                      std::string programDir, std::string homeDir);
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // The window's parts (not owned; nullptr: none).
    void setLocalPane(LocalPane* pane) { m_localPane = pane; }
    void setRemoteListing(RemoteListingSink* listing) { m_listing = listing; }
    void setTransferQueue(TransferQueueSink* queue) { m_queue = queue; }
    // Where a certificate accepted permanently is stored (nullptr: only in
    // CurrentSite, for this run).
    void setSiteStore(sites::SiteStore* store) { m_siteStore = store; }

    // ---- commands -----------------------------------------------------------
    // Site Manager: shows the site manager; afterwards Quick Connect is
    // available exactly when CurrentSite has a name, and runs when the site
    // manager closed with Connect.
    void SiteManager();
    // Quick Connect: connects to CurrentSite. Returns whether Open started
    // (false: cancelled by the person, or refused by the client).
    bool QuickConnect();
    // Quits a connected session (waiting for its end), then Quick Connect.
    void Reconnect();
    // QUIT when the client is ready; otherwise the running request is aborted.
    void Disconnect();
    // Asks the running transfer and the queue to stop.
    void Stop();
    // After a queue entry finished: stops here when Stop was pressed (and
    // clears the request), otherwise starts the next entry.
    void ContinueQueue();

    // Enables or disables the commands of a group.
    void SetControlGroup(TControlGroup group, bool on) { m_commands.SetControlGroup(group, on); }

    // ---- state --------------------------------------------------------------
    // How listing lines are parsed: the style SYST chose, or lsMachine while
    // the last listing came by MLSD (the SYST style returns with a listing
    // by LIST).
    TListingStyle ListingStyle = lsGeneric;
    bool StopRequested = false;
    platform::TimePoint TransferStart{};
    std::int64_t ProgressBase = 0;
    std::uint64_t InstanceNumber;
    // The key texts of the settings page; Quick Connect gives them to the
    // client unless the site says NoRSA.
    std::string MyPublicKeyText, MyPrivateKeyText;
    // FTP over TLS, for sites whose Security asks for it: a PEM file of
    // certificates trusted besides the system's store, and whether every
    // certificate is accepted without a question (the command line's --insecure).
    std::string TlsCaFile;
    bool TlsAcceptAny = false;
    // The decision on the last certificate (after OnCertificate).
    TrustDecision LastTrustDecision() const { return m_lastTrust; }

    // Shared with the client's data path.
    bool EncryptionActive() const { return m_client.Encryption().EncryptionActive; }
    const crypto::SessionKeyBytes& SessionKey() const { return m_client.Encryption().SessionKey; }

    const std::string& programDir() const { return m_programDir; }
    // The folder the local pane was last pointed at by Quick Connect.
    const std::string& localFolder() const { return m_localFolder; }
    // program directory + "encryption.key" + InstanceNumber.
    std::string keyCheckFilePath() const;
    // program directory + client HostName + InstanceNumber + ".tmp".
    std::string listingFilePath() const;

    CommandGroups& commands() { return m_commands; }
    const CommandGroups& commands() const { return m_commands; }
    EncryptionStatusLine& encryptionStatus() { return m_encryptionStatus; }
    const EncryptionStatusLine& encryptionStatus() const { return m_encryptionStatus; }
    ftpclient::TFtpClient& client() { return m_client; }

    // Raised when a session has ended: after the session-closed handling, and
    // after a background exception (the client aborts right after it). For
    // owners that run one session and then stop; may come twice per session.
    std::function<void()> OnSessionEnded;

    // ---- the client's events ------------------------------------------------
    void FtpClient1Command(std::string& command);
    void FtpClient1Response();
    void FtpClient1SessionConnected(int error);
    void FtpClient1SessionClosed(int error);
    void FtpClient1RequestDone(ftpclient::TFtpRequestKind kind, int status);
    void FtpClient1Progress(std::int64_t count, bool& abort);
    void FtpClient1BgException(const std::exception& e, bool& canClose);
    // The server's certificate: accepted as CertificateTrust decides, asking
    // the person once; "Accept permanently" stores its fingerprint in the site.
    void FtpClient1Certificate(const net::TlsPeerInfo& info, bool& accept);

    // ---- completion steps (run by the driver) ---------------------------------
    // SYST answered: listing style, then the key check or the remote directory.
    void SystStep();
    // The key-check download completed: verify it and go on as it says.
    void CheckKeyFile();
    // PWD answered: show the directory, then fetch its listing.
    void PwdStep();
    // LIST completed: hand the listing over, then browsing is possible.
    void ListStep(int status);

private:
    using DriverStep = void (SessionController::*)(int status);
    struct DriverEntry {
        ftpclient::TFtpRequestKind kind;
        DriverStep step;
    };
    static const DriverEntry kDriver[];

    // The driver's rows.
    void afterOpen(int status);
    void afterUser(int status);
    void afterPass(int status);
    void afterFeat(int status);
    void afterSyst(int status);
    void afterDirectoryChange(int status);
    void afterPwd(int status);
    void afterDir(int status);
    void afterGet(int status);
    void afterPut(int status);
    void afterMkd(int status);
    void afterDele(int status);
    void afterQuit(int status);

    enum class KeyCheckFailure { notOpened, notRead, mismatch };
    void keyCheckFailed(KeyCheckFailure failure);
    // Sets ListingStyle for the listing that has just arrived.
    void noteListingFormat();
    void changeToDefaultRemoteDir();
    void pointLocalPane(const sites::SiteRecord& site);
    void applyProxy(const sites::SiteRecord& site);
    void clearClientTexts();
    void storeTrustedCertificate(sites::SiteRecord& site, const std::string& fingerprint);
    void removeTemporaryFiles();
    void log(const std::string& text, settings::Colour colour);
    // Runs a command's body; a refusal of the client is logged, not thrown.
    void guarded(const std::function<void()>& body);

    ftpclient::TFtpClient& m_client;
    const settings::Settings& m_settings;
    settings::LogWriter& m_log;
    platform::Ui& m_ui;
    SiteManagerLink& m_siteManager;
    std::string m_programDir;
    std::string m_homeDir;
    std::string m_localFolder;
    LocalPane* m_localPane = nullptr;
    RemoteListingSink* m_listing = nullptr;
    TransferQueueSink* m_queue = nullptr;
    sites::SiteStore* m_siteStore = nullptr;
    CertificateTrust m_trust;
    TrustDecision m_lastTrust = TrustDecision::Rejected;
    CommandGroups m_commands;
    // The style SYST chose, kept while ListingStyle is lsMachine.
    TListingStyle m_listStyle = lsGeneric;
    EncryptionStatusLine m_encryptionStatus;
    // Files the session had the client write (listings, key-check copies).
    std::set<std::string> m_temporaryFiles;
};

} // namespace vesk2::client
