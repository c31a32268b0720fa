// TFtpClient: FTP over TLS (RFC 4217, explicit). After the greeting the Open
// request goes on with AUTH TLS, the handshake, the owner's decision on the
// certificate, PBSZ 0 and PROT P; data connections then run TLS as well.

#include "ftpclient/ftp_client.h"

#include "net/tls_channel.h"

namespace vesk2::ftpclient {

void TFtpClient::startAuthTls()
{
    // One client context per CA file: it holds the trust store and is shared
    // by the control connection and every data connection.
    if (!m_tlsContext || m_tlsContextCaFile != TlsCaFile) {
        net::TlsOptions options;
        options.caFile = TlsCaFile;
        net::TlsContextResult made = net::TlsContext::forClient(options);
        if (!made) {
            m_tlsContext.reset();
            tlsFailed(kCodeTlsRefused, kMsgTlsContextFailed + made.error);
            return;
        }
        m_tlsContext = made.context;
        m_tlsContextCaFile = TlsCaFile;
    }
    setState(fcsInternalReady);
    execAsync(rkOpen, "AUTH TLS", {kCodeAuthOk}, &TFtpClient::authTlsDone);
}

void TFtpClient::authTlsDone()
{
    if (m_requestResult != 0) {
        const std::string reply = m_lastResponse;
        if (TlsMode == TFtpTlsMode::explicitIfAvailable) {
            // The session goes on in plain FTP: the refusal is no failure.
            display(kShowTlsUnavailable + reply);
            m_errorMessage.clear();
            m_requestResult = 0;
            triggerRequestDone(0);
            return;
        }
        tlsFailed(m_statusCode, kMsgNoTls + reply + ")");
        return;
    }
    // Nothing may come on the control connection until our next command.
    setState(fcsWaitingResponse);
    m_next = &TFtpClient::tlsUnexpectedReply;
    m_controlSocket.StartTls(net::TlsRole::Client, *m_tlsContext, HostName);
}

void TFtpClient::tlsUnexpectedReply()
{
    display("< " + m_lastResponse);
    tlsFailed(kCodeProtocolError, kMsgTlsUnexpectedReply + m_lastResponse);
}

void TFtpClient::onControlTlsDone(int error)
{
    if (m_state == fcsAborting || m_requestDoneFlag)
        return;
    if (error != 0) {
        // The socket closes with the error right after this; that close
        // completes the Open with what is set here.
        std::string reason = m_controlSocket.TlsErrorText();
        if (reason.empty())
            reason = net::TlsErrorDesc(error);
        if (reason.empty())
            reason = "error #" + std::to_string(error);
        m_statusCode = kCodeTlsRefused;
        m_requestResult = error;
        m_errorMessage = kMsgTlsFailed + reason;
        display("! " + m_errorMessage);
        return;
    }
    const net::TlsPeerInfo info = m_controlSocket.TlsInfo();
    display(kShowTlsEstablished + info.protocol + " " + info.cipher);
    // The owner may ask the person: not from inside the socket's handler.
    Loop().post(*this, peCertificate);
}

void TFtpClient::checkCertificate()
{
    if (m_requestDoneFlag || m_controlSocket.State() != net::wsConnected)
        return; // aborted or closed meanwhile
    const net::TlsPeerInfo info = m_controlSocket.TlsInfo();
    bool accept = info.verified;
    if (OnCertificate)
        OnCertificate(*this, info, accept);
    // The question may have run the loop: the session may be gone.
    if (m_requestDoneFlag || m_controlSocket.State() != net::wsConnected)
        return;
    if (!accept) {
        tlsFailed(kCodeTlsRefused, kMsgCertificateRejected);
        return;
    }
    m_controlTls = true;
    setState(fcsInternalReady);
    execAsync(rkOpen, "PBSZ 0", {200}, &TFtpClient::pbszDone);
}

void TFtpClient::pbszDone()
{
    if (m_requestResult != 0) {
        tlsFailed(m_statusCode, kMsgNoDataProtection + m_lastResponse + ")");
        return;
    }
    setState(fcsInternalReady);
    execAsync(rkOpen, "PROT P", {200}, &TFtpClient::protDone);
}

void TFtpClient::protDone()
{
    if (m_requestResult != 0) {
        tlsFailed(m_statusCode, kMsgNoDataProtection + m_lastResponse + ")");
        return;
    }
    m_dataProtected = true;
    triggerRequestDone(0);
}

// The Open fails: the connection closes (its close completes the request), or
// the request ends here when it is closed already.
void TFtpClient::tlsFailed(int result, const std::string& message)
{
    m_statusCode = result >= 100 && result <= 999 ? result : kCodeTlsRefused;
    m_requestResult = result;
    m_errorMessage = message;
    display("! " + message);
    m_next = nullptr;
    if (m_controlSocket.State() != net::wsClosed) {
        m_controlSocket.Close();
        return;
    }
    triggerRequestDone(result);
}

bool TFtpClient::dataNeedsTls() const { return m_dataProtected && m_tlsContext != nullptr; }

void TFtpClient::startDataTls()
{
    // The session the server sent on the control connection (with TLS 1.3
    // after the handshake: it is there since the replies to PBSZ and PROT),
    // or a newer one from the last data connection.
    const net::TlsSavedSession offer = m_dataSession.empty() ? m_controlSocket.TlsSession() : m_dataSession;
    m_dataSession = {};
    m_offeredSession = offer;
    m_dataSocket.StartTls(net::TlsRole::Client, *m_tlsContext, HostName, offer);
}

void TFtpClient::keepDataSession()
{
    if (!m_dataSocket.TlsActive())
        return;
    const net::TlsSavedSession session = m_dataSocket.TlsSession();
    if (!session.empty() && session.handle() != m_offeredSession.handle())
        m_dataSession = session;
}
void TFtpClient::onDataTlsDone(int error)
{
    if (m_closeMode == CloseMode::none)
        return; // the connection is no longer a transfer's
    if (error != 0) {
        std::string reason = m_dataSocket.TlsErrorText();
        if (reason.empty())
            reason = net::TlsErrorDesc(error);
        // The socket closes with the error right after this.
        noteTransferFault(error, kMsgDataTlsFailed + reason);
        display("! " + std::string(kMsgDataTlsFailed) + reason);
        return;
    }
    if (m_closeMode == CloseMode::upload) {
        m_uploadConnected = true;
        if (m_uploadAnswered)
            Loop().post(*this, peStartUpload);
    }
}

} // namespace vesk2::ftpclient
