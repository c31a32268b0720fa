/*
 * Provides a non-blocking TCP or UDP socket on POSIX with winsock-style error numbers and callback
 * events, driven by an EventLoop. Address, port and protocol can only be changed while the socket
 * is closed. Connect and Listen resolve only what changed, open a descriptor and register it
 * through updateWatch. The loop's readiness reaches onReady, which turns it into FD_* kinds for
 * dispatch; posted events reach onPosted and carry deferred DataSent, DNS results, delayed close
 * and release. A per-connection serial ties posted events to the connection that posted them, and
 * a TLS layer, when present, takes over sending and receiving through the tls* methods.
 */
#include "net/custom_wsocket.h"

#include "net/resolver.h"
#include "net/winsock_errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/uio.h>

namespace vesk2::net {

namespace {

// Every line and chunk is handed over whole: without Nagle's algorithm a
// short reply (or the last short piece of a transfer) leaves at once instead
// of waiting for the peer's delayed acknowledgement, some 40 ms, which a
// dialogue of commands and replies pays on every turn. Not a TCP socket:
// nothing happens.
void noDelay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Counts live socket objects: the constructor increments it, the destructor decrements it, and
// SocketCount reads it. It is atomic, so it can be read from any thread.
std::atomic<int> g_socketCount{0};

// Done once per process: a peer that closes while we write must not kill us.
void initialiseNetwork()
{
    // A function-local static is initialised once even under concurrent calls. From then on
    // SIGPIPE is ignored process-wide, so a write to a closed peer fails with EPIPE instead of
    // ending the process.
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::string format(const char* fmt, int number)
{
    char buf[256];
    // snprintf truncates to 255 characters; fmt must hold exactly one %d for the int.
    std::snprintf(buf, sizeof buf, fmt, number);
    return buf;
}

// Maps errno to a winsock code, so it must be called right after the failing call, before anything
// else can change errno.
int lastSystemError() { return winsockErrorFromErrno(errno); }

// More non-empty blocks than this are sent in later passes of TryToSend's loop.
constexpr int kMaxIovecs = 64;

} // namespace

TCustomWSocket::TCustomWSocket(EventLoop& loop) : EventTarget(loop)
{
    initialiseNetwork();
    ++g_socketCount;
}

TCustomWSocket::~TCustomWSocket()
{
    // Set first, so CancelDnsLookup does not call OnDnsLookupDone and no close callback reaches an
    // object that is being destroyed.
    m_destroying = true;
    // The destructor must not throw, so a failure while cancelling is swallowed.
    try {
        if (m_dnsLookupHandle)
            CancelDnsLookup();
    } catch (...) {
    }
    if (m_hSocket >= 0) {
        // The descriptor is unwatched before it is closed, so the loop does not keep an entry for
        // a number the system may hand out again.
        Loop().unwatch(m_hSocket);
        ::close(m_hSocket);
        m_hSocket = -1;
    }
    --g_socketCount;
}

int TCustomWSocket::SocketCount() { return g_socketCount.load(); }

// ---- properties -------------------------------------------------------------

void TCustomWSocket::SetAddr(const std::string& value)
{
    const std::string v = trimmed(value);
    // Setting the value that is already assigned is a no-op in any state; only a real change needs
    // the socket closed.
    if (m_addrAssigned && v == m_addr)
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Addr if not closed");
        return;
    }
    m_addr = v;
    // An empty value unassigns the address, so a later Connect raises "No IP Address Specified".
    m_addrAssigned = !v.empty();
    // Clearing the resolved flag makes the next Connect or Listen look the new value up.
    m_addrResolved = false;
}

void TCustomWSocket::SetPort(const std::string& value)
{
    const std::string v = trimmed(value);
    if (m_portAssigned && v == m_port)
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Port if not closed");
        return;
    }
    m_port = v;
    m_portAssigned = !v.empty();
    m_portResolved = false;
}

void TCustomWSocket::SetProto(const std::string& value)
{
    const std::string v = trimmed(value);
    if (m_protoAssigned && v == m_proto)
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Proto if not closed");
        return;
    }
    m_proto = v;
    m_protoAssigned = !v.empty();
    m_protoResolved = false;
}

void TCustomWSocket::SetLocalPort(const std::string& value)
{
    // There is no equal-value shortcut here, so even the same port raises while the socket is not
    // closed.
    if (m_state != wsClosed) {
        RaiseException("Cannot change LocalPort if not closed");
        return;
    }
    m_localPort = trimmed(value);
    m_localPortResolved = false;
}

void TCustomWSocket::SetLocalAddr(const std::string& value)
{
    if (m_state != wsClosed) {
        RaiseException("Cannot change LocalAddr if not closed");
        return;
    }
    const std::string v = trimmed(value);
    // An empty value means any IPv4 address; bindLocal maps it to the remote's family.
    if (v.empty()) {
        m_localAddr = "0.0.0.0";
        return;
    }
    // A value that is not dotted IPv4 must parse as an address literal, for example an IPv6 one,
    // and is stored in parseAddress's text form. Anything it cannot read raises, so LocalAddr
    // always holds a literal.
    if (!WSocketIsDottedIP(v)) {
        const auto literal = parseAddress(v);
        if (!literal) {
            RaiseException("SetLocalAddr(): Invalid IP address");
            return;
        }
        m_localAddr = literal->text();
        return;
    }
    m_localAddr = dottedAddress(WSocketResolveHost(v));
}

void TCustomWSocket::SetSendFlags(int value)
{
    // Only normal and urgent flags are accepted; urgent adds MSG_OOB to every later send on this
    // socket.
    if (value != wsSendNormal && value != wsSendUrgent) {
        RaiseException("Invalid SendFlags");
        return;
    }
    m_sendFlags = static_cast<TSocketSendFlags>(value);
}

int TCustomWSocket::RcvdCount() const
{
    // With TLS, the count comes from the TLS layer instead of the kernel.
    if (m_tls)
        return tlsRcvdCount();
    if (m_hSocket < 0)
        return 0;
    int waiting = 0;
    // FIONREAD gives the bytes waiting in the kernel's receive buffer; a failing ioctl reads as 0.
    if (::ioctl(m_hSocket, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

void TCustomWSocket::SetResolvedRemote(std::uint32_t addr, std::uint16_t port)
{
    m_sin = SocketAddress{};
    // The 32-bit address is taken in network byte order and stored in host order.
    m_sin.addr = ntohl(addr);
    m_sinPort = port;
    m_addrResolved = true;
    // Both flags are marked resolved, so Connect uses this address and port without a lookup.
    m_portResolved = true;
}

void TCustomWSocket::SetResolvedRemote(const SocketAddress& address)
{
    m_sin = address;
    m_sinPort = address.port;
    m_addrResolved = true;
    m_portResolved = true;
}

std::size_t TCustomWSocket::BufferedBytes() const
{
    // Counts only bytes still in this object's blocks, not bytes already handed to the kernel.
    std::size_t total = 0;
    for (const auto& b : m_sendBufferList)
        total += b.Unsent();
    return total;
}

// ---- errors -----------------------------------------------------------------

void TCustomWSocket::RaiseException(const std::string& text)
{
    // With OnError set, the handler is called and the message text is dropped; the call then
    // returns normally, which is why every caller returns right after RaiseException.
    if (OnError) {
        OnError(*this);
        return;
    }
    throw ESocketException(text);
}

void TCustomWSocket::SocketError(const std::string& function) { SocketErrorWith(lastSystemError(), function); }

void TCustomWSocket::SocketErrorWith(int error, const std::string& function)
{
    // A reset or a lost connection closes the descriptor and sets the state to closed before the
    // error is reported, so the handler already sees a closed socket. OnSessionClosed is not
    // called on this path.
    if (error == WSAECONNRESET || error == WSAENOTCONN) {
        if (m_hSocket >= 0) {
            Loop().unwatch(m_hSocket);
            ::close(m_hSocket);
            m_hSocket = -1;
        }
        ChangeState(wsClosed);
    }
    m_lastError = error;
    // The message reads "Error", the number, "in function" and the name given, followed by the
    // description on its own line.
    RaiseException("Error " + std::to_string(error) + " in function " + function + "\r\n" + WSocketErrorDesc(error));
}

void TCustomWSocket::HandleBackGroundException(const std::exception& e)
{
    // canClose starts true; an OnBgException handler may clear it to keep the connection.
    // Exceptions from the handler and from Abort are swallowed, because this runs inside the
    // loop's callback.
    bool canClose = true;
    if (OnBgException) {
        try {
            OnBgException(*this, e, canClose);
        } catch (...) {
        }
    }
    if (canClose) {
        try {
            Abort();
        } catch (...) {
        }
    }
}

void TCustomWSocket::ChangeState(TSocketState newState)
{
    const TSocketState old = m_state;
    // The state is stored before OnChangeState runs, so the handler reads the new state. It is
    // called even when the old and new state are equal.
    m_state = newState;
    if (OnChangeState)
        OnChangeState(*this, old, newState);
}

void TCustomWSocket::AssignDefaultValue()
{
    // Address and port strings stay but count as unassigned, so both must be set again before the
    // next Connect.
    m_addrAssigned = false;
    m_portAssigned = false;
    m_proto = "tcp";
    m_protoAssigned = true;
    m_addrResolved = m_portResolved = m_localPortResolved = m_protoResolved = false;
    m_localAddr = "0.0.0.0";
    m_localPort = "0";
    m_sin = SocketAddress{};
    m_sinPort = 0;
    m_localSinPort = 0;
    // 6 is the TCP protocol number, matching proto "tcp".
    m_protoNumber = 6;
    m_datagram = false;
    // wsLingerOn with a timeout of 0 makes applyLinger keep the system's graceful close.
    m_lingerOnOff = wsLingerOn;
    m_lingerTimeout = 0;
    m_sendFlags = wsSendNormal;
    m_state = wsClosed;
    m_lastError = 0;
    m_readCount = 0;
    m_dnsResult.clear();
    m_allSent = true;
    m_closeInvoked = false;
    m_paused = false;
    m_watchedInterests = 0;
    // Any TLS state is dropped with the connection it belonged to.
    tlsForget();
}

// ---- registration -----------------------------------------------------------

void TCustomWSocket::updateWatch()
{
    if (m_hSocket < 0)
        return;
    // Paused means no interests at all. Otherwise read is always watched, and write is watched
    // while connecting (completion shows as writable) or while bytes are queued.
    unsigned interests = 0;
    if (!m_paused) {
        interests = riRead;
        if (m_state == wsConnecting || !m_allSent)
            interests |= riWrite;
    }
    // m_watchedInterests only changes when Loop().watch succeeds, and Connect, Listen and Dup read
    // a 0 after updateWatch as a failed registration. A zero mask is passed to the loop every
    // time, not just on change.
    if (interests != m_watchedInterests || interests == 0) {
        if (Loop().watch(m_hSocket, interests, *this))
            m_watchedInterests = interests;
    }
}

void TCustomWSocket::applyLinger()
{
    if (m_lingerOnOff == wsLingerNoSet)
        return;
    if (m_hSocket < 0) {
        RaiseException("Cannot set linger option at this time");
        return;
    }
    // A zero timeout would make every close abortive and could throw away the
    // last reply still on its way; the system's graceful close is kept then.
    linger li{};
    // On with 5 gives l_onoff 1 and a 5-second linger; On with 0, or Off, gives l_onoff 0.
    li.l_onoff = (m_lingerOnOff == wsLingerOn && m_lingerTimeout > 0) ? 1 : 0;
    li.l_linger = m_lingerTimeout;
    if (::setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, &li, sizeof li) != 0)
        SocketError("setsockopt(SO_LINGER)");
}

// ---- connect, listen, accept, dup -------------------------------------------

void TCustomWSocket::resolveForUse(const char* prefix)
{
    // Only what changed since the last use is looked up. Each flag is set after its own success,
    // so a failing lookup is tried again next time.
    try {
        if (!m_protoResolved) {
            m_protoNumber = WSocketResolveProto(m_proto);
            // The UDP protocol number switches the socket to datagram mode.
            m_datagram = m_protoNumber == IPPROTO_UDP;
            m_protoResolved = true;
        }
        if (!m_portResolved) {
            m_sinPort = WSocketResolvePort(m_port, m_proto);
            m_portResolved = true;
        }
        if (!m_localPortResolved) {
            // An empty LocalPort is read as "0", so the system picks the port.
            m_localSinPort = WSocketResolvePort(m_localPort.empty() ? "0" : m_localPort, m_proto);
            m_localPortResolved = true;
        }
        if (!m_addrResolved) {
            m_sin = WSocketResolveAddress(m_addr);
            m_addrResolved = true;
        }
    } catch (const ESocketException& e) {
        // A lookup failure is raised with the caller's prefix, for example "connect: " followed by
        // the resolver's message.
        RaiseException(std::string(prefix) + e.what());
    }
}

int TCustomWSocket::openSocket() const
{
    // The family follows the remote address. Non-blocking and close-on-exec are set in the same
    // call that creates the descriptor.
    const int type = (m_datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    return ::socket(m_sin.isV4() ? AF_INET : AF_INET6, type, m_datagram ? IPPROTO_UDP : IPPROTO_TCP);
}

void TCustomWSocket::bindLocal()
{
    // LocalAddr is always a literal (SetLocalAddr sees to it). "0.0.0.0"
    // (the default) and "::" mean any local address, in the remote's family.
    SocketAddress local = parseAddress(m_localAddr).value_or(SocketAddress{});
    const SocketAddress anyV4, anyV6 = SocketAddress::fromV6(in6addr_any.s6_addr);
    if (local.sameHost(anyV4) || local.sameHost(anyV6))
        local = m_sin.isV4() ? anyV4 : anyV6;
    // An IPv4 LocalAddr with an IPv6 remote, or the reverse, cannot be bound; this is reported as
    // WSAEAFNOSUPPORT.
    if (local.isV4() != m_sin.isV4()) {
        m_lastError = WSAEAFNOSUPPORT;
        RaiseException("winsock.bind failed: LocalAddr " + m_localAddr + " is not of the family of " + m_sin.text());
        return;
    }
    local.port = m_localSinPort;
    sockaddr_storage sa{};
    socklen_t len = toSockaddr(local, sa);
    if (::bind(m_hSocket, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        m_lastError = lastSystemError();
        RaiseException(format("winsock.bind failed, error #%d", m_lastError));
        return;
    }
    // getsockname reads back the port the system chose when the local port was 0, so LocalPort
    // shows the real number afterwards.
    len = sizeof sa;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        m_lastError = lastSystemError();
        RaiseException(format("winsock.getsockname failed, error #%d", m_lastError));
        return;
    }
    const std::uint16_t port = fromSockaddr(reinterpret_cast<sockaddr*>(&sa), len).value_or(SocketAddress{}).port;
    m_localPort = std::to_string(port);
    m_localSinPort = port;
}

void TCustomWSocket::Connect()
{
    // Refuses a descriptor that is still open. Each check returns with RaiseException's result, so
    // nothing else runs after a failure.
    if (m_hSocket >= 0 && m_state != wsClosed)
        return RaiseException("Connect: Socket already in use");
    if (!m_portAssigned)
        return RaiseException("Connect: No Port Specified");
    if (!m_addrAssigned)
        return RaiseException("Connect: No IP Address Specified");
    if (!m_protoAssigned)
        return RaiseException("Connect: No Protocol Specified");
    resolveForUse("connect: ");

    // Bytes left from an earlier connection are dropped before a new descriptor replaces the old
    // one.
    m_sendBufferList.clear();
    m_allSent = true;
    m_hSocket = openSocket();
    // newConnection runs before the failure check, so even a failed open makes events posted for
    // the previous connection stale.
    newConnection();
    if (m_hSocket < 0)
        return SocketError("Connect (socket)");
    ChangeState(wsOpened);

    if (!m_datagram) {
        // Binds only when a local port or a specific local address was given; otherwise connect
        // picks both.
        if (m_localSinPort != 0 || (m_localAddr != "0.0.0.0" && m_localAddr != "::"))
            bindLocal();
        applyLinger();
        int on = 1;
        if (::setsockopt(m_hSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
            return SocketError("setsockopt(SO_KEEPALIVE)");
        if (::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return SocketError("setsockopt(SO_REUSEADDR)");
        noDelay(m_hSocket);
    } else {
        bindLocal();
        // Permission to broadcast is only asked for the IPv4 all-ones address.
        if (m_sin.isV4() && m_sin.addr == INADDR_BROADCAST) {
            int on = 1;
            if (::setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
                return SocketError("setsockopt(SO_BROADCAST)");
        }
    }

    SocketAddress remote = m_sin;
    remote.port = m_sinPort;
    sockaddr_storage sa{};
    const socklen_t saLength = toSockaddr(remote, sa);
    if (m_datagram) {
        ::connect(m_hSocket, reinterpret_cast<sockaddr*>(&sa), saLength);
        updateWatch();
        ChangeState(wsConnected);
        TriggerSessionConnected(0);
        return;
    }
    // A non-blocking connect normally fails with EINPROGRESS; completion arrives later in onReady
    // as writability, and only other errors fail here.
    if (::connect(m_hSocket, reinterpret_cast<sockaddr*>(&sa), saLength) != 0 && errno != EINPROGRESS) {
        m_lastError = lastSystemError();
        return SocketErrorWith(m_lastError, "Connect");
    }
    ChangeState(wsConnecting);
    updateWatch();
    if (m_watchedInterests == 0)
        SocketError("WSAAsyncSelect");
}

void TCustomWSocket::Listen()
{
    // Listen binds to Addr and Port, not to LocalAddr and LocalPort: here they name the listening
    // address.
    if (!m_portAssigned)
        return SocketErrorWith(WSAEINVAL, "listen: port not assigned");
    if (!m_protoAssigned)
        return SocketErrorWith(WSAEINVAL, "listen: protocol not assigned");
    if (!m_addrAssigned)
        return SocketErrorWith(WSAEINVAL, "listen: address not assigned");
    resolveForUse("listen: ");

    m_sendBufferList.clear();
    m_allSent = true;
    m_hSocket = openSocket();
    newConnection();
    if (m_hSocket < 0)
        return SocketError("socket");
    // Restarting the server must not wait for old connections in TIME_WAIT.
    int on = 1;
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!m_sin.isV4()) {
        // "::" takes IPv4 connections too, whatever the system's default.
        int off = 0;
        ::setsockopt(m_hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    SocketAddress local = m_sin;
    local.port = m_sinPort;
    sockaddr_storage sa{};
    if (::bind(m_hSocket, reinterpret_cast<sockaddr*>(&sa), toSockaddr(local, sa)) != 0) {
        // The error is read before close, which could change errno.
        const int err = lastSystemError();
        ::close(m_hSocket);
        m_hSocket = -1;
        return SocketErrorWith(err, "Bind");
    }
    // The state steps through bound to listening. UDP has nothing to accept, so it goes on to
    // connected and reports OnSessionConnected(0).
    ChangeState(wsBound);
    if (!m_datagram) {
        // The system's largest queue (listen caps it at somaxconn): a burst of
        // connections waits there for its accept instead of having its SYNs
        // dropped and retried seconds later.
        if (::listen(m_hSocket, INT_MAX) != 0)
            return SocketError("Listen");
        ChangeState(wsListening);
    } else {
        ChangeState(wsListening);
        ChangeState(wsConnected);
        TriggerSessionConnected(0);
    }
    updateWatch();
    if (m_watchedInterests == 0)
        SocketError("WSAASyncSelect");
}

int TCustomWSocket::Accept(SocketAddress* peer)
{
    // The peer is cleared first, so on any failure the caller finds an empty address.
    if (peer)
        *peer = SocketAddress{};
    if (m_state != wsListening) {
        SocketErrorWith(WSAEINVAL, "not a listening socket");
        return -1;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // The accepted descriptor is non-blocking and close-on-exec. The caller owns it, and Dup on
    // another socket can adopt it.
    const int handle = ::accept4(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        SocketError("Accept");
        return -1;
    }
    if (peer) {
        if (const auto from = fromSockaddr(reinterpret_cast<sockaddr*>(&sa), len))
            *peer = *from;
    }
    return handle;
}

void TCustomWSocket::Dup(int handle)
{
    if (handle < 0) {
        SocketErrorWith(WSAEINVAL, "Dup");
        return;
    }
    // A descriptor this object still holds is closed and the state set to closed, without
    // OnSessionClosed, before the new one is taken.
    if (m_hSocket >= 0 && m_state != wsClosed) {
        Loop().unwatch(m_hSocket);
        if (::close(m_hSocket) != 0) {
            m_hSocket = -1;
            SocketError("Dup (closesocket)");
            return;
        }
        m_hSocket = -1;
        ChangeState(wsClosed);
    }
    m_hSocket = handle;
    newConnection();
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    noDelay(handle);
    m_watchedInterests = 0;
    applyLinger();
    m_state = wsConnected; // registration sees the final state
    updateWatch();
    if (m_watchedInterests == 0)
        return SocketError("WSAAsyncSelect");
    // Put back to closed, so ChangeState reports a transition from closed to connected to
    // OnChangeState.
    m_state = wsClosed;
    ChangeState(wsConnected);
}

// ---- sending ----------------------------------------------------------------

int TCustomWSocket::Send(const void* data, int len)
{
    // Any state but connected fails with WSAENOTCONN, which also closes a held descriptor in
    // SocketErrorWith.
    if (m_state != wsConnected) {
        SocketErrorWith(WSAENOTCONN, "Send");
        return -1;
    }
    // A zero or negative length sends nothing, returns 0 and posts no DataSent.
    if (len <= 0)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (m_tls)
        return tlsSend(bytes, static_cast<std::size_t>(len));
    sendOrQueue(bytes, static_cast<std::size_t>(len));
    // The send path may have closed the socket on an error; the length is still returned and
    // nothing is posted.
    if (m_hSocket < 0)
        return len;
    // The FD_WRITE post carries the connection serial and runs dispatch later, which calls
    // OnDataSent. The flag allows one post until dispatch clears it. When bytes remain queued, the
    // loop's writability delivers DataSent instead.
    if (m_allSent && !m_dataSentPosted) {
        // OnDataSent always comes from the loop, after Send has returned.
        m_dataSentPosted = true;
        postSelf(AsyncSelectEvent, static_cast<std::intptr_t>(m_connectionSerial), FD_WRITE);
    }
    updateWatch();
    return len;
}

void TCustomWSocket::sendOrQueue(const unsigned char* bytes, std::size_t left)
{
    // Marked unsent for the call's duration; it only becomes true again when nothing remains.
    m_allSent = false;
    // Direct sending is only allowed with an empty queue; otherwise these bytes would overtake the
    // queued ones.
    if (nothingQueued() && m_hSocket >= 0) {
        // Nothing waits before these bytes: hand them to the system straight
        // from the caller's memory and queue only what it did not take. A
        // failure is left to TryToSend, which meets it again and handles it.
        const int flags = MSG_NOSIGNAL | (m_sendFlags == wsSendUrgent ? MSG_OOB : 0);
        const ssize_t sent = ::send(m_hSocket, bytes, left, flags);
        if (sent > 0) {
            bytes += sent;
            left -= static_cast<std::size_t>(sent);
            if (OnSendData)
                OnSendData(*this, static_cast<int>(sent));
            // An OnSendData handler may have closed the socket, so nothing is queued for a
            // descriptor that is gone.
            if (m_hSocket < 0)
                return;
        }
    }
    // For 10000 bytes of which the kernel takes 6000, the remaining 4000 are queued and TryToSend
    // tries them once more.
    if (left == 0) {
        m_allSent = true;
    } else {
        queueForSending(bytes, left);
        TryToSend();
    }
}

bool TCustomWSocket::nothingQueued() const
{
    for (const TBuffer& block : m_sendBufferList)
        if (block.Unsent() != 0)
            return false;
    return true;
}

void TCustomWSocket::queueForSending(const unsigned char* bytes, std::size_t left)
{
    // Write fills the last block's free space and returns how much fit. Starting from an empty
    // list with a 4096-byte block size, 10000 bytes fill blocks of 4096, 4096 and 1808.
    if (m_sendBufferList.empty())
        m_sendBufferList.emplace_back(m_bufSize);
    for (;;) {
        const std::size_t took = m_sendBufferList.back().Write(bytes, left);
        bytes += took;
        left -= took;
        if (left == 0)
            break;
        m_sendBufferList.emplace_back(m_bufSize);
    }
}

int TCustomWSocket::SendStr(const std::string& text) { return Send(text.data(), static_cast<int>(text.size())); }

int TCustomWSocket::RealSend(const void* data, int len)
{
    // Returns 0 under TLS. On a send failure it returns -1 with m_lastError set.
    if (m_tls)
        return 0;
    const int flags = MSG_NOSIGNAL | (m_sendFlags == wsSendUrgent ? MSG_OOB : 0);
    const ssize_t n = ::send(m_hSocket, data, static_cast<std::size_t>(len), flags);
    if (n < 0)
        m_lastError = lastSystemError();
    return static_cast<int>(n);
}

void TCustomWSocket::TryToSend()
{
    if (m_hSocket < 0 || m_sendBufferList.empty())
        return;
    for (;;) {
        // Drop drained blocks in front; keep the last one for reuse.
        while (m_sendBufferList.size() > 1 && m_sendBufferList.front().Unsent() == 0)
            m_sendBufferList.pop_front();
        // Only one block is left and it is drained: everything is sent.
        if (m_sendBufferList.front().Unsent() == 0) {
            m_allSent = true;
            return;
        }
        // Hand several blocks to the system in one call.
        iovec iov[kMaxIovecs];
        int count = 0;
        for (auto it = m_sendBufferList.begin(); it != m_sendBufferList.end() && count < kMaxIovecs; ++it) {
            std::size_t len = 0;
            const unsigned char* p = it->Peek(len);
            // Drained blocks behind the front are skipped, so at most 64 non-empty ones go in one
            // call.
            if (len == 0)
                continue;
            iov[count].iov_base = const_cast<unsigned char*>(p);
            iov[count].iov_len = len;
            ++count;
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        const int flags = MSG_NOSIGNAL | (m_sendFlags == wsSendUrgent ? MSG_OOB : 0);
        const ssize_t sent = ::sendmsg(m_hSocket, &msg, flags);
        if (sent > 0) {
            if (OnSendData)
                OnSendData(*this, static_cast<int>(sent));
            std::size_t left = static_cast<std::size_t>(sent);
            // Sent bytes are removed from front to back. 5000 bytes sent from two full 4096-byte
            // blocks empty the first and take 904 from the second.
            for (auto it = m_sendBufferList.begin(); left > 0 && it != m_sendBufferList.end(); ++it) {
                const std::size_t take = std::min(left, it->Unsent());
                it->Remove(take);
                left -= take;
            }
            // Keeps sending until the kernel would block or the queue is empty.
            continue;
        }
        // A zero result stops the loop without changing any state.
        if (sent == 0)
            return;
        const int err = lastSystemError();
        if (err == WSAEWOULDBLOCK)
            return;
        // These errors end the connection. m_closeInvoked is set first, so InternalClose does not
        // fire OnSessionClosed itself, and AssignDefaultValue clears it again. The call that
        // follows is then the only OnSessionClosed, carrying this error.
        if (err == WSAEINVAL || err == WSAENOTSOCK || err == WSAECONNABORTED || err == WSAECONNRESET ||
            err == WSAENOTCONN) {
            m_lastError = err;
            m_closeInvoked = true;
            InternalClose(true, err);
            TriggerSessionClosed(err);
            return;
        }
        // Any other error is reported through SocketErrorWith.
        SocketErrorWith(err, "TryToSend failed");
        return;
    }
}

void TCustomWSocket::Flush()
{
    // Flush blocks until everything is sent or the socket is closed. Each round waits up to 100 ms
    // for writability and then calls MessagePump.
    while (m_hSocket >= 0 && !m_allSent) {
        TryToSend();
        if (m_allSent || m_hSocket < 0)
            break;
        pollfd p{m_hSocket, POLLOUT, 0};
        ::poll(&p, 1, 100);
        MessagePump();
    }
}

// ---- receiving --------------------------------------------------------------

int TCustomWSocket::Receive(void* buffer, int size)
{
    if (m_tls)
        return tlsReceive(buffer, size);
    if (m_hSocket < 0) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    // A negative size is clamped to 0.
    const ssize_t n = ::recv(m_hSocket, buffer, static_cast<std::size_t>(size < 0 ? 0 : size), 0);
    if (n < 0) {
        m_lastError = lastSystemError();
        return -1;
    }
    // m_readCount totals the bytes read. A read shorter than asked, including 0 at end of stream,
    // is marked for receiveLoop.
    m_readCount += n;
    m_lastReceiveShort = n < size;
    return static_cast<int>(n);
}

std::string TCustomWSocket::ReceiveStr()
{
    // Reads exactly what RcvdCount reports. With nothing waiting it returns an empty string
    // without calling Receive, so end of stream is not detected here.
    const int waiting = RcvdCount();
    if (waiting <= 0)
        return {};
    std::string text(static_cast<std::size_t>(waiting), '\0');
    const int n = Receive(text.data(), waiting);
    // A failed Receive gives an empty string.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

void TCustomWSocket::receiveLoop(int error)
{
    if (m_tls) {
        tlsReceiveLoop(error);
        return;
    }
    int stalls = 0;
    // A fast peer keeps the socket readable: the loop hands the turn back
    // after a while, so timers and the window's own events keep their pace.
    // The readiness is level-triggered and comes back at the next turn.
    const auto deadline = std::chrono::steady_clock::now() + kReceiveLoopBudget;
    for (;;) {
        // Cleared every round, so an error set by this round's handler or read stops the loop.
        m_lastError = 0;
        const std::int64_t before = m_readCount;
        // Without an OnDataAvailable handler, 1024 bytes are discarded per round so the readiness
        // can clear. "Would block" ends the loop.
        if (!TriggerDataAvailable(error)) {
            char discard[1024];
            if (Receive(discard, sizeof discard) < 0 && m_lastError == WSAEWOULDBLOCK) {
                m_lastError = 0;
                return;
            }
        }
        if (m_tls)
            return; // the handler started TLS: its bytes come with their own readiness
        // Stops when the loop option is set, on an error, once the socket has closed, or while
        // paused.
        if ((ComponentOptions & wsoNoReceiveLoop) || m_lastError != 0 || m_hSocket < 0 || m_paused)
            return;
        // Bytes that arrive after a short read raise a readiness of their own.
        if (m_readCount != before && m_lastReceiveShort)
            return;
        int waiting = 0;
        if (::ioctl(m_hSocket, FIONREAD, &waiting) != 0) {
            m_lastError = lastSystemError();
            return;
        }
        if (waiting <= 0)
            return;
        // A handler that reads nothing twice in a row is called again on the
        // next readiness turn instead of here, so the loop keeps moving.
        if (m_readCount == before && ++stalls >= 2)
            return;
        if (m_readCount != before)
            stalls = 0;
        // The time budget caps how long one readiness turn can stay in this loop.
        if (std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

// ---- closing ----------------------------------------------------------------

void TCustomWSocket::InternalClose(bool shutdownFirst, int error)
{
    // The TLS layer acts first, while the descriptor still exists.
    if (m_tls)
        tlsBeforeClose(shutdownFirst, error);
    // There is no descriptor but the state is not closed: only the state and defaults are reset,
    // and OnSessionClosed is not called.
    if (m_hSocket < 0) {
        if (m_state != wsClosed) {
            ChangeState(wsClosed);
            AssignDefaultValue();
        }
        return;
    }
    if (m_state == wsClosed)
        return;
    // Shutting down the write side first sends the end of stream after data the kernel still
    // holds.
    if (shutdownFirst)
        ::shutdown(m_hSocket, SHUT_WR);
    Loop().unwatch(m_hSocket);
    const int handle = m_hSocket;
    // The handle is cleared before close, so any callback during the rest of the close sees no
    // descriptor.
    m_hSocket = -1;
    // Bytes still queued belong to this connection and can never reach it
    // now; kept, they would open the next connection this object adopts.
    m_sendBufferList.clear();
    m_allSent = true;
    // EINTR from close counts as success.
    if (::close(handle) != 0 && errno != EINTR) {
        m_lastError = lastSystemError();
        ChangeState(wsClosed);
        // If RaiseException throws, the defaults are still reset before the exception goes on. If
        // OnError handles it, the method returns keeping the properties, and OnSessionClosed is
        // never called.
        try {
            RaiseException("Error " + std::to_string(m_lastError) + " in function Disconnect (closesocket)\r\n" +
                           WSocketErrorDesc(m_lastError));
        } catch (...) {
            AssignDefaultValue();
            throw;
        }
        return;
    }
    ChangeState(wsClosed);
    // No OnSessionClosed during destruction, or when it has already been delivered for this
    // connection.
    if (!m_destroying && !m_closeInvoked) {
        m_closeInvoked = true;
        TriggerSessionClosed(error);
    }
    // Defaults are reset last, so an OnSessionClosed handler still reads the connection's
    // properties.
    try {
        AssignDefaultValue();
    } catch (...) {
    }
}

void TCustomWSocket::Close() { InternalClose(true, 0); }

// Close runs from the loop after the current handler has returned, not inside it.
void TCustomWSocket::CloseDelayed() { postSelf(CloseDelayedEvent); }

// onPosted runs delete this for this event, so the object must have been created with new and not
// be used after this call.
void TCustomWSocket::Release() { postSelf(ReleaseEvent); }

void TCustomWSocket::Abort()
{
    if (m_dnsLookupHandle)
        CancelDnsLookup();
    // Queued bytes are discarded and, unlike Close, no shutdown is sent first.
    m_sendBufferList.clear();
    m_allSent = true;
    if (m_hSocket >= 0 && m_state == wsConnected && !m_datagram) {
        m_lingerOnOff = wsLingerOff;
        try {
            applyLinger();
        } catch (...) {
        }
    }
    InternalClose(false, 0);
}

void TCustomWSocket::ShutDown(int how)
{
    // For write or both directions, TLS sends its close notice before the plain shutdown. how 0
    // reads, 1 writes, anything else both.
    if (m_tls && how != 0)
        tlsSayGoodbye();
    if (m_hSocket >= 0)
        ::shutdown(m_hSocket, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

void TCustomWSocket::Pause()
{
    // With no interests watched, onReady also ignores stray readiness, and a posted DataSent is
    // dropped while paused.
    m_paused = true;
    updateWatch();
}

void TCustomWSocket::Resume()
{
    m_paused = false;
    updateWatch();
    if (m_tls)
        tlsResumed(); // what TLS holds raises no readiness of its own
}

// ---- name lookup ------------------------------------------------------------

void TCustomWSocket::DnsLookup(const std::string& hostName)
{
    const std::string name = trimmed(hostName);
    // For an empty name OnDnsLookupDone(WSAEINVAL) fires on both paths: before a thrown exception
    // leaves, or after OnError has handled it.
    if (name.empty()) {
        try {
            RaiseException("DNS lookup: invalid host name.");
        } catch (...) {
            TriggerDnsLookupDone(WSAEINVAL);
            throw;
        }
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    // A lookup still running is cancelled first, and the cancel fires OnDnsLookupDone(WSAEINTR).
    if (m_dnsLookupHandle)
        CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    // Dotted and other address literals are answered at once, inside this call, with only
    // m_dnsResult set and the list left empty.
    if (WSocketIsDottedIP(name)) {
        m_dnsResult = dottedAddress(WSocketResolveHost(name));
        TriggerDnsLookupDone(0);
        return;
    }
    if (const auto literal = parseAddress(name)) {
        m_dnsResult = literal->text();
        TriggerDnsLookupDone(0);
        return;
    }
    m_dnsLookupReverse = false;
    // The resolver posts HostLookupDoneEvent with the lookup id to this object, and onPosted
    // passes it to lookupDone.
    m_dnsLookupHandle = Loop().resolver().start(*this, HostLookupDoneEvent, name, false);
}

void TCustomWSocket::ReverseDnsLookup(const std::string& dottedAddr)
{
    // Here OnDnsLookupDone only fires when RaiseException returns, that is, when OnError is set.
    if (trimmed(dottedAddr).empty()) {
        RaiseException("DNS lookup: invalid host name.");
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    if (m_dnsLookupHandle)
        CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    m_dnsLookupReverse = true;
    m_dnsLookupHandle = Loop().resolver().start(*this, AddrLookupDoneEvent, dottedAddr, true);
}

void TCustomWSocket::CancelDnsLookup()
{
    if (!m_dnsLookupHandle)
        return;
    Loop().resolver().cancel(m_dnsLookupHandle);
    m_dnsLookupHandle = 0;
    // Cancelling reports WSAEINTR to OnDnsLookupDone, except while the socket is being destroyed.
    if (!m_destroying)
        TriggerDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::lookupDone(std::uint64_t id, bool reverse)
{
    // The result of a lookup that was cancelled or replaced is ignored.
    if (id != m_dnsLookupHandle)
        return;
    m_dnsLookupHandle = 0;
    auto result = Loop().resolver().take(id);
    // When the resolver has no result for the id, no callback fires.
    if (!result)
        return;
    if (result->error == 0) {
        m_dnsResultList = result->names;
        // The first name becomes the result. A reverse lookup keeps only that name in the list.
        m_dnsResult = m_dnsResultList.empty() ? std::string() : m_dnsResultList.front();
        if (reverse)
            m_dnsResultList.assign(1, m_dnsResult);
    }
    TriggerDnsLookupDone(result->error);
}

// ---- peer and local addresses -----------------------------------------------

bool TCustomWSocket::GetSockName(SocketAddress& out) const
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // With no descriptor or a failing call, the method returns false and out is left untouched.
    if (m_hSocket < 0 || ::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return false;
    const auto address = fromSockaddr(reinterpret_cast<sockaddr*>(&sa), len);
    if (!address)
        return false;
    out = *address;
    return true;
}

bool TCustomWSocket::GetPeerName(SocketAddress& out) const
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (m_hSocket < 0 || ::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return false;
    const auto address = fromSockaddr(reinterpret_cast<sockaddr*>(&sa), len);
    if (!address)
        return false;
    out = *address;
    return true;
}

std::string TCustomWSocket::GetPeerAddr() const
{
    SocketAddress a;
    // "error" is returned unless the socket is connected and the peer can be read.
    if (m_state != wsConnected || !GetPeerName(a))
        return "error";
    return a.text();
}

std::string TCustomWSocket::GetPeerPort() const
{
    SocketAddress a;
    if (m_state != wsConnected || !GetPeerName(a))
        return "error";
    return std::to_string(a.port);
}

std::string TCustomWSocket::GetXPort() const
{
    SocketAddress a;
    // The local port is given for bound, listening or connected sockets; otherwise "error".
    if ((m_state != wsBound && m_state != wsConnected && m_state != wsListening) || !GetSockName(a))
        return "error";
    return std::to_string(a.port);
}

// ---- event dispatch ---------------------------------------------------------

void TCustomWSocket::TriggerSessionConnected(int error)
{
    if (OnSessionConnected)
        OnSessionConnected(*this, error);
}

bool TCustomWSocket::TriggerDataAvailable(int error)
{
    // Returning false without a handler lets receiveLoop discard the waiting bytes.
    if (!OnDataAvailable)
        return false;
    OnDataAvailable(*this, error);
    return true;
}

void TCustomWSocket::TriggerDataSent(int error)
{
    if (OnDataSent)
        OnDataSent(*this, error);
}

void TCustomWSocket::TriggerSessionClosed(int error)
{
    if (OnSessionClosed)
        OnSessionClosed(*this, error);
}

void TCustomWSocket::TriggerSessionAvailable(int error)
{
    if (OnSessionAvailable)
        OnSessionAvailable(*this, error);
}

void TCustomWSocket::TriggerDnsLookupDone(int error)
{
    if (OnDnsLookupDone)
        OnDnsLookupDone(*this, error);
}

void TCustomWSocket::TriggerTlsDone(int error)
{
    if (OnTlsDone)
        OnTlsDone(*this, error);
}

void TCustomWSocket::onReady(int fd, const Readiness& ready)
{
    // Readiness for a descriptor this object no longer holds, or arriving while paused, is
    // ignored.
    if (fd != m_hSocket || m_paused)
        return;
    unsigned kinds = 0;
    int error = 0;
    if (m_state == wsConnecting) {
        // While connecting, any of these means the connect has finished, and SO_ERROR holds its
        // result. A refused connect gives FD_CONNECT alone; a success also counts as writable.
        if (ready.writable || ready.error || ready.hangup) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            error = winsockErrorFromErrno(soError);
            kinds = FD_CONNECT | (error == 0 ? FD_WRITE : 0u);
        }
    } else if (m_state == wsListening) {
        // Readable on a listening socket means a connection waits for Accept.
        if (ready.readable)
            kinds = FD_ACCEPT;
    } else {
        if (ready.readable && !ready.hangup && !ready.error) {
            // Readable without a hang-up: bytes are waiting (a spurious
            // wake-up finds none, and Receive says "would block").
            kinds |= FD_READ;
        } else if (ready.readable || ready.hangup || ready.error) {
            // With a hang-up or an error, bytes still waiting are read first. Only an empty buffer
            // leads to the peek, which sees 0 at end of stream, a real error as a reset, and more
            // data as readable.
            int waiting = 0;
            ::ioctl(fd, FIONREAD, &waiting);
            if (waiting > 0) {
                kinds |= FD_READ;
            } else {
                // Nothing to read: the peer closed or reset, or it was spurious.
                char probe;
                const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0) {
                    kinds |= FD_CLOSE;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    kinds |= FD_CLOSE;
                    error = lastSystemError();
                } else if (n > 0) {
                    kinds |= FD_READ;
                }
            }
        }
        if (ready.writable)
            kinds |= FD_WRITE;
    }
    if (kinds == 0)
        return;
    // An exception from any handler goes to HandleBackGroundException, which aborts unless
    // OnBgException keeps the connection.
    try {
        dispatch(fd, kinds, error);
    } catch (const std::exception& e) {
        HandleBackGroundException(e);
    }
}

void TCustomWSocket::dispatch(int fd, unsigned kinds, int error)
{
    if (kinds & FD_CONNECT) {
        // The state is connected before OnSessionConnected even on failure; the socket is then
        // closed unless the handler already did.
        ChangeState(wsConnected);
        updateWatch();
        TriggerSessionConnected(error);
        if (error != 0 && m_state != wsClosed)
            Close();
    }
    // Every step checks the descriptor again, because an earlier handler may have closed or
    // replaced it.
    if ((kinds & FD_READ) && m_hSocket == fd)
        receiveLoop(error);
    if ((kinds & FD_WRITE) && m_hSocket == fd) {
        // Clearing the flag lets the next Send post its own DataSent.
        m_dataSentPosted = false;
        TryToSend();
        updateWatch();
        // The handshake's own bytes are nothing the owner sent.
        if (m_allSent && m_hSocket == fd && !(m_tls && m_tls->handshaking()))
            TriggerDataSent(error);
    }
    if ((kinds & FD_ACCEPT) && m_hSocket == fd)
        TriggerSessionAvailable(error);
    // The remaining bytes are delivered first, then OnSessionClosed fires once. Close then shuts
    // down without repeating it, because m_closeInvoked is already set.
    if ((kinds & FD_CLOSE) && m_hSocket == fd && m_state != wsConnecting) {
        if (m_tls)
            return tlsPeerClosed(fd, error);
        receiveLoop(0);
        if (!m_closeInvoked) {
            m_closeInvoked = true;
            TriggerSessionClosed(error);
        }
        if (m_state != wsClosed)
            Close();
    }
}

void TCustomWSocket::newConnection()
{
    // The new serial makes every event posted for the previous connection stale.
    ++m_connectionSerial;
    m_dataSentPosted = false;
    tlsForget();
}

void TCustomWSocket::onPosted(int kind, std::intptr_t a, std::intptr_t b)
{
    try {
        switch (kind) {
        case AsyncSelectEvent:
            // Only for the connection that posted it: the descriptor number
            // may already belong to a newer one.
            if (static_cast<std::uint64_t>(a) != m_connectionSerial || m_hSocket < 0)
                break;
            // While paused, the posted event is dropped and the flag cleared, so a later Send can
            // post again.
            if (!m_paused)
                dispatch(m_hSocket, static_cast<unsigned>(b), 0);
            else
                m_dataSentPosted = false;
            break;
        case HostLookupDoneEvent:
            lookupDone(static_cast<std::uint64_t>(a), false);
            break;
        case AddrLookupDoneEvent:
            lookupDone(static_cast<std::uint64_t>(a), true);
            break;
        case CloseDelayedEvent:
            Close();
            break;
        case ReleaseEvent:
            // Returns at once: no member may be touched after the delete.
            delete this;
            return;
        case TlsStartEvent:
            // The TLS start only runs for the connection that posted it, and only while it has
            // TLS, a descriptor and no pause.
            if (static_cast<std::uint64_t>(a) == m_connectionSerial && m_tls && m_hSocket >= 0 && !m_paused)
                tlsReceiveLoop(0);
            break;
        default:
            // Kinds this class does not know are passed on to onSubclassEvent.
            onSubclassEvent(kind, a, b);
            break;
        }
    } catch (const std::exception& e) {
        HandleBackGroundException(e);
    }
}

} // namespace vesk2::net
