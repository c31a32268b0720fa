// TLS on the data connection (PROT P): the server is always the TLS server,
// for passive connections it accepted and active ones it made alike. The
// handshake runs before any byte of the transfer; the transfer's connected
// step waits for it. The data path above does not change: the socket takes
// and gives plaintext, so the enciphered units of a Blowfish session travel
// inside the TLS exactly as they travel in clear.
//
// The end of a download is the socket's orderly close, which sends
// close_notify before the FIN; an upload ends at the client's close_notify
// (or its FIN between records), a cut inside a record fails it. A handshake
// that fails fails the transfer through its close, with the usual reply.

#include "ftpserver/data_channel.h"
#include "ftpserver/ftp_server.h"
#include "net/tls_channel.h"
#include "net/winsock_errors.h"

#include <string>

namespace vesk2::ftpserver {

namespace {

constexpr const char* kHandshakeFailed = "TLS handshake on the data connection failed: ";
constexpr const char* kCannotStartTls = "Cannot start TLS on the data connection: ";

std::string failureReason(const net::TWSocket& data, int error)
{
    std::string why = data.TlsErrorText();
    if (why.empty())
        why = net::TlsErrorDesc(error);
    if (why.empty())
        why = net::WSocketErrorDesc(error);
    return why;
}

void dataTlsDone(TFtpServer& server, TFtpCtrlSocket& client, int error)
{
    TDataChannel& channel = dataChannel(client);
    channel.TlsHandshaking = false;
    const bool stepWaits = channel.StepAwaitsTls;
    channel.StepAwaitsTls = false;
    if (error != 0) {
        // The passive connection is used up, as the connected step would
        // have marked it: the next transfer needs a PASV or PORT of its own.
        client.PassiveArmed = false;
        // Unless the server ended the connection itself (ABOR, a new
        // transfer), this is the client's failure: it is logged, and the
        // close that follows at once answers the transfer with it.
        if (client.XferAborted)
            return;
        const std::string status = kHandshakeFailed + failureReason(*client.DataLink, error);
        if (server.OnDisplay)
            server.OnDisplay(server, &client, status);
        if (channel.Kind != TransferKind::tkNone) {
            client.XferAborted = true;
            client.XferStatus = status;
        }
        return;
    }
    if (channel.Kind == TransferKind::tkNone) {
        // Secured before its transfer command: it waits for it, as a clear
        // connection does.
        client.DataLink->Pause();
        return;
    }
    if (stepWaits)
        runConnectedStep(server, client, channel.Kind, 0);
}

} // namespace

bool dataTlsWanted(const TFtpServer& server, const TFtpCtrlSocket& client)
{
    return client.ProtectData && server.TlsServerContext != nullptr;
}

bool secureDataLink(TFtpServer& server, TFtpCtrlSocket& client)
{
    TDataChannel& channel = dataChannel(client);
    net::TWSocket& data = *client.DataLink;
    data.OnTlsDone = [&server, &client](net::TCustomWSocket&, int error) { dataTlsDone(server, client, error); };
    try {
        data.StartTls(net::TlsRole::Server, *server.TlsServerContext);
        // The client resumes the control connection's session; tickets sent
        // here would sit unread in an uploading client's socket and turn its
        // close into a reset that destroys the end of the upload.
        data.TlsNoSessionTickets();
    } catch (const std::exception& e) {
        data.OnTlsDone = nullptr;
        if (channel.Kind != TransferKind::tkNone)
            failTransfer(server, client, kCannotStartTls + std::string(e.what()));
        else
            data.Close();
        return false;
    }
    channel.TlsHandshaking = true;
    return true;
}

void runConnectedStepWhenReady(TFtpServer& server, TFtpCtrlSocket& client, TransferKind kind)
{
    TDataChannel& channel = dataChannel(client);
    // A connection accepted while PROT C was in force and used after PROT P
    // is secured now: PROT P never lets a transfer go out in clear.
    if (dataTlsWanted(server, client) && !client.DataLink->TlsActive() && !secureDataLink(server, client))
        return;
    if (channel.TlsHandshaking) {
        channel.StepAwaitsTls = true;
        return;
    }
    runConnectedStep(server, client, kind, 0);
}

void activeConnected(TFtpServer& server, TFtpCtrlSocket& client, TransferKind kind, int error)
{
    if (error != 0) {
        runConnectedStep(server, client, kind, error);
        return;
    }
    runConnectedStepWhenReady(server, client, kind);
}

} // namespace vesk2::ftpserver
