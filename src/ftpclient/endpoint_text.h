#pragma once
// How the client names the far end of a connection in its log lines.

#include "net/custom_wsocket.h"
#include "net/socket_address.h"

#include <string>

namespace vesk2::ftpclient {

// "127.0.0.1:21" or "[::1]:21": an IPv6 address goes in brackets, so that
// its own colons are not read as the one before the port (RFC 3986).
std::string endpointText(const net::SocketAddress& address);

// The connected peer of `socket` as endpointText writes it; "error" when the
// socket has no peer (not connected, or the system no longer knows it).
std::string peerEndpointText(const net::TCustomWSocket& socket);

// "host:port" for a host as a person typed it: an IPv6 literal gets its
// brackets ("::1" and "[::1]" both give "[::1]:21").
std::string hostPortText(const std::string& host, const std::string& port);

// A host name as TLS and log lines use it: an IPv6 literal without its
// brackets ("[::1]" becomes "::1"), anything else unchanged.
std::string bareHostName(const std::string& host);

} // namespace vesk2::ftpclient
