/*
 * Implements the server's control connection: it buffers received bytes, cuts them into command
 * lines for OnCommand, and sends one-line replies with a cap on unsent output. HoldCommands,
 * EndCommands and DropUnreadLines let handlers pause, stop or cut short the line loop in
 * takeLines. Both TriggerDataAvailable and ResumeCommands drive that loop. RunLater keeps one-shot
 * actions, keyed by timer id, until onTimer runs them.
 */
#include "ftpserver/ctrl_socket.h"

#include "ftpserver/printable.h"

#include <algorithm>
#include <cstring>

namespace vesk2::ftpserver {

TFtpCtrlSocket::TFtpCtrlSocket(net::EventLoop& loop) : net::TCustomWSocket(loop)
{
    DataLink = std::make_unique<net::TWSocket>(loop);
    DataLink->Name = "DataWSocket";
    SetRcvSize(2048);
}

TFtpCtrlSocket::~TFtpCtrlSocket()
{
    // SetRcvSize does nothing while bytes are held, so the count is cleared first to let the
    // buffer go.
    m_rcvCnt = 0;
    SetRcvSize(0);
    DataLink.reset();
}

void TFtpCtrlSocket::SetRcvSize(int size)
{
    if (m_rcvCnt > 0)
        return; // bytes still held: keep the buffer they are in
    if (size < 0)
        size = 0;
    if (size == m_rcvSize)
        return;
    m_rcvSize = size;
    m_rcvBuf.assign(static_cast<std::size_t>(size), '\0');
    m_rcvBuf.shrink_to_fit();
}

void TFtpCtrlSocket::SetHSocket(int handle)
{
    Dup(handle);
    // The peer's address and port texts are captured when the handle is adopted. The socket
    // address is kept only while the socket is connected.
    m_peerAddrText = net::TCustomWSocket::GetPeerAddr();
    m_peerPortText = net::TCustomWSocket::GetPeerPort();
    net::SocketAddress peer;
    if (State() == net::wsConnected && GetPeerName(peer))
        m_peerAddress = peer;
    else
        m_peerAddress.reset();
}

void TFtpCtrlSocket::SendLine(const std::string& text)
{
    if (State() != net::wsConnected)
        return;
    // One line, whatever the text holds: a CR, LF or NUL taken from a file
    // name, a shortcut or a message file must not end it early and make up
    // lines (or replies) of its own.
    std::string line = printableLine(text);
    line += "\r\n";
    SendStr(line);
    if (BufferedBytes() > kMaxUnsentReplyBytes) {
        // A client that never reads its replies must not make us hold them all.
        if (OnDisplay)
            OnDisplay(*this, "Dropping " + m_peerAddrText + ": more than " +
                                 std::to_string(kMaxUnsentReplyBytes / (1024 * 1024)) +
                                 " MiB of replies left unread");
        // Abort is posted to the event loop rather than called inside SendLine. The state is
        // marked invalid at once, so requireLogin refuses commands in the meantime.
        Loop().post(*this, [this] { Abort(); });
        FtpState = ftpcInvalid;
    }
}

void TFtpCtrlSocket::Greet()
{
    ConnectedAt = std::chrono::system_clock::now();
    LastCommandAt = DateTime{};
    CommandCount = 0;
    FtpState = ftpcWaitingUserCode;
    SendLine(Banner);
}

void TFtpCtrlSocket::HoldCommands()
{
    m_holding = true;
    Pause();
}

void TFtpCtrlSocket::ResumeCommands()
{
    m_holding = false;
    Resume();
    // Lines that arrived while commands were held are already buffered and raise no new data
    // event, so they are taken here.
    takeLines();
}

void TFtpCtrlSocket::EndCommands()
{
    m_commandsEnded = true;
    m_rcvCnt = 0;
    m_skippingLongLine = false;
}

void TFtpCtrlSocket::DropUnreadLines() { m_dropAfterLine = true; }

void TFtpCtrlSocket::RunLater(int ms, std::function<void()> action)
{
    m_later[Loop().startTimer(*this, ms)] = std::move(action);
}

void TFtpCtrlSocket::onTimer(int timerId)
{
    Loop().stopTimer(timerId);
    auto it = m_later.find(timerId);
    if (it == m_later.end())
        return;
    // The action is moved out and erased before it runs, so it may call RunLater again. Each entry
    // fires once, which is why its timer is stopped first.
    auto action = std::move(it->second);
    m_later.erase(it);
    action();
}

bool TFtpCtrlSocket::TriggerDataAvailable(int)
{
    // With no usable buffer, or after EndCommands, incoming bytes are still read but dropped.
    if (m_rcvSize < 2 || m_commandsEnded) {
        char discard[1024];
        Receive(discard, sizeof discard);
        return true;
    }
    // One byte is kept for the NUL written after the data: a 2048-byte buffer holding 2000 bytes
    // takes at most 47 more.
    const int room = m_rcvSize - m_rcvCnt - 1;
    const int n = Receive(m_rcvBuf.data() + m_rcvCnt, room);
    if (n <= 0)
        return true;
    m_rcvCnt += n;
    m_rcvBuf[static_cast<std::size_t>(m_rcvCnt)] = '\0';
    takeLines();
    return true;
}

void TFtpCtrlSocket::takeLines()
{
    char* buf = m_rcvBuf.data();
    while (m_rcvCnt > 0 && State() == net::wsConnected && !m_holding && !m_commandsEnded) {
        char* lf = static_cast<char*>(std::memchr(buf, '\n', static_cast<std::size_t>(m_rcvCnt)));
        if (!lf) {
            if (m_skippingLongLine) {
                m_rcvCnt = 0;
            } else if (m_rcvCnt >= m_rcvSize - 1) {
                m_rcvCnt = 0;
                m_skippingLongLine = true;
                if (OnLineTooLong)
                    OnLineTooLong(*this);
            }
            return; // a partial line waits for the rest
        }
        const int pos = static_cast<int>(lf - buf);
        if (m_skippingLongLine) {
            m_skippingLongLine = false;
        } else {
            *lf = '\0';
            LastCommandAt = std::chrono::system_clock::now();
            ++CommandCount;
            // A CR before the LF is stripped. For "NOOP\r\nPWD" pos is 5, NOOP is passed with
            // length 4, and the 3 bytes of PWD move to the front.
            const int len = (pos >= 2 && buf[pos - 1] == '\r') ? pos - 1 : pos;
            buf[len] = '\0';
            if (OnCommand)
                OnCommand(*this, buf, len);
            if (m_commandsEnded)
                return; // EndCommands dropped what followed
            // After DropUnreadLines, the bytes that followed this command are discarded and only
            // their count is reported.
            if (m_dropAfterLine) {
                m_dropAfterLine = false;
                const int dropped = m_rcvCnt - pos - 1;
                m_rcvCnt = 0;
                buf[0] = '\0';
                if (dropped > 0 && OnDisplay)
                    OnDisplay(*this, "Ignored " + std::to_string(dropped) + " bytes sent in clear after " +
                                         "the command that secured the connection");
                return;
            }
        }
        const int rest = m_rcvCnt - pos - 1;
        if (rest > 0)
            std::memmove(buf, buf + pos + 1, static_cast<std::size_t>(rest));
        m_rcvCnt = rest;
        buf[m_rcvCnt] = '\0';
    }
}

std::string peerEndpointText(const TFtpCtrlSocket& client)
{
    // An IPv6 address has colons of its own: brackets keep the port apart.
    const std::string& address = client.GetPeerAddr();
    if (address.find(':') != std::string::npos)
        return "[" + address + "]:" + client.GetPeerPortText();
    return address + ":" + client.GetPeerPortText();
}

} // namespace vesk2::ftpserver
