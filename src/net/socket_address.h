#pragma once
// SocketAddress: the address and port of one end of a connection, IPv4 or IPv6.
//
// An IPv4 address lives in `addr` (host order) with family 4, exactly as the
// IPv4-only code has always read it. An IPv6 address lives in `addr6`
// (network order) with family 6 and `addr` 0. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, what a dual-stack listener reports for an IPv4 peer) is
// never kept as such: every way of making a SocketAddress turns it into the
// IPv4 address, so such a peer looks exactly like one that came over IPv4.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct sockaddr;
struct sockaddr_storage;

namespace vesk2::net {

struct SocketAddress {
    std::uint32_t addr = 0; // IPv4, host order (family 4)
    std::uint16_t port = 0; // host order
    int family = 4;         // 4 or 6
    std::array<std::uint8_t, 16> addr6{}; // IPv6, network order (family 6)

    bool isV4() const { return family != 6; }
    // The 16-byte IPv6 form: an IPv4 address as ::ffff:a.b.c.d, an IPv6 one as it is.
    std::array<std::uint8_t, 16> v4Mapped() const;
    // "127.0.0.1" or "::1" (the compressed form, no brackets, no port).
    std::string text() const;
    // Same family and address; ports are not compared.
    bool sameHost(const SocketAddress& other) const;

    // An IPv6 address from its 16 bytes (network order); a mapped IPv4 one becomes IPv4.
    static SocketAddress fromV6(const std::uint8_t* bytes, std::uint16_t port = 0);
};

// A literal address, without port: dotted IPv4 (as WSocketIsDottedIP accepts
// it) or IPv6, the latter with or without brackets. Blanks around it are
// allowed. Zone ids (fe80::1%eth0) are refused: the address carries none.
// nullopt for anything else, host names included.
std::optional<SocketAddress> parseAddress(const std::string& text);

// `s` without the blanks and tabs around it, as addresses, ports and names
// are taken from people and settings.
std::string trimmed(const std::string& s);

// For the socket layer: the system's form of an address and back. toSockaddr
// returns the length to pass with it; fromSockaddr returns nullopt for a
// family other than IPv4 and IPv6 or a short length.
unsigned toSockaddr(const SocketAddress& address, sockaddr_storage& out);
std::optional<SocketAddress> fromSockaddr(const sockaddr* in, unsigned length);

} // namespace vesk2::net
