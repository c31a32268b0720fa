// TFtpClient: states, the request machinery, the control connection and the
// multi-step sequencer.

#include "ftpclient/ftp_client.h"

#include "ftpclient/reply_parser.h"
#include "net/socket_exception.h"
#include "net/winsock_errors.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vesk2::ftpclient {

namespace {

// The most of a peer's line an error text repeats.
constexpr std::size_t kShownLineMax = 80;

// The order in which the sequencer takes the steps of a multi-step request.
constexpr TFtpStep kStepOrder[] = {
    ftsOpen, ftsUser,  ftsPass, ftsCwd,        ftsCDup,     ftsType, ftsPort, ftsRest,
    ftsRetrieve, ftsStore, ftsAppend, ftsList, ftsNameList, ftsSyst, ftsMkd,  ftsRmd,
    ftsRenameFrom, ftsRenameTo, ftsSize, ftsDele, ftsPwd, ftsQuote, ftsQuit,
};

// Wraps a socket error as a 500 reply line, so that LastResponse and ErrorMessage hold it in the
// same form as a server's answer.
std::string winsockReply(int error)
{
    return "500 " + net::WSocketErrorDesc(error) + " (Winsock error #" + std::to_string(error) + ")";
}

} // namespace

// Checked in this order, so an exception that matches both gets the socket name. The text goes
// into lines such as "500 ESocketException: ..." when a step or a connect fails.
std::string exceptionClassName(const std::exception& e)
{
    if (dynamic_cast<const net::ESocketException*>(&e))
        return "ESocketException";
    if (dynamic_cast<const FtpException*>(&e))
        return "FtpException";
    return "Exception";
}

// This constructor owns its encryption state; the other one keeps a pointer to a caller's state,
// which must outlive the client.
TFtpClient::TFtpClient(net::EventLoop& loop)
    : EventTarget(loop),
      m_ownEncryption(std::make_unique<TEncryptionState>()),
      m_encryption(m_ownEncryption.get()),
      m_controlSocket(loop),
      m_dataSocket(loop)
{
    wireSockets();
}

TFtpClient::TFtpClient(net::EventLoop& loop, TEncryptionState& encryption)
    : EventTarget(loop), m_encryption(&encryption), m_controlSocket(loop), m_dataSocket(loop)
{
    wireSockets();
}

// The sockets are members destroyed after this body, so their close handlers are cleared here
// while the client is still whole.
TFtpClient::~TFtpClient()
{
    // No event reaches the owner from here on.
    m_closeMode = CloseMode::none;
    m_controlSocket.OnSessionClosed = nullptr;
    m_dataSocket.OnSessionClosed = nullptr;
    closeLocalFile();
}

// Routes each socket event to a member handler through lambdas that capture this. The control
// socket drives lookup, connect, replies and TLS; the data socket gets both an accept path and a
// connect path, plus the transfer events.
void TFtpClient::wireSockets()
{
    m_controlSocket.Name = "FtpControlSocket";
    m_controlSocket.OnDnsLookupDone = [this](net::TCustomWSocket&, int e) { onControlLookupDone(e); };
    m_controlSocket.OnSessionConnected = [this](net::TCustomWSocket&, int e) { onControlConnected(e); };
    m_controlSocket.OnDataAvailable = [this](net::TCustomWSocket&, int e) { onControlData(e); };
    m_controlSocket.OnSessionClosed = [this](net::TCustomWSocket&, int e) { onControlClosed(e); };
    m_controlSocket.OnTlsDone = [this](net::TCustomWSocket&, int e) { onControlTlsDone(e); };

    m_dataSocket.Name = "FtpDataSocket";
    m_dataSocket.SetBufSize(kDataBufSize);
    m_dataSocket.OnSessionAvailable = [this](net::TCustomWSocket&, int e) { onDataSessionAvailable(e); };
    m_dataSocket.OnSessionConnected = [this](net::TCustomWSocket&, int e) { onDataConnected(e); };
    m_dataSocket.OnDataAvailable = [this](net::TCustomWSocket&, int e) { onDataAvailable(e); };
    m_dataSocket.OnDataSent = [this](net::TCustomWSocket&, int e) { onDataSent(e); };
    m_dataSocket.OnSessionClosed = [this](net::TCustomWSocket&, int e) { onDataClosed(e); };
    m_dataSocket.OnTlsDone = [this](net::TCustomWSocket&, int e) { onDataTlsDone(e); };
}

// A steady clock keeps upload timings from being disturbed by wall-clock changes; its epoch is
// arbitrary, so only differences between two readings mean anything.
std::int64_t TFtpClient::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// ---- properties -------------------------------------------------------------

bool TFtpClient::Connected() const { return m_controlSocket.State() != net::wsClosed; }

// HandleError throws, so the type is never changed while connected.
void TFtpClient::SetConnectionType(TFtpConnectionType type)
{
    if (m_controlConnected)
        HandleError(kErrConnected);
    m_connectionType = type;
    // The SOCKS level and authentication are written to each socket before it
    // connects (applySocks), because every close resets them.
    if (type != ftpDirect)
        m_passive = true;
}

// Only a direct connection may turn passive mode off; any other type keeps it on, as
// SetConnectionType does.
void TFtpClient::SetPassive(bool value)
{
    m_passive = m_connectionType == ftpDirect ? value : true;
}

// ---- core -------------------------------------------------------------------

void TFtpClient::setState(TFtpClientState state)
{
    // Setting the same state again fires nothing, so OnStateChange handlers only see real
    // transitions.
    if (state == m_state)
        return;
    m_state = state;
    if (OnStateChange)
        OnStateChange(*this);
}

// Always throws FtpException, which every check* caller relies on to stop.
void TFtpClient::HandleError(const std::string& message) { throw FtpException(message); }

void TFtpClient::checkReady()
{
    // fcsInternalReady counts as ready, so the sequencer can start its next step while a
    // multi-step request is still running.
    if (m_state != fcsReady && m_state != fcsInternalReady)
        HandleError(kErrNotReady);
}

void TFtpClient::checkConnected()
{
    if (!m_controlConnected)
        HandleError(kErrNotConnected);
}

void TFtpClient::setErrorMessage()
{
    // Keeps the first failure: a later reply never overwrites the message of the step that failed.
    if (m_errorMessage.empty())
        m_errorMessage = m_lastResponse;
}

void TFtpClient::display(const std::string& message)
{
    if (!OnDisplay)
        return;
    // The handler gets a copy, so whatever it does to the text leaves the caller's message
    // untouched.
    std::string text = message;
    OnDisplay(*this, text);
}

void TFtpClient::sendCommand(std::string command)
{
    // OnCommand runs on the command before it is cut at a line break.
    if (OnCommand)
        OnCommand(*this, command);
    // A name taken from a listing must not smuggle a second command onto the
    // control connection: the command ends at its first line break or NUL.
    command = command.substr(0, command.find_first_of(std::string_view("\r\n\0", 3)));
    display("> " + command);
    // Only the verb: it names the command in an error text, and a PASS
    // argument must never get there.
    constexpr std::size_t kVerbMax = 16;
    // Without a space, find returns npos and min caps the verb at 16 characters: "PASS secret"
    // gives "PASS".
    m_lastVerb = command.substr(0, std::min(command.find(' '), kVerbMax));
    // Drops the multi-line text collected for the previous command.
    m_replyText.clear();
    // On a socket that is not connected the command is displayed but not sent.
    if (m_controlSocket.State() == net::wsConnected)
        m_controlSocket.SendStr(command + "\r\n");
}

// A request of its own (not a step of a multi-step one): ErrorMessage tells
// of this request only, never of an earlier one or an earlier session.
void TFtpClient::startSingleRequest(TFtpRequestKind kind)
{
    m_requestType = kind;
    m_errorMessage.clear();
}

void TFtpClient::execAsync(TFtpRequestKind kind, const std::string& command, std::initializer_list<int> okCodes,
                           Step doneStep)
{
    checkReady();
    checkConnected();
    if (!m_highLevelFlag)
        startSingleRequest(kind);
    // Copies at most size-1 codes and ends the list with 0, the marker that nextExecAsync stops
    // at. An empty list leaves 0 first.
    std::size_t i = 0;
    for (int code : okCodes) {
        if (i >= m_okResponses.size() - 1)
            break;
        m_okResponses[i++] = code;
    }
    m_okResponses[i] = 0;
    // Cleared so that triggerRequestDone, which completes a request only once, fires again for
    // this one.
    m_requestDoneFlag = false;
    m_closingOnPurpose = false;
    // nextExecAsync handles each complete reply. When doneStep is set it replaces the normal
    // completion, as quitDone does for QUIT.
    m_next = &TFtpClient::nextExecAsync;
    m_doneStep = doneStep;
    setState(fcsWaitingResponse);
    sendCommand(command);
}

void TFtpClient::nextExecAsync()
{
    display("< " + m_lastResponse);
    const auto reply = parseReplyCode(m_lastResponse);
    // Lines without a code and intermediate lines of a multi-line reply leave the request waiting.
    if (!reply || reply->continuation)
        return;
    m_statusCode = reply->code;
    bool ok;
    // Example: okCodes {221} accepts only 221. With no codes, any reply below 500 counts as
    // success, so a 4xx answer passes.
    if (m_okResponses[0] != 0) {
        ok = false;
        for (std::size_t i = 0; i < m_okResponses.size() && m_okResponses[i] != 0; ++i)
            ok = ok || m_okResponses[i] == m_statusCode;
    } else {
        ok = m_statusCode < 500;
    }
    if (ok) {
        m_requestResult = 0;
    } else {
        m_requestResult = m_statusCode;
        setErrorMessage();
    }
    // Kept only in passive mode: the reply to PASV or EPSV names the server's data endpoint.
    if (m_passive && (m_statusCode == kCodePassive || m_statusCode == kCodeExtendedPassive))
        m_passiveAnswer = m_lastResponse;
    // Only a successful reply updates the size or directory results.
    if (m_requestResult == 0)
        interpretAnswer();
    if (m_doneStep)
        (this->*m_doneStep)();
    else
        triggerRequestDone(m_requestResult);
}

// Keyed on m_previousStep, which the sequencer sets to the step it started, so the reply is read
// as that step's answer. Other steps leave the results as they were.
void TFtpClient::interpretAnswer()
{
    switch (m_previousStep) {
    case ftsSize:
        m_sizeResult = parseSizeReply(m_lastResponse);
        break;
    case ftsCwd:
    case ftsMkd:
    case ftsPwd:
    case ftsCDup:
        m_dirResult = parseQuotedPath(m_lastResponse);
        break;
    default:
        break;
    }
}

void TFtpClient::closeDataSocket()
{
    // Returns every transfer mode to its idle value before closing; the socket is only closed when
    // it is not already closed.
    stopDataTimer();
    m_acceptMode = AcceptMode::none;
    m_connectMode = ConnectMode::none;
    m_receiveMode = ReceiveMode::discard;
    m_closeMode = CloseMode::none;
    m_sendOnDataSent = false;
    if (m_dataSocket.State() != net::wsClosed)
        m_dataSocket.Close();
}

void TFtpClient::triggerRequestDone(int result)
{
    // Completes a request only once: a close that arrives after the reply has already ended the
    // request is ignored here.
    if (m_requestDoneFlag)
        return;
    m_requestDoneFlag = true;
    // With a step pending, success continues the chain instead of reporting. Any failure skips the
    // remaining steps and reports its result.
    if (result == 0 && m_nextRequest) {
        // An abort in progress keeps fcsAborting, which the sequencer checks to end the chain with
        // 426.
        if (m_state != fcsAborting)
            setState(fcsInternalReady);
        try {
            (this->*m_nextRequest)();
        } catch (const std::exception& e) {
            // A later step could not start (a property it needs is empty, a
            // socket refused): the multi-step request ends here, reported.
            m_lastResponse = "500 " + exceptionClassName(e) + ": " + e.what();
            m_statusCode = kCodeConnectFailure;
            m_requestResult = kCodeConnectFailure;
            setErrorMessage();
            // Clearing m_nextRequest and the flag sends the recursive call down the reporting path
            // below instead of starting another step.
            m_nextRequest = nullptr;
            m_steps.clear();
            m_requestDoneFlag = false;
            triggerRequestDone(kCodeConnectFailure);
        }
        return;
    }
    setState(fcsReady);
    closeDataSocket();
    closeLocalFile();
    // After a chain that ran QUIT, LastResponse and StatusCode are restored to the values saved
    // just before QUIT, so the caller sees the answer of the real work rather than the goodbye.
    if (m_highLevelFlag && m_savedCode != -1) {
        m_lastResponse = m_savedResponse;
        m_statusCode = m_savedCode;
    }
    m_highLevelFlag = false;
    // The event carries the kind of the request that ended: a request started
    // before it is delivered (after a synchronous call) must not take it over.
    ++m_undeliveredDone;
    // The result travels as its low 16 bits and the kind as the second value. m_undeliveredDone
    // counts the posted completions not yet handled in onPosted.
    Loop().post(*this, peRequestDone, static_cast<std::intptr_t>(static_cast<std::uint16_t>(result)),
                static_cast<std::intptr_t>(m_requestType));
}

// An exception from event work goes to OnBgException, which may clear canClose; unless it does,
// the client aborts. Exceptions thrown by the handler or by Abort are swallowed, so none leaves
// the event loop.
void TFtpClient::runGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        bool canClose = true;
        if (OnBgException) {
            try {
                OnBgException(*this, e, canClose);
            } catch (...) {
            }
        }
        if (canClose) {
            try {
                Abort();
            } catch (...) {
            }
        }
    }
}

void TFtpClient::onPosted(int kind, std::intptr_t a, std::intptr_t b)
{
    runGuarded([&] {
        switch (kind) {
        case peRequestDone:
            // Decremented before the handler runs, so a handler that starts a new request sees
            // only the completions still queued.
            --m_undeliveredDone;
            if (OnRequestDone)
                OnRequestDone(*this, static_cast<TFtpRequestKind>(b), static_cast<int>(a));
            break;
        case peStartUpload:
            // Upload timing starts when the first block goes out.
            m_startTime = nowMs();
            sendNextBlock(0);
            break;
        case peContinueUpload:
            // Acts only while the upload still waits for a block; closeDataSocket clears the flag
            // when the transfer has ended in the meantime.
            if (m_sendOnDataSent)
                sendNextBlock(0);
            break;
        case peCertificate:
            checkCertificate();
            break;
        default:
            break;
        }
    });
}

// ---- control connection -----------------------------------------------------

void TFtpClient::applySocks(net::TWSocket& socket)
{
    // Without a SOCKS server the socket stays direct.
    if (m_socksServer.empty())
        return;
    socket.SetSocksServer(m_socksServer);
    socket.SetSocksPort(m_socksPort);
    socket.SocksUsercode = m_socksUserCode;
    socket.SocksPassword = m_socksPassword;
    switch (m_connectionType) {
    case ftpSocks4:
        socket.SetSocksLevel("4");
        socket.SocksAuthentication = net::socksAuthenticateUsercode;
        break;
    case ftpSocks4A:
        socket.SetSocksLevel("4A");
        socket.SocksAuthentication = net::socksAuthenticateUsercode;
        break;
    case ftpSocks5:
        socket.SetSocksLevel("5");
        socket.SocksAuthentication = net::socksAuthenticateUsercode;
        break;
    default:
        // Any type not listed, the direct one included, gets SOCKS level 5 without authentication
        // when a SOCKS server is set.
        socket.SetSocksLevel("5");
        socket.SocksAuthentication = net::socksNoAuthentication;
        break;
    }
}

// Resets everything learnt in the previous session, then starts the name lookup. The connection
// continues in onControlLookupDone, then onControlConnected, then the banner branch of handleLine.
void TFtpClient::Open()
{
    checkReady();
    if (m_controlConnected)
        HandleError(kErrAlreadyConnected);
    if (!m_highLevelFlag)
        startSingleRequest(rkOpen);
    m_requestDoneFlag = false;
    m_receiveLen = 0;
    m_replyCode = 0;
    m_lastVerb.clear();
    m_requestResult = 0;
    m_controlAddr.clear();
    ServerPublicKey.clear();
    // What a server offers is learnt anew in every session.
    m_replyText.clear();
    m_features.clear();
    m_extendedPassiveRefused = false;
    m_machineListingRefused = false;
    m_machineListing = false;
    m_listOnce = false;
    m_closingOnPurpose = false;
    m_controlTls = false;
    m_dataProtected = false;
    m_dataSession = {};
    m_offeredSession = {};
    setState(fcsResolving);
    // With a proxy connection the name looked up is ProxyServer rather than HostName.
    const std::string host = m_connectionType == ftpProxy ? ProxyServer : HostName;
    try {
        m_controlSocket.DnsLookup(host);
    } catch (const std::exception&) {
        // An unusable name: the lookup has already reported its error, unless
        // the resolver itself refused.
        if (!m_requestDoneFlag)
            onControlLookupDone(net::WSAEINVAL);
    }
}

void TFtpClient::onControlLookupDone(int error)
{
    // A failed lookup gives kCodeConnectFailure as status and result, while the posted completion
    // carries the socket error number.
    if (error != 0) {
        m_lastResponse = winsockReply(error);
        m_statusCode = kCodeConnectFailure;
        m_requestResult = kCodeConnectFailure;
        setErrorMessage();
        triggerRequestDone(error);
        return;
    }
    try {
        m_controlAddr = m_controlSocket.DnsResult();
        m_controlSocket.SetAddr(m_controlAddr);
        m_controlSocket.SetProto("tcp");
        m_controlSocket.SetPort(Port);
        applySocks(m_controlSocket);
        // The state changes before Connect, so a banner that arrives right after the connection is
        // handled by the banner branch.
        setState(fcsWaitingBanner);
        m_controlSocket.Connect();
    } catch (const std::exception& e) {
        m_lastResponse = "500 " + exceptionClassName(e) + ": " + e.what();
        m_statusCode = kCodeConnectFailure;
        m_requestResult = kCodeConnectFailure;
        setErrorMessage();
        triggerRequestDone(kCodeConnectFailure);
    }
}

void TFtpClient::onControlConnected(int error)
{
    // Success only marks the connection; the Open completes when the banner arrives.
    if (error == 0) {
        m_controlConnected = true;
        return;
    }
    m_lastResponse = winsockReply(error);
    m_statusCode = kCodeConnectFailure;
    m_requestResult = kCodeConnectFailure;
    setErrorMessage();
    // Also drops any steps left in a multi-step request.
    m_nextRequest = nullptr;
    triggerRequestDone(error);
    // Closed after the report, so a close event finds the request already done and does not report
    // it twice.
    if (m_controlSocket.State() != net::wsClosed)
        m_controlSocket.Close();
    setState(fcsReady);
}

void TFtpClient::onControlData(int error)
{
    // Reads never fill more than limit bytes, so a buffer that reaches 4095 bytes without a
    // complete line is refused before the next read.
    const std::size_t limit = m_receiveBuffer.size() - 1; // 4095
    if (m_receiveLen >= limit) {
        // A line longer than the buffer: the server is not speaking FTP.
        protocolError(kMsgReplyLineTooLong);
        return;
    }
    const int n = m_controlSocket.Receive(m_receiveBuffer.data() + m_receiveLen,
                                          static_cast<int>(limit - m_receiveLen));
    // Zero bytes means the peer closed its side, so this side closes too. A negative count is
    // ignored.
    if (n == 0) {
        m_controlSocket.Close();
        return;
    }
    if (n < 0)
        return;
    m_receiveLen += static_cast<std::size_t>(n);
    handleLine(error);
}

void TFtpClient::handleLine(int error)
{
    // Consumes complete lines until none is left; a partial line stays in the buffer for the next
    // read.
    while (m_receiveLen > 0) {
        const char* begin = m_receiveBuffer.data();
        const char* end = begin + m_receiveLen;
        const char* lf = std::find(begin, end, '\n');
        std::size_t lineEnd; // index of the line end
        std::size_t consumed;
        // With ftpAcceptLF a bare LF ends a line. Otherwise only CR LF does, and an LF without a
        // CR before it stays inside the line: "220 a\nb\r\n" gives the single line "220 a\nb".
        if (Options & ftpAcceptLF) {
            if (lf == end)
                return;
            lineEnd = static_cast<std::size_t>(lf - begin);
            consumed = lineEnd + 1;
        } else {
            const char* p = begin;
            for (;;) {
                p = std::find(p, end, '\n');
                if (p == end)
                    return;
                if (p > begin && p[-1] == '\r')
                    break;
                ++p;
            }
            // lineEnd is the index of the CR, and the CR LF pair is consumed with the line.
            lineEnd = static_cast<std::size_t>(p - begin) - 1;
            consumed = lineEnd + 2;
        }
        std::string line(begin, lineEnd);
        // Trailing CRs, as in CR CR LF, are trimmed as well.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // The unread rest moves to the start of the buffer, so begin always points at the oldest
        // unread byte.
        std::memmove(m_receiveBuffer.data(), begin + consumed, m_receiveLen - consumed);
        m_receiveLen -= consumed;
        m_lastResponse = line;
        int code = 0;
        const LineKind kind = classifyLine(line, code);
        // OnResponse sees every line, continuation and invalid ones included, before the state
        // handling.
        if (OnResponse)
            OnResponse(*this);
        if (kind == LineKind::overflow) {
            protocolError(kMsgReplyTooLong + std::to_string(kMaxReplyLines) + " lines or " +
                          std::to_string(kMaxReplyBytes / 1024) + " KiB");
            return;
        }

        switch (m_state) {
        case fcsWaitingBanner: {
            display("< " + line);
            // A blank line ahead of the banner is passed over.
            if (kind == LineKind::text || (kind == LineKind::invalid && line.empty()))
                break;
            if (kind == LineKind::invalid) {
                protocolError(kMsgInvalidReply + line.substr(0, kShownLineMax));
                return;
            }
            m_statusCode = code;
            // Any reply other than the banner code fails the Open and closes the connection, with
            // that reply as the error message.
            if (code != kCodeBanner) {
                setErrorMessage();
                m_requestResult = code;
                m_controlSocket.Close();
                break;
            }
            setState(fcsConnected);
            if (OnSessionConnected)
                OnSessionConnected(*this, error);
            // TLS only starts when the banner did not close the connection.
            if (TlsMode != TFtpTlsMode::none && m_controlSocket.State() == net::wsConnected) {
                // The Open completes after the TLS negotiation.
                startAuthTls();
                break;
            }
            triggerRequestDone(0);
            break;
        }
        case fcsWaitingResponse:
            if (kind == LineKind::invalid) {
                protocolError(kMsgInvalidReply + line.substr(0, kShownLineMax));
                return;
            }
            // Only a final reply advances the request; text lines of a multi-line reply are
            // collected by classifyLine.
            if (kind == LineKind::reply) {
                if (!m_next)
                    HandleError(kErrNextIsNil);
                (this->*m_next)();
            }
            break;
        default:
            display("< " + line);
            break;
        }
    }
}

TFtpClient::LineKind TFtpClient::classifyLine(const std::string& line, int& code)
{
    // Inside a multi-line reply every line is text until endsMultiLineReply accepts one for the
    // opening code, and each text line counts toward the line and byte limits.
    if (m_replyCode != 0) {
        if (endsMultiLineReply(line, m_replyCode)) {
            code = m_replyCode;
            m_replyCode = 0;
            return LineKind::reply;
        }
        ++m_replyLines;
        m_replyBytes += line.size();
        // Crossing either limit drops the text collected so far and reports an overflow.
        if (m_replyLines > kMaxReplyLines || m_replyBytes > kMaxReplyBytes) {
            m_replyCode = 0;
            m_replyText.clear();
            return LineKind::overflow;
        }
        m_replyText.push_back(line);
        return LineKind::text;
    }
    const auto reply = parseReplyCode(line);
    if (!reply)
        return LineKind::invalid;
    code = reply->code;
    // A single-line reply ends here. A continuation line ("220-...") opens a multi-line reply, and
    // that line is already counted.
    if (!reply->continuation)
        return LineKind::reply;
    m_replyCode = reply->code;
    m_replyLines = 1;
    m_replyBytes = line.size();
    m_replyText.assign(1, line);
    return LineKind::text;
}

void TFtpClient::protocolError(const std::string& message)
{
    // The running request fails with it; one that has ended keeps its result.
    if (!m_requestDoneFlag) {
        m_statusCode = kCodeProtocolError;
        m_requestResult = kCodeProtocolError;
        if (m_errorMessage.empty())
            m_errorMessage = message;
    }
    // Nothing more of this connection is read: after bytes that are no reply,
    // the next line cannot be trusted to answer the next command.
    m_receiveLen = 0;
    m_replyCode = 0;
    if (m_controlSocket.State() != net::wsClosed)
        m_controlSocket.Close();
}

void TFtpClient::onControlClosed(int error)
{
    // The request still waits for its answer only when it has not completed and QUIT did not close
    // the connection on purpose.
    const bool awaitingReply = !m_requestDoneFlag && !m_closingOnPurpose;
    m_replyCode = 0;
    // The connection went away while the running request still waited for
    // its answer: that request failed, whatever the step before it returned.
    // ErrorMessage says so already to the handler of OnSessionClosed.
    if (awaitingReply && m_requestResult == 0) {
        if (m_state == fcsAborting) {
            m_requestResult = kCodeUploadFailure; // 426
            if (m_errorMessage.empty())
                m_errorMessage = kMsgOperationAborted;
        } else {
            // A clean close (error 0) gives kCodeControlClosed. The message names the last verb,
            // or says that the greeting never came when no command was sent.
            m_requestResult = error != 0 ? error : kCodeControlClosed;
            if (m_errorMessage.empty())
                m_errorMessage = m_lastVerb.empty() ? std::string(kMsgClosedBeforeGreeting)
                                                    : kMsgControlClosed + m_lastVerb + ".";
        }
    }
    // OnSessionClosed fires only for a connection that onControlConnected marked as connected; a
    // failed connect never reaches it.
    if (m_controlConnected) {
        m_controlConnected = false;
        if (m_state != fcsAborting)
            setState(fcsNotConnected);
        if (OnSessionClosed)
            OnSessionClosed(*this, error);
    }
    if (m_state != fcsAborting) {
        // With no request running nothing would complete it: ready at once.
        setState(m_requestDoneFlag ? fcsReady : fcsInternalReady);
    }
    // Completes the request; when it has already completed, the flag makes this call do nothing.
    triggerRequestDone(m_requestResult);
}

// ---- Abort and Quit ---------------------------------------------------------

void TFtpClient::Abort()
{
    // Passing through fcsAborting lets handlers called during the closes see that the stop is
    // wanted. The lookup is cancelled only when one is pending, and the state ends at fcsReady.
    const TFtpClientState was = m_state;
    setState(fcsAborting);
    closeLocalFile();
    if (was == fcsResolving)
        m_controlSocket.CancelDnsLookup();
    if (m_controlSocket.State() != net::wsClosed)
        m_controlSocket.Close();
    stopDataTimer();
    if (m_dataSocket.State() != net::wsClosed)
        m_dataSocket.Close();
    closeLocalFile();
    m_controlConnected = false;
    setState(fcsReady);
}

void TFtpClient::Quit()
{
    checkReady();
    checkConnected();
    closeLocalFile();
    m_previousStep = ftsQuit;
    // Whatever the reply, quitDone closes the connection and marks the close as wanted; the close
    // handling then completes the request.
    execAsync(rkQuit, "QUIT", {kCodeGoodbye}, &TFtpClient::quitDone);
}

void TFtpClient::quitDone()
{
    m_closingOnPurpose = true;
    m_controlSocket.Close();
}

// ---- multi-step requests ----------------------------------------------------

void TFtpClient::highLevelAsync(TFtpRequestKind kind, TFtpStepSet steps)
{
    if (m_controlConnected && steps.contains(ftsOpen))
        HandleError(kErrAlreadyConnected);
    checkReady();
    // Refused before anything changes: the results of the request before it
    // (ErrorMessage above all) still tell what happened.
    if (!steps.contains(ftsOpen))
        checkConnected();
    // The response is saved first, so that a failed first step still leaves the previous values
    // restorable.
    m_savedResponse = m_lastResponse;
    m_savedCode = -1;
    m_requestType = kind;
    m_requestResult = 0;
    m_steps = steps;
    m_previousStep = ftsNone;
    m_highLevelResult = 0;
    m_highLevelFlag = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    try {
        sequencer();
    } catch (...) {
        // The first step could not start: nothing was started.
        m_steps.clear();
        m_nextRequest = nullptr;
        m_highLevelFlag = false;
        // With the flag set the request counts as done, so no later close completes it.
        m_requestDoneFlag = true;
        if (m_state == fcsInternalReady)
            setState(fcsReady);
        throw;
    }
}

// Takes the steps in kStepOrder, not in the order they were given. Each call starts one step and
// returns; that step's completion calls the sequencer again through m_nextRequest.
void TFtpClient::sequencer()
{
    // An abort empties the chain, so the loop finds no step and reports 426.
    if (m_state == fcsAborting) {
        m_steps.clear();
        m_highLevelResult = kCodeUploadFailure; // 426
        m_errorMessage = kMsgOperationAborted;
    }
    m_nextRequest = &TFtpClient::sequencer;
    // Reads the previous step's answer first; on the first call m_previousStep is ftsNone and
    // nothing is read.
    interpretAnswer();
    for (TFtpStep step : kStepOrder) {
        if (!m_steps.contains(step))
            continue;
        m_steps.remove(step);
        const TFtpStep previous = m_previousStep;
        m_previousStep = step;
        // PASS is skipped when USER was accepted without asking for a password, yet it still
        // becomes the previous step for the next one.
        if (step == ftsPass && previous == ftsUser && m_statusCode != kCodeNeedPassword)
            continue;
        if (step == ftsCwd && HostDirName.empty())
            continue;
        if (step == ftsQuit) {
            m_savedResponse = m_lastResponse;
            m_savedCode = m_statusCode;
        }
        // RETR resumes only right after an accepted REST with a non-negative ResumeAt; a REST
        // answered with an error makes the download start at 0.
        if (step == ftsRetrieve && !(previous == ftsRest && ResumeAt >= 0 && m_statusCode == kCodeRestOk))
            ResumeAt = 0;
        startStep(step);
        return;
    }
    // With no step left the chain ends and reports m_highLevelResult, which here is 0 unless an
    // abort set 426.
    m_steps.clear();
    m_nextRequest = nullptr;
    m_requestDoneFlag = false;
    triggerRequestDone(m_highLevelResult);
}

void TFtpClient::startStep(TFtpStep step)
{
    // The default case covers ftsNone, which never appears in kStepOrder.
    switch (step) {
    case ftsOpen: return Open();
    case ftsUser: return User();
    case ftsPass: return Pass();
    case ftsCwd: return Cwd();
    case ftsCDup: return CDup();
    case ftsType: return TypeSet();
    case ftsPort: return portStep();
    case ftsRest: return restStep();
    case ftsRetrieve: return retrieveStep();
    case ftsStore: return storeStep();
    case ftsAppend: return appendStep();
    case ftsList: return listStep();
    case ftsNameList: return nameListStep();
    case ftsSyst: return Syst();
    case ftsMkd: return Mkd();
    case ftsRmd: return Rmd();
    case ftsRenameFrom: return RenFrom();
    case ftsRenameTo: return RenTo();
    case ftsSize: return Size();
    case ftsDele: return Dele();
    case ftsPwd: return Pwd();
    case ftsQuote: return Quote();
    case ftsQuit: return Quit();
    default: return;
    }
}

} // namespace vesk2::ftpclient
