// FTP over TLS: AUTH TLS secures the control connection, PBSZ and PROT say
// whether the data connections are secured too (the data side is in
// data_tls.cpp). A server without a TLS context answers all three as the
// unknown commands they then are, exactly as before TLS existed.
//
// The order a client must keep: AUTH TLS before the login (the login and
// everything after it then travel encrypted), PBSZ 0 after AUTH, PROT after
// PBSZ. Each step out of order is a 503; the session goes on.

#include "ftpserver/command_handlers.h"
#include "ftpserver/ftp_server.h"
#include "net/tls_channel.h"
#include "net/winsock_errors.h"

namespace vesk2::ftpserver {

namespace {

constexpr const char* kAuthAccepted = "AUTH %s successful.";
constexpr const char* kAlreadySecured = "Already using TLS.";
constexpr const char* kAuthAfterLogin = "AUTH not allowed after login.";
constexpr const char* kAuthTypeUnknown = "Unsupported AUTH type '%s'; use AUTH TLS.";
constexpr const char* kAuthFirst = "%s requires a TLS session: send AUTH TLS first.";
constexpr const char* kPbszFirst = "PROT requires PBSZ first.";
constexpr const char* kPbszAnswer = "PBSZ=0";
constexpr const char* kProtSet = "Protection level set to %s.";
constexpr const char* kProtNotSupported = "Protection level %s not supported.";
constexpr const char* kProtUnknown = "Protection level '%s' not understood.";

// The mechanisms AUTH takes: TLS, its RFC 4217 alias TLS-C, and SSL, which
// older clients (and curl's default) try first and which is TLS here too.
bool isTlsMechanism(const std::string& name) { return name == "TLS" || name == "TLS-C" || name == "SSL"; }

// The control connection's handshake ended: the outcome goes to the owner.
// On failure the socket closes by itself right after, ending the session.
void controlTlsDone(TFtpServer& server, TFtpCtrlSocket& client, int error)
{
    if (server.OnClientTlsDone) {
        try {
            server.OnClientTlsDone(server, client, error);
        } catch (...) {
            // The owner's bookkeeping must not disturb the session.
        }
        return;
    }
    if (!server.OnDisplay)
        return;
    if (error == 0) {
        const net::TlsPeerInfo info = client.TlsInfo();
        server.OnDisplay(server, &client, "TLS established: " + info.protocol + " " + info.cipher);
        return;
    }
    std::string why = client.TlsErrorText();
    if (why.empty())
        why = net::TlsErrorDesc(error).empty() ? net::WSocketErrorDesc(error) : net::TlsErrorDesc(error);
    server.OnDisplay(server, &client, "TLS handshake with " + peerEndpointText(client) + " failed: " + why);
}

} // namespace

// AUTH TLS: "234" in clear, then the handshake as server. The reply goes out
// here, ahead of the handshake, so the dispatcher sends nothing more; what
// the client sent after the AUTH line in the same packet was not encrypted
// and is dropped. A login in progress (USER sent) is forgotten: it was not
// made over TLS.
void CommandAUTH(TFtpServer& server, TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                 std::string& answer)
{
    if (!server.TlsServerContext) {
        answer = notUnderstood(keyword);
        return;
    }
    const std::string mechanism = upperAscii(trimmed(params));
    if (client.TlsActive()) {
        answer = reply(kFtpBadSequence, kAlreadySecured);
        return;
    }
    if (client.FtpState == ftpcReady) {
        answer = reply(kFtpBadSequence, kAuthAfterLogin);
        return;
    }
    if (!isTlsMechanism(mechanism)) {
        answer = reply(kFtpParameterNotImplemented, kAuthTypeUnknown, {mechanism});
        return;
    }
    server.SendReply(client, reply(kFtpAuthAccepted, kAuthAccepted, {mechanism}));
    client.DeferReply = true;
    client.DropUnreadLines();
    client.FtpState = ftpcWaitingUserCode;
    client.UserName.clear();
    client.ProtBufferSizeSet = false;
    client.ProtectData = false;
    client.OnTlsDone = [&server](net::TCustomWSocket& socket, int error) {
        controlTlsDone(server, static_cast<TFtpCtrlSocket&>(socket), error);
    };
    // Throws when the connection is gone already; the dispatcher's exception
    // reply then has nowhere to go either.
    client.StartTls(net::TlsRole::Server, *server.TlsServerContext);
}

// PBSZ: stream transfers over TLS have no buffer to size; any value is
// answered with the only one there is, 0.
void CommandPBSZ(TFtpServer& server, TFtpCtrlSocket& client, std::string& keyword, std::string&, std::string& answer)
{
    if (!server.TlsServerContext) {
        answer = notUnderstood(keyword);
        return;
    }
    if (!client.TlsActive()) {
        answer = reply(kFtpBadSequence, kAuthFirst, {"PBSZ"});
        return;
    }
    client.ProtBufferSizeSet = true;
    answer = reply(kFtpCommandOk, kPbszAnswer);
}

// PROT P (private: TLS on every data connection) or PROT C (clear). S and E
// are levels TLS has no meaning for.
void CommandPROT(TFtpServer& server, TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                 std::string& answer)
{
    if (!server.TlsServerContext) {
        answer = notUnderstood(keyword);
        return;
    }
    if (!client.TlsActive()) {
        answer = reply(kFtpBadSequence, kAuthFirst, {"PROT"});
        return;
    }
    if (!client.ProtBufferSizeSet) {
        answer = reply(kFtpBadSequence, kPbszFirst);
        return;
    }
    const std::string level = upperAscii(trimmed(params));
    if (level == "P" || level == "C") {
        client.ProtectData = level == "P";
        answer = reply(kFtpCommandOk, kProtSet, {level});
    } else if (level == "S" || level == "E") {
        answer = reply(kFtpProtectionNotSupported, kProtNotSupported, {level});
    } else {
        answer = reply(kFtpParameterNotImplemented, kProtUnknown, {trimmed(params)});
    }
}

} // namespace vesk2::ftpserver
