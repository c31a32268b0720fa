#include "app/client_command.h"

#include "client/certificate_trust.h"
#include "client/listing_parser.h"
#include "client/machine_listing.h"
#include "client/session_controller.h"
#include "client/transfer_queue.h"
#include "dialogs/confirmation_box.h"
#include "ftpclient/endpoint_text.h"
#include "ftpclient/ftp_client.h"
#include "ftpclient/key_check_file.h"
#include "ftpclient/local_file.h"
#include "net/event_loop.h"
#include "net/signal_watcher.h"
#include "platform/desktop_actions.h"
#include "platform/file_system.h"
#include "platform/program_dir.h"
#include "platform/terminal.h"
#include "platform/ui.h"
#include "settings/log_text.h"
#include "settings/log_window_model.h"
#include "settings/log_writer.h"
#include "settings/settings_file.h"
#include "sites/site_store.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

namespace vesk2::app {

namespace {

using ftpclient::TFtpClient;
using ftpclient::TFtpRequestKind;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCannotStart = 2;
constexpr int kInactivitySeconds = 120;
constexpr char kMaskedPass[] = "PASS *************";
// A close that came with no request under way, so with no reply text of its own.
constexpr char kMsgServerClosed[] = "The server closed the connection";
constexpr char kErrorPrefix[] = "ERROR ";
constexpr char kMsgEndedEarly[] = "the session ended before the operation ran";

// The TLS mode the options and the address ask for.
ftpclient::TFtpTlsMode tlsModeOf(const ClientCommandLine& options)
{
    if (options.url.tls || options.tlsExplicit)
        return ftpclient::TFtpTlsMode::explicitRequired;
    return options.tlsIfAvailable ? ftpclient::TFtpTlsMode::explicitIfAvailable : ftpclient::TFtpTlsMode::none;
}

// The ERROR text of a certificate nobody accepted: what it is and how to
// accept it.
std::string unverifiedCertificateText(const std::string& host, const client::PeerCertificate& cert)
{
    return "the certificate of " + host + " cannot be verified (" + cert.problem + "), SHA-256 fingerprint " +
           cert.fingerprint +
           "; --insecure accepts it for this run, --site NAME when the site accepted it before"
           " (the window's certificate question or vesk2 site NAME --trusted-certificate stores it),"
           " --cacert FILE trusts a certificate file";
}

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The local and remote file of a download or upload: a download into a folder
// keeps the remote name (which must stay inside it), an upload to a remote
// folder (or to no name) keeps the local name. False with a message when the
// operation cannot be done.
bool transferNames(ClientOperation operation, const std::string& local, const std::string& remote,
                   std::string& localOut, std::string& remoteOut, std::string& error)
{
    localOut = local;
    remoteOut = remote;
    if (operation == ClientOperation::coGet) {
        if (!local.empty() && (local.back() == '/' || platform::directoryExists(local))) {
            const auto inside = ftpclient::localPathFor(local, lastComponent(remote));
            if (!inside) {
                error = "the remote name '" + settings::makePrintable(lastComponent(remote)) +
                        "' cannot name a file in " + local;
                return false;
            }
            localOut = *inside;
        }
    } else if (operation == ClientOperation::coPut) {
        if (!platform::fileExists(local)) {
            error = "no such file: " + local;
            return false;
        }
        if (remoteOut.empty() || remoteOut.back() == '/')
            remoteOut += lastComponent(local);
    }
    return true;
}

// Prints a listing file line by line, made printable; false when it cannot be read.
bool printListingFile(const std::string& path, std::FILE* out)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    std::string pending;
    char buf[65536];
    auto emit = [&](const std::string& line) {
        const std::string text = settings::makePrintable(line) + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
    };
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
        pending.append(buf, n);
        for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            emit(line);
            pending.erase(0, lf + 1);
        }
    }
    if (!pending.empty())
        emit(pending);
    std::fclose(in);
    std::fflush(out);
    return true;
}

// --format tsv: the rows the remote pane would show, in the listing's order.
bool printListingRows(const std::string& path, client::TListingStyle style, std::FILE* out)
{
    const std::optional<platform::DirEntry> entry = platform::statEntry(path);
    if (!entry || entry->isDirectory)
        return false;
    const platform::ReadResult read = platform::readFileHead(path, static_cast<std::size_t>(entry->size));
    if (!read.ok())
        return false;
    for (std::string_view line : client::listingLines(read.bytes)) {
        client::RemoteRow row;
        if (!client::ParseListingLine(line, style, row))
            continue;
        // Peer text made printable field by field; the tabs between them stay.
        row.name = settings::makePrintable(row.name);
        for (std::string& detail : row.details)
            detail = settings::makePrintable(detail);
        const std::string text = client::remoteRowTsv(row) + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
    }
    std::fflush(out);
    return true;
}

// An MLSD listing as a person reads it: one line per row (the entries of the
// directory itself and its parent left out) with the type ("d", "-" or "l"),
// the size in bytes ("<DIR>" for a directory), the modification time in local
// time and the name, which comes last, as in a LIST line.
bool printMachineRows(const std::string& path, std::FILE* out)
{
    const std::optional<platform::DirEntry> entry = platform::statEntry(path);
    if (!entry || entry->isDirectory)
        return false;
    const platform::ReadResult read = platform::readFileHead(path, static_cast<std::size_t>(entry->size));
    if (!read.ok())
        return false;
    constexpr int kSizeWidth = 15;
    constexpr int kTimeWidth = 19; // "2001-01-15 13:00:00"
    for (std::string_view line : client::listingLines(read.bytes)) {
        client::RemoteRow row;
        if (!client::ParseMachineListingLine(line, row))
            continue;
        const char type = row.icon == client::riDirectory ? 'd' : row.icon == client::riLink ? 'l' : '-';
        char columns[64];
        std::snprintf(columns, sizeof columns, "%c %*s  %-*s  ", type, kSizeWidth, row.details[0].c_str(), kTimeWidth,
                      row.details[1].c_str());
        const std::string text = columns + settings::makePrintable(row.name) + "\n";
        std::fwrite(text.data(), 1, text.size(), out);
    }
    std::fflush(out);
    return true;
}

// The listing of --ls: the server's LIST lines as they came, or the rows of
// an MLSD listing; --format tsv: the parsed rows of either.
bool printListingAs(const ClientCommandLine& options, const std::string& path, client::TListingStyle style,
                  std::FILE* out)
{
    if (options.listingTsv)
        return printListingRows(path, style, out);
    return style == client::lsMachine ? printMachineRows(path, out) : printListingFile(path, out);
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The time-out of a session counts from its last sign of life: a command
// sent, a reply that has ended, data moved, a request completed. The lines of
// a reply still under way are none, so a reply that never ends meets the
// time-out, counted from the command it answers.
bool lineIsActivity(const TFtpClient& client) { return !client.ReplyInProgress(); }

// The ERROR text when the time-out has run out.
std::string silenceText(const TFtpClient& client)
{
    const std::string limit = std::to_string(kInactivitySeconds) + " seconds";
    return client.ReplyInProgress() ? "the server's reply did not end within " + limit : "no answer for " + limit;
}

class ClientSession : public net::EventTarget {
public:
    ClientSession(net::EventLoop& loop, const ClientCommandLine& options, const ClientLogSink& log,
                  std::FILE* listingOut)
        : EventTarget(loop), m_options(options), m_log(log), m_listingOut(listingOut), m_client(loop, m_encryption)
    {
        wire();
    }

    ~ClientSession() override
    {
        if (m_timer)
            Loop().stopTimer(m_timer);
    }

    // Prepares the session and starts Open; false with a message when it cannot.
    bool start(std::string& error)
    {
        if (!prepareNames(error))
            return false;
        const FtpUrl& url = m_options.url;
        m_client.HostName = url.host;
        m_client.Port = url.port;
        m_client.UserName = url.user.empty() ? "anonymous" : url.user;
        m_client.PassWord = url.password.empty() && url.user.empty() ? "vesk2@" : url.password;
        m_client.Binary = true;
        if (!m_options.socksHost.empty()) {
            // A proxy user name asks for user/password authentication at
            // level 5 (which also makes every data connection passive).
            if (!m_options.socksUser.empty())
                m_client.SetConnectionType(ftpclient::ftpSocks5);
            m_client.SetSocksServer(m_options.socksHost);
            m_client.SetSocksPort(m_options.socksPort);
            m_client.SetSocksUserCode(m_options.socksUser);
            m_client.SetSocksPassword(m_options.socksPassword);
            m_client.SetPassive(true);
        } else {
            m_client.SetPassive(m_options.passive);
        }
        m_encryption.deactivate();
        m_client.TlsMode = tlsModeOf(m_options);
        m_client.TlsCaFile = m_options.caFile;
        std::string news = "Attempting to connect to " + ftpclient::hostPortText(url.host, url.port);
        if (!m_options.socksHost.empty())
            news += " via Socks Server " + ftpclient::hostPortText(m_options.socksHost, m_options.socksPort);
        log(news);
        m_lastActivity = now();
        m_timer = Loop().startTimer(*this, 1000);
        if (!startRequest(&TFtpClient::Open))
            return false;
        return true;
    }

    // Ends the session at once (a signal).
    void interrupt()
    {
        log("Aborting...");
        m_errorReported = true; // no "server closed" news for our own abort
        m_client.Abort();
        finish(kExitFailed);
    }

    bool finished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }

private:
    enum class Phase { login, keyCheck, keyCheckSyst, typeSet, operation, quitting };

    static std::int64_t now() { return nowSeconds(); }

    void log(const std::string& line) { m_log(line); }

    // The one ERROR line of a failed run: the first cause; what follows from
    // it is not news.
    void reportError(const std::string& text)
    {
        if (m_errorReported)
            return;
        m_errorReported = true;
        log(kErrorPrefix + settings::makePrintable(text));
    }

    void wire()
    {
        m_client.OnCommand = [this](TFtpClient&, std::string& command) {
            m_lastActivity = now();
            log("SEND -> " + (command.rfind("PASS ", 0) == 0 ? std::string(kMaskedPass) : settings::makePrintable(command)));
        };
        m_client.OnResponse = [this](TFtpClient& c) {
            if (lineIsActivity(c))
                m_lastActivity = now();
            log("RECV <- " + settings::makePrintable(c.LastResponse()));
        };
        m_client.OnDisplay = [this](TFtpClient&, std::string& message) {
            // Commands and replies are logged above; the rest are the data path's news.
            if (message.rfind("! ", 0) == 0)
                log(settings::makePrintable(message));
        };
        m_client.OnProgress = [this](TFtpClient&, std::int64_t, bool&) { m_lastActivity = now(); };
        m_client.OnSessionConnected = [this](TFtpClient& c, int) {
            log("Connected to " + ftpclient::peerEndpointText(c.ControlSocket()));
        };
        m_client.OnSessionClosed = [this](TFtpClient& c, int) {
            // A close the session did not ask for: why, before the news of it.
            if (!m_finished && m_phase != Phase::quitting)
                reportError(c.ErrorMessage().empty() ? std::string(kMsgServerClosed) : c.ErrorMessage());
            log("Disconnected From " + c.HostName);
        };
        m_client.OnRequestDone = [this](TFtpClient&, TFtpRequestKind kind, int error) { requestDone(kind, error); };
        m_client.OnCertificate = [this](TFtpClient& c, const net::TlsPeerInfo& info, bool& accept) {
            const client::PeerCertificate cert = client::peerCertificateOf(info);
            accept = client::trusted(m_trust.decide(c.HostName, cert, "", nullptr, m_options.insecure));
            if (!accept)
                reportError(unverifiedCertificateText(c.HostName, cert));
            else if (!cert.problem.empty())
                log("Certificate accepted (--insecure): SHA-256 " + cert.fingerprint);
        };
        m_client.OnBgException = [this](TFtpClient& c, const std::exception& e, bool& canClose) {
            if (!c.ErrorMessage().empty()) {
                reportError(c.ErrorMessage());
            } else if (!m_errorReported) {
                log("Trashed Client Session due to request");
                log(std::string("Exception Info => ") + e.what());
                reportError(e.what());
            }
            canClose = true;
            finish(kExitFailed);
        };
    }

    bool prepareNames(std::string& error)
    {
        const auto dir = platform::openProgramDirectory();
        if (!dir.ok()) {
            error = "no program directory: " + dir.error;
            return false;
        }
        // A number of this run for the temporary names in the shared directory.
        std::random_device random;
        const std::uint32_t instance = random() % 1000000000u;
        m_keyFile = dir.dir + crypto::keyChallengeFileName(instance);
        m_listingFile = dir.dir + m_options.url.host + std::to_string(instance) + ".tmp";

        return transferNames(m_options.operation, m_options.local, m_options.url.path, m_local, m_remote, error);
    }

    bool startRequest(void (TFtpClient::*request)())
    {
        try {
            (m_client.*request)();
            return true;
        } catch (const std::exception& e) {
            reportError(e.what());
            failAndQuit();
            return false;
        }
    }

    void failAndQuit()
    {
        m_exitCode = kExitFailed;
        quit();
    }

    void quit()
    {
        m_phase = Phase::quitting;
        if (!m_client.ControlConnected() || m_client.State() != ftpclient::fcsReady) {
            m_client.Abort();
            finish(m_exitCode);
            return;
        }
        try {
            m_client.Quit();
        } catch (const std::exception&) {
            finish(m_exitCode);
        }
    }

    void finish(int code)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_exitCode = code;
        std::remove(m_listingFile.c_str());
        Loop().quit();
    }

    void requestDone(TFtpRequestKind kind, int error)
    {
        using namespace ftpclient;
        m_lastActivity = now();
        if (m_finished)
            return;
        if (m_phase == Phase::quitting) {
            if (kind == rkQuit || !m_client.ControlConnected())
                finish(m_exitCode);
            return;
        }
        switch (kind) {
        case rkOpen:
            if (error != 0) {
                reportError(m_client.ErrorMessage());
                m_exitCode = kExitFailed;
                finish(kExitFailed);
                return;
            }
            startRequest(&TFtpClient::User);
            return;
        case rkUser:
            if (error != 0)
                return loginFailed();
            if (m_client.StatusCode() == kCodeLoggedIn)
                startRequest(&TFtpClient::Feat);
            else
                startRequest(&TFtpClient::Pass);
            return;
        case rkPass:
            if (error != 0)
                return loginFailed();
            startRequest(&TFtpClient::Feat);
            return;
        case rkFeat:
            // Without features the session goes on as with a server of the
            // original protocol.
            startRequest(&TFtpClient::Syst);
            return;
        case rkSyst:
            return systDone();
        case rkTypeSet:
            if (m_phase == Phase::typeSet)
                return runOperation();
            return;
        case rkSize:
            // The remote part of a resumed upload: APPE sends the rest.
            m_client.ResumeAt = error == 0 ? m_client.SizeResult() : 0;
            startRequest(error == 0 ? &TFtpClient::Append : &TFtpClient::Put);
            return;
        case rkGet:
            if (m_phase == Phase::keyCheck)
                return keyFileDone();
            return operationDone(error);
        case rkRestGet:
        case rkPut:
        case rkAppend:
            return operationDone(error);
        case rkDir:
            printListing(error);
            return operationDone(error);
        default:
            return;
        }
    }

    void loginFailed()
    {
        reportError(m_client.ErrorMessage());
        if (m_client.StatusCode() == 530)
            log("Authentication Failure");
        failAndQuit();
    }

    void systDone()
    {
        const std::string reply = m_client.LastResponse();
        if (m_phase == Phase::keyCheckSyst || ftpclient::systSaysEncryptionEnabled(reply)) {
            if (!ftpclient::systSaysEncryptionEnabled(reply))
                log("The server did not confirm the encryption.");
            return startOperation();
        }
        m_listingStyle = client::listingStyleFromSyst(reply);
        if (!ftpclient::shouldAttemptEncryption(reply, m_options.keyText)) {
            if (!m_options.keyText.empty())
                log("The server is not a vesk2 server: no key check, no encryption.");
            return startOperation();
        }
        // The key check: download the challenge and decipher it with our key.
        m_phase = Phase::keyCheck;
        m_client.LocalFileName = m_keyFile;
        m_client.HostFileName = crypto::kChallengeRequestName;
        m_client.Binary = true;
        m_client.TypeSetSync();
        if (m_finished)
            return;
        startRequest(&TFtpClient::Get);
    }

    void keyFileDone()
    {
        m_client.HostFileName.clear();
        const auto result = ftpclient::checkKeyFile(m_keyFile, m_options.keyText);
        const auto outcome = crypto::keyCheckOutcome(result, m_options.keyText, m_options.mandatory);
        for (const std::string& message : outcome.messages)
            log(message);
        switch (outcome.next) {
        case crypto::KeyCheckNextStep::knSyst:
            m_encryption.activate(m_options.keyText);
            m_phase = Phase::keyCheckSyst;
            startRequest(&TFtpClient::Syst);
            return;
        case crypto::KeyCheckNextStep::knQuit:
            m_encryption.deactivate();
            reportError(kMsgEndedEarly);
            return failAndQuit();
        case crypto::KeyCheckNextStep::knContinue:
            m_encryption.deactivate();
            return startOperation();
        }
    }

    void startOperation()
    {
        m_phase = Phase::typeSet;
        m_client.Binary = true;
        startRequest(&TFtpClient::TypeSet);
    }

    void runOperation()
    {
        m_phase = Phase::operation;
        m_client.ResumeAt = 0;
        switch (m_options.operation) {
        case ClientOperation::coList:
            m_client.LocalFileName = m_listingFile;
            m_client.HostFileName = m_remote;
            startRequest(&TFtpClient::Dir);
            return;
        case ClientOperation::coGet:
            m_client.LocalFileName = m_local;
            m_client.HostFileName = m_remote;
            startRequest(m_options.resume ? &TFtpClient::RestGet : &TFtpClient::Get);
            return;
        case ClientOperation::coPut:
            m_client.LocalFileName = m_local;
            m_client.HostFileName = m_remote;
            if (m_options.append)
                startRequest(&TFtpClient::Append);
            else if (m_options.resume)
                startRequest(&TFtpClient::Size);
            else
                startRequest(&TFtpClient::Put);
            return;
        case ClientOperation::coNone:
        case ClientOperation::coGetTree: // the queue operations run through SiteSession's queue
        case ClientOperation::coPutTree:
        case ClientOperation::coDelete:
        case ClientOperation::coQueue:
            return failAndQuit();
        }
    }

    void printListing(int error)
    {
        if (error != 0 || !m_listingOut)
            return;
        const client::TListingStyle style = m_client.MachineListing() ? client::lsMachine : m_listingStyle;
        if (printListingAs(m_options, m_listingFile, style, m_listingOut))
            std::remove(m_listingFile.c_str());
    }

    void operationDone(int error)
    {
        if (error != 0) {
            reportError(m_client.ErrorMessage().empty() ? "the operation failed with code " + std::to_string(error)
                                                        : m_client.ErrorMessage());
            m_exitCode = kExitFailed;
        } else {
            m_exitCode = kExitOk;
        }
        quit();
    }

    void onTimer(int) override
    {
        if (m_finished || now() - m_lastActivity < kInactivitySeconds)
            return;
        reportError(silenceText(m_client));
        m_client.Abort();
        finish(kExitFailed);
    }

    const ClientCommandLine& m_options;
    const ClientLogSink& m_log;
    std::FILE* m_listingOut;
    ftpclient::TEncryptionState m_encryption;
    TFtpClient m_client;
    Phase m_phase = Phase::login;
    std::string m_keyFile, m_listingFile, m_local, m_remote;
    client::TListingStyle m_listingStyle = client::lsGeneric; // --format tsv parses in it
    int m_exitCode = kExitFailed;
    bool m_finished = false;
    bool m_errorReported = false;
    client::CertificateTrust m_trust;
    int m_timer = 0;
    std::int64_t m_lastActivity = 0;
};


// The Ui of a stored-site session on the command line: messages go to the
// log, a prompt (the password of a site that has none) reads one line from
// standard input; end of input cancels it.
class StdinUi : public platform::Ui {
public:
    explicit StdinUi(const ClientLogSink& log) : m_log(log) {}

    platform::UiAnswer message(const std::string&, const std::string& text, platform::UiButtons buttons,
                               platform::UiIcon) override
    {
        m_log(text);
        return buttons == platform::UiButtons::Ok ? platform::UiAnswer::Ok : platform::UiAnswer::Cancel;
    }
    std::optional<std::string> prompt(const std::string&, const std::string& label, const std::string&,
                                      bool) override
    {
        m_log(label + ":");
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    std::optional<std::size_t> choose(const std::string&, const std::string&, const std::vector<std::string>&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> openFile(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> chooseFolder(const std::string&, const std::string&) override { return std::nullopt; }

private:
    const ClientLogSink& m_log;
};

// A session with a stored site: the session controller connects exactly as
// Quick Connect does (log-in, SYST, key check, the site's remote directory,
// PWD, LIST) and this class stands in for the window's parts: the site
// manager holds the one site, the remote listing starts the operation once
// the first listing arrived, and the queue reports how the transfer ended.
class SiteSession : public net::EventTarget,
                    private client::SiteManagerLink,
                    private client::RemoteListingSink,
                    private client::TransferQueueSink,
                    private settings::LogSink {
public:
    SiteSession(net::EventLoop& loop, const ClientCommandLine& options, sites::SiteRecord site,
                const settings::Settings& programSettings, const std::string& programDir, const ClientLogSink& log,
                std::FILE* listingOut)
        : EventTarget(loop),
          m_options(options),
          m_site(std::move(site)),
          m_settings(programSettings),
          m_logSink(log),
          m_listingOut(listingOut),
          m_ui(log),
          m_client(loop, m_encryption),
          m_log(m_settings, m_clientWindow, m_serverWindow, m_clock, &m_ui, programDir),
          m_controller(m_client, m_settings, m_log, m_ui, *this, programDir, sites::userHomeDirectory())
    {
        m_clientWindow.setSink(this);
        m_controller.setRemoteListing(this);
        m_controller.setTransferQueue(this);
        if (isQueueOperation(m_options.operation))
            wireQueue();
        m_controller.OnSessionEnded = [this] { finish(); };
        m_controller.TlsCaFile = m_options.caFile;
        m_controller.TlsAcceptAny = m_options.insecure;
        // Nobody is asked here: a certificate the controller did not accept
        // is the run's error, named with its fingerprint.
        auto controllerCertificate = std::move(m_client.OnCertificate);
        m_client.OnCertificate = [this, controllerCertificate](TFtpClient& c, const net::TlsPeerInfo& info,
                                                               bool& accept) {
            if (controllerCertificate)
                controllerCertificate(c, info, accept);
            if (!accept)
                reportError(unverifiedCertificateText(c.HostName, client::peerCertificateOf(info)));
        };
        // The controller's "Disconnected From" follows the reason of a close
        // that ended the session before its operation did.
        auto controllerClosed = std::move(m_client.OnSessionClosed);
        m_client.OnSessionClosed = [this, controllerClosed](TFtpClient& c, int error) {
            sessionClosing();
            if (controllerClosed)
                controllerClosed(c, error);
        };
    }

    ~SiteSession() override
    {
        if (m_timer)
            Loop().stopTimer(m_timer);
        m_clientWindow.setSink(nullptr);
    }

    // Connects; false when nothing was started (the password prompt was
    // cancelled, or the names of the operation are unusable).
    bool start(std::string& error)
    {
        if (!transferNames(m_options.operation, m_options.local, m_options.sitePath, m_local, m_remote, error))
            return false;
        m_lastActivity = nowSeconds();
        m_timer = Loop().startTimer(*this, 1000);
        return m_controller.QuickConnect();
    }

    void interrupt()
    {
        m_errorReported = true; // no "server closed" news for our own abort
        m_controller.Stop();
        m_client.Abort();
        finish();
    }

    bool finished() const { return m_finished; }
    int exitCode() const { return m_exitCode; }

private:
    enum class Phase { connecting, listing, transfer, done };

    // ---- the site manager: the one site of the command line ---------------
    void ShowModal() override {}
    sites::SiteRecord& CurrentSite() override { return m_site; }
    std::string& ConnectResult() override { return m_connectResult; }

    // ---- the remote listing -------------------------------------------------
    void remoteDirectoryShown(const std::string&) override {}
    void sessionClosed() override {}

    void listingArrived(const std::string& listingFile, int status) override
    {
        if (m_finished)
            return;
        if (m_phase == Phase::connecting && isQueueOperation(m_options.operation))
            return startQueue(m_client.DirResult());
        if (m_phase == Phase::transfer && m_queueWaitsForListing)
            return queueDone();
        if (m_phase == Phase::connecting) {
            // The session is in the site's remote directory.
            if (m_options.operation == ClientOperation::coList && m_options.sitePath.empty())
                return listingDone(listingFile, status);
            return startOperation();
        }
        if (m_phase == Phase::listing)
            listingDone(listingFile, status);
    }

    void listingDone(const std::string& listingFile, int status)
    {
        if (status == 0 && m_listingOut &&
            !printListingAs(m_options, listingFile, m_controller.ListingStyle, m_listingOut))
            status = ftpclient::kCodeLocalFailure;
        operationDone(status);
    }

    // ---- the queue: how the one transfer ended -------------------------------
    void downloadFinished(int status) override { operationDone(status); }
    void uploadFinished(int status) override { operationDone(status); }
    void progress(std::int64_t) override { m_lastActivity = nowSeconds(); }

    // ---- the log ---------------------------------------------------------------
    // Once the session has ended and said why, the controller's handling of
    // completions still under way (a request refused on the closed
    // connection) is no news.
    void lineAdded(const settings::LogLine& line) override
    {
        if (m_finished)
            return;
        if (lineIsActivity(m_client))
            m_lastActivity = nowSeconds();
        if (line.text.rfind(kErrorPrefix, 0) == 0)
            m_errorReported = true;
        m_logSink(line.text);
    }

    // The one ERROR line of a failed run (the controller's own count too).
    void reportError(const std::string& text)
    {
        if (m_errorReported)
            return;
        m_errorReported = true;
        m_logSink(kErrorPrefix + settings::makePrintable(text));
    }

    void sessionClosing()
    {
        if (m_finished || m_phase == Phase::done)
            return;
        // The controller quits on its own when a mandatory key check fails.
        if (m_client.RequestType() == ftpclient::rkQuit)
            return reportError(kMsgEndedEarly);
        reportError(m_client.ErrorMessage().empty() ? std::string(kMsgServerClosed) : m_client.ErrorMessage());
    }

    // Runs inside the controller's completion driver: a request the client
    // refuses ends the session through its background-exception handling.
    void startOperation()
    {
        m_client.ResumeAt = 0;
        m_client.HostFileName = m_remote;
        switch (m_options.operation) {
        case ClientOperation::coList:
            m_phase = Phase::listing;
            m_client.LocalFileName = m_controller.listingFilePath();
            m_client.Binary = false;
            m_client.TypeSetSync();
            m_client.Dir();
            return;
        case ClientOperation::coGet:
            m_phase = Phase::transfer;
            m_client.LocalFileName = m_local;
            m_client.Binary = true;
            m_client.TypeSetSync();
            if (m_options.resume)
                m_client.RestGet();
            else
                m_client.Get();
            return;
        case ClientOperation::coPut:
            m_phase = Phase::transfer;
            m_client.LocalFileName = m_local;
            m_client.Binary = true;
            m_client.TypeSetSync();
            if (m_options.resume) {
                // The remote part of a resumed upload: APPE sends the rest.
                m_client.ResumeAt = m_client.Synchronize(&TFtpClient::Size) ? m_client.SizeResult() : 0;
                m_client.HostFileName = m_remote;
                if (m_client.ResumeAt > 0)
                    return m_client.Append();
                m_client.ResumeAt = 0;
                return m_client.Put();
            }
            if (m_options.append)
                m_client.Append();
            else
                m_client.Put();
            return;
        case ClientOperation::coNone:
        case ClientOperation::coGetTree: // the queue operations run through SiteSession's queue
        case ClientOperation::coPutTree:
        case ClientOperation::coDelete:
        case ClientOperation::coQueue:
            return operationDone(ftpclient::kCodeLocalFailure);
        }
    }

    // ---- the queue operations ---------------------------------------------------
    // The queue takes the transfers over; without a person the confirmation
    // box's default button decides at once (no ShowConfirmation).
    void wireQueue()
    {
        m_controller.setTransferQueue(&m_queue);
        m_queue.OnIdle = [this] { queueIdle(); };
        m_queue.OnChanged = [this] {
            m_lastActivity = nowSeconds();
            showProgress();
        };
        m_queue.LoadListing = [this](const std::string& file) { return listingRows(file); };
    }

    // The rows of a listing file, as the remote pane would parse them.
    std::vector<client::RemoteRow> listingRows(const std::string& file)
    {
        std::vector<client::RemoteRow> rows;
        const std::optional<platform::DirEntry> entry = platform::statEntry(file);
        if (!entry || entry->isDirectory)
            return rows;
        const platform::ReadResult read = platform::readFileHead(file, static_cast<std::size_t>(entry->size));
        for (std::string_view line : client::listingLines(read.bytes)) {
            client::RemoteRow row;
            if (client::ParseListingLine(line, m_controller.ListingStyle, row))
                rows.push_back(std::move(row));
        }
        return rows;
    }

    // A remote path as the server names it: relative ones from `startDir`,
    // without a trailing "/".
    static std::string remotePath(const std::string& startDir, const std::string& path)
    {
        std::string full = !path.empty() && path.front() == '/' ? path
                           : startDir.empty() || startDir.back() == '/' ? startDir + path
                                                                         : startDir + "/" + path;
        while (full.size() > 1 && full.back() == '/')
            full.pop_back();
        return full;
    }
    static std::string parentOf(const std::string& path)
    {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    // The session is in its start directory `startDir`: queue the operation and run.
    void startQueue(const std::string& startDir)
    {
        m_phase = Phase::transfer;
        const std::string remote = remotePath(startDir, m_options.remoteTree);
        std::error_code ec;
        std::string local = std::filesystem::absolute(m_options.local, ec).lexically_normal().string();
        while (local.size() > 1 && local.back() == '/')
            local.pop_back();
        switch (m_options.operation) {
        case ClientOperation::coGetTree: {
            std::filesystem::create_directories(local, ec);
            return m_queue.Download(parentOf(remote), {{lastComponent(remote), client::riDirectory, {client::kDirMarker, ""}}},
                                    local);
        }
        case ClientOperation::coPutTree:
            if (!platform::directoryExists(local)) {
                reportError("no such directory: " + local);
                return operationDone(ftpclient::kCodeLocalFailure);
            }
            return m_queue.Upload(parentOf(local), {lastComponent(local)}, remote, {});
        case ClientOperation::coDelete:
            return m_queue.DeleteRemote(parentOf(remote), {{lastComponent(remote), client::riFile, {"0", ""}}});
        case ClientOperation::coQueue:
            if (!m_queue.LoadQueueFrom(m_options.queueFile))
                return operationDone(ftpclient::kCodeLocalFailure);
            if (std::none_of(m_queue.entries().begin(), m_queue.entries().end(),
                             [](const client::QueueEntry& e) { return e.Status == client::kStatusQueued; })) {
                reportError("no waiting (\"queued\") entry in " + m_options.queueFile);
                return operationDone(ftpclient::kCodeLocalFailure);
            }
            return m_queue.TransferQueue();
        default:
            return operationDone(ftpclient::kCodeLocalFailure);
        }
    }

    // The queue stopped with nothing of its own under way. After the last
    // upload or deletion the remote pane's PWD and LIST are still running:
    // the session ends when that listing has arrived.
    void queueIdle()
    {
        // After the session has ended, the queue hears of the requests that
        // ended with it (their entries gone with the session): the outcome
        // was decided when it ended.
        if (m_finished || m_phase != Phase::transfer)
            return;
        if (m_client.State() == ftpclient::fcsReady)
            queueDone();
        else
            m_queueWaitsForListing = true;
    }

    void queueDone()
    {
        m_queueWaitsForListing = false;
        if (m_progressShown)
            std::fputs("\n", stderr);
        m_progressShown = false;
        const bool waiting = std::any_of(m_queue.entries().begin(), m_queue.entries().end(),
                                         [](const client::QueueEntry& e) { return e.Status == client::kStatusQueued; });
        if (m_queue.failures() > 0 || waiting)
            reportError(std::to_string(m_queue.failures()) + " of the queue's entries failed, " +
                        std::to_string(m_queue.entries().size()) + " left in the queue");
        m_exitCode = m_queue.failures() == 0 && !waiting ? kExitOk : kExitFailed;
        m_phase = Phase::done;
        m_controller.Disconnect();
    }

    // One line on standard error, rewritten in place, when it is a terminal.
    void showProgress()
    {
        if (!m_stderrIsTerminal)
            return;
        const client::QueueStatusLine& q = m_queue.queueStatus();
        const client::TransferStatusLine& t = m_queue.transferStatus();
        if (q.File.empty())
            return;
        // A fast transfer reports every chunk: the line is redrawn at most ten
        // times a second, and at once for another file.
        const auto now = std::chrono::steady_clock::now();
        if (q.File == m_progressFile && now - m_progressAt < std::chrono::milliseconds(100))
            return;
        m_progressFile = q.File;
        m_progressAt = now;
        std::string line = "[" + q.QueueSize + " queued] " + q.FileCaption + " " + settings::makePrintable(q.File);
        if (!t.Bytes.empty())
            line += "  " + t.Bytes + " bytes  " + t.Speed + " Kb/s";
        if (!t.PercentDone.empty())
            line += "  " + t.PercentDone + "%";
        if (!t.Remain.empty())
            line += "  " + t.Remain;
        if (line.size() > 160)
            line = line.substr(0, 157) + "...";
        std::fprintf(stderr, "\r%-160s", line.c_str());
        m_progressShown = true;
    }

    void operationDone(int status)
    {
        if (m_finished)
            return;
        m_phase = Phase::done;
        if (status != 0) {
            reportError(m_client.ErrorMessage().empty() ? "the operation failed with code " + std::to_string(status)
                                                        : m_client.ErrorMessage());
        }
        m_exitCode = status == 0 ? kExitOk : kExitFailed;
        m_controller.Disconnect();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        Loop().quit();
    }

    void onTimer(int) override
    {
        if (m_finished || nowSeconds() - m_lastActivity < kInactivitySeconds)
            return;
        reportError(silenceText(m_client));
        m_exitCode = kExitFailed;
        m_client.Abort();
        finish();
    }

    const ClientCommandLine& m_options;
    sites::SiteRecord m_site;
    std::string m_connectResult;
    const settings::Settings& m_settings;
    const ClientLogSink& m_logSink;
    std::FILE* m_listingOut;
    StdinUi m_ui;
    settings::LogWindowModel m_clientWindow;
    settings::LogWindowModel m_serverWindow;
    settings::SystemLogClock m_clock;
    ftpclient::TEncryptionState m_encryption;
    TFtpClient m_client;
    settings::LogWriter m_log;
    client::SessionController m_controller;
    dialogs::TConfirmationBox m_box{Loop()};
    platform::LinuxDesktopActions m_desktop;
    client::TTransferQueue m_queue{m_controller, *this, m_settings, m_log, m_ui, m_box, m_desktop};
    bool m_queueWaitsForListing = false;
    bool m_progressShown = false;
    const bool m_stderrIsTerminal = platform::standardErrorIsTerminal();
    std::string m_progressFile;
    std::chrono::steady_clock::time_point m_progressAt{};
    Phase m_phase = Phase::connecting;
    std::string m_local, m_remote;
    int m_exitCode = kExitFailed;
    bool m_finished = false;
    bool m_errorReported = false;
    int m_timer = 0;
    std::int64_t m_lastActivity = 0;
};

// Runs the loop until the session has finished, then lets closing sockets go.
template <class Session>
int runSession(net::EventLoop& loop, Session& session, bool started, const std::string& error,
               const ClientLogSink& log)
{
    if (!started) {
        if (!error.empty())
            log("vesk2 client: " + error);
        if (!session.finished())
            return error.empty() ? kExitFailed : kExitCannotStart;
    }
    if (!session.finished())
        loop.run();
    for (int i = 0; i < 10 && loop.runOnce(10);)
        ++i;
    return session.exitCode();
}

int runSiteCommand(const ClientCommandLine& options, const ClientLogSink& log, std::FILE* listingOut)
{
    const auto dir = platform::openProgramDirectory();
    if (!dir.ok()) {
        log("vesk2 client: no program directory: " + dir.error);
        return kExitCannotStart;
    }
    const sites::SiteStore store(options.sitesFile.empty() ? sites::siteStorePath(dir.dir) : options.sitesFile);
    const std::optional<sites::SiteRecord> site = store.load(options.site);
    if (!site) {
        const std::string problem = store.problem();
        log("vesk2 client: " + (problem.empty() ? "there is no site named '" + settings::makePrintable(options.site) +
                                                      "' in " + store.path()
                                                : problem));
        return kExitCannotStart;
    }
    // The settings as the program keeps them (PassiveMode, the default proxy,
    // MaskPasswords); the file is only read, and the log goes to standard
    // error only, every line of it.
    settings::Settings programSettings;
    const std::string settingsPath = settings::settingsFilePath(dir.dir, std::nullopt);
    if (platform::fileExists(settingsPath))
        settings::SettingsFile(settingsPath).load(programSettings);
    programSettings.LogToFile = false;
    programSettings.VerboseLogging = true;
    programSettings.TimestampEvents = false;
    programSettings.AutoResume = programSettings.AutoResume || options.autoResume;
    programSettings.AutoSkip = programSettings.AutoSkip || options.autoSkip;

    net::EventLoop loop;
    SiteSession session(loop, options, *site, programSettings, dir.dir, log, listingOut);
    net::SignalWatcher signals(loop, [&](int) { session.interrupt(); });
    std::string error;
    const bool started = session.start(error);
    return runSession(loop, session, started, error, log);
}

// A queue operation with an ftp:// address: the session controller connects
// to a site made from the address and the options, exactly as to a stored
// site. The program's settings are not read; AutoResume and AutoSkip come from
// the options. The session starts in the address's PATH (the login directory
// when there is none).
int runAddressQueueCommand(const ClientCommandLine& options, const ClientLogSink& log)
{
    const auto dir = platform::openProgramDirectory();
    if (!dir.ok()) {
        log("vesk2 client: no program directory: " + dir.error);
        return kExitCannotStart;
    }
    const FtpUrl& url = options.url;
    sites::SiteRecord site;
    site.Name = url.host;
    site.Address = url.host;
    site.Port = url.port;
    site.UserName = url.user.empty() ? "anonymous" : url.user;
    site.Password = url.password.empty() && url.user.empty() ? "vesk2@" : url.password;
    site.EncryptionKey = options.keyText;
    site.EncryptionMandatory = options.mandatory;
    site.Passive = options.passive || !options.socksHost.empty();
    site.SocksServer = options.socksHost;
    site.SocksPort = options.socksPort;
    site.SocksUsername = options.socksUser;
    site.SocksPassword = options.socksPassword;
    site.NoSocks = options.socksHost.empty();
    const ftpclient::TFtpTlsMode tls = tlsModeOf(options);
    site.Security = static_cast<int>(tls == ftpclient::TFtpTlsMode::explicitRequired      ? sites::SiteSecurity::TlsExplicit
                                     : tls == ftpclient::TFtpTlsMode::explicitIfAvailable ? sites::SiteSecurity::TlsIfAvailable
                                                                                          : sites::SiteSecurity::Plain);
    site.DefaultRemoteDir = url.path.empty() ? "." : url.path;
    site.DefaultLocalDir = sites::userHomeDirectory();

    settings::Settings programSettings;
    programSettings.LogToFile = false;
    programSettings.VerboseLogging = true;
    programSettings.TimestampEvents = false;
    programSettings.AutoResume = options.autoResume;
    programSettings.AutoSkip = options.autoSkip;

    net::EventLoop loop;
    SiteSession session(loop, options, site, programSettings, dir.dir, log, nullptr);
    net::SignalWatcher signals(loop, [&](int) { session.interrupt(); });
    std::string error;
    const bool started = session.start(error);
    return runSession(loop, session, started, error, log);
}
} // namespace

int runClientCommand(const ClientCommandLine& options, const ClientLogSink& log, std::FILE* listingOut)
{
    if (options.site.empty() && isQueueOperation(options.operation))
        return runAddressQueueCommand(options, log);
    if (!options.site.empty())
        return runSiteCommand(options, log, listingOut);
    net::EventLoop loop;
    ClientSession session(loop, options, log, listingOut);
    net::SignalWatcher signals(loop, [&](int) { session.interrupt(); });
    std::string error;
    const bool started = session.start(error);
    if (!started && error.empty() && !session.finished())
        return kExitCannotStart;
    return runSession(loop, session, started, error, log);
}

} // namespace vesk2::app
