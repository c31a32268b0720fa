/*
 * Runs a SOCKS 4, 4A or 5 client handshake inside the socket before the owner sees a connection.
 * Connect checks the fields, resolves the proxy and the destination port, and points the socket at
 * the proxy with the phase set to connecting. TriggerSessionConnected then sends either the
 * level-5 greeting or the level-4 request. TriggerDataAvailable collects reply bytes in m_reply
 * and hands them to the handler for the current phase, and each handler moves m_socksPhase on to
 * the next step. handshakeDone or handshakeFailed sets the phase back to none, so later events go
 * to TCustomWSocket, and Receive and RcvdCount serve any bytes that arrived after the proxy's
 * reply.
 */
#include "net/socks_wsocket.h"

#include "net/resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace vesk2::net {

namespace {

// Each byte goes through unsigned char before tolower, because a negative char is outside the
// range tolower accepts; Connect uses this to accept "TCP" as well as "tcp".
std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes the port high byte first (network order): 1080 = 0x0438 gives the bytes 0x04, 0x38.
void appendPort(std::string& out, std::uint16_t port)
{
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
}

// What a non-zero reply code of the proxy means.
struct ReplyMeaning {
    // code is the second reply byte, error is the number handed to handshakeFailed and
    // OnSocksError, and text is its message.
    unsigned char code;
    int error;
    const char* text;
};

// Looked up by handleLevel5Reply for a non-zero status byte; a code missing from the table becomes
// socksUnassignedError with the number in its text.
constexpr ReplyMeaning kLevel5Replies[] = {
    {1, socksGeneralFailure, "general SOCKS server failure"},
    {2, socksConnectionNotAllowed, "connection not allowed by ruleset"},
    {3, socksNetworkUnreachable, "network unreachable"},
    {4, socksHostUnreachable, "host unreachable"},
    {5, socksConnectionRefused, "connection refused"},
    {6, socksTtlExpired, "time to live expired"},
    {7, socksUnknownCommand, "command not supported"},
    {8, socksUnknownAddressType, "address type not supported"},
};

// Looked up by handleLevel4Reply for any code other than kLevel4Granted; an unlisted code becomes
// socksUnassignedError.
constexpr ReplyMeaning kLevel4Replies[] = {
    {91, socksRejectedOrFailed, "request rejected or failed"},
    {92, socksConnectionRefused, "connection refused"},
    {93, socksAuthenticationFailed, "authentification failed"},
};

constexpr unsigned char kLevel4Granted = 90;
// Method bytes of the level-5 greeting: the one requested is kept in m_requestedMethod and
// compared with the proxy's choice.
constexpr unsigned char kMethodNone = 0;
constexpr unsigned char kMethodUserPassword = 2;
constexpr std::size_t kLevel4ReplyLength = 8;

// Texts Connect raises before anything is sent when a field does not fit its length byte, or the
// level cannot carry an IPv6 address.
constexpr const char* kUsercodeTooLong = "Socks user code too long (255 bytes at most)";
constexpr const char* kPasswordTooLong = "Socks password too long (255 bytes at most)";
constexpr const char* kDestinationTooLong = "Socks destination name too long (255 bytes at most)";
constexpr const char* kIPv6NeedsLevel5 = "Socks level 4 and 4A cannot reach an IPv6 address (level 5 can)";

// A destination given as an IPv6 literal (or a bracketed or mapped IPv4
// one); nullopt for a name or a plain dotted address, which go as they are.
std::optional<SocketAddress> destinationLiteral(const std::string& addr)
{
    // A dotted IPv4 address returns nullopt so that it is sent exactly as typed.
    if (WSocketIsDottedIP(addr))
        return std::nullopt;
    return parseAddress(addr);
}

} // namespace

// ---- properties -------------------------------------------------------------

void TCustomSocksWSocket::SetSocksServer(const std::string& value)
{
    // Refused unless closed: the handshake reads the server, port and level while it runs, so they
    // must stay fixed once Connect has started.
    if (State() != wsClosed)
        return RaiseException("Can't change socks server if not closed");
    m_socksServer = trimmed(value);
    // A value that is empty after trimming, such as "  ", leaves no proxy assigned, and Connect
    // then connects directly.
    m_socksServerAssigned = !m_socksServer.empty();
}

void TCustomSocksWSocket::SetSocksPort(const std::string& value)
{
    if (State() != wsClosed)
        return RaiseException("Can't change socks port if not closed");
    m_socksPort = trimmed(value);
}

void TCustomSocksWSocket::SetSocksLevel(const std::string& value)
{
    if (State() != wsClosed)
        return RaiseException("Can't change socks level if not closed");
    if (value != "4" && value != "4A" && value != "4a" && value != "5")
        return RaiseException("Invalid socks level. Must be 4, 4A or 5.");
    // "4a" is stored as "4A" so that the later comparisons with "4A" match either spelling.
    m_socksLevel = value == "4a" ? "4A" : value;
}

// Clears the proxy settings and all handshake state, and restores level "5", before the base class
// resets its own state.
void TCustomSocksWSocket::AssignDefaultValue()
{
    m_socksServer.clear();
    m_socksServerAssigned = false;
    m_socksPort.clear();
    m_socksLevel = "5";
    m_socksPhase = phaseNone;
    m_requestedMethod = kMethodNone;
    m_authFailing = false;
    m_replyCount = 0;
    m_leftoverPos = 0;
    m_leftoverCount = 0;
    TCustomWSocket::AssignDefaultValue();
}

// ---- connect and listen -----------------------------------------------------

void TCustomSocksWSocket::Connect()
{
    // Without a proxy, or when the socket cannot connect at all, the plain
    // Connect does the work and reports the failure with its own text.
    if (HSocket() >= 0 && State() != wsClosed)
        return TCustomWSocket::Connect();
    // Cleared on every Connect so that a direct connection does not report the address a proxy
    // bound for an earlier one.
    m_boundAddr.clear();
    m_boundPort.clear();
    // A missing proxy, port or address falls back to a plain connect, and the base class then
    // reports the error for a missing port or address.
    if (!m_socksServerAssigned || !PortAssigned() || !AddrAssigned())
        return TCustomWSocket::Connect();
    if (lowerCase(Proto()) != "tcp")
        return RaiseException("tcp is the only protocol supported thru socks server");

    // Every field must fit its request; nothing is sent otherwise.
    const bool withPassword = !levelFour() && SocksAuthentication == socksAuthenticateUsercode;
    if ((levelFour() || withPassword) && SocksUsercode.size() > kSocksMaxFieldLength)
        return RaiseException(kUsercodeTooLong);
    if (withPassword && SocksPassword.size() > kSocksMaxFieldLength)
        return RaiseException(kPasswordTooLong);
    // Level "4" sends the resolved IPv4 address, not the name, so only 4A and 5 limit the
    // destination's length.
    if (m_socksLevel != "4" && Addr().size() > kSocksMaxFieldLength)
        return RaiseException(kDestinationTooLong);
    // Only the level-5 address type carries 16 bytes, so an IPv6 literal is refused for levels 4
    // and 4A.
    if (const auto literal = destinationLiteral(Addr()); literal && !literal->isV4() && levelFour())
        return RaiseException(kIPv6NeedsLevel5);

    // The proxy's address and port and the destination port are resolved now; the destination name
    // is resolved later for level 4 only, and levels 4A and 5 leave it to the proxy.
    SocketAddress proxy;
    try {
        proxy = WSocketResolveAddress(m_socksServer);
        proxy.port = WSocketResolvePort(m_socksPort, Proto());
        m_destPort = WSocketResolvePort(Port(), Proto());
    } catch (const ESocketException& e) {
        return RaiseException(std::string("connect: ") + e.what());
    }
    // The TCP connection goes to the proxy, not to Addr.
    SetResolvedRemote(proxy);
    // Counters are reset before the phase is set, so the first reply from the proxy starts at
    // m_reply[0].
    m_replyCount = 0;
    m_leftoverCount = 0;
    m_authFailing = false;
    m_socksPhase = phaseConnecting;
    try {
        TCustomWSocket::Connect();
    } catch (...) {
        // If the base Connect throws, the phase goes back to none so that later events reach the
        // base handlers unchanged.
        m_socksPhase = phaseNone;
        throw;
    }
}

void TCustomSocksWSocket::Listen()
{
    if (m_socksServerAssigned)
        return RaiseException("Listening is not supported thru socks server");
    TCustomWSocket::Listen();
}

// ---- receiving --------------------------------------------------------------

int TCustomSocksWSocket::RcvdCount() const
{
    // While bytes that followed the reply remain, only they are counted, so the owner reads them
    // before anything new from the socket.
    if (m_leftoverCount > 0)
        return static_cast<int>(m_leftoverCount);
    return TCustomWSocket::RcvdCount();
}

int TCustomSocksWSocket::Receive(void* buffer, int size)
{
    // Leftover bytes are copied from m_reply at m_leftoverPos. With a 10-byte reply and 14 bytes
    // received, pos is 10 and count is 4; Receive(buf, 3) returns 3 and leaves pos 13 and count 1.
    if (m_leftoverCount == 0 || size <= 0)
        return TCustomWSocket::Receive(buffer, size);
    const std::size_t n = std::min(m_leftoverCount, static_cast<std::size_t>(size));
    std::memcpy(buffer, m_reply.data() + m_leftoverPos, n);
    m_leftoverPos += n;
    m_leftoverCount -= n;
    return static_cast<int>(n);
}

// ---- the handshake ----------------------------------------------------------

void TCustomSocksWSocket::sendBytes(const std::string& bytes)
{
    // The messages are small and go out on a fresh connection: a failure shows
    // up as the proxy's silence or close, not here.
    if (HSocket() >= 0)
        RealSend(bytes.data(), static_cast<int>(bytes.size()));
}

// Does nothing when no handler is set.
void TCustomSocksWSocket::raiseAuthState(TSocksAuthState state)
{
    if (OnSocksAuthState)
        OnSocksAuthState(*this, state);
}

// While the phase is connecting, this event is the proxy's TCP connection, not the owner's
// session.
void TCustomSocksWSocket::TriggerSessionConnected(int error)
{
    if (m_socksPhase != phaseConnecting)
        return TCustomWSocket::TriggerSessionConnected(error);
    if (OnSocksConnected)
        OnSocksConnected(*this, error);
    // The phase is set to none first, so the recursive call goes to the base class and the owner
    // gets OnSessionConnected with the error.
    if (error != 0) {
        m_socksPhase = phaseNone;
        return TriggerSessionConnected(error);
    }
    if (State() != wsConnected)
        return; // the handler closed the socket
    // Level 4 has no greeting: the connect request goes out at once.
    if (levelFour())
        return sendConnectRequest();
    // The level-5 greeting is version 5 with a single method. The requested method is kept so that
    // handleGreetingReply can tell the owner when a password turned out not to be needed.
    m_requestedMethod = SocksAuthentication == socksAuthenticateUsercode ? kMethodUserPassword : kMethodNone;
    sendBytes(std::string{5, 1, static_cast<char>(m_requestedMethod)});
}

// During the handshake, bytes are read straight from the base socket and appended to m_reply, so a
// reply split over several events builds up until its handler has enough; true tells the caller
// the data was taken.
bool TCustomSocksWSocket::TriggerDataAvailable(int error)
{
    if (m_socksPhase == phaseNone)
        return TCustomWSocket::TriggerDataAvailable(error);
    if (error != 0) {
        handshakeFailed(error, "data receive error");
        return true;
    }
    // Room left is kReplyCapacity minus the bytes already held.
    const int n = TCustomWSocket::Receive(m_reply.data() + m_replyCount, static_cast<int>(kReplyCapacity - m_replyCount));
    if (n <= 0)
        return true;
    m_replyCount += static_cast<std::size_t>(n);
    switch (m_socksPhase) {
    case phaseConnecting:
        handleGreetingReply();
        break;
    case phaseAuthenticating:
        handleAuthReply();
        break;
    case phaseRequesting:
        if (levelFour())
            handleLevel4Reply();
        else
            handleLevel5Reply();
        break;
    // Every phase other than none, connecting, authenticating and requesting lands here.
    default:
        handshakeFailed(socksInternalError, "internal error");
        break;
    }
    return true;
}

void TCustomSocksWSocket::TriggerDataSent(int error)
{
    // The handshake's own bytes are nothing the owner sent.
    if (m_socksPhase == phaseNone)
        TCustomWSocket::TriggerDataSent(error);
}

// A close while authenticating, or one caused by a failed authentication step (m_authFailing),
// reports sasFailed exactly once before the base class sees the close.
void TCustomSocksWSocket::TriggerSessionClosed(int error)
{
    if (m_socksPhase == phaseAuthenticating || m_authFailing) {
        m_authFailing = false;
        raiseAuthState(sasFailed);
    }
    m_socksPhase = phaseNone;
    TCustomWSocket::TriggerSessionClosed(error);
}

void TCustomSocksWSocket::handleGreetingReply()
{
    if (levelFour())
        return handshakeFailed(socksProtocolError, "TWSocket logic error");
    if (m_replyCount < 2)
        return;
    const unsigned char version = m_reply[0];
    const unsigned char method = m_reply[1];
    // The greeting is consumed here, and any bytes received with it are dropped.
    m_replyCount = 0;
    if (version != 5)
        return handshakeFailed(socksVersionError, "socks version error");
    if (method == kMethodNone) {
        // The proxy chose no authentication although user/password was offered, so the owner is
        // told a login was not required.
        if (m_requestedMethod == kMethodUserPassword)
            raiseAuthState(sasNotRequired);
        // The auth-state handler may have closed the socket, so the request is sent only if it is
        // still connected.
        if (State() == wsConnected)
            sendConnectRequest();
    } else if (method == kMethodUserPassword) {
        startAuthentication();
    } else {
        handshakeFailed(socksAuthMethodError, "authentification method not acceptable");
    }
}

void TCustomSocksWSocket::startAuthentication()
{
    // The phase is set before the event, so a close from the handler is reported as sasFailed by
    // TriggerSessionClosed.
    m_socksPhase = phaseAuthenticating;
    raiseAuthState(sasStarted);
    if (State() != wsConnected)
        return;
    // Sub-negotiation version 1, then the user code and the password, each after a length byte;
    // Connect already kept both to 255 bytes or fewer.
    std::string request{1};
    request += static_cast<char>(SocksUsercode.size());
    request += SocksUsercode;
    request += static_cast<char>(SocksPassword.size());
    request += SocksPassword;
    sendBytes(request);
}

void TCustomSocksWSocket::handleAuthReply()
{
    // At least one byte is present here, because TriggerDataAvailable returns before dispatching
    // when nothing was read.
    if (m_reply[0] != 1)
        return handshakeFailed(socksVersionError, "socks version error");
    // The reply is exactly two bytes (version 1 and a status where 0 means success); a proxy that
    // sends more before the request is a protocol error.
    if (m_replyCount > 2)
        return handshakeFailed(socksProtocolError, "too much data availaible");
    if (m_replyCount < 2)
        return;
    if (m_reply[1] != 0)
        return handshakeFailed(socksAuthenticationFailed, "socks authentication failed");
    m_replyCount = 0;
    m_socksPhase = phaseRequesting; // authentication is over: a close now is no failed login
    raiseAuthState(sasSucceeded);
    if (State() == wsConnected)
        sendConnectRequest();
}

void TCustomSocksWSocket::sendConnectRequest()
{
    // The phase and buffer are reset first, so a reply to this request is parsed by the handler
    // for the request reply.
    m_socksPhase = phaseRequesting;
    m_replyCount = 0;
    std::string request;
    if (levelFour()) {
        std::uint32_t address = htonl(1); // 0.0.0.1: the name follows (level 4A)
        if (m_socksLevel == "4") {
            try {
                const SocketAddress target = WSocketResolveAddress(Addr());
                if (!target.isV4())
                    return handshakeFailed(socksHostResolutionFailed, "Socks level 4: '" + Addr() + "' has no IPv4 address");
                address = htonl(target.addr);
            } catch (const ESocketException& e) {
                return handshakeFailed(socksHostResolutionFailed, std::string("ESocketException ") + e.what());
            }
        }
        // Level-4 layout: version 4, command 1 (connect), the port, the four address bytes, the
        // user code with a NUL, and for 4A the name with a NUL.
        request = {4, 1};
        appendPort(request, m_destPort);
        request.append(reinterpret_cast<const char*>(&address), 4);
        request += SocksUsercode;
        request += '\0';
        if (m_socksLevel == "4A") {
            request += Addr();
            request += '\0';
        }
    } else if (const auto literal = destinationLiteral(Addr()); literal && !literal->isV4()) {
        // Level-5 connect with address type 4: the sixteen address bytes follow, then the port.
        request = {5, 1, 0, 4};
        request.append(reinterpret_cast<const char*>(literal->addr6.data()), literal->addr6.size());
        appendPort(request, m_destPort);
    } else {
        // Any other destination goes as a name, also a dotted one (a bracketed
        // or mapped IPv4 literal as its dotted text).
        const std::string name = literal ? literal->text() : Addr();
        // Address type 3: a length byte, the name, then the port; the name "host" with port 80
        // gives 5,1,0,3,4,'h','o','s','t',0,80.
        request = {5, 1, 0, 3, static_cast<char>(name.size())};
        request += name;
        appendPort(request, m_destPort);
    }
    sendBytes(request);
}

void TCustomSocksWSocket::handleLevel4Reply()
{
    // A level-4 reply is always 8 bytes; the handler waits until all of them are present.
    if (m_replyCount < kLevel4ReplyLength)
        return;
    if (m_reply[0] != 0)
        return handshakeFailed(socksVersionError, "socks version error");
    const unsigned char code = m_reply[1];
    // Bytes past the 8 belong to the owner and are passed on by handshakeDone.
    if (code == kLevel4Granted)
        return handshakeDone(kLevel4ReplyLength);
    for (const auto& r : kLevel4Replies)
        if (r.code == code)
            return handshakeFailed(r.error, r.text);
    handshakeFailed(socksUnassignedError, "unassigned error #" + std::to_string(code));
}

void TCustomSocksWSocket::handleLevel5Reply()
{
    // The version is checked as soon as the first byte is present.
    if (m_reply[0] != 5)
        return handshakeFailed(socksVersionError, "socks version error");
    if (m_replyCount < 2)
        return;
    const unsigned char code = m_reply[1];
    if (code != 0) {
        for (const auto& r : kLevel5Replies)
            if (r.code == code)
                return handshakeFailed(r.error, r.text);
        return handshakeFailed(socksUnassignedError, "unassigned error #" + std::to_string(code));
    }
    // Five bytes are needed to know the length: the address type is at index 3 and, for a name,
    // its length byte is at index 4.
    if (m_replyCount < 5)
        return;
    std::size_t length = 0;
    switch (m_reply[3]) {
    case 1: // IPv4
        // 4 header bytes + 4 address bytes + 2 port bytes = 10.
        length = 10;
        break;
    case 3: // a name with its length byte
        // 4 header bytes + 1 length byte + the name + 2 port bytes; a 9-byte name gives 16, and a
        // 255-byte name gives 262, which fits kReplyCapacity.
        length = 7 + std::size_t{m_reply[4]};
        break;
    case 4: // IPv6: a proxy may reach a named destination that way
        length = 22;
        break;
    default:
        return handshakeFailed(socksUnknownAddressType, "address type not supported");
    }
    if (m_replyCount < length)
        return;
    if (m_reply[3] == 1) {
        std::uint32_t address = 0;
        std::memcpy(&address, m_reply.data() + 4, 4);
        m_boundAddr = dottedAddress(address);
    } else if (m_reply[3] == 3) {
        m_boundAddr.assign(reinterpret_cast<const char*>(m_reply.data() + 5), m_reply[4]);
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, m_reply.data() + 4, text, sizeof text);
        m_boundAddr = text;
    }
    // The last two bytes of the reply are the port, high byte first: 0x04, 0x38 gives "1080".
    m_boundPort = std::to_string((m_reply[length - 2] << 8) | m_reply[length - 1]);
    handshakeDone(length);
}

void TCustomSocksWSocket::handshakeDone(std::size_t replyLength)
{
    // Bytes after the reply stay in m_reply as leftover: with 14 held and a 10-byte reply, pos is
    // 10 and count is 4.
    m_leftoverPos = replyLength;
    m_leftoverCount = m_replyCount - replyLength;
    m_replyCount = 0;
    // The phase is set to none first, so TriggerSessionConnected and TriggerDataAvailable both
    // reach the base class as they would for a direct connection.
    m_socksPhase = phaseNone;
    TriggerSessionConnected(0);
    // Bytes that came with the reply belong to the owner: offer them the way
    // the receive loop offers data, until they are read or the owner stops reading.
    while (State() == wsConnected) {
        const std::size_t before = m_leftoverCount;
        if (!TriggerDataAvailable(0)) {
            m_leftoverCount = 0; // no handler: discarded, as the receive loop does
            return;
        }
        // The loop stops once the leftover is gone, or once a pass reads none of it because the
        // owner stopped reading.
        if (m_leftoverCount == 0 || m_leftoverCount == before)
            return;
    }
}

void TCustomSocksWSocket::handshakeFailed(int error, const std::string& message)
{
    // Records whether authentication was running before the phase is cleared, so that the close
    // below still reports sasFailed.
    m_authFailing = m_socksPhase == phaseAuthenticating;
    m_socksPhase = phaseNone;
    m_replyCount = 0;
    if (OnSocksError)
        OnSocksError(*this, error, message);
    // With the phase now none, this raises the owner's OnSessionConnected with the error.
    TriggerSessionConnected(error);
    // A handler may already have closed the socket.
    if (State() != wsClosed)
        InternalClose(true, error);
    // Cleared in case the close raised no session-closed event to clear it.
    m_authFailing = false;
}

} // namespace vesk2::net
