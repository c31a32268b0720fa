/*
 * Converts addresses between SocketAddress, literal text and the system's sockaddr forms. Every
 * IPv6 byte array taken in by parseAddress or fromSockaddr passes through fromV6, which folds an
 * IPv4-mapped address into a plain IPv4 one.
 */
#include "net/socket_address.h"

#include "net/resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vesk2::net {

namespace {

// The first twelve bytes of the ::ffff:a.b.c.d form; the last four carry the IPv4 address.
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The value of a text WSocketIsDottedIP accepts, in host order.
std::uint32_t dottedValue(const std::string& text)
{
    std::uint32_t value = 0, group = 0;
    for (const char c : text) {
        if (c == '.') {
            value = (value << 8) | group;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            group = group * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return (value << 8) | group;
}

} // namespace

std::array<std::uint8_t, 16> SocketAddress::v4Mapped() const
{
    if (!isV4())
        return addr6;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
    bytes[12] = static_cast<std::uint8_t>(addr >> 24);
    bytes[13] = static_cast<std::uint8_t>(addr >> 16);
    bytes[14] = static_cast<std::uint8_t>(addr >> 8);
    bytes[15] = static_cast<std::uint8_t>(addr);
    return bytes;
}

std::string SocketAddress::text() const
{
    // dottedAddress takes network order, so the host-order addr is converted first.
    if (isV4())
        return dottedAddress(htonl(addr));
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, addr6.data(), buf, sizeof buf);
    return buf;
}

bool SocketAddress::sameHost(const SocketAddress& other) const
{
    // An IPv4 address never matches an IPv6 one, whatever the bytes.
    if (isV4() != other.isV4())
        return false;
    return isV4() ? addr == other.addr : addr6 == other.addr6;
}

SocketAddress SocketAddress::fromV6(const std::uint8_t* bytes, std::uint16_t port)
{
    SocketAddress a;
    a.port = port;
    // Only an exact twelve-byte prefix match becomes IPv4; family then stays 4 and addr6 stays
    // zero.
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        a.addr = (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                 (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
        return a;
    }
    a.family = 6;
    std::memcpy(a.addr6.data(), bytes, a.addr6.size());
    return a;
}

std::optional<SocketAddress> parseAddress(const std::string& text)
{
    std::string t = trimmed(text);
    // The limit leaves room for two brackets around the longest IPv6 text, and only matched
    // brackets pass.
    if (t.empty() || t.size() > INET6_ADDRSTRLEN + 2)
        return std::nullopt;
    const bool bracketed = t.front() == '[';
    if (bracketed != (t.back() == ']'))
        return std::nullopt;
    if (bracketed) {
        t = t.substr(1, t.size() - 2);
    } else if (WSocketIsDottedIP(t)) {
        SocketAddress a;
        a.addr = dottedValue(t);
        return a;
    }
    // Brackets belong to IPv6 only, and inet_pton takes no zone id.
    in6_addr bytes{};
    if (t.find(':') == std::string::npos || ::inet_pton(AF_INET6, t.c_str(), &bytes) != 1)
        return std::nullopt;
    return SocketAddress::fromV6(bytes.s6_addr);
}

unsigned toSockaddr(const SocketAddress& address, sockaddr_storage& out)
{
    // Zeroing first leaves the IPv6 flow info and scope id at 0.
    std::memset(&out, 0, sizeof out);
    if (address.isV4()) {
        auto& sa = reinterpret_cast<sockaddr_in&>(out);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(address.port);
        sa.sin_addr.s_addr = htonl(address.addr);
        return sizeof sa;
    }
    auto& sa = reinterpret_cast<sockaddr_in6&>(out);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(address.port);
    std::memcpy(sa.sin6_addr.s6_addr, address.addr6.data(), address.addr6.size());
    return sizeof sa;
}

std::optional<SocketAddress> fromSockaddr(const sockaddr* in, unsigned length)
{
    // The length is checked before the structure is read, so a short buffer gives nullopt.
    if (in->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(in);
        SocketAddress a;
        a.addr = ntohl(sa->sin_addr.s_addr);
        a.port = ntohs(sa->sin_port);
        return a;
    }
    if (in->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(in);
        return SocketAddress::fromV6(sa->sin6_addr.s6_addr, ntohs(sa->sin6_port));
    }
    return std::nullopt;
}

std::string trimmed(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // Only spaces and tabs are stripped; an all-blank text gives an empty string.
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

} // namespace vesk2::net
