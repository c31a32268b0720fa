// TFtpClient: the data connection. The port step (PORT, EPSV or PASV),
// downloads (RETR, MLSD or LIST, NLST) and uploads (STOR, APPE), progress,
// the statistics line and the enciphered units of an encrypted session.
//
// Plain transfers move large blocks per turn of the loop. Enciphered ones go
// through a UnitDecoder or UnitEncoder, so the units on the wire are exactly
// 2048 bytes (download) or 1514 bytes (upload), the last one shorter, however
// the bytes arrive or are read.

#include "ftpclient/ftp_client.h"

#include "ftpclient/reply_parser.h"
#include "net/winsock_errors.h"

#include <algorithm>

namespace vesk2::ftpclient {

namespace {

constexpr int kBlocksPerTurn = 8;
constexpr char kMsgLocalReadFailed[] = "426 Error reading local file ";
constexpr char kErrBadPassiveAnswer[] = "No data port in the passive answer: ";
constexpr char kErrNoExtendedPassiveOverIPv6[] =
    "Passive mode over IPv6 needs EPSV, and the server refused it (PASV cannot name an IPv6 address): ";

bool isOneOf(int code, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

// ---- port step --------------------------------------------------------------

void TFtpClient::portStep()
{
    checkReady();
    checkConnected();
    closeDataSocket();
    m_dataSocket.SetProto("tcp");
    m_dataSocket.SetAddr("0.0.0.0");
    m_dataSocket.SetPort("0");
    m_passiveAnswer.clear();
    std::string command = "PASV";
    if (m_passive && (!m_extendedPassiveRefused || controlIsIPv6())) {
        // EPSV first (RFC 2428); PASV only after the server refused it, and
        // never over IPv6.
        m_byteCount = 0;
        m_previousStep = ftsPort;
        execAsync(rkPort, "EPSV", {kCodeExtendedPassive}, &TFtpClient::extendedPassiveDone);
        return;
    }
    if (!m_passive) {
        m_dataSocket.SetLingerOnOff(net::wsLingerOn);
        m_dataSocket.SetLingerTimeout(10);
        net::SocketAddress local, remote;
        m_controlSocket.GetSockName(local);
        m_controlSocket.GetPeerName(remote);
        // Over IPv6 the listener takes the control connection's own address,
        // the one EPRT names; over IPv4 it listens on every address, as PORT
        // always had it.
        if (!local.isV4())
            m_dataSocket.SetAddr(local.text());
        // Through a proxy the socket refuses to listen, with its own text.
        applySocks(m_dataSocket);
        m_dataSocket.Listen();
        net::SocketAddress bound;
        m_dataSocket.GetSockName(bound);
        command = local.isV4() ? buildPortCommand(local.addr, remote.addr, bound.port)
                               : buildEprtCommand(local.text(), bound.port);
    }
    m_byteCount = 0;
    m_previousStep = ftsPort;
    execAsync(rkPort, command, {200, kCodePassive}, nullptr);
}

// A server that does not know EPSV (a 5xx answer) is asked with PASV, now
// and for the rest of the session; over IPv6 there is no such way out, and
// the port step fails saying why.
void TFtpClient::extendedPassiveDone()
{
    const bool refused = m_statusCode >= 500 && m_statusCode <= 599;
    if (m_requestResult == 0 || !refused) {
        triggerRequestDone(m_requestResult);
        return;
    }
    if (controlIsIPv6()) {
        m_errorMessage = kErrNoExtendedPassiveOverIPv6 + m_lastResponse;
        display("! " + m_errorMessage);
        triggerRequestDone(m_requestResult);
        return;
    }
    m_extendedPassiveRefused = true;
    if (m_errorMessage == m_lastResponse)
        m_errorMessage.clear(); // the refusal is no failure of the request
    m_requestResult = 0;
    setState(fcsInternalReady);
    execAsync(rkPort, "PASV", {200, kCodePassive}, nullptr);
}

bool TFtpClient::controlIsIPv6() const
{
    // The address the control connection went to, not its peer: through a
    // proxy the peer is the proxy, while the server is what EPSV and PASV
    // are about.
    const auto address = net::parseAddress(m_controlAddr);
    return address && !address->isV4();
}

void TFtpClient::connectPassive(ConnectMode mode)
{
    // The address numbers of a 227 answer are not used, and a 229 answer has
    // none: the data connection goes where the control connection went.
    const auto reply = parseReplyCode(m_passiveAnswer);
    const auto port = reply && reply->code == kCodeExtendedPassive ? parseExtendedPassivePort(m_passiveAnswer)
                                                                    : parsePassivePort(m_passiveAnswer);
    if (!port)
        throw FtpException(kErrBadPassiveAnswer + m_passiveAnswer);
    m_dataSocket.SetProto("tcp");
    m_dataSocket.SetAddr(m_controlAddr);
    m_dataSocket.SetPort(std::to_string(*port));
    m_dataSocket.SetLingerOnOff(net::wsLingerOff);
    m_dataSocket.SetLingerTimeout(0);
    applySocks(m_dataSocket);
    m_connectMode = mode;
    startDataTimer();
    m_dataSocket.Connect();
}

// ---- downloads --------------------------------------------------------------

void TFtpClient::downloadStep(const char* dataCommand)
{
    if (!m_controlConnected)
        HandleError(std::string(dataCommand) + kErrNotConnectedSuffix);
    if (LocalFileName.empty() && !DisplayFileFlag)
        HandleError(kErrLocalFileNameEmpty);
    checkReady();
    closeLocalFile();
    m_decoder.reset();
    if (m_encryption->EncryptionActive)
        m_decoder.emplace(m_encryption->SessionKey, crypto::kDownloadUnitSize);
    if (!m_highLevelFlag) {
        const std::string command = dataCommand;
        startSingleRequest(command == "RETR" ? rkGet : command == "NLST" ? rkLs : rkDir);
    }
    m_dataCommand = dataCommand;
    m_commandDone = false;
    m_dataClosed = false;
    m_requestDoneFlag = false;
    m_byteCount = 0;
    m_dataError = 0;
    m_transferFault = 0;
    m_transferFaultText.clear();
    m_acceptMode = AcceptMode::download;

    // The local file is only checked here; the data, when it starts, creates
    // or truncates it. A download the server refuses leaves it as it was.
    if (!DisplayFileFlag) {
        if (!m_localFile.prepareWrite(LocalFileName, std::max<std::int64_t>(ResumeAt, 0))) {
            m_lastResponse = kMsgUnableToOpenLocal + LocalFileName;
            m_statusCode = kCodeLocalFailure;
            setErrorMessage();
            closeDataSocket();
            triggerRequestDone(kCodeLocalFailure);
            return;
        }
    }
    if (m_passive) {
        try {
            connectPassive(ConnectMode::download);
        } catch (const std::exception& e) {
            m_lastResponse = "550 " + exceptionClassName(e) + ": " + e.what();
            m_statusCode = kCodeLocalFailure;
            setErrorMessage();
            closeDataSocket();
            closeLocalFile();
            triggerRequestDone(kCodeLocalFailure);
            return;
        }
    } else {
        waitForActiveConnection();
    }
    setState(fcsWaitingResponse);
    m_next = &TFtpClient::firstDownloadAnswer;
    m_closingOnPurpose = false;
    sendCommand(HostFileName.empty() ? m_dataCommand : m_dataCommand + " " + HostFileName);
}

void TFtpClient::listStep()
{
    const bool machine = !m_listOnce && !m_machineListingRefused && m_features.has("MLST");
    m_listOnce = false;
    m_machineListing = machine;
    downloadStep(machine ? "MLSD" : "LIST");
}

// MLSD refused: 500 or 502 (the server does not know it after all) switches
// to LIST for the session; 501 for a name (not a directory, which LIST lists
// too) for this listing. The port step runs again, then the list step.
bool TFtpClient::retryListingWithList()
{
    const bool unknown = m_statusCode == kCodeSyntaxError || m_statusCode == kCodeNotImplemented;
    const bool notDirectory = m_statusCode == kCodeParameterError && !HostFileName.empty();
    if (!m_highLevelFlag || (!unknown && !notDirectory))
        return false;
    if (unknown)
        m_machineListingRefused = true;
    else
        m_listOnce = true;
    m_next = nullptr;
    closeDataSocket();
    closeLocalFile();
    m_requestResult = 0;
    m_steps.add(ftsPort);
    m_steps.add(ftsList);
    triggerRequestDone(0);
    return true;
}

void TFtpClient::firstDownloadAnswer()
{
    display("< " + m_lastResponse);
    m_statusCode = parseReplyCode(m_lastResponse).value_or(ReplyCode{}).code;
    if (isOneOf(m_statusCode, {150, 125})) {
        m_next = &TFtpClient::finalDownloadAnswer;
        return;
    }
    if (m_dataCommand == "MLSD" && retryListingWithList())
        return;
    setErrorMessage();
    m_next = nullptr;
    closeDataSocket();
    closeLocalFile();
    ResumeAt = 0;
    m_requestResult = m_statusCode;
    triggerRequestDone(m_statusCode);
}

void TFtpClient::finalDownloadAnswer()
{
    display("< " + m_lastResponse);
    m_statusCode = parseReplyCode(m_lastResponse).value_or(ReplyCode{}).code;
    if (isOneOf(m_statusCode, {125, 226, 250})) {
        m_commandDone = true;
        tryFinishTransfer();
        return;
    }
    setErrorMessage();
    closeLocalFile();
    closeDataSocket();
    display(kShowDownloadFailed);
    ResumeAt = 0;
    m_requestResult = m_statusCode;
    triggerRequestDone(m_statusCode);
}

void TFtpClient::downloadData()
{
    if (raiseProgress()) {
        abortFromProgress();
        return;
    }
    if (m_transferBuffer.size() < kReceiveChunk)
        m_transferBuffer.resize(kReceiveChunk);
    const int n = m_dataSocket.Receive(m_transferBuffer.data(), static_cast<int>(kReceiveChunk));
    if (n < 0) {
        const int error = m_dataSocket.LastError();
        if (m_dataSocket.State() == net::wsConnected && error != net::WSAEWOULDBLOCK) {
            display(kShowReceiveError + std::to_string(error));
            noteTransferFault(error, "");
            m_dataSocket.ShutDown(2);
        }
        return;
    }
    if (n == 0)
        return;
    m_byteCount += n;
    const std::uint8_t* out = m_transferBuffer.data();
    std::size_t outLen = static_cast<std::size_t>(n);
    if (m_decoder) {
        const std::size_t room = m_decoder->updateSize(outLen);
        if (m_cipherBuffer.size() < room)
            m_cipherBuffer.resize(room);
        outLen = m_decoder->update(m_transferBuffer.data(), outLen, m_cipherBuffer.data());
        out = m_cipherBuffer.data();
    }
    deliverDownloaded(out, outLen);
}

void TFtpClient::deliverDownloaded(const std::uint8_t* data, std::size_t n)
{
    if (n == 0)
        return;
    if (m_localFile.isOpen() && m_transferFault != kCodeLocalFailure) {
        // The first bytes create or truncate the file.
        const bool opened = m_localFile.materialize();
        if (!opened || !m_localFile.write(data, n)) {
            display(kShowWriteError);
            // Outranks an earlier fault: nothing more is written.
            m_transferFault = kCodeLocalFailure;
            m_transferFaultText = (opened ? kMsgLocalWriteFailed : kMsgUnableToOpenLocal) + LocalFileName;
            if (m_dataSocket.State() == net::wsConnected)
                m_dataSocket.ShutDown(2);
        }
    }
    if (DisplayFileFlag && OnDisplayFile) {
        for (const std::string& piece : splitDisplayLines(
                 std::string_view(reinterpret_cast<const char*>(data), n)))
            OnDisplayFile(*this, piece);
    }
}

// ---- uploads ----------------------------------------------------------------

void TFtpClient::uploadStep(bool append)
{
    m_append = append;
    m_requestType = append ? rkAppend : rkPut;
    if (!m_controlConnected)
        HandleError(kErrUploadNotConnected);
    if (LocalFileName.empty())
        HandleError(kErrLocalFileNameEmpty);
    checkReady();
    m_commandDone = false;
    m_dataClosed = false;
    m_requestDoneFlag = false;
    m_uploadConnected = false;
    m_uploadAnswered = false;
    m_startTime = 0;
    m_byteCount = 0;
    m_dataError = 0;
    m_transferFault = 0;
    m_transferFaultText.clear();

    bool cancel = false;
    if (OnReadyToTransmit)
        OnReadyToTransmit(*this, cancel);
    if (cancel) {
        m_errorMessage = kMsgTransmitCancelled;
        m_statusCode = kCodeUploadFailure;
        display("! " + m_errorMessage);
        m_requestResult = kCodeUploadFailure;
        triggerRequestDone(kCodeUploadFailure);
        return;
    }
    m_acceptMode = AcceptMode::upload;
    closeLocalFile();
    m_encoder.reset();
    if (m_encryption->EncryptionActive)
        m_encoder.emplace(m_encryption->SessionKey, crypto::kUploadUnitSize);
    if (!m_localFile.openForRead(LocalFileName, ResumeAt)) {
        m_errorMessage = kMsgUploadUnableToOpen + LocalFileName;
        m_statusCode = kCodeUploadFailure;
        display("! " + m_errorMessage);
        closeDataSocket();
        m_requestResult = kCodeUploadFailure;
        triggerRequestDone(kCodeUploadFailure);
        return;
    }
    m_endOfFile = false;
    if (m_passive) {
        // STOR or APPE follows once the data connection is up.
        try {
            connectPassive(ConnectMode::upload);
        } catch (const std::exception& e) {
            m_lastResponse = "426 " + exceptionClassName(e) + ": " + e.what();
            m_statusCode = kCodeUploadFailure;
            setErrorMessage();
            closeDataSocket();
            closeLocalFile();
            triggerRequestDone(kCodeUploadFailure);
        }
        return;
    }
    waitForActiveConnection();
    setState(fcsWaitingResponse);
    m_next = &TFtpClient::firstUploadAnswer;
    m_closingOnPurpose = false;
    sendCommand((m_append ? "APPE " : "STOR ") + HostFileName);
}

void TFtpClient::firstUploadAnswer()
{
    display("< " + m_lastResponse);
    const auto reply = parseReplyCode(m_lastResponse);
    if (!reply || reply->continuation)
        return;
    m_statusCode = reply->code;
    if (isOneOf(m_statusCode, {150, 125})) {
        m_uploadAnswered = true;
        m_next = &TFtpClient::finalUploadAnswer;
        if (m_passive) {
            m_sendOnDataSent = true;
            sendNextBlock(0);
        } else if (m_uploadConnected && m_startTime == 0) {
            Loop().post(*this, peStartUpload);
        }
        return;
    }
    setErrorMessage();
    m_next = nullptr;
    closeDataSocket();
    closeLocalFile();
    ResumeAt = 0;
    m_requestResult = m_statusCode;
    triggerRequestDone(m_statusCode);
}

void TFtpClient::finalUploadAnswer()
{
    display("< " + m_lastResponse);
    const auto reply = parseReplyCode(m_lastResponse);
    if (!reply || reply->continuation)
        return;
    m_statusCode = reply->code;
    if (isOneOf(m_statusCode, {226, 250})) {
        m_commandDone = true;
        if (m_endOfFile && m_closeMode == CloseMode::upload && m_dataSocket.State() != net::wsClosed) {
            // A TLS upload waits for the server's end; the answer says it has it all.
            m_dataSocket.Close();
            if (m_dataClosed)
                return; // the close finished the transfer
        }
        tryFinishTransfer();
        return;
    }
    setErrorMessage();
    closeLocalFile();
    closeDataSocket();
    display(kShowUploadFailed);
    ResumeAt = 0;
    m_requestResult = m_statusCode;
    triggerRequestDone(m_statusCode);
}

void TFtpClient::sendNextBlock(int error)
{
    if (!m_localFile.isOpen())
        return;
    if (raiseProgress()) {
        abortFromProgress();
        return;
    }
    if (error != 0) {
        display("! Error #" + std::to_string(error) + " sending data");
        noteTransferFault(error, "");
        m_dataSocket.Close();
        return;
    }
    if (m_endOfFile || !m_uploadAnswered || !m_uploadConnected)
        return;
    if (m_transferBuffer.size() < kSendChunk)
        m_transferBuffer.resize(kSendChunk);
    // Blocks the system takes at once are followed by the next one in the same
    // turn (a few at most, so the loop keeps moving).
    for (int blocks = 0; blocks < kBlocksPerTurn;) {
        const auto got = m_localFile.read(m_transferBuffer.data(), kSendChunk);
        if (!got) {
            display(kShowReadError);
            noteTransferFault(kCodeUploadFailure, kMsgLocalReadFailed + LocalFileName);
            // An abortive close, so the server does not take the part it got
            // for the whole file.
            m_dataSocket.Abort();
            return;
        }
        const std::uint8_t* out = m_transferBuffer.data();
        std::size_t outLen = *got;
        if (m_encoder) {
            const std::size_t room = *got == 0 ? m_encoder->pending() : m_encoder->updateSize(*got);
            if (m_cipherBuffer.size() < room)
                m_cipherBuffer.resize(room);
            outLen = *got == 0 ? m_encoder->finish(m_cipherBuffer.data())
                               : m_encoder->update(m_transferBuffer.data(), *got, m_cipherBuffer.data());
            out = m_cipherBuffer.data();
        }
        if (*got == 0 && outLen == 0) {
            // The whole file is out: a graceful close ends the upload.
            m_endOfFile = true;
            if (m_dataSocket.TlsActive()) {
                // close_notify alone, then the server's close (or its final
                // answer) ends the connection. A FIN now, or a close, would
                // meet what the server may still send (TLS 1.3 tickets come
                // late): our reset, or a proxy that closes both ways on the
                // first FIN, can cost the server the last bytes.
                m_dataSocket.TlsCloseNotify();
                return;
            }
            m_dataSocket.Close();
            return;
        }
        if (outLen == 0)
            continue; // a short read that did not complete a unit
        m_byteCount += static_cast<std::int64_t>(outLen);
        // The next block is read when the socket has handed this one to the
        // system, so at most one block waits in its buffer.
        const int len = static_cast<int>(outLen);
        const int direct = m_dataSocket.SendDirect(out, len);
        if (direct < len) {
            // The rest waits in the socket; OnDataSent asks for the next block.
            m_dataSocket.Send(out + direct, len - direct);
            return;
        }
        ++blocks;
    }
    // The system took every block of this turn: go on in the next one.
    Loop().post(*this, peContinueUpload);
}

// ---- data socket events -----------------------------------------------------

void TFtpClient::onDataSessionAvailable(int)
{
    if (m_dataSocket.State() != net::wsListening)
        return;
    const int handle = m_dataSocket.Accept();
    m_dataSocket.Close(); // the listening socket: one data connection per PORT
    m_dataSocket.SetLingerOnOff(net::wsLingerOff);
    m_dataSocket.SetLingerTimeout(10);
    m_dataSocket.Dup(handle);
    if (m_acceptMode == AcceptMode::none) {
        // A server may connect as soon as it has the PORT command, before it
        // answers it and before the transfer command is sent. The connection
        // waits, unread, for its transfer step.
        m_dataSocket.Pause();
        return;
    }
    adoptActiveConnection();
}

void TFtpClient::waitForActiveConnection()
{
    if (m_dataSocket.State() == net::wsConnected)
        adoptActiveConnection(); // it came before the transfer command
    else
        startDataTimer();
}

void TFtpClient::adoptActiveConnection()
{
    const AcceptMode mode = m_acceptMode;
    m_acceptMode = AcceptMode::none;
    stopDataTimer();
    if (mode == AcceptMode::download) {
        m_receiveMode = ReceiveMode::download;
        m_closeMode = CloseMode::download;
        m_sendOnDataSent = false;
        m_startTime = nowMs();
    } else {
        m_closeMode = CloseMode::upload;
        m_receiveMode = ReceiveMode::discard;
        m_sendOnDataSent = true;
        // Over TLS the upload starts once the data connection's handshake is done.
        m_uploadConnected = !dataNeedsTls();
    }
    m_dataSocket.Resume();
    if (dataNeedsTls())
        startDataTls();
    else if (mode == AcceptMode::upload && m_uploadAnswered && m_startTime == 0)
        Loop().post(*this, peStartUpload);
}

void TFtpClient::onDataConnected(int error)
{
    const ConnectMode mode = m_connectMode;
    m_connectMode = ConnectMode::none;
    if (mode == ConnectMode::none)
        return;
    stopDataTimer();
    if (error != 0) {
        dataConnectionFailed(error);
        return;
    }
    m_startTime = nowMs();
    // The client starts the data connection's TLS at once: a server such as
    // vsftpd answers the handshake only once it has the transfer command,
    // which therefore goes out without waiting for it.
    const bool tls = dataNeedsTls();
    if (tls)
        startDataTls();
    if (mode == ConnectMode::download) {
        m_receiveMode = ReceiveMode::download;
        m_closeMode = CloseMode::download;
        return;
    }
    m_closeMode = CloseMode::upload;
    m_receiveMode = ReceiveMode::discard;
    m_uploadConnected = !tls;
    setState(fcsWaitingResponse);
    m_next = &TFtpClient::firstUploadAnswer;
    m_closingOnPurpose = false;
    sendCommand((m_append ? "APPE " : "STOR ") + HostFileName);
}

void TFtpClient::dataConnectionFailed(int error)
{
    m_lastResponse = kMsgDataConnectFailed + std::to_string(error);
    m_statusCode = kCodeLocalFailure;
    m_requestResult = kCodeLocalFailure;
    setErrorMessage();
    closeDataSocket();
    closeLocalFile();
    triggerRequestDone(kCodeLocalFailure);
}

void TFtpClient::startDataTimer()
{
    stopDataTimer();
    m_dataTimer = Loop().startTimer(*this, std::max(DataTimeout, 1) * 1000);
}

void TFtpClient::stopDataTimer()
{
    if (m_dataTimer == 0)
        return;
    Loop().stopTimer(m_dataTimer);
    m_dataTimer = 0;
}

void TFtpClient::onTimer(int timerId)
{
    if (timerId != m_dataTimer)
        return;
    // The data connection did not come in time: it failed, with the error of
    // a connect that timed out.
    stopDataTimer();
    runGuarded([this] { dataConnectionFailed(net::WSAETIMEDOUT); });
}

void TFtpClient::onDataAvailable(int)
{
    if (m_receiveMode == ReceiveMode::download) {
        downloadData();
        return;
    }
    // Nothing is expected on this connection: read and drop it.
    char discard[2048];
    m_dataSocket.Receive(discard, sizeof discard);
}

void TFtpClient::onDataSent(int error)
{
    if (m_sendOnDataSent)
        sendNextBlock(error);
}

void TFtpClient::onDataClosed(int error)
{
    keepDataSession();
    if (m_closeMode == CloseMode::none)
        return;
    const CloseMode mode = m_closeMode;
    m_closeMode = CloseMode::none;
    m_sendOnDataSent = false;
    if (mode == CloseMode::download) {
        // The last, shorter unit is written now; the file itself closes when
        // the transfer ends, so that an empty download that the server
        // confirms can still create it.
        flushDownload();
    } else {
        closeLocalFile();
    }
    m_dataClosed = true;
    m_dataError = error;
    tryFinishTransfer();
}

// ---- shared -----------------------------------------------------------------

void TFtpClient::tryFinishTransfer()
{
    if (!m_commandDone || !m_dataClosed)
        return;
    m_stopTime = nowMs();
    const std::int64_t start = m_startTime != 0 ? m_startTime : m_stopTime;
    display("! " + transferStatistics(m_byteCount, m_stopTime - start));
    // A download that arrived whole without a byte creates its file now.
    if (m_dataError == 0 && m_transferFault == 0 && !m_localFile.materialize())
        noteTransferFault(kCodeLocalFailure, kMsgUnableToOpenLocal + LocalFileName);
    closeLocalFile();
    ResumeAt = 0;
    int result = m_dataError;
    // A transfer that lost bytes on our side, or that we aborted, is not a
    // success, whatever the server answered. Such a fault of our own (the
    // local file, an abort) also outranks the close error: the reset that
    // may follow is our own ending of the connection.
    const bool ownFault = m_transferFault == kCodeLocalFailure || m_transferFault == kCodeAborted;
    if (m_transferFault != 0 && (result == 0 || ownFault)) {
        result = m_transferFault;
        if (m_errorMessage.empty())
            m_errorMessage = m_transferFaultText.empty() ? kShowReceiveError + std::to_string(m_transferFault)
                                                         : m_transferFaultText;
    }
    m_requestResult = result;
    triggerRequestDone(result);
}

void TFtpClient::noteTransferFault(int code, const std::string& text)
{
    if (m_transferFault != 0)
        return;
    m_transferFault = code;
    m_transferFaultText = text;
}

void TFtpClient::abortFromProgress()
{
    display(kShowAbortRequested);
    // Whatever the server answers afterwards, the transfer is not complete.
    noteTransferFault(kCodeAborted, kMsgOperationAborted);
    m_dataSocket.Close();
}

bool TFtpClient::raiseProgress()
{
    if (m_syncWaiting && Timeout > 0)
        m_syncDeadline = nowMs() + static_cast<std::int64_t>(Timeout) * 1000;
    bool abort = false;
    if (OnProgress)
        OnProgress(*this, m_byteCount + ResumeAt, abort);
    return abort;
}

void TFtpClient::flushDownload()
{
    // The last, shorter unit of an enciphered download.
    if (m_decoder && m_decoder->pending() > 0) {
        const std::size_t room = m_decoder->pending();
        if (m_cipherBuffer.size() < room)
            m_cipherBuffer.resize(room);
        const std::size_t n = m_decoder->finish(m_cipherBuffer.data());
        deliverDownloaded(m_cipherBuffer.data(), n);
    }
}

void TFtpClient::closeLocalFile()
{
    // The last, shorter unit of an enciphered download is deciphered and
    // written before the file closes.
    flushDownload();
    if (m_encoder)
        m_encoder->reset();
    if (m_localFile.isOpen() && !m_localFile.close())
        noteTransferFault(kCodeLocalFailure, kMsgLocalWriteFailed + LocalFileName);
}

} // namespace vesk2::ftpclient
