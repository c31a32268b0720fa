// Data-connection commands: PORT, EPRT, PASV, EPSV, RETR, STOR, APPE, LIST,
// NLST, ABOR.
//
// These handlers check, validate and set up the session's transfer fields and
// their own reply; the data connection itself is started by prepareDownload,
// prepareUpload and listenPassive (the data path, command_handlers.h), whose
// exceptions become each command's exception reply. EPRT and EPSV are PORT and
// PASV with the address written another way: they share their checks, their
// listener and their data path, and differ only in what they parse and answer.

#include "ftpserver/command_handlers.h"
#include "ftpserver/data_link.h"
#include "ftpserver/ftp_server.h"
#include "ftpserver/listing.h"
#include "ftpserver/listing_stream.h"
#include "ftpserver/path_rules.h"
#include "net/socket_address.h"
#include "platform/checked_file.h"
#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vesk2::ftpserver {

namespace {

constexpr const char* kOpeningFor = "Opening data connection for %s.";
constexpr const char* kTransferOk = "Transfer Ok";
// The lowest port a PORT command may name: below it are the system's services.
constexpr int kLowestDataPort = 1024;
constexpr int kHighestPort = 65535;
constexpr const char* kSyntaxError = "Syntax error in parameter.";
// EPRT and EPSV name the network protocol: 1 is IPv4, 2 is IPv6. A session
// uses the protocol of its control connection.
constexpr const char* kIPv4Protocol = "1";
constexpr const char* kIPv6Protocol = "2";
constexpr const char* kUseIPv4 = "Network protocol not supported, use (1)";
constexpr const char* kUseIPv6 = "Network protocol not supported, use (2)";
// PASV's reply and PORT's argument hold an IPv4 address only.
constexpr const char* kIPv4Only = "%s not available over IPv6, use %s.";
// The longest IPv6 text with an IPv4 tail ("ffff:...:255.255.255.255").
constexpr std::size_t kMaxIPv6Text = 45;
constexpr const char* kNotAfterEpsvAll = "%s not allowed after EPSV ALL.";

bool validate(TFtpServer& server, TFtpCtrlSocket& client, const TFtpSrvValidateXferEvent& event, std::string& path)
{
    bool allowed = true;
    if (event)
        event(server, client, path, allowed);
    return allowed;
}

// The six numbers of "h1,h2,h3,h4,p1,p2": each a run of digits (an empty
// run is 0) followed by "," while text remains. Numbers above 255 are
// refused, so no run of digits can overflow.
std::optional<std::array<int, 6>> parsePortNumbers(const std::string& text)
{
    std::array<int, 6> numbers{};
    std::size_t at = 0;
    for (int& number : numbers) {
        number = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            number = number * 10 + (text[at++] - '0');
            if (number > 255)
                return std::nullopt;
        }
        if (at < text.size()) {
            if (text[at] != ',')
                return std::nullopt;
            ++at;
        }
    }
    return numbers;
}

// A decimal number of at most `maxDigits` digits and nothing else.
std::optional<int> parseDecimal(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "a.b.c.d", four numbers up to 255 (leading zeros allowed).
std::optional<net::SocketAddress> parseDottedAddress(std::string_view text)
{
    net::SocketAddress address;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> number = parseDecimal(text.substr(0, dot), 3);
        if (!number || *number > 255)
            return std::nullopt;
        address.addr = (address.addr << 8) | static_cast<std::uint32_t>(*number);
        text = text.substr(std::min(dot + 1, text.size()));
    }
    return address;
}

// An EPRT |2| address: an IPv6 literal as written, nothing around it.
// parseAddress alone would also take brackets, blanks and dotted IPv4. The
// unspecified address "::" stands for the client itself (lftp sends it for
// its own address): it becomes the control connection's peer, so it can
// never point anywhere else.
std::optional<net::SocketAddress> parseIPv6Address(std::string_view text, const TFtpCtrlSocket& client)
{
    if (text.empty() || text.size() > kMaxIPv6Text)
        return std::nullopt;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.')
            return std::nullopt;
    }
    std::optional<net::SocketAddress> address = net::parseAddress(std::string(text));
    if (!address || address->isV4())
        return std::nullopt; // ::ffff:a.b.c.d is IPv4 and belongs to |1|
    if (address->addr6 == std::array<std::uint8_t, 16>{})
        return client.PeerAddress();
    return address;
}

// The session's own network protocol for EPRT and EPSV, and the 522 that
// names it.
const char* sessionProtocol(const TFtpCtrlSocket& client) { return client.OverIPv6() ? kIPv6Protocol : kIPv4Protocol; }
const char* useSessionProtocol(const TFtpCtrlSocket& client) { return client.OverIPv6() ? kUseIPv6 : kUseIPv4; }

// PASV and PORT on an IPv6 session: refused with the extended command to use instead.
bool refusedOverIPv6(const TFtpCtrlSocket& client, const char* command, const char* instead, std::string& answer)
{
    if (!client.OverIPv6())
        return false;
    answer = reply(kFtpNotUnderstood, kIPv4Only, {command, instead});
    return true;
}

// The three fields of an EPRT argument "<d>proto<d>address<d>port<d>": the
// first byte is the delimiter (a printable byte other than a blank), and
// nothing may follow the last one.
std::optional<std::array<std::string_view, 3>> splitEprtFields(std::string_view text)
{
    if (text.empty() || text[0] <= ' ' || text[0] > '~')
        return std::nullopt;
    const char delimiter = text[0];
    std::array<std::string_view, 3> fields;
    std::size_t at = 1;
    for (std::string_view& field : fields) {
        const std::size_t end = text.find(delimiter, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        field = text.substr(at, end - at);
        at = end + 1;
    }
    if (at != text.size())
        return std::nullopt;
    return fields;
}

// PORT and EPRT: the next active data connection goes to `host`:`port`. Only
// the control connection's own peer and a port from 1024 up may be named, so
// that no client can make the server connect to a third machine or a system
// service. False, and nothing changed, when the target breaks that rule.
bool setActiveTarget(TFtpCtrlSocket& client, const net::SocketAddress& host, int port)
{
    if (!client.PeerAddress() || !host.sameHost(*client.PeerAddress()) || port < kLowestDataPort ||
        port > kHighestPort)
        return false;
    client.DataHost = host.text();
    client.DataPortText = std::to_string(port);
    return true;
}

// After EPSV ALL the client has said it uses EPSV alone: PORT, EPRT and PASV
// are refused (a peer that never sends EPSV ALL is never refused here).
bool refusedAfterEpsvAll(const TFtpCtrlSocket& client, const char* command, std::string& answer)
{
    if (!client.EpsvAllOnly)
        return false;
    answer = reply(kFtpBadSequence, kNotAfterEpsvAll, {command});
    return true;
}

// PASV and EPSV: arms the passive listener (the same listener, peer check and
// data path for both) and answers with `passiveReply` of the address the
// client reached us on and the listener's port. Failures answer
// `failureText` with the reason.
void armPassive(TFtpServer& server, TFtpCtrlSocket& client,
                std::string (*passiveReply)(std::uint32_t address, std::uint16_t port), const char* failureText,
                std::string& answer)
{
    try {
        net::SocketAddress local;
        if (!client.GetSockName(local))
            throw FtpServerException("Cannot get the control connection's address");
        const std::uint16_t port = listenPassive(server, client);
        answer = passiveReply(local.addr, port);
        client.PassiveArmed = true;
        client.PassiveStartPending = false;
        client.PassiveLinked = false;
    } catch (const std::exception& e) {
        answer = reply(kFtpNotUnderstood, failureText, {e.what()});
        try {
            client.DataLink->Close();
        } catch (...) {
            // The listener may not even exist; nothing to undo then.
        }
    }
}

std::string pasvReply(std::uint32_t a, std::uint16_t port)
{
    static constexpr const char* kPassiveMode = "Entering Passive Mode (%d,%d,%d,%d,%d,%d).";
    return reply(kFtpPassiveMode, kPassiveMode,
                 {std::to_string((a >> 24) & 255), std::to_string((a >> 16) & 255), std::to_string((a >> 8) & 255),
                  std::to_string(a & 255), std::to_string(port >> 8), std::to_string(port & 255)});
}

// The client connects to the address it reached us on: only the port is told.
std::string epsvReply(std::uint32_t, std::uint16_t port)
{
    static constexpr const char* kExtendedPassiveMode = "Entering Extended Passive Mode (|||%d|)";
    return reply(kFtpExtendedPassiveMode, kExtendedPassiveMode, {std::to_string(port)});
}

// What a transfer will open, fixed in the same step as its rights check.
void keepCheckedPath(TFtpCtrlSocket& client, const std::string& path)
{
    client.XferPath = path;
    client.XferCheckedPath = platform::resolvedPath(path).value_or(std::string());
}

// RETR, STOR and APPE name their file with "/" separators.
void startTransferOf(TFtpCtrlSocket& client, TFtpCmdType command, const std::string& params)
{
    client.LastCommand = command;
    client.StreamOwned = false;
    client.XferName = withSlashes(params);
}

} // namespace

// PORT names where the next active data connection goes (setActiveTarget).
void CommandPORT(TFtpServer&, TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer)
{
    static constexpr const char* kPortOk = "Port command successful.";
    static constexpr const char* kInvalidPort = "Invalid PORT command.";
    if (!requireLogin(client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcPORT;
    if (refusedAfterEpsvAll(client, "PORT", answer))
        return;
    if (refusedOverIPv6(client, "PORT", "EPRT", answer))
        return;
    const std::optional<std::array<int, 6>> n = parsePortNumbers(params);
    if (!n) {
        answer = reply(kFtpSyntaxError, kInvalidPort);
        return;
    }
    net::SocketAddress host;
    host.addr = (static_cast<std::uint32_t>((*n)[0]) << 24) | (static_cast<std::uint32_t>((*n)[1]) << 16) |
                (static_cast<std::uint32_t>((*n)[2]) << 8) | static_cast<std::uint32_t>((*n)[3]);
    if (!setActiveTarget(client, host, (*n)[4] * 256 + (*n)[5])) {
        answer = reply(kFtpSyntaxError, kInvalidPort);
        return;
    }
    answer = reply(kFtpCommandOk, kPortOk);
}

// EPRT |1|a.b.c.d|port| (IPv4 session) or EPRT |2|ipv6|port| (IPv6
// session): PORT with the address and port written out, under the same rule
// for where a data connection may go.
void CommandEPRT(TFtpServer&, TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer)
{
    static constexpr const char* kEprtOk = "EPRT command successful.";
    static constexpr const char* kInvalidEprt = "Invalid EPRT command.";
    if (!requireLogin(client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcEPRT;
    if (refusedAfterEpsvAll(client, "EPRT", answer))
        return;
    const std::string argument = trimmed(params);
    const std::optional<std::array<std::string_view, 3>> fields = splitEprtFields(argument);
    if (!fields || !parseDecimal((*fields)[0], 5)) {
        answer = reply(kFtpSyntaxError, kInvalidEprt);
        return;
    }
    if ((*fields)[0] != sessionProtocol(client)) {
        answer = reply(kFtpProtocolNotSupported, useSessionProtocol(client));
        return;
    }
    const std::optional<net::SocketAddress> host =
        client.OverIPv6() ? parseIPv6Address((*fields)[1], client) : parseDottedAddress((*fields)[1]);
    const std::optional<int> port = parseDecimal((*fields)[2], 5);
    if (!host || !port || !setActiveTarget(client, *host, *port)) {
        answer = reply(kFtpSyntaxError, kInvalidEprt);
        return;
    }
    answer = reply(kFtpCommandOk, kEprtOk);
}

// PASV arms a listener for the next transfer on the address the client
// reached us on. LastCommand stays as it was.
void CommandPASV(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer)
{
    static constexpr const char* kPassiveFailed = "PASV exception: '%s'.";
    if (!requireLogin(client, answer))
        return;
    if (refusedAfterEpsvAll(client, "PASV", answer))
        return;
    if (refusedOverIPv6(client, "PASV", "EPSV", answer))
        return;
    armPassive(server, client, pasvReply, kPassiveFailed, answer);
}

// EPSV [1|2|ALL]: PASV answered with the port alone; the protocol, when
// given, must be the session's own (1 over IPv4, 2 over IPv6). "EPSV ALL" arms nothing;
// it only tells that the client will use EPSV from now on. LastCommand stays
// as it was, as for PASV.
void CommandEPSV(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kPassiveFailed = "EPSV exception: '%s'.";
    static constexpr const char* kEpsvAllOk = "EPSV ALL command successful.";
    if (!requireLogin(client, answer))
        return;
    const std::string argument = upperAscii(trimmed(params));
    if (argument == "ALL") {
        client.EpsvAllOnly = true;
        answer = reply(kFtpCommandOk, kEpsvAllOk);
        return;
    }
    if (!argument.empty() && !parseDecimal(argument, 5)) {
        answer = reply(kFtpSyntaxError, kSyntaxError);
        return;
    }
    if (!argument.empty() && argument != sessionProtocol(client)) {
        answer = reply(kFtpProtocolNotSupported, useSessionProtocol(client));
        return;
    }
    armPassive(server, client, epsvReply, kPassiveFailed, answer);
}

void CommandRETR(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kRefused = "Cannot RETR - Insufficient Rights.";
    static constexpr const char* kRetrFailed = "Cannot RETR. %s";
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    startTransferOf(client, TFtpCmdType::ftpcRETR, params);
    try {
        std::string path = resolveAndMap(server, client, client.XferName);
        if (!validate(server, client, server.OnValidateGet, path)) {
            answer = reply(kFtpNotUnderstood, kRefused);
            return;
        }
        keepCheckedPath(client, path);
        answer = reply(kFtpDataOpening, kOpeningFor, {params});
        prepareDownload(server, client);
    } catch (const std::exception& e) {
        answer = reply(kFtpSyntaxError, kRetrFailed, {e.what()});
    }
}

// STOR resolves its path like every other file command (virtual directories
// included), so an upload lands where the client's listing shows it.
void CommandSTOR(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kRefused = "Permission Denied";
    static constexpr const char* kStorFailed = "Cannot STOR. %s";
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    startTransferOf(client, TFtpCmdType::ftpcSTOR, params);
    client.XferAborted = false;
    client.XferStatus = kTransferOk;
    try {
        std::string path = resolveAndMap(server, client, client.XferName);
        if (!validate(server, client, server.OnValidatePut, path)) {
            answer = reply(kFtpSyntaxError, kRefused);
            return;
        }
        keepCheckedPath(client, path);
        prepareUpload(server, client);
        answer = reply(kFtpDataOpening, kOpeningFor, {params});
    } catch (const std::exception& e) {
        answer = reply(kFtpSyntaxError, kStorFailed, {e.what()});
    }
}

// APPE appends at the file's current size (0 for a new file).
void CommandAPPE(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kReadyToAppend = "APPE supported.  Ready to append file \"%s\" at offset %d.";
    static constexpr const char* kRefused = "Cannot APPE - Insufficient Rights.";
    static constexpr const char* kAppeFailed = "APPE failed.";
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    startTransferOf(client, TFtpCmdType::ftpcAPPE, params);
    client.XferAborted = false;
    client.XferStatus = kTransferOk;
    try {
        std::string path = resolveAndMap(server, client, client.XferName);
        if (!validate(server, client, server.OnValidatePut, path)) {
            answer = reply(kFtpNotUnderstood, kRefused);
            return;
        }
        keepCheckedPath(client, path);
        prepareUpload(server, client);
        client.RestartOffset = std::max<std::int64_t>(0, fileSize(path));
        answer = reply(kFtpDataOpening, kReadyToAppend, {params, std::to_string(client.RestartOffset)});
    } catch (const std::exception&) {
        answer = reply(kFtpFileUnavailable, kAppeFailed);
    }
}

namespace {

// LIST and NLST list a pattern (listingPattern): a directory's contents, a
// file, or the names a wildcard matches.
void listPattern(TFtpServer& server, TFtpCtrlSocket& client, const std::string& params, bool detailed,
                 std::string& answer)
{
    startListing(
        server, client, withSlashes(params), detailed,
        [&server, &client, detailed](const std::string& argument) {
            return ListingSource{std::make_unique<ListingProducer>(listingPattern(client.WorkDir, argument), detailed,
                                                                   server.PermanentLinks, server.VirtualDirs,
                                                                   platform::now()),
                                 {}};
        },
        answer);
}

} // namespace

void CommandLIST(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcLIST;
    listPattern(server, client, params, true, answer);
}

void CommandNLST(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcNLST;
    listPattern(server, client, params, false, answer);
}

// The listing is a stream that makes its lines as they are sent.
void startListing(TFtpServer& server, TFtpCtrlSocket& client, std::string argument, bool detailed,
                  const ListingMaker& make, std::string& answer)
{
    static constexpr const char* kOpeningForList = "Opening data connection for directory list.";
    static constexpr const char* kListFailed = "Failed: %s.";
    try {
        client.freeStream();
        if (server.OnBuildDirectory)
            server.OnBuildDirectory(server, client, argument, detailed);
        if (!client.XferStream) {
            ListingSource source = make(argument);
            if (!source.producer) {
                answer = source.refusal;
                return;
            }
            auto listing = std::make_unique<ListingStream>(std::move(source.producer));
            ListingStream& stream = *listing;
            client.XferStream = std::move(listing);
            client.StreamOwned = true;
            if (server.OnAlterDirectory) {
                server.OnAlterDirectory(server, client, argument, detailed);
                client.XferStream->clear();
                client.XferStream->seekg(0);
            }
            // The first batch is made now: a listing that fails at once is
            // refused here rather than after the 150.
            stream.peek();
            if (!stream.error().empty())
                throw FtpServerException(stream.error());
            stream.clear();
        }
        client.XferPath.clear();
        answer = reply(kFtpDataOpening, kOpeningForList);
        prepareDownload(server, client);
    } catch (const std::exception& e) {
        answer = reply(kFtpLocalError, kListFailed, {e.what()});
    }
}

// ABOR needs no login and always succeeds; a running transfer is marked
// aborted and its data connection closed, which gives that transfer's own
// aborted reply as well. LastCommand stays as it was.
void CommandABOR(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer)
{
    static constexpr const char* kAborOk = "ABOR command successful.";
    abortDataTransfer(server, client);
    answer = reply(kFtpAbortOk, kAborOk);
}

} // namespace vesk2::ftpserver
