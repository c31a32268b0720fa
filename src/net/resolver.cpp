/*
 * Turns host, port and protocol texts into numbers, either blocking on the caller's thread or
 * asynchronously through Resolver. The blocking functions report failures as ESocketException.
 * Resolver keeps a request queue and a result map under one mutex. The first start() launches a
 * worker thread that takes requests in order, resolves each without the lock held, stores the
 * result and posts the requested event kind to the target through postFromAnyThread; the target
 * then calls take(). A request counts as not cancelled while it still has an entry in the map, and
 * both sides check that entry.
 */
#include "net/resolver.h"

#include "net/event_loop.h"
#include "net/socket_exception.h"
#include "net/winsock_errors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk2::net {

namespace {

// The leading decimal number of a text (blanks skipped, stops at the first non-digit).
long leadingNumber(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    long value = 0;
    // Accumulation stops once the value reaches a million, so a long run of digits cannot overflow
    // long; "  443x" gives 443.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && value < 1000000)
        value = value * 10 + (s[i++] - '0');
    return value;
}

// snprintf cuts the result at 511 characters; fmt must take a string and then an int, as the
// callers' "%s ... %d" texts do.
std::string format(const char* fmt, const std::string& text, int number)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, text.c_str(), number);
    return buf;
}

// The IPv6 addresses of a name, in the resolver's order without repeats;
// empty when it has none or the lookup fails.
std::vector<SocketAddress> lookupIPv6(const std::string& name)
{
    std::vector<SocketAddress> out;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const auto address = fromSockaddr(a->ai_addr, a->ai_addrlen);
        // A nullopt address (another family) starts as seen, so it is skipped without being
        // dereferenced. sameHost ignores ports, so an address listed twice is kept once.
        bool seen = !address;
        for (const auto& known : out)
            seen = seen || known.sameHost(*address);
        if (!seen)
            out.push_back(*address);
    }
    ::freeaddrinfo(found);
    return out;
}

} // namespace

bool WSocketIsDottedIP(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    if (i >= n || text[i] == '.')
        return false;
    int dots = 0, group = 0;
    bool digitSeen = false;
    for (; i < n && text[i] != ' '; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (!digitSeen)
                return false;
            ++dots;
            group = 0;
            digitSeen = false;
        } else if (c >= '0' && c <= '9') {
            group = group * 10 + (c - '0');
            if (group > 255)
                return false;
            digitSeen = true;
        } else {
            return false;
        }
    }
    for (; i < n; ++i)
        if (text[i] != ' ')
            return false;
    return dots == 3 && digitSeen;
}

std::string dottedAddress(std::uint32_t networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::uint32_t WSocketResolveHost(const std::string& host)
{
    // The empty and over-256 texts are refused before any lookup; WSocketResolveAddress uses the
    // same bounds to decide which failures to rethrow.
    if (host.empty() || host.size() > 256)
        throw ESocketException("WSocketResolveHost: '" + host + "' Invalid Hostname.");
    if (WSocketIsDottedIP(host)) {
        const std::string t = trimmed(host);
        std::uint32_t parts[4] = {};
        std::sscanf(t.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
        const std::uint32_t value = htonl((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
        if (value == INADDR_NONE && t != "255.255.255.255")
            throw ESocketException("WSocketResolveHost: '" + host + "' Invalid IP address.");
        return value;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        const int err = winsockErrorFromResolver(rc, errno);
        throw ESocketException(format("WSocketResolveHost: Cannot convert host address '%s', Error #%d", host, err));
    }
    const std::uint32_t value = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return value;
}

SocketAddress WSocketResolveAddress(const std::string& host)
{
    const bool dotted = WSocketIsDottedIP(host);
    // A text that is within bounds but not dotted may be an IPv6 literal, with or without
    // brackets; it is returned with no lookup.
    if (!dotted && !host.empty() && host.size() <= 256) {
        if (auto literal = parseAddress(host))
            return *literal;
    }
    SocketAddress result;
    try {
        // WSocketResolveHost returns network order while SocketAddress keeps host order, hence
        // ntohl; the port stays 0.
        result.addr = ntohl(WSocketResolveHost(host));
    } catch (const ESocketException&) {
        // A name without an IPv4 address may still have an IPv6 one; when it
        // has neither, the IPv4 lookup's failure is the one to tell.
        if (dotted || host.empty() || host.size() > 256)
            throw;
        const auto v6 = lookupIPv6(host);
        if (v6.empty())
            throw;
        result = v6.front();
    }
    return result;
}

std::uint16_t WSocketResolvePort(const std::string& port, const std::string& proto)
{
    if (port.empty() || port.size() >= 32)
        throw ESocketException("WSocketResolvePort: Invalid Port.");
    // A text starting with a digit is read as a number up to its first non-digit, so "8080/tcp"
    // gives 8080 and proto is not consulted.
    if (std::isdigit(static_cast<unsigned char>(port[0])))
        return static_cast<std::uint16_t>(leadingNumber(port));
    const std::string p = trimmed(proto);
    servent result{};
    servent* found = nullptr;
    // The reentrant lookup writes its strings into buf. An empty protocol passes nullptr, which
    // matches the service under any protocol. s_port is in network order, hence the ntohs.
    char buf[1024];
    ::getservbyname_r(trimmed(port).c_str(), p.empty() ? nullptr : p.c_str(), &result, buf, sizeof buf, &found);
    if (!found)
        throw ESocketException(format("WSocketResolvePort: Cannot convert port '%s', Error #%d", port, WSANO_DATA));
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int WSocketResolveProto(const std::string& proto)
{
    if (proto.empty() || proto.size() >= 32)
        throw ESocketException("WSocketResolveProto: Invalid Protocol.");
    if (std::isdigit(static_cast<unsigned char>(proto[0])))
        return static_cast<int>(leadingNumber(proto));
    protoent result{};
    protoent* found = nullptr;
    char buf[1024];
    ::getprotobyname_r(trimmed(proto).c_str(), &result, buf, sizeof buf, &found);
    if (!found) {
        // Containers often lack /etc/protocols; the two names sockets use are known.
        const std::string t = trimmed(proto);
        if (t == "tcp")
            return IPPROTO_TCP;
        if (t == "udp")
            return IPPROTO_UDP;
        throw ESocketException(format("WSocketResolveProto: Cannot convert protocol '%s', Error #%d", proto, WSANO_DATA));
    }
    return found->p_proto;
}

Resolver::Resolver(EventLoop& loop) : m_loop(loop) {}

Resolver::~Resolver()
{
    {
        // m_stopping is set under the lock before notifying, so the worker either sees it in its
        // wait predicate or is woken by the notify. Requests still queued are abandoned, and no
        // event is posted for them.
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::uint64_t Resolver::start(const EventTarget& target, int doneKind, const std::string& query, bool reverse)
{
    std::lock_guard lock(m_lock);
    // The thread is started under the lock, so two callers cannot both start it.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
    const std::uint64_t id = m_nextId++;
    m_pending.push_back(Request{id, target.targetId(), doneKind, query, reverse});
    // An empty optional means queued or running. cancel removes the entry, and that removal is how
    // the worker learns of the cancel.
    m_results.emplace(id, std::nullopt);
    m_wake.notify_one();
    return id;
}

std::optional<Resolver::Result> Resolver::take(std::uint64_t id)
{
    std::lock_guard lock(m_lock);
    auto it = m_results.find(id);
    // An unknown id and one still in progress both give nullopt. Taking a result erases its entry,
    // so each result is handed out once.
    if (it == m_results.end() || !it->second)
        return std::nullopt;
    auto result = std::move(it->second);
    m_results.erase(it);
    return result;
}

void Resolver::cancel(std::uint64_t id)
{
    std::lock_guard lock(m_lock);
    m_results.erase(id);
}

void Resolver::work()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping)
                return;
            request = std::move(m_pending.front());
            m_pending.pop_front();
            if (!m_results.count(request.id))
                continue; // cancelled before it started
        }
        // The blocking system calls run without the lock, so start, take and cancel are not held
        // up meanwhile.
        Result result = resolve(request);
        {
            std::lock_guard lock(m_lock);
            auto it = m_results.find(request.id);
            if (it == m_results.end())
                continue; // cancelled while it ran
            it->second = std::move(result);
        }
        // The post comes after the result is stored, so take(id) in the event handler can find it;
        // a = id, b = 0.
        m_loop.postFromAnyThread(request.targetId, request.doneKind, static_cast<std::intptr_t>(request.id), 0);
    }
}

Resolver::Result Resolver::resolve(const Request& request)
{
    Result result;
    // A dotted text becomes a sockaddr_in directly. Any other text must parse as a literal
    // address, or the result is WSAEINVAL with no system call.
    if (request.reverse) {
        sockaddr_storage sa{};
        socklen_t length = 0;
        in_addr v4{};
        if (::inet_pton(AF_INET, trimmed(request.query).c_str(), &v4) == 1) {
            auto& in = reinterpret_cast<sockaddr_in&>(sa);
            in.sin_family = AF_INET;
            in.sin_addr = v4;
            length = sizeof in;
        } else if (const auto literal = parseAddress(request.query)) {
            length = toSockaddr(*literal, sa); // IPv6, or a mapped IPv4 one
        } else {
            result.error = WSAEINVAL;
            return result;
        }
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes an address without a name an error rather than yielding its numeric
        // text.
        const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
        if (rc != 0)
            result.error = winsockErrorFromResolver(rc, errno);
        else
            result.names.push_back(host);
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The forward lookup asks for IPv4 only. On failure the error stands unless the IPv6 fallback
    // finds addresses; then those are listed and error is reset to 0.
    const int rc = ::getaddrinfo(request.query.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        result.error = winsockErrorFromResolver(rc, errno);
        // A name without an IPv4 address: its IPv6 ones, if it has any.
        for (const auto& address : lookupIPv6(request.query))
            result.names.push_back(address.text());
        if (!result.names.empty())
            result.error = 0;
        return result;
    }
    // Several entries can carry the same address, so each dotted text is added once, in the
    // resolver's order.
    for (addrinfo* a = found; a; a = a->ai_next) {
        std::string dotted = dottedAddress(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        bool seen = false;
        for (const auto& n : result.names)
            seen = seen || n == dotted;
        if (!seen)
            result.names.push_back(dotted);
    }
    ::freeaddrinfo(found);
    if (result.names.empty())
        result.error = WSANO_DATA;
    return result;
}

} // namespace vesk2::net
