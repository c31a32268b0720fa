#pragma once
// TFtpServer: listens on one address and port, keeps one TFtpCtrlSocket per
// connected client, turns command lines into calls of the command table and
// sends their replies.
//
// The server takes no policy decision of its own: it raises events whose var
// arguments are preset to the permissive value, and its owner refuses or
// rewrites. Work that must not run inside a socket callback (closing or
// freeing a session, aborting or closing a data connection) is posted to the
// loop as a deferred event and runs in posting order. Everything runs on the
// loop's thread.

#include "ftpserver/ctrl_socket.h"
#include "ftpserver/directory_rights.h"
#include "ftpserver/virtual_tables.h"
#include "net/event_loop.h"
#include "net/tls_context.h"
#include "net/wsocket.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk2::ftpserver {

class FtpServerException : public std::runtime_error {
public:
    explicit FtpServerException(const std::string& text) : std::runtime_error(text) {}
};

class TFtpServer;

using TFtpSrvAuthenticateEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                    const std::string& userName, const std::string& password,
                                                    bool& authenticated)>;
using TFtpSrvClientConnectEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, int error)>;
using TFtpSrvClientCommandEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                     std::string& keyword, std::string& params, std::string& answer)>;
using TFtpSrvAnswerToClientEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, std::string& answer)>;
using TFtpSrvChangeDirectoryEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                       const std::string& directory, bool& allowed)>;
using TFtpSrvBuildDirectoryEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                      std::string& directory, bool detailed)>;
using TFtpSrvValidateXferEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                    std::string& filePath, bool& allowed)>;
using TFtpSrvDataSessionConnectedEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                            net::TWSocket& data, int error)>;
using TFtpSrvRetrDataSentEvent = TFtpSrvDataSessionConnectedEvent;
using TFtpSrvDataAvailableEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client, net::TWSocket& data,
                                                     const char* buf, int len, int error)>;
using TFtpSrvDirectoryRightsEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket& client,
                                                       const std::string& directory, unsigned& allowed)>;
using TFtpSrvNotifyEvent = std::function<void(TFtpServer& sender)>;
using TFtpSrvDisplayEvent = std::function<void(TFtpServer& sender, TFtpCtrlSocket* client, const std::string& text)>;

// A command handler: reads and may change the parameters, sets the answer.
using TFtpSrvCommandProc = std::function<void(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                              std::string& answer)>;

class TFtpServer : public net::EventTarget {
public:
    // The original protocol's 30 commands, its extensions and room for more.
    static constexpr int kMaxCommands = 64;

    explicit TFtpServer(net::EventLoop& loop);
    ~TFtpServer() override;

    // Published properties.
    std::string Addr = "0.0.0.0";
    std::string Port = "ftp";
    std::string Banner = "220 VESK Server Ready.";
    std::intptr_t UserData = 0;
    int MaxClients = 0; // 0 or less: no limit
    // Where the server writes its work files (key-check challenges); ends in "/".
    std::string WorkFilesDir = "/tmp/";
    // The server's own key texts, answered to PUBK in this order; empty: no key.
    std::string PublicKey;
    std::string PublicKeyLength;
    std::string PublicKeyBits;
    // How long a refused login waits before "530 Login incorrect." goes out (0:
    // at once). The session reads no further commands meanwhile; others go on.
    int LoginDelayMs = 0;
    // Seconds a connection may stay without logging in before it is closed
    // (0: no limit). Counted whatever the idle sweep does, so silent sockets
    // cannot hold the user limit.
    int LoginTimeoutSeconds = 0;
    // FTP over TLS: with a context the server offers AUTH TLS, PBSZ and PROT
    // (FEAT lists them); without one those commands are unknown, as they
    // always were. TlsRequired refuses USER on a control connection in
    // clear ("530 TLS required.") and every transfer without PROT P ("521
    // Data connections must be encrypted."); Start refuses to listen with it
    // set and no context, since nobody could log in.
    std::shared_ptr<net::TlsContext> TlsServerContext;
    bool TlsRequired = false;
    // The runtime tables the owner fills from its lists; every entry is free until then.
    VirtualDirTable VirtualDirs;
    PermanentLinkTable PermanentLinks;

    void Start();
    void Stop();
    bool IsListening() const;
    int SessionCount() const { return static_cast<int>(m_clients.size()); }
    // The live sessions, in order of acceptance.
    const std::vector<TFtpCtrlSocket*>& Clients() const { return m_clients; }
    void DropAllClients();
    // Adds increment to every session's idle seconds and disconnects those
    // above limit; message names the last one disconnected (empty if none).
    void SweepIdleClients(int increment, int limit, std::string& message);
    // The same sweep, returning one message for every session it disconnected.
    std::vector<std::string> SweepIdleClients(int increment, int limit);
    // Appends to the command table; an entry beyond kMaxCommands raises
    // "Too many command".
    void RegisterCommand(const std::string& keyword, TFtpSrvCommandProc handler);
    // Raises OnAnswerToClient, then sends the answer and CR LF; never throws.
    void SendReply(TFtpCtrlSocket& client, std::string answer);
    // The port actually listened on ("error" when not listening).
    std::string ListeningPort() const { return m_server.GetXPort(); }

    // Deferred events.
    void PostCloseClient(TFtpCtrlSocket& client);
    void PostAbortData(TFtpCtrlSocket& client);
    void PostDataDone(TFtpCtrlSocket& client, int countdown = 0);

    // Events.
    TFtpSrvNotifyEvent OnStart;
    TFtpSrvNotifyEvent OnStop;
    TFtpSrvAuthenticateEvent OnAuthenticate;
    TFtpSrvClientConnectEvent OnClientDisconnect;
    TFtpSrvClientConnectEvent OnClientConnect;
    TFtpSrvClientCommandEvent OnClientCommand;
    TFtpSrvAnswerToClientEvent OnAnswerToClient;
    TFtpSrvChangeDirectoryEvent OnChangeDirectory;
    TFtpSrvChangeDirectoryEvent OnMakeDirectory;
    // LIST (Detailed true), NLST (false) and MLSD (true, with the argument
    // ending in "/" when it names a directory), before the listing is made: a
    // stream the handler leaves in the session's XferStream is sent as it is
    // instead (an empty one refuses the listing).
    TFtpSrvBuildDirectoryEvent OnBuildDirectory;
    TFtpSrvBuildDirectoryEvent OnAlterDirectory;
    TFtpSrvValidateXferEvent OnValidatePut;
    TFtpSrvValidateXferEvent OnValidateDele;
    TFtpSrvValidateXferEvent OnValidateRmd;
    TFtpSrvValidateXferEvent OnValidateRnFr;
    TFtpSrvValidateXferEvent OnValidateRnTo;
    TFtpSrvDataSessionConnectedEvent OnStorSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionConnected;
    TFtpSrvDataSessionConnectedEvent OnStorSessionClosed;
    TFtpSrvDataSessionConnectedEvent OnRetrSessionClosed;
    TFtpSrvRetrDataSentEvent OnRetrDataSent;
    TFtpSrvValidateXferEvent OnValidateGet;
    TFtpSrvDataAvailableEvent OnStorDataAvailable;
    // SIZE and MDTM: whether the session may see the entries of `Directory`
    // (the directory holding the file asked about). Refused: the "not found"
    // answer, so nothing is told of files outside what the session may list.
    TFtpSrvChangeDirectoryEvent OnValidateEntryInfo;
    // MLSD and MLST: what the session may do in `Directory` (a full path
    // ending in "/"), as TFtpDirOperation bits preset to all of them; the
    // listings show it as "perm" facts. Only a question: it is asked for every
    // directory a listing shows, and changes or records nothing.
    TFtpSrvDirectoryRightsEvent OnDirectoryRights;
    // A control connection's TLS handshake ended (0: secured; otherwise the
    // error, and the session closes). Without a handler the outcome goes to
    // OnDisplay.
    TFtpSrvClientConnectEvent OnClientTlsDone;
    // Operational messages of the server itself (accept failures, dropped clients).
    TFtpSrvDisplayEvent OnDisplay;

protected:
    void onTimer(int timerId) override;

private:
    struct Command {
        std::string keyword;
        TFtpSrvCommandProc handler;
    };

    void serverSessionAvailable(int error);
    void clientCommand(TFtpCtrlSocket& client, const char* cmdBuf, int cmdLen);
    // Sends a command's own reply (none when the handler defers it), then
    // the replies its transfer gave while the command ran, which HoldReplies
    // kept back: a transfer's end never overtakes the 150 that began it.
    void answerCommand(TFtpCtrlSocket& client, std::optional<std::string> answer);
    void closeClient(TFtpCtrlSocket& client);
    void clientGone(TFtpCtrlSocket& client);
    void removeFromList(TFtpCtrlSocket& client);
    void display(TFtpCtrlSocket* client, const std::string& text);
    // Once a second while LoginTimeoutSeconds is set and sessions exist:
    // closes those that have not logged in within that time.
    void loginTick();
    void postDataDone(TFtpCtrlSocket& client, int countdown, std::uint64_t generation);

    net::TWSocket m_server;
    std::vector<TFtpCtrlSocket*> m_clients;                  // live sessions, in order of acceptance
    std::vector<std::unique_ptr<TFtpCtrlSocket>> m_owned;    // every session object not yet freed
    std::vector<Command> m_commands;
    int m_acceptCount = 0;
    int m_acceptPauseTimer = 0;
    int m_loginTimer = 0;
    bool m_destroying = false;
};

} // namespace vesk2::ftpserver
