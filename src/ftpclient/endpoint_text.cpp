/*
 * Formats host and port for log lines. IPv6 addresses and literals go in brackets so that their
 * colons are not mistaken for the port separator.
 */
#include "ftpclient/endpoint_text.h"

namespace vesk2::ftpclient {

std::string endpointText(const net::SocketAddress& address)
{
    const std::string host = address.isV4() ? address.text() : "[" + address.text() + "]";
    return host + ":" + std::to_string(address.port);
}

std::string peerEndpointText(const net::TCustomWSocket& socket)
{
    net::SocketAddress peer;
    // The peer is only asked for while the socket is connected; a closed socket or a failed lookup
    // gives "error".
    if (socket.State() != net::wsConnected || !socket.GetPeerName(peer))
        return "error";
    return endpointText(peer);
}

std::string hostPortText(const std::string& host, const std::string& port)
{
    const std::string bare = bareHostName(host);
    const bool ipv6 = bare.find(':') != std::string::npos;
    return (ipv6 ? "[" + bare + "]" : host) + ":" + port;
}

std::string bareHostName(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        // Only bracketed text that parses as an IPv6 address loses its brackets; "[abc]" or a
        // bracketed IPv4 address stays as typed.
        if (const auto literal = net::parseAddress(host); literal && !literal->isV4())
            return literal->text();
    }
    return host;
}

} // namespace vesk2::ftpclient
