/*
 * Runs the listening socket, accepts control connections as sessions, and routes each command line
 * to the handler registered for its keyword. m_owned holds the sessions' storage, while m_clients
 * lists the live sessions that the login tick, idle sweeps and DropAllClients visit. A session
 * leaves m_clients first and is freed only in clientGone, which runs as a task posted to that
 * session after its connection closed. Replies go through SendReply, which queues them while a
 * session holds replies; answerCommand then sends the command's own answer ahead of the queued
 * ones. Two timers drive it: a one-second login tick, and a short pause after accepting fails for
 * lack of descriptors.
 */
#include "ftpserver/ftp_server.h"

#include "ftpserver/command_handlers.h"
#include "ftpserver/command_table.h"
#include "net/winsock_errors.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace vesk2::ftpserver {

namespace {

constexpr const char* kTooManyUsers = "421 Too many users connected.";
constexpr const char* kTlsRequiredWithoutContext =
    "TLS is required for every login, but no TLS certificate is loaded: nobody could log in";
constexpr const char* kLineTooLong = "500 Command line too long.";
constexpr const char* kIdleGoodbye = "221 Idle timeout expired.  Goodbye.";
constexpr const char* kLoginGoodbye = "421 Login timeout expired.  Goodbye.";
// loginTick adds one to LoginWaitSeconds per tick, so this period is what makes that counter count
// seconds.
constexpr int kLoginTickMs = 1000;
constexpr const char* kNoUserName = "(not logged in)";
// How long accepting pauses when the process has run out of descriptors.
constexpr int kAcceptPauseMs = 250;

} // namespace

TFtpServer::TFtpServer(net::EventLoop& loop) : net::EventTarget(loop), m_server(loop)
{
    m_server.Name = "ServerWSocket";
    // The commands are registered at construction, so the table is complete before Start can let
    // any client in.
    registerCommandTable(*this);
}

TFtpServer::~TFtpServer()
{
    // Set first so that a state change raised while tearing down does not call OnStop on a server
    // that is going away.
    m_destroying = true;
    m_server.OnChangeState = nullptr;
    m_server.OnSessionAvailable = nullptr;
    m_clients.clear();
    // Cleared before the sessions are freed, so closing them posts no clientGone task that would
    // reach back into this destroyed server.
    for (auto& client : m_owned)
        client->OnSessionClosed = nullptr;
    m_owned.clear();
}

// ---- listening ----------------------------------------------------------------

void TFtpServer::Start()
{
    // Already listening makes this a no-op, so new Port or Addr values take effect only after Stop
    // and Start.
    if (m_server.State() == net::wsListening)
        return;
    // Thrown before anything is bound: with TLS required and no certificate loaded, no login could
    // ever succeed.
    if (TlsRequired && !TlsServerContext)
        throw FtpServerException(kTlsRequiredWithoutContext);
    m_server.SetPort(Port);
    m_server.SetProto("tcp");
    m_server.SetAddr(Addr);
    m_server.OnSessionAvailable = [this](net::TCustomWSocket&, int error) { serverSessionAvailable(error); };
    // OnStart and OnStop fire on the socket's state changes, not inside Listen or Close; OnStop is
    // skipped while destroying.
    m_server.OnChangeState = [this](net::TCustomWSocket&, net::TSocketState, net::TSocketState now) {
        if (now == net::wsListening && OnStart)
            OnStart(*this);
        else if (now == net::wsClosed && !m_destroying && OnStop)
            OnStop(*this);
    };
    m_server.Listen();
}

void TFtpServer::Stop()
{
    // The pause timer is one-shot and cleared here, so a later Start never sees a stale timer id.
    if (m_acceptPauseTimer) {
        Loop().stopTimer(m_acceptPauseTimer);
        m_acceptPauseTimer = 0;
    }
    m_server.Close();
}

bool TFtpServer::IsListening() const { return m_server.State() == net::wsListening; }

void TFtpServer::onTimer(int timerId)
{
    // The login timer repeats, and only loginTick stops it; the pause timer is stopped on its
    // first firing.
    if (timerId == m_loginTimer) {
        loginTick();
        return;
    }
    if (timerId != m_acceptPauseTimer)
        return;
    Loop().stopTimer(m_acceptPauseTimer);
    m_acceptPauseTimer = 0;
    // Only a socket that is still listening is resumed; after Stop, the expired pause is simply
    // dropped.
    if (m_server.State() == net::wsListening)
        m_server.Resume();
}

void TFtpServer::serverSessionAvailable(int error)
{
    // A nonzero error is thrown out of the socket's callback instead of being turned into a
    // session.
    if (error != 0)
        throw FtpServerException("Session available error #" + std::to_string(error));

    int handle = -1;
    try {
        handle = m_server.Accept();
    } catch (const net::ESocketException& e) {
        const int code = m_server.LastError();
        if (code == net::WSAEMFILE || code == net::WSAENOBUFS) {
            // Out of descriptors: the pending connection stays queued, so
            // accepting again at once would spin. Wait a little instead.
            display(nullptr, std::string("Cannot accept a connection now (") + net::WSocketErrorDesc(code) +
                                 "); pausing accepts briefly");
            // Pausing leaves the pending connection queued, and the timer resumes accepting after
            // kAcceptPauseMs.
            m_server.Pause();
            if (!m_acceptPauseTimer)
                m_acceptPauseTimer = Loop().startTimer(*this, kAcceptPauseMs);
            return;
        }
        display(nullptr, std::string("Accept failed: ") + e.what());
        return;
    }

    // Sessions are numbered from 1, and the control and data sockets share the number, e.g.
    // ClientWSocket3 and DataWSocket3.
    const int n = ++m_acceptCount;
    auto owned = std::make_unique<TFtpCtrlSocket>(Loop());
    TFtpCtrlSocket& client = *owned;
    // The session is owned and listed before SetHSocket and OnClientConnect run, so the owner's
    // handler can find it or drop it.
    m_owned.push_back(std::move(owned));
    m_clients.push_back(&client);
    client.Name = "ClientWSocket" + std::to_string(n);
    client.DataLink->Name = "DataWSocket" + std::to_string(n);
    client.SessionNumber = n;
    client.Banner = Banner;
    try {
        client.SetHSocket(handle);
    } catch (const net::ESocketException& e) {
        // A failed adoption is only reported; the state check below then keeps such a session from
        // being greeted.
        display(&client, std::string("Cannot adopt a connection: ") + e.what());
    }

    client.OnCommand = [this](TFtpCtrlSocket& c, const char* buf, int len) { clientCommand(c, buf, len); };
    client.OnLineTooLong = [this](TFtpCtrlSocket& c) { SendReply(c, kLineTooLong); };
    client.OnDisplay = [this](TFtpCtrlSocket& c, const std::string& text) { display(&c, text); };
    client.OnSessionClosed = [this](net::TCustomWSocket& s, int) {
        auto& c = static_cast<TFtpCtrlSocket&>(s);
        // Posted rather than called directly, because clientGone frees the session, which must not
        // happen while its own callback is still running.
        Loop().post(c, [this, &c] { clientGone(c); });
    };
    client.OnDataSent = [this](net::TCustomWSocket& s, int) {
        auto& c = static_cast<TFtpCtrlSocket&>(s);
        // ClosePending is set by closeClient when output was still queued; once everything has
        // been sent, the close is posted again.
        if (c.ClosePending) {
            c.ClosePending = false;
            PostCloseClient(c);
        }
    };

    if (OnClientConnect)
        OnClientConnect(*this, client, 0);

    // OnClientConnect may drop or close the session; in that case it gets no banner at all.
    const bool stillListed = std::find(m_clients.begin(), m_clients.end(), &client) != m_clients.end();
    if (!stillListed || client.State() != net::wsConnected)
        return;
    // The new session is already in m_clients and the comparison is strict; an over-limit client
    // receives the 421 banner and is then closed.
    if (MaxClients > 0 && SessionCount() > MaxClients) {
        client.Banner = kTooManyUsers;
        client.Greet();
        client.Close();
    } else {
        client.Greet();
        // Only the first greeted session starts the tick; loginTick stops it once the list is
        // empty or the timeout is off.
        if (LoginTimeoutSeconds > 0 && !m_loginTimer)
            m_loginTimer = Loop().startTimer(*this, kLoginTickMs);
    }
}

void TFtpServer::loginTick()
{
    if (LoginTimeoutSeconds <= 0 || m_clients.empty()) {
        Loop().stopTimer(m_loginTimer);
        m_loginTimer = 0;
        return;
    }
    // Iterates over a copy, because removeFromList changes m_clients while the loop is running.
    const std::vector<TFtpCtrlSocket*> visit = m_clients;
    for (TFtpCtrlSocket* client : visit) {
        if (client->FtpState == ftpcReady) {
            client->LoginWaitSeconds = 0;
            continue;
        }
        // With LoginTimeoutSeconds 30, the counter reaches 30 on the thirtieth tick without a
        // login, and that tick disconnects the session.
        if (++client->LoginWaitSeconds < LoginTimeoutSeconds)
            continue;
        // Delisted first, so later ticks and idle sweeps skip the session while its goodbye is
        // still being sent.
        removeFromList(*client);
        display(client, "Disconnecting " + peerEndpointText(*client) +
                            ": no login within " + std::to_string(LoginTimeoutSeconds) + " seconds.");
        client->SendLine(kLoginGoodbye);
        client->EndCommands();
        client->CloseDelayed();
    }
}

// ---- commands -------------------------------------------------------------------

void TFtpServer::RegisterCommand(const std::string& keyword, TFtpSrvCommandProc handler)
{
    // The table is capped at kMaxCommands; duplicate keywords are accepted, but the lookup in
    // clientCommand only ever uses the first one registered.
    if (static_cast<int>(m_commands.size()) >= kMaxCommands)
        throw FtpServerException("Too many command");
    m_commands.push_back(Command{keyword, std::move(handler)});
}

void TFtpServer::SendReply(TFtpCtrlSocket& client, std::string answer)
{
    // While a handler holds replies, they are queued untouched; OnAnswerToClient sees them only
    // when answerCommand releases them.
    if (client.HoldReplies) {
        client.HeldReplies.push_back(std::move(answer));
        return;
    }
    try {
        if (OnAnswerToClient)
            OnAnswerToClient(*this, client, answer);
        client.SendLine(answer);
    } catch (...) {
        // A reply that cannot go out must not end the session or the server.
    }
}

void TFtpServer::clientCommand(TFtpCtrlSocket& client, const char* cmdBuf, int cmdLen)
{
    // A command line of at most one byte closes the session without any reply.
    if (cmdLen <= 1) {
        client.Close();
        return;
    }
    std::string answer;
    try {
        // Telnet escapes: IAC IAC is one 255; IAC and any other byte vanish.
        std::string line;
        line.reserve(static_cast<std::size_t>(cmdLen));
        for (int i = 0; i < cmdLen; ++i) {
            const auto c = static_cast<unsigned char>(cmdBuf[i]);
            // A 255 byte drops itself and the byte after it, except that 255 255 keeps a single
            // 255; for example, bytes A, 255, 244, B become AB, and a 255 at the very end of the
            // buffer is dropped alone.
            if (c == 255) {
                if (i + 1 < cmdLen && static_cast<unsigned char>(cmdBuf[i + 1]) == 255)
                    line += static_cast<char>(255);
                ++i;
                continue;
            }
            line += static_cast<char>(c);
        }
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::string keyword;
        // The keyword is the run of ASCII letters and digits, upper-cased; "retr/x" gives keyword
        // RETR and params "/x". The check below 128 keeps out letters that the locale would count.
        while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i])) &&
               static_cast<unsigned char>(line[i]) < 128)
            keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Params keep any trailing blanks; only the blanks after the keyword are skipped.
        std::string params = line.substr(i);

        // The owner's hook sees the command first, and a non-empty answer from it replaces the
        // command entirely.
        if (OnClientCommand)
            OnClientCommand(*this, client, keyword, params, answer);
        if (!answer.empty()) {
            SendReply(client, answer);
            return;
        }
        // A line with no keyword is answered with its params quoted as the unknown command.
        if (keyword.empty()) {
            SendReply(client, notUnderstood(params));
            return;
        }
        for (auto& command : m_commands) {
            if (command.keyword == keyword) {
                // DeferReply is cleared both before and after the handler runs; a handler that
                // sets it leaves its answer to be sent later, yet its held replies are still
                // released now.
                client.DeferReply = false;
                command.handler(client, keyword, params, answer);
                const bool deferred = client.DeferReply;
                client.DeferReply = false;
                answerCommand(client, deferred ? std::nullopt : std::optional<std::string>(answer));
                return;
            }
        }
        SendReply(client, notUnderstood(keyword));
    } catch (const std::exception& e) {
        // An exception thrown by a handler or a hook becomes a 501 with its message, and it still
        // releases the held replies.
        answerCommand(client, std::string("501 ") + e.what());
    }
}

void TFtpServer::answerCommand(TFtpCtrlSocket& client, std::optional<std::string> answer)
{
    // The hold is lifted before sending, otherwise each SendReply below would queue the reply
    // again; the command's answer goes out ahead of the held lines.
    client.HoldReplies = false;
    std::vector<std::string> held;
    held.swap(client.HeldReplies);
    if (answer)
        SendReply(client, std::move(*answer));
    for (std::string& later : held)
        SendReply(client, std::move(later));
}

// ---- sessions -------------------------------------------------------------------

void TFtpServer::removeFromList(TFtpCtrlSocket& client)
{
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), &client), m_clients.end());
}

void TFtpServer::DropAllClients()
{
    while (!m_clients.empty()) {
        TFtpCtrlSocket* client = m_clients.front();
        // Each pass removes the front entry, so the loop ends even though Close may post
        // clientGone, which removes the entry again without effect.
        client->Close();
        removeFromList(*client);
    }
}

void TFtpServer::PostCloseClient(TFtpCtrlSocket& client)
{
    Loop().post(client, [this, &client] { closeClient(client); });
}

void TFtpServer::closeClient(TFtpCtrlSocket& client)
{
    // If output is still queued, the close waits for OnDataSent instead of cutting that output
    // off.
    if (client.AllSent())
        client.Close();
    else
        client.ClosePending = true;
}

void TFtpServer::PostAbortData(TFtpCtrlSocket& client)
{
    // The generation is captured when the task is posted, so an abort aimed at a data connection
    // that has since been replaced does nothing.
    Loop().post(client, [&client, generation = client.DataLinkGeneration] {
        if (generation != client.DataLinkGeneration)
            return; // that connection has ended already
        client.DataLink->ShutDown(2);
        client.DataLink->Close();
    });
}

void TFtpServer::PostDataDone(TFtpCtrlSocket& client, int countdown)
{
    postDataDone(client, countdown, client.DataLinkGeneration);
}

void TFtpServer::postDataDone(TFtpCtrlSocket& client, int countdown, std::uint64_t generation)
{
    Loop().post(client, [this, &client, countdown, generation] {
        if (generation != client.DataLinkGeneration)
            return; // that connection has ended already
        // Each task re-posts itself until the countdown is spent; countdown 2 makes three tasks,
        // and only the third closes the link. The generation carried along stops the chain if the
        // connection changes.
        if (countdown > 0) {
            std::this_thread::yield();
            postDataDone(client, countdown - 1, generation);
            return;
        }
        client.DataLink->Close();
    });
}

void TFtpServer::clientGone(TFtpCtrlSocket& client)
{
    removeFromList(client);
    try {
        if (OnClientDisconnect)
            OnClientDisconnect(*this, client, 0);
    } catch (...) {
        // The session is freed whatever the owner's handler did.
    }
    // Searching by address finds nothing when the session is not owned, and in that case nothing
    // is freed.
    auto it = std::find_if(m_owned.begin(), m_owned.end(), [&](const auto& p) { return p.get() == &client; });
    if (it != m_owned.end())
        m_owned.erase(it); // runs inside a task targeted at the client: it is the last thing done
}

void TFtpServer::SweepIdleClients(int increment, int limit, std::string& message)
{
    const std::vector<std::string> messages = SweepIdleClients(increment, limit);
    // Keeps only the last message, and leaves the text empty when no session was dropped.
    message = messages.empty() ? std::string() : messages.back();
}

std::vector<std::string> TFtpServer::SweepIdleClients(int increment, int limit)
{
    std::vector<std::string> messages;
    const std::vector<TFtpCtrlSocket*> visit = m_clients;
    for (TFtpCtrlSocket* client : visit) {
        // A running transfer is activity, however slowly its data moves: a
        // client reading 1 KiB every few seconds shows no progress the server
        // can see for minutes (the system's buffers and TCP's window hold it).
        if (client->DataLinkOpen) {
            client->IdleSeconds = 0;
            continue;
        }
        client->IdleSeconds += increment;
        // With increment 5 and limit 60, the thirteenth idle sweep takes the count to 65, and that
        // sweep disconnects the session.
        if (client->IdleSeconds <= limit)
            continue;
        removeFromList(*client);
        // A connection that never sent USER has no name to show.
        const std::string who = client->UserName.empty() ? std::string(kNoUserName) : client->UserName;
        messages.push_back("Disconnecting " + who + " (" + peerEndpointText(*client) +
                           ") due to " + std::to_string(limit) + " seconds of inactivity.");
        client->SendLine(kIdleGoodbye);
        // A stream the session owns is freed before the delayed close.
        if (client->StreamOwned)
            client->freeStream();
        client->CloseDelayed();
    }
    return messages;
}

void TFtpServer::display(TFtpCtrlSocket* client, const std::string& text)
{
    if (OnDisplay)
        OnDisplay(*this, client, text);
}

} // namespace vesk2::ftpserver
