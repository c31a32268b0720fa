/*
 * Applies the IP allow or deny list when a control connection arrives. ClientConnectCheck::attach
 * installs FtpServer1ClientConnect as the server's connect handler. That handler runs
 * checkConnection with the mode taken from the settings, closes a refused client, and otherwise
 * sends the connect message and sets the greeting. checkConnection asks ipEntryMatches about each
 * entry, and for dotted addresses that relies on ipEntryPrefix.
 */
#include "admin/ip_rules.h"

#include "net/socket_address.h"
#include "settings/log_text.h"

#include <optional>

namespace vesk2::admin {

using settings::LogTarget;

IpListMode ipListMode(const settings::Settings& settings)
{
    return settings.Deny ? IpListMode::Deny : IpListMode::Allow;
}

std::string ipEntryPrefix(const std::string& entry) { return entry.substr(0, entry.find('*')); }

bool ipEntryMatches(const std::string& entry, const std::string& address)
{
    const std::string prefix = ipEntryPrefix(entry);
    if (address.find(':') == std::string::npos)
        return address.starts_with(prefix); // IPv4
    if (prefix.empty())
        return true;
    // Otherwise the whole entry text, not its prefix, is parsed as an address, and the peer must
    // be an IPv6 address naming the same host.
    const std::optional<net::SocketAddress> peer = net::parseAddress(address);
    const std::optional<net::SocketAddress> listed = net::parseAddress(entry);
    return peer && listed && !peer->isV4() && peer->sameHost(*listed);
}

bool checkConnection(const IpList& list, IpListMode mode, const std::string& peerAddr, const std::string& peerPort,
                     settings::LogWriter& log)
{
    // An IPv6 address has colons of its own: brackets keep the port apart.
    const std::string address = settings::makePrintable(peerAddr);
    const std::string peer = (address.find(':') == std::string::npos ? address : "[" + address + "]") + ":" +
                             settings::makePrintable(peerPort);
    log.Log(LogTarget::Server, "Connect from " + peer, settings::clGreen);
    if (list.empty())
        return true;

    const bool deny = mode == IpListMode::Deny;
    // admitted starts as the answer for no match: true in Deny mode, false in Allow mode. Any
    // match flips it, and further matches only set the same value again.
    bool admitted = deny;
    for (const std::string& entry : list.inForce()) {
        if (!ipEntryMatches(entry, peerAddr))
            continue;
        admitted = !deny;
        if (deny)
            log.Log(LogTarget::Server, kMatchedDeniedText, peer, settings::clTeal);
        else
            log.Log(LogTarget::Server, kMatchedAllowedText, peer, settings::clLime);
    }
    if (!admitted)
        log.Log(LogTarget::Server, "Denied Access For " + peer + " because of IP Allow/Deny rules", settings::clRed);
    return admitted;
}

ClientConnectCheck::ClientConnectCheck(const IpList& list, const settings::Settings& settings,
                                       settings::LogWriter& log, const ServerMessages& messages)
    : m_list(list), m_settings(settings), m_log(log), m_messages(messages)
{
}

void ClientConnectCheck::attach(ftpserver::TFtpServer& server)
{
    server.OnClientConnect = [this](ftpserver::TFtpServer& sender, ftpserver::TFtpCtrlSocket& client, int error) {
        FtpServer1ClientConnect(sender, client, error);
    };
}

void ClientConnectCheck::FtpServer1ClientConnect(ftpserver::TFtpServer& sender, ftpserver::TFtpCtrlSocket& client,
                                                 int /*error*/)
{
    if (!checkConnection(m_list, ipListMode(m_settings), client.GetPeerAddr(), client.GetPeerPortText(), m_log)) {
        client.Close();
        return;
    }
    // A client the server is about to turn away as one too many gets its
    // "421" alone: "220-" lines ahead of it would leave the reply unfinished.
    const bool overLimit = sender.MaxClients > 0 && sender.SessionCount() > sender.MaxClients;
    if (!overLimit)
        m_messages.sendConnectMessage(client);
    client.Banner = std::string("220 ") + kVersionString;
}

} // namespace vesk2::admin
