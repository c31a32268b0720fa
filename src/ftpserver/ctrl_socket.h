#pragma once
// TFtpCtrlSocket: one FTP client's session on the server, its control
// connection and its state. The server creates it when a client connects and
// frees it (from the loop) after the connection closed.
//
// Received bytes are cut into command lines here: a line ends at LF, a CR
// before the LF is dropped, and a partial line is kept until its LF arrives.
// A line that fills the receive buffer without an LF is reported through
// OnLineTooLong and skipped up to the next LF; the session goes on.

#include "ftpserver/last_command.h"
#include "ftpserver/mlst_facts.h"
#include "ftpserver/transfer_state.h"
#include "net/custom_wsocket.h"
#include "net/socket_address.h"
#include "net/wsocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::ftpserver {

enum TFtpCtrlState { ftpcInvalid, ftpcWaitingUserCode, ftpcWaitingPassword, ftpcReady, ftpcWaitingAnswer };

class TFtpCtrlSocket : public net::TCustomWSocket, public TTransferState {
public:
    using DateTime = std::chrono::system_clock::time_point;

    explicit TFtpCtrlSocket(net::EventLoop& loop);
    ~TFtpCtrlSocket() override;

    // Published properties.
    TFtpCtrlState FtpState = ftpcInvalid;
    std::string Banner = "220 VESK Server ready.";
    int RcvSize() const { return m_rcvSize; }
    void SetRcvSize(int size);
    bool Busy = false;
    std::string UserName;
    std::string PassWord;
    std::string PublicKey;
    std::string PublicKeyLength;
    std::string PublicKeyBits;
    std::intptr_t UserData = 0;
    // Adopts an accepted connection and caches the peer's address.
    void SetHSocket(int handle);

    // Session state.
    std::unique_ptr<net::TWSocket> DataLink;
    DateTime ConnectedAt{};
    DateTime LastCommandAt{};
    int CommandCount = 0;
    std::string StartDir = "/tmp/";
    std::string WorkDir = "/tmp/";
    int IdleSeconds = 0;
    // Seconds counted by the server's login timer while the session is not logged in.
    int LoginWaitSeconds = 0;
    bool ClosePending = false;
    TFtpCmdType LastCommand = TFtpCmdType::ftpcNone;
    std::string UserKey; // the user's key text, up to 80 characters
    bool EncryptionReady = false;
    bool EncryptionActive = false;
    int SessionSlot = -1;
    int SessionNumber = 0; // the accept counter's value for this session
    // What the client chose for itself: the facts MLSD and MLST show (OPTS
    // MLST), and EPSV ALL, after which only EPSV may set up data connections.
    unsigned MlstFacts = kAllMlstFacts;
    bool EpsvAllOnly = false;
    // FTP over TLS (AUTH TLS secures the control connection itself, see
    // TlsActive): PBSZ was answered, and PROT P asks for TLS on every data
    // connection from then on (PROT C: in clear again).
    bool ProtBufferSizeSet = false;
    bool ProtectData = false;

    // Set by a command handler that sends its reply later itself: the
    // dispatcher then sends nothing for this command.
    bool DeferReply = false;
    // Set by the data path when a transfer command starts its data
    // connection: until the dispatcher has sent that command's own reply (its
    // 150), the server keeps the session's replies here, in order, so that a
    // connection that fails at once cannot answer before its command did.
    bool HoldReplies = false;
    std::vector<std::string> HeldReplies;
    // Stops and restarts reading command lines (lines already received wait too).
    void HoldCommands();
    void ResumeCommands();
    // The session has said goodbye (QUIT): nothing it sent after that line,
    // in the same packet or later, is run; further bytes are read and dropped.
    void EndCommands();
    bool CommandsEnded() const { return m_commandsEnded; }
    // Whatever the session sent after the line being run is dropped unread
    // (AUTH TLS: what follows in the same packet was sent in clear and is no
    // command of the secured session). Lines arriving later are read as usual.
    void DropUnreadLines();
    // Runs `action` once after `ms` milliseconds, unless the session is gone by then.
    void RunLater(int ms, std::function<void()> action);

    // Sends text followed by CR LF.
    void SendLine(const std::string& text);
    // Greets the client: resets the counters, waits for USER, sends Banner.
    void Greet();
    // The peer's address, cached at accept: still readable after the close.
    const std::string& GetPeerAddr() const { return m_peerAddrText; }
    const std::string& GetPeerPortText() const { return m_peerPortText; }
    // The same address for comparisons (IPv4 or IPv6); nullopt when the
    // system could not tell it at accept.
    const std::optional<net::SocketAddress>& PeerAddress() const { return m_peerAddress; }
    // The control connection runs over IPv6 (an IPv4 peer of a dual-stack
    // listener counts as IPv4): PASV and PORT, which carry IPv4 only, are refused.
    bool OverIPv6() const { return m_peerAddress && !m_peerAddress->isV4(); }

    // One received command line (without its line end).
    std::function<void(TFtpCtrlSocket& sender, const char* cmdBuf, int cmdLen)> OnCommand;
    // A line longer than the receive buffer was dropped.
    std::function<void(TFtpCtrlSocket& sender)> OnLineTooLong;
    std::function<void(TFtpCtrlSocket& sender, const std::string& message)> OnDisplay;

    // Most reply bytes a session may leave unread before it is dropped.
    static constexpr std::size_t kMaxUnsentReplyBytes = 4 * 1024 * 1024;

protected:
    bool TriggerDataAvailable(int error) override;
    void onTimer(int timerId) override;

private:
    void takeLines();

    int m_rcvSize = 0;
    std::vector<char> m_rcvBuf;
    int m_rcvCnt = 0;
    bool m_skippingLongLine = false;
    bool m_holding = false;
    bool m_commandsEnded = false;
    bool m_dropAfterLine = false;
    std::map<int, std::function<void()>> m_later; // timer id -> action
    std::string m_peerAddrText;
    std::string m_peerPortText;
    std::optional<net::SocketAddress> m_peerAddress;
};

// "127.0.0.1:40000" or "[::1]:40000": the peer's address and port as log
// lines and the monitor show them.
std::string peerEndpointText(const TFtpCtrlSocket& client);

} // namespace vesk2::ftpserver
