#pragma once
// A listening socket on [::1], for tests whose peer programs may reach "the
// local host" over IPv6: a name such as "localhost" resolves to ::1 as well as
// to 127.0.0.1 on a stock Debian, and a program that tries ::1 first must find
// the test's endpoint there too.

#include "net/event_loop.h"

#include <functional>
#include <string>

namespace vesk2::test {

class Loopback6Listener : public net::EventTarget {
public:
    explicit Loopback6Listener(net::EventLoop& loop) : net::EventTarget(loop) {}
    ~Loopback6Listener() override;

    // Listens on [::1]:port (port > 0); false when the system refuses (no IPv6,
    // or the port is taken there).
    bool listen(int port);
    void close();
    bool listening() const { return m_fd >= 0; }

    // An accepted connection: its non-blocking handle (for TWSocket::Dup) and
    // the port it came from.
    std::function<void(int handle, int peerPort)> OnAccept;

private:
    void onReady(int fd, const net::Readiness& ready) override;

    int m_fd = -1;
};

} // namespace vesk2::test
