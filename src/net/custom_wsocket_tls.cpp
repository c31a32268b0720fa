// TCustomWSocket's TLS: the handshake, encryption on the way out, decryption
// on the way in, and the TLS end of a connection. Ciphertext goes through the
// socket's own send queue and is received straight into the channel's input
// ring, so the plain path's queue, readiness, pause and receive budget apply
// to it unchanged.

#include "net/custom_wsocket.h"

#include "net/winsock_errors.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace vesk2::net {

namespace {

// What a handshake that ends by the connection's close, not by OpenSSL, reports.
constexpr const char* kClosedByPeer = "connection closed by the peer";
constexpr const char* kClosedLocally = "connection closed";
// At most this much unread input is read away before an orderly close.
constexpr int kMaxDrainReads = 64;
// A peer that sends records without plaintext (tickets, empty records) gets
// this many receives per Receive call; the rest waits for the next turn.
constexpr int kMaxFeedsWithoutPlaintext = 16;

int waitingInSystem(int fd)
{
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

} // namespace

// ---- start and information ---------------------------------------------------

void TCustomWSocket::StartTls(TlsRole role, const TlsContext& context, const std::string& hostName,
                              const TlsSavedSession& resume)
{
    if (m_state != wsConnected || m_hSocket < 0 || m_datagram)
        return RaiseException("StartTls: not a connected TCP socket");
    if (m_tls)
        return RaiseException("StartTls: TLS already started");
    std::string error;
    auto channel = TlsChannel::open(role, context, hostName, resume, error);
    if (!channel)
        return RaiseException(error);
    tlsForget();
    m_tls = std::move(channel);
    // The first flight leaves from the loop, after what is queued now: the
    // owner's last reply in clear goes out first, and OnTlsDone never comes
    // from inside this call.
    postSelf(TlsStartEvent, static_cast<std::intptr_t>(m_connectionSerial));
}

TlsPeerInfo TCustomWSocket::TlsInfo() const { return m_tls ? m_tls->info() : TlsPeerInfo{}; }

TlsSavedSession TCustomWSocket::TlsSession() const { return m_tls ? m_tls->session() : TlsSavedSession{}; }

std::string TCustomWSocket::TlsErrorText() const { return m_tls ? m_tls->errorText() : std::string(); }

bool TCustomWSocket::TlsCloseNotifyReceived() const { return m_tls && m_tls->closeNotifyReceived(); }

void TCustomWSocket::TlsCloseNotify()
{
    if (m_tls && m_tls->established())
        tlsSayGoodbye();
}

void TCustomWSocket::TlsNoSessionTickets()
{
    if (m_tls)
        m_tls->sendNoSessionTickets();
}

void TCustomWSocket::tlsForget()
{
    m_tls.reset();
    m_tlsHeld.clear();
    m_tlsInputEnded = false;
    m_tlsEnded = false;
    m_tlsEndError = 0;
    m_tlsReadPosted = false;
}

// ---- the handshake -------------------------------------------------------------

void TCustomWSocket::tlsAdvanceHandshake()
{
    for (;;) {
        const TlsChannel::Status status = m_tls->handshake();
        if (!tlsSendOutput())
            return; // the connection ended while sending
        switch (status) {
        case TlsChannel::Status::Ok:
            return tlsHandshakeEnded(0);
        case TlsChannel::Status::WantOutput:
            continue;
        case TlsChannel::Status::WantInput: {
            const int fed = tlsFeed();
            if (fed > 0)
                continue;
            if (fed < 0 && m_lastError == WSAEWOULDBLOCK) {
                m_lastError = 0;
                return; // the peer's next flight comes with a readiness
            }
            const int error = fed == 0 ? tlsClosedInHandshake : m_lastError;
            m_tls->fail(fed == 0 ? kClosedByPeer : WSocketErrorDesc(error));
            return tlsHandshakeEnded(error);
        }
        case TlsChannel::Status::Closed:
            m_tls->fail(kClosedByPeer);
            return tlsHandshakeEnded(tlsClosedInHandshake);
        case TlsChannel::Status::Failed:
            return tlsHandshakeEnded(tlsHandshakeFailed);
        }
    }
}

void TCustomWSocket::tlsHandshakeEnded(int error)
{
    const std::uint64_t serial = m_connectionSerial;
    if (error != 0) {
        m_tlsHeld.clear();
        TriggerTlsDone(error);
        if (serial == m_connectionSerial && m_state != wsClosed)
            InternalClose(true, error);
        return;
    }
    if (!m_tlsHeld.empty()) {
        // What the owner sent meanwhile goes first, in order. Nothing here
        // may raise an event before OnTlsDone: a failure to send shows up at
        // the next send or receive.
        const std::string held = std::move(m_tlsHeld);
        m_tlsHeld.clear();
        for (;;) {
            const TlsChannel::Status status = m_tls->write(held.data(), held.size());
            if (status == TlsChannel::Status::Ok)
                break;
            if (status != TlsChannel::Status::WantOutput)
                return tlsHandshakeEnded(tlsHandshakeFailed);
            tlsPushOutputQuietly();
        }
        tlsPushOutputQuietly();
        if (nothingQueued())
            m_allSent = true;
        if (m_allSent && !m_dataSentPosted) {
            m_dataSentPosted = true;
            postSelf(AsyncSelectEvent, static_cast<std::intptr_t>(m_connectionSerial), FD_WRITE);
        }
        updateWatch();
    }
    TriggerTlsDone(0);
}

// ---- sending -------------------------------------------------------------------

int TCustomWSocket::tlsSend(const unsigned char* bytes, std::size_t len)
{
    if (m_tls->handshaking()) {
        m_tlsHeld.append(reinterpret_cast<const char*>(bytes), len);
        return static_cast<int>(len);
    }
    if (!tlsEncrypt(bytes, len) || m_hSocket < 0)
        return static_cast<int>(len);
    if (m_allSent && !m_dataSentPosted) {
        // OnDataSent always comes from the loop, after Send has returned.
        m_dataSentPosted = true;
        postSelf(AsyncSelectEvent, static_cast<std::intptr_t>(m_connectionSerial), FD_WRITE);
    }
    updateWatch();
    return static_cast<int>(len);
}

// Encrypts all the bytes into the send queue; false when the connection
// failed and closed meanwhile.
bool TCustomWSocket::tlsEncrypt(const unsigned char* bytes, std::size_t len)
{
    for (;;) {
        const TlsChannel::Status status = m_tls->write(bytes, len);
        if (status == TlsChannel::Status::Ok)
            return tlsSendOutput();
        if (status == TlsChannel::Status::WantOutput) {
            if (!tlsSendOutput())
                return false;
            continue;
        }
        // Nothing can be sent on this connection any more.
        m_lastError = tlsBadRecord;
        m_closeInvoked = true;
        InternalClose(true, tlsBadRecord);
        TriggerSessionClosed(tlsBadRecord);
        return false;
    }
}

// Moves the ciphertext of the output ring to the system or the send queue;
// false when the connection ended meanwhile.
bool TCustomWSocket::tlsSendOutput()
{
    const std::uint64_t serial = m_connectionSerial;
    for (;;) {
        const std::span<const unsigned char> out = m_tls->output();
        if (out.empty())
            return true;
        sendOrQueue(out.data(), out.size());
        if (serial != m_connectionSerial || m_hSocket < 0 || !m_tls)
            return false;
        m_tls->outputTaken(out.size());
    }
}

// The same from inside Receive, which must not raise events: what the
// system does not take at once waits in the queue, and a failure shows up
// at the next send or receive.
void TCustomWSocket::tlsPushOutputQuietly()
{
    bool queued = false;
    for (;;) {
        const std::span<const unsigned char> out = m_tls->output();
        if (out.empty())
            break;
        std::size_t sent = 0;
        if (nothingQueued() && m_hSocket >= 0) {
            const ssize_t n = ::send(m_hSocket, out.data(), out.size(), MSG_NOSIGNAL);
            sent = n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (sent < out.size()) {
            queueForSending(out.data() + sent, out.size() - sent);
            queued = true;
        }
        m_tls->outputTaken(out.size());
    }
    if (queued) {
        m_allSent = false;
        updateWatch();
    }
}

// ---- receiving -----------------------------------------------------------------

// Receives what the system holds into the input ring: the bytes taken, 0 at
// the peer's FIN, -1 with m_lastError otherwise (WSAEWOULDBLOCK when empty).
int TCustomWSocket::tlsFeed()
{
    if (m_tlsInputEnded)
        return 0;
    if (m_hSocket < 0) {
        m_lastError = WSAENOTCONN;
        return -1;
    }
    const std::span<unsigned char> room = m_tls->inputSpace();
    if (room.empty()) {
        // OpenSSL empties the ring before it asks for more; never reached.
        m_lastError = WSAEWOULDBLOCK;
        return -1;
    }
    const ssize_t n = ::recv(m_hSocket, room.data(), room.size(), 0);
    if (n > 0) {
        m_tls->inputAdded(static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
    if (n == 0) {
        m_tlsInputEnded = true;
        return 0;
    }
    m_lastError = winsockErrorFromErrno(errno);
    return -1;
}

int TCustomWSocket::tlsReceive(void* buffer, int size)
{
    if (m_tlsEnded) {
        if (m_tlsEndError == 0)
            return 0;
        m_lastError = m_tlsEndError;
        return -1;
    }
    if (!m_tls->established()) {
        m_lastError = m_hSocket < 0 ? WSAENOTCONN : WSAEWOULDBLOCK;
        return -1;
    }
    if (size <= 0)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    const auto wanted = static_cast<std::size_t>(size);
    std::size_t total = 0;
    int socketError = 0;
    int feedsWithoutPlaintext = 0;
    // Whole records until the buffer is full or nothing more is there: a
    // large buffer is filled in one call, as recv would.
    while (total < wanted) {
        std::size_t got = 0;
        const TlsChannel::Status status = m_tls->read(out + total, wanted - total, got);
        if (status == TlsChannel::Status::Ok) {
            total += got;
            continue;
        }
        if (status == TlsChannel::Status::WantOutput) {
            tlsPushOutputQuietly();
            continue;
        }
        if (status == TlsChannel::Status::WantInput) {
            if (total == 0 && ++feedsWithoutPlaintext > kMaxFeedsWithoutPlaintext)
                break;
            const int fed = tlsFeed();
            if (fed > 0)
                continue;
            if (fed < 0)
                socketError = m_lastError;
            break;
        }
        m_tlsEnded = true;
        m_tlsEndError = status == TlsChannel::Status::Closed ? 0 : tlsBadRecord;
        break;
    }
    tlsPushOutputQuietly(); // an alert, or OpenSSL's answer to what it read
    if (total > 0) {
        m_readCount += static_cast<std::int64_t>(total);
        m_lastReceiveShort = total < wanted;
        return static_cast<int>(total);
    }
    if (!m_tlsEnded && m_tlsInputEnded) {
        // Nothing more will come: between records the peer simply closed,
        // inside one the end was cut off.
        m_tlsEnded = true;
        m_tlsEndError = m_tls->insideRecord() ? tlsTruncated : 0;
        if (m_tlsEndError)
            m_tls->fail("connection ended inside a record");
    }
    if (m_tlsEnded) {
        if (m_tlsEndError == 0) {
            m_lastReceiveShort = true;
            return 0;
        }
        m_lastError = m_tlsEndError;
        return -1;
    }
    m_lastError = socketError != 0 ? socketError : WSAEWOULDBLOCK;
    return -1;
}

int TCustomWSocket::tlsRcvdCount() const
{
    if (m_tlsEnded || !m_tls->established())
        return 0;
    if (const std::size_t plain = m_tls->plaintextPending(); plain > 0)
        return static_cast<int>(std::min<std::size_t>(plain, INT_MAX));
    // Ciphertext still to decrypt: at least as many bytes as its plaintext.
    const std::size_t cipher = m_tls->inputBuffered() + static_cast<std::size_t>(waitingInSystem(m_hSocket));
    return static_cast<int>(std::min<std::size_t>(cipher, INT_MAX));
}

bool TCustomWSocket::tlsHoldsInput() const
{
    return m_tls && m_tls->established() && !m_tlsEnded &&
           (m_tls->plaintextPending() > 0 || m_tls->inputBuffered() > 0);
}

bool TCustomWSocket::tlsInputWaiting() const { return tlsHoldsInput() || waitingInSystem(m_hSocket) > 0; }

// Bytes the channel holds raise no readiness: a posted read stands in for it.
void TCustomWSocket::tlsPostHeldInput()
{
    if (m_tlsReadPosted || m_paused || m_hSocket < 0 || !tlsHoldsInput())
        return;
    m_tlsReadPosted = true;
    postSelf(AsyncSelectEvent, static_cast<std::intptr_t>(m_connectionSerial), FD_READ);
}

void TCustomWSocket::tlsResumed()
{
    if (m_hSocket < 0)
        return;
    if (m_tls->handshaking())
        postSelf(TlsStartEvent, static_cast<std::intptr_t>(m_connectionSerial));
    else
        tlsPostHeldInput();
}

// The receive loop with TLS: the handshake while it runs, then the plain
// loop's rules over plaintext. Returns whether the handler's last call took
// bytes.
bool TCustomWSocket::tlsReceiveLoop(int error)
{
    m_tlsReadPosted = false;
    const std::uint64_t serial = m_connectionSerial;
    auto gone = [&] { return serial != m_connectionSerial || m_hSocket < 0 || !m_tls; };
    if (m_tls->handshaking()) {
        tlsAdvanceHandshake();
        if (gone() || !m_tls->established() || m_paused || !tlsInputWaiting())
            return false;
    }
    if (!m_tls->established() && !m_tlsEnded)
        return false;
    int stalls = 0;
    bool tookBytes = false;
    const auto deadline = std::chrono::steady_clock::now() + kReceiveLoopBudget;
    for (;;) {
        m_lastError = 0;
        const std::int64_t before = m_readCount;
        if (!TriggerDataAvailable(error)) {
            char discard[4096];
            Receive(discard, sizeof discard);
        }
        if (gone())
            return false;
        tookBytes = m_readCount != before;
        if (m_tlsEnded) {
            // As at the system's close, the reader meets the end (Receive
            // returns 0, or the error) before the close event.
            if (tookBytes)
                continue;
            tlsFinish(m_tlsEndError);
            return false;
        }
        if ((ComponentOptions & wsoNoReceiveLoop) || m_lastError != 0 || m_paused)
            break;
        // Drained: the next bytes arrive with a readiness of their own.
        if (tookBytes && m_lastReceiveShort)
            break;
        if (!tlsInputWaiting())
            break;
        if (!tookBytes && ++stalls >= 2)
            break;
        if (tookBytes)
            stalls = 0;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    tlsPostHeldInput();
    return tookBytes;
}

// ---- the end ---------------------------------------------------------------------

// The plaintext stream ended: the connection closes as it does at the
// system's close, with the stream's error.
void TCustomWSocket::tlsFinish(int error)
{
    const std::uint64_t serial = m_connectionSerial;
    if (!m_closeInvoked) {
        m_closeInvoked = true;
        TriggerSessionClosed(error);
    }
    if (serial == m_connectionSerial && m_state != wsClosed)
        Close();
}

// The system reports the peer's FIN (error 0) or a reset.
void TCustomWSocket::tlsPeerClosed(int fd, int error)
{
    if (error == 0)
        m_tlsInputEnded = true;
    const std::uint64_t serial = m_connectionSerial;
    const bool tookBytes = tlsReceiveLoop(0);
    if (serial != m_connectionSerial || m_hSocket != fd || !m_tls)
        return;
    if (m_tls->handshaking()) {
        m_tls->fail(error != 0 ? WSocketErrorDesc(error) : kClosedByPeer);
        return tlsHandshakeEnded(error != 0 ? error : tlsClosedInHandshake);
    }
    // Plaintext still held is read in later turns, while the reader keeps
    // taking it (the FIN stays readable) or after Resume.
    if (tlsHoldsInput() && (m_paused || tookBytes))
        return;
    int end = error;
    if (end == 0)
        end = m_tlsEnded ? m_tlsEndError : (m_tls->established() && m_tls->insideRecord() ? tlsTruncated : 0);
    tlsFinish(end);
}

void TCustomWSocket::tlsSayGoodbye()
{
    if (m_hSocket < 0)
        return;
    m_tls->closeNotify();
    // Bytes still queued are thrown away with the close: the peer must then
    // see the stream cut, not a close_notify after a gap.
    if (!nothingQueued())
        return;
    for (;;) {
        const std::span<const unsigned char> out = m_tls->output();
        if (out.empty())
            return;
        const ssize_t n = ::send(m_hSocket, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        m_tls->outputTaken(static_cast<std::size_t>(n));
    }
}

void TCustomWSocket::tlsBeforeClose(bool orderly, int error)
{
    if (m_hSocket < 0 || m_state == wsClosed)
        return;
    if (m_tls->handshaking()) {
        m_tls->fail(error != 0 ? WSocketErrorDesc(error) : kClosedLocally);
        m_tlsHeld.clear();
        if (!m_destroying)
            TriggerTlsDone(error != 0 ? error : WSAECONNABORTED);
        return;
    }
    if (!orderly)
        return;
    tlsSayGoodbye();
    // Bytes the peer sent that nobody will read now (TLS 1.3 session tickets
    // a sending client never asked for) would make the system end the
    // connection with a reset, which throws away our own last bytes still on
    // their way: they are read away first, so the close is a FIN.
    unsigned char scratch[16384];
    for (int i = 0; i < kMaxDrainReads; ++i)
        if (::recv(m_hSocket, scratch, sizeof scratch, MSG_DONTWAIT) <= 0)
            break;
}

} // namespace vesk2::net
