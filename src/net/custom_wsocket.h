#pragma once
// TCustomWSocket: the asynchronous TCP socket every connection runs on.
//
// The socket never blocks on connect, send or receive. It registers its
// descriptor with the EventLoop and turns readiness into its events, in a fixed
// order per notification: connect, read, write, accept, close. Send buffers
// without limit. Failures of operations called by the owner throw
// ESocketException (unless OnError is assigned); failures of the asynchronous
// work itself arrive as the error argument of the events, as Windows Sockets
// numbers. An exception escaping an event handler goes to OnBgException, and
// the socket aborts itself unless the handler says otherwise.
//
// Close raises OnSessionClosed from inside the call. CloseDelayed and Release
// defer closing and destruction to a later turn of the loop; a socket is never
// destroyed inside its own handler (Release is for sockets made with new).
//
// StartTls turns the connection into a TLS one (net/tls_context.h tells how
// FTP uses it): from then on Send takes plaintext, Receive, RcvdCount and
// OnDataAvailable give plaintext, and the layers above work unchanged.
//
// IPv4 and IPv6: Addr may be a dotted address, an IPv6 literal (with or
// without brackets) or a name; a name is reached at its first IPv4 address,
// or at its first IPv6 one when it has no IPv4 address. Listen on "::" takes
// both IPv4 and IPv6 connections (dual stack), on "::1" IPv6 loopback only.
// Peer and local addresses of an IPv4 connection come out as IPv4, also when
// it arrived at an IPv6 listener (never as ::ffff:a.b.c.d).

#include "net/buffer.h"
#include "net/event_loop.h"
#include "net/socket_address.h"
#include "net/socket_exception.h"
#include "net/tls_channel.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::net {

enum TSocketState { wsInvalidState, wsOpened, wsBound, wsConnecting, wsConnected, wsAccepting, wsListening, wsClosed };
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TWSocketOption : unsigned { wsoNoReceiveLoop = 1 };

// Notification kinds, combined in one readiness notification.
enum TSelectEvent : unsigned { FD_READ = 1, FD_WRITE = 2, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32 };

class TCustomWSocket : public EventTarget {
public:
    using ErrorEvent = std::function<void(TCustomWSocket& sender, int error)>;

    explicit TCustomWSocket(EventLoop& loop);
    ~TCustomWSocket() override;

    // Properties.
    const std::string& Addr() const { return m_addr; }
    void SetAddr(const std::string& value);
    const std::string& Port() const { return m_port; }
    void SetPort(const std::string& value);
    const std::string& Proto() const { return m_proto; }
    void SetProto(const std::string& value);
    const std::string& LocalAddr() const { return m_localAddr; }
    void SetLocalAddr(const std::string& value);
    const std::string& LocalPort() const { return m_localPort; }
    void SetLocalPort(const std::string& value);
    TSocketLingerOnOff LingerOnOff() const { return m_lingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff value) { m_lingerOnOff = value; }
    int LingerTimeout() const { return m_lingerTimeout; }
    void SetLingerTimeout(int seconds) { m_lingerTimeout = seconds; }
    TSocketSendFlags SendFlags() const { return m_sendFlags; }
    void SetSendFlags(int value);
    TSocketState State() const { return m_state; }
    int LastError() const { return m_lastError; }
    std::int64_t ReadCount() const { return m_readCount; }
    // Bytes waiting to be read, asked of the system each time (0 without a handle).
    // The layers above count the bytes they hold back first.
    virtual int RcvdCount() const;
    const std::string& DnsResult() const { return m_dnsResult; }
    const std::vector<std::string>& DnsResultList() const { return m_dnsResultList; }
    bool MultiThreaded = false;
    unsigned ComponentOptions = 0; // a set of TWSocketOption
    int HSocket() const { return m_hSocket; }
    int BufSize() const { return m_bufSize; }
    void SetBufSize(int size) { m_bufSize = size <= 0 ? 1514 : size; }
    // False also while plaintext sent during the TLS handshake waits for its end.
    bool AllSent() const { return m_allSent && m_tlsHeld.empty(); }
    bool Paused() const { return m_paused; }
    // Bytes accepted by Send and not yet handed to the system.
    std::size_t BufferedBytes() const;
    std::string Name; // for log lines and debugging ("ServerWSocket", ...)

    // Operations.
    virtual void Connect();
    virtual void Listen();
    // Takes the next pending connection off a listening socket and returns
    // its handle. `peer`, when given, receives the address the connection
    // came from as the accept itself reports it (IPv4 0.0.0.0:0 when the
    // system gave none). That address stays known even for a connection
    // its peer has already reset, when GetPeerName can no longer read it.
    int Accept(SocketAddress* peer = nullptr);
    virtual void Dup(int handle);
    virtual int Send(const void* data, int len);
    int SendStr(const std::string& text);
    virtual int Receive(void* buffer, int size);
    std::string ReceiveStr();
    void Close();
    void CloseDelayed();
    void Release();
    virtual void Abort();
    void ShutDown(int how);
    void Flush();
    void Pause();
    void Resume();
    void DnsLookup(const std::string& hostName);
    void ReverseDnsLookup(const std::string& dottedAddr);
    void CancelDnsLookup();
    std::string GetPeerAddr() const;
    std::string GetPeerPort() const;
    std::string GetXPort() const;
    bool GetSockName(SocketAddress& out) const;
    bool GetPeerName(SocketAddress& out) const;
    void MessagePump() { Loop().MessagePump(); }

    // TLS. StartTls starts the handshake on a connected socket (throws
    // through RaiseException otherwise). Bytes queued before the call go out
    // as they were, ahead of the handshake; bytes the layers above had already
    // received stay theirs. The handshake runs from the loop and ends in
    // OnTlsDone: 0 when established (verification is not part of that: see
    // TlsInfo), else a TTlsError or Windows Sockets number, and the socket
    // closes with that error right after. OnTlsDone comes exactly once, never
    // from inside StartTls; a close during the handshake (Close included)
    // raises it first. OnDataSent is not raised during the handshake;
    // plaintext sent meanwhile goes out right after it.
    // The end: Close and ShutDown send close_notify ahead of the FIN (unless
    // unsent bytes are thrown away with the close, when the peer must see a
    // cut); the peer's close_notify, or its FIN between records, raises
    // OnSessionClosed(0); a FIN inside a record gives tlsTruncated, a bad
    // record tlsBadRecord. Abort sends no close_notify. While TLS is active
    // RealSend takes nothing (returns 0): every byte goes through the TLS.
    void StartTls(TlsRole role, const TlsContext& context, const std::string& hostName = {},
                  const TlsSavedSession& resume = {});
    // StartTls was called on this connection (the handshake may still run).
    bool TlsActive() const { return m_tls != nullptr; }
    // Protocol, cipher, resumption and the peer's certificate (active once established).
    TlsPeerInfo TlsInfo() const;
    // The session to offer on another connection to the same server (clients).
    TlsSavedSession TlsSession() const;
    // Why the handshake or the connection failed, as OpenSSL tells it.
    std::string TlsErrorText() const;
    // The peer ended its side with close_notify.
    bool TlsCloseNotifyReceived() const;
    // Sends close_notify now, without ending the TCP stream: the peer's own
    // close then ends the connection (a relay in between that closes both
    // ways on the first FIN cannot cut what the peer still sends).
    void TlsCloseNotify();
    // Servers, right after StartTls: no TLS 1.3 session tickets on this
    // connection. For connections whose client resumes another one's
    // session and never reads (FTP uploads): tickets left unread in its
    // socket make its close a reset, which destroys the end of its data.
    void TlsNoSessionTickets();

    // Events.
    ErrorEvent OnSessionConnected;
    ErrorEvent OnSessionAvailable;
    ErrorEvent OnDataAvailable;
    ErrorEvent OnDataSent;
    ErrorEvent OnSessionClosed;
    ErrorEvent OnDnsLookupDone;
    ErrorEvent OnTlsDone;
    std::function<void(TCustomWSocket& sender, int bytesSent)> OnSendData;
    std::function<void(TCustomWSocket& sender, TSocketState oldState, TSocketState newState)> OnChangeState;
    std::function<void(TCustomWSocket& sender)> OnError;
    std::function<void(TCustomWSocket& sender, const std::exception& e, bool& canClose)> OnBgException;

    // Live socket objects of the process.
    static int SocketCount();

protected:
    // Posted event kinds; subclasses use kinds from kFirstSubclassEvent on.
    enum PostedKind {
        AsyncSelectEvent = 1,
        HostLookupDoneEvent,
        AddrLookupDoneEvent,
        CloseDelayedEvent,
        ReleaseEvent,
        TlsStartEvent
    };
    static constexpr int kFirstSubclassEvent = 100;

    // Hooks through which the layers above (SOCKS, line mode, the FTP sessions)
    // see the events before the owner does.
    virtual void TriggerSessionConnected(int error);
    // Returns false when no handler is assigned (the loop then discards data).
    virtual bool TriggerDataAvailable(int error);
    virtual void TriggerDataSent(int error);
    virtual void TriggerSessionClosed(int error);
    virtual void TriggerSessionAvailable(int error);
    virtual void TriggerDnsLookupDone(int error);
    virtual void TriggerTlsDone(int error);
    // A posted event of a subclass kind.
    virtual void onSubclassEvent(int /*kind*/, std::intptr_t /*a*/, std::intptr_t /*b*/) {}
    virtual void AssignDefaultValue();

    void ChangeState(TSocketState newState);
    // Builds "Error n in function fn\r\n<text>" from the last system error, and reports it.
    void SocketError(const std::string& function);
    void SocketErrorWith(int error, const std::string& function);
    // Raises OnError, or throws ESocketException.
    void RaiseException(const std::string& text);
    // Runs an event handler from the loop: exceptions go to OnBgException.
    void HandleBackGroundException(const std::exception& e);
    void TryToSend();
    // Whether every byte handed to Send has gone to the system.
    bool nothingQueued() const;
    void queueForSending(const unsigned char* bytes, std::size_t left);
    // Sends raw bytes past the send buffer of the layers above (used by SOCKS);
    // takes nothing while TLS is active.
    int RealSend(const void* data, int len);
    void InternalClose(bool shutdownFirst, int error);
    bool AddrAssigned() const { return m_addrAssigned; }
    bool PortAssigned() const { return m_portAssigned; }
    // Makes Connect use this address (network order) and port instead of
    // resolving Addr and Port (the SOCKS layer connects to its proxy this way);
    // the next close forgets it.
    void SetResolvedRemote(std::uint32_t addr, std::uint16_t port);
    void SetResolvedRemote(const SocketAddress& address);
    bool Destroying() const { return m_destroying; }
    bool CloseInvoked() const { return m_closeInvoked; }
    void SetCloseInvoked(bool value) { m_closeInvoked = value; }
    void postSelf(int kind, std::intptr_t a = 0, std::intptr_t b = 0) { Loop().post(*this, kind, a, b); }

    void onPosted(int kind, std::intptr_t a, std::intptr_t b) override;
    void onReady(int fd, const Readiness& ready) override;

    bool m_destroying = false;

private:
    void dispatch(int fd, unsigned kinds, int error);
    void receiveLoop(int error);
    // Hands bytes to the system at once when nothing waits before them and
    // queues what it does not take (m_allSent tells afterwards).
    void sendOrQueue(const unsigned char* bytes, std::size_t len);
    // A new descriptor was taken on: events posted for the old one go nowhere.
    void newConnection();
    // How long one readiness turn may go on reading a socket that stays readable.
    static constexpr std::chrono::milliseconds kReceiveLoopBudget{4};
    void applyLinger();
    void updateWatch();
    void bindLocal();
    // A new descriptor for the remote address's family, or -1 (errno set).
    int openSocket() const;
    void resolveForUse(const char* prefix);
    void lookupDone(std::uint64_t id, bool reverse);

    std::string m_addr, m_port, m_proto = "tcp";
    std::string m_localAddr = "0.0.0.0", m_localPort = "0";
    bool m_addrAssigned = false, m_portAssigned = false, m_protoAssigned = true;
    bool m_addrResolved = false, m_portResolved = false, m_localPortResolved = false, m_protoResolved = false;
    SocketAddress m_sin; // the resolved Addr (its port is m_sinPort)
    std::uint16_t m_sinPort = 0; // host order
    std::uint16_t m_localSinPort = 0;
    int m_protoNumber = 6;
    bool m_datagram = false;
    TSocketLingerOnOff m_lingerOnOff = wsLingerOn;
    int m_lingerTimeout = 0;
    TSocketSendFlags m_sendFlags = wsSendNormal;
    TSocketState m_state = wsClosed;
    int m_lastError = 0;
    std::int64_t m_readCount = 0;
    // The last recv returned less than it was offered: the system buffer was
    // empty then, so the receive loop need not ask how much is waiting.
    bool m_lastReceiveShort = false;
    std::string m_dnsResult;
    std::vector<std::string> m_dnsResultList;
    int m_hSocket = -1;
    int m_bufSize = 1514;
    std::list<TBuffer> m_sendBufferList;
    bool m_allSent = true;
    bool m_closeInvoked = false;
    bool m_paused = false;
    bool m_dataSentPosted = false;
    // Counts the connections this object has held: a posted event names the
    // one it belongs to, as descriptor numbers are reused.
    std::uint64_t m_connectionSerial = 0;
    unsigned m_watchedInterests = 0;
    std::uint64_t m_dnsLookupHandle = 0;
    bool m_dnsLookupReverse = false;

    // ---- TLS (custom_wsocket_tls.cpp) ----
    int tlsSend(const unsigned char* bytes, std::size_t len);
    int tlsReceive(void* buffer, int size);
    int tlsRcvdCount() const;
    bool tlsReceiveLoop(int error);
    void tlsAdvanceHandshake();
    void tlsHandshakeEnded(int error);
    bool tlsEncrypt(const unsigned char* bytes, std::size_t len);
    bool tlsSendOutput();
    void tlsPushOutputQuietly();
    int tlsFeed();
    bool tlsInputWaiting() const;
    bool tlsHoldsInput() const;
    void tlsPostHeldInput();
    void tlsFinish(int error);
    void tlsPeerClosed(int fd, int error);
    void tlsSayGoodbye();
    void tlsBeforeClose(bool orderly, int error);
    void tlsResumed();
    void tlsForget();

    std::unique_ptr<TlsChannel> m_tls;
    // Plaintext sent during the handshake, sent when it ends.
    std::string m_tlsHeld;
    // The peer's FIN has been read: no more ciphertext will come.
    bool m_tlsInputEnded = false;
    // The plaintext stream has ended (Receive returns 0, or m_tlsEndError).
    bool m_tlsEnded = false;
    int m_tlsEndError = 0;
    bool m_tlsReadPosted = false;
};

} // namespace vesk2::net
