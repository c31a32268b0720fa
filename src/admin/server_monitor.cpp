/*
 * ServerMonitor stands between the FTP server and the admin display. It passes start, stop and
 * kick actions to TFtpServer, turns server events into coloured log lines, and keeps the window
 * title, the status texts, the button states and one ConnectionRow per in-use session slot.
 * refresh() rebuilds the texts and rows from the server and the SessionTable, and changed() then
 * calls OnChanged. Data events edit one row in place, using a Transfer record keyed by the
 * client's targetId that lasts from transferConnected until clientDisconnected. startUp() clears
 * the sessions and applies the client limit, login timeout and idle timer before anything else
 * runs.
 */
#include "admin/server_monitor.h"

#include "ftpserver/ftp_server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace vesk2::admin {

namespace {

using settings::LogTarget;

constexpr const char* kStartedText = "FTP Server Started listening on port ";
constexpr const char* kStoppedText = "FTP Server Started stopped.  No longer listening on ";
constexpr const char* kCleanDisconnect = "Clean Disconnect from ";
constexpr const char* kComplete = " (complete)";
constexpr const char* kUploadSpeedUnit = " Kb/sec";

// One day in milliseconds; elapsed times wrap within it.
constexpr std::int64_t kMsPerDay = 24LL * 3600 * 1000;

} // namespace

double ElapsedSeconds(platform::TimePoint start, platform::TimePoint now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // The result is the span modulo one day, made non-negative. For example, a 1000 ms span (now
    // after start) gives 1.0 s, a span of one day plus 2000 ms gives 2.0 s, and -1000 ms gives
    // 86399.0 s.
    const std::int64_t wrapped = ((ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
    return static_cast<double>(wrapped) / 1000.0;
}

std::string SpeedText(std::int64_t bytes, double seconds)
{
    // With zero seconds the raw byte count is returned instead of a rate. Otherwise the rate is in
    // KB per second: 2048 bytes over 0.5 s gives 2048 / 0.5 / 1024 = "4.00".
    if (seconds == 0.0)
        return std::to_string(bytes);
    if (bytes < 1)
        return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / seconds / 1024.0);
    return text;
}

const std::array<const char*, 7>& connectionColumns()
{
    // Headings in the same order as the first seven fields of ConnectionRow, as built in
    // refresh().
    static const std::array<const char*, 7> columns{"ID",          "User Name", "IP Address", "Action",
                                                    "File/Location", "Progress", "Speed"};
    return columns;
}

std::string peerAddressText(const ftpserver::TFtpCtrlSocket& client)
{
    return ftpserver::peerEndpointText(client);
}

ServerMonitor::ServerMonitor(net::EventLoop& loop, ftpserver::TFtpServer& server, SessionTable& sessions,
                             settings::Settings& settings, settings::LogWriter& log, NowFunction now)
    : net::EventTarget(loop),
      m_server(server),
      m_sessions(sessions),
      m_settings(settings),
      m_log(log),
      m_now(std::move(now))
{
}

ServerMonitor::~ServerMonitor() { stopIdleTimer(); }

void ServerMonitor::startUp()
{
    m_sessions.clear();
    std::string error;
    // A rejected stored text is replaced by a default-constructed Settings' value. That value is
    // logged, applied to the server and written back to the settings.
    if (!maximumConcurrentUsersChanged(m_settings.MaximumConcurrentUsers, error)) {
        // Never no limit by accident: what cannot be read is the default.
        const std::string fallback = settings::Settings{}.MaximumConcurrentUsers;
        m_log.Log(LogTarget::Server, "MaximumConcurrentUsers: " + error + "; the limit of " + fallback + " is used",
                  settings::clRed);
        maximumConcurrentUsersChanged(fallback, error);
    }
    // Login timeout and idle sweep are applied on their own, so a client that never logs in is
    // still closed when the idle sweep is off.
    applyLoginTimeout();
    setIdleTimeout(m_settings.IdleTimeout);
    refresh();
}

void ServerMonitor::applyLoginTimeout()
{
    // Apart from the idle sweep: a connection that never logs in is closed
    // whether IdleTimeout is on or off.
    m_server.LoginTimeoutSeconds = std::max(m_settings.LoginTimeout, 0);
}

// ---- actions ----------------------------------------------------------------------

std::string ServerMonitor::startServer()
{
    // The hook runs before the port is copied, so a port it sets in the settings is the one used.
    if (BeforeStart)
        BeforeStart();
    m_server.Port = m_settings.ServerPort;
    applyLoginTimeout();
    try {
        m_server.Start();
    } catch (const std::exception& e) {
        const std::string error = e.what();
        m_log.Log(LogTarget::Server, "Cannot start the FTP server on port " + m_server.Port + ": " + error,
                  settings::clRed);
        // On failure the display is refreshed and the error text returned. An empty exception text
        // becomes "cannot listen", because an empty return means success.
        refresh();
        return error.empty() ? std::string("cannot listen") : error;
    }
    return {};
}

void ServerMonitor::stopServer() { m_server.Stop(); }

void ServerMonitor::kickAllUsers()
{
    // With no sessions there is nothing to drop and no refresh.
    if (m_server.SessionCount() < 1)
        return;
    m_server.DropAllClients();
    refresh();
}

void ServerMonitor::setIdleTimeout(bool on)
{
    m_settings.IdleTimeout = on;
    // A nonzero m_idleTimer means a timer is running, so a second call with on starts no second
    // timer.
    if (on && !m_idleTimer)
        m_idleTimer = Loop().startTimer(*this, kIdleTimerIntervalMs);
    else if (!on)
        stopIdleTimer();
}

void ServerMonitor::stopIdleTimer()
{
    if (m_idleTimer) {
        Loop().stopTimer(m_idleTimer);
        // Zeroed so a later setIdleTimeout(true) starts a new timer and the destructor does not
        // stop this one again.
        m_idleTimer = 0;
    }
}

void ServerMonitor::onTimer(int timerId)
{
    // Any other timer id is ignored.
    if (timerId == m_idleTimer)
        idleTick();
}

void ServerMonitor::idleTick()
{
    // Every session dropped in this sweep is logged, not only the last.
    const std::vector<std::string> messages = m_server.SweepIdleClients(kIdleIncrementSeconds, m_settings.IdleCount);
    if (messages.empty())
        return;
    for (const std::string& message : messages)
        m_log.Log(LogTarget::Server, message, settings::clGreen);
    refresh();
}

bool ServerMonitor::maximumConcurrentUsersChanged(const std::string& text, std::string& error)
{
    // The same rule as the settings file's: what the field takes, a load reads back.
    const settings::SettingsKey* key = settings::findSettingsKey(settings::kServerOptions, "MaximumConcurrentUsers");
    // A missing settings key is treated like bad text. The range comes from the same key the
    // settings file uses.
    if (!key || !settings::isNumberText(text, key->minimum, key->maximum)) {
        error = "'" + text + "' is not a valid integer value";
        return false;
    }
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    error.clear();
    // The server limit and the settings text change only after the check passes, so on failure
    // both keep their old values.
    m_server.MaxClients = value;
    m_settings.MaximumConcurrentUsers = text;
    changed();
    return true;
}

// ---- texts and rows ---------------------------------------------------------------

std::array<std::string, 4> ServerMonitor::statusPanels() const
{
    return {"Server Status", m_status, "Maximum Concurrent Users", m_settings.MaximumConcurrentUsers};
}

void ServerMonitor::refresh()
{
    const std::string n = std::to_string(m_server.SessionCount());
    if (m_server.IsListening()) {
        m_title = std::string(kVersionString) + " - Server ONLINE - Listening on Port " + m_server.Port + " - " + n +
                  " connections";
        m_status = "ONLINE - " + n + " connections";
    } else {
        m_title = std::string(kVersionString) + " - Server OFFLINE";
        m_status = "OFFLINE - " + n + " connections";
    }
    // Kick is enabled only while at least one session exists.
    m_kickEnabled = m_server.SessionCount() >= 1;

    m_rows.clear();
    // Slots are numbered 1 to kSessionSlots. Each row stores its slot number so rowOf can find it,
    // and Speed starts empty.
    for (int i = 1; i <= kSessionSlots; ++i) {
        const SessionSlot& s = m_sessions.slot(i);
        if (!s.InUse)
            continue;
        m_rows.push_back(ConnectionRow{s.ID, s.UserName, s.IPAddress, s.Action, s.FileLocation, s.Progress, "", i});
    }
    changed();
}

void ServerMonitor::changed()
{
    if (OnChanged)
        OnChanged();
}

ConnectionRow* ServerMonitor::rowOf(const ftpserver::TFtpCtrlSocket& client)
{
    // Null when the client holds no slot, or when its row is absent because rows are rebuilt only
    // by refresh().
    if (!m_sessions.slotOf(client))
        return nullptr;
    for (ConnectionRow& row : m_rows)
        if (row.Slot == client.SessionSlot)
            return &row;
    return nullptr;
}

// ---- server events ----------------------------------------------------------------

void ServerMonitor::serverStarted()
{
    m_log.Log(LogTarget::Server, kStartedText + m_server.Port, settings::clBlue);
    m_startEnabled = false;
    m_stopEnabled = true;
    refresh();
}

void ServerMonitor::serverStopped()
{
    m_log.Log(LogTarget::Server, kStoppedText + m_server.Port, settings::clRed);
    m_startEnabled = true;
    m_stopEnabled = false;
    refresh();
}

void ServerMonitor::clientCommand(ftpserver::TFtpCtrlSocket& client, const std::string& keyword,
                                  const std::string& params, const std::string& answer)
{
    m_log.Log(LogTarget::Server, "RECV <- " + keyword + " " + params + " " + answer, peerAddressText(client),
              settings::clPurple);
    // Any command resets the client's idle counter, so the idle sweep counts it as active.
    client.IdleSeconds = 0;
}

void ServerMonitor::answerToClient(ftpserver::TFtpCtrlSocket& client, const std::string& answer)
{
    m_log.Log(LogTarget::Server, "SEND -> " + answer, peerAddressText(client), settings::clMaroon);
}

void ServerMonitor::transferConnected(ftpserver::TFtpCtrlSocket& client)
{
    // Replaces any earlier record, so each data connection restarts the clock and the upload
    // count. It also remembers BytesSent at this moment.
    m_transfers[client.targetId()] = Transfer{m_now(), 0, client.BytesSent};
}

void ServerMonitor::storDataAvailable(ftpserver::TFtpCtrlSocket& client, int len)
{
    client.IdleSeconds = 0;
    ConnectionRow* row = rowOf(client);
    if (!row)
        return;
    // try_emplace keeps an existing record and creates one only when none exists for this id. A
    // len of zero or less adds nothing.
    auto found = m_transfers.try_emplace(client.targetId(), Transfer{m_now(), 0, client.BytesSent}).first;
    Transfer& t = found->second;
    if (len > 0)
        t.received += len;
    row->Progress = std::to_string(t.received);
    // Uploads show KB/s with the unit appended. For example, 1048576 bytes after 4 s shows "256.00
    // Kb/sec".
    row->Speed = SpeedText(t.received, ElapsedSeconds(t.start, m_now())) + kUploadSpeedUnit;
    changed();
}

void ServerMonitor::retrDataSent(ftpserver::TFtpCtrlSocket& client)
{
    client.IdleSeconds = 0;
    ConnectionRow* row = rowOf(client);
    if (!row)
        return;
    auto found = m_transfers.try_emplace(client.targetId(), Transfer{m_now(), 0, client.BytesSent}).first;
    const Transfer& t = found->second;
    // The bytes of this download: BytesSent counts every download of the session.
    const std::int64_t sent = client.BytesSent - t.sentBefore;
    row->Progress = std::to_string(sent);
    // No unit is appended to the download speed.
    row->Speed = SpeedText(sent, ElapsedSeconds(t.start, m_now()));
    changed();
}

void ServerMonitor::transferClosed(ftpserver::TFtpCtrlSocket& client)
{
    ConnectionRow* row = rowOf(client);
    if (!row)
        return;
    // The marker stays until the next data event or refresh() replaces Progress.
    row->Progress += kComplete;
    changed();
}

void ServerMonitor::clientDisconnected(ftpserver::TFtpCtrlSocket& client)
{
    // The slot and the transfer record go before refresh(), so the client's row is gone from the
    // rebuilt rows.
    m_sessions.release(client);
    m_transfers.erase(client.targetId());
    m_log.Log(LogTarget::Server, kCleanDisconnect + client.GetPeerAddr(), settings::clBlue);
    refresh();
}

void ServerMonitor::serverMessage(ftpserver::TFtpCtrlSocket* client, const std::string& text)
{
    // A message with no client is logged with an empty address.
    m_log.Log(LogTarget::Server, text, client ? peerAddressText(*client) : std::string(), settings::clRed);
}

} // namespace vesk2::admin
