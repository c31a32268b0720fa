/*
 * Accepts TCP connections on the IPv6 loopback address and hands each accepted socket to OnAccept.
 * listen() registers the socket with the event loop for read readiness, onReady() accepts one
 * connection per readiness event, and close() unregisters the descriptor before closing it, so the
 * loop never watches a closed descriptor.
 */
#include "support/loopback6_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk2::test {

Loopback6Listener::~Loopback6Listener() { close(); }

bool Loopback6Listener::listen(int port)
{
    // Calling listen again first drops any earlier socket.
    close();
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 5) != 0 ||
        !Loop().watch(fd, net::riRead, *this)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void Loopback6Listener::close()
{
    if (m_fd < 0)
        return;
    Loop().unwatch(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

void Loopback6Listener::onReady(int fd, const net::Readiness&)
{
    if (fd != m_fd)
        return;
    sockaddr_in6 peer{};
    socklen_t len = sizeof peer;
    const int handle = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0)
        return;
    // Without a handler, the accepted connection is closed at once.
    if (OnAccept)
        OnAccept(handle, ntohs(peer.sin6_port));
    else
        ::close(handle);
}

} // namespace vesk2::test
