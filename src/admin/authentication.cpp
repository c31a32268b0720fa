/*
 * Decides each login on a control connection and sets up the session it opens. authenticate runs
 * its steps in order: the throttle check, reading the working user file, the name and password
 * check, the enabled check, taking a session slot, and then filling the slot, the client's key and
 * start directory, the monitor row and the login message. Most refusals go through refuse, which
 * logs the refusal and ends any earlier login on the connection. Refusals caused by the
 * credentials themselves go through refuseAndCount, so the throttle counts them.
 * buildEffectiveAccess merges user and group access entries and picks the home directory.
 */
#include "admin/authentication.h"

#include "admin/server_messages.h"
#include "admin/server_monitor.h"
#include "admin/short_string.h"
#include "ftpserver/ctrl_socket.h"

#include <algorithm>

namespace vesk2::admin {

namespace {

using settings::LogTarget;

constexpr const char* kAnonymous = "ANONYMOUS";

// Changes only the bytes a to z; digits, punctuation and bytes of non-ASCII characters stay as
// they are, so "anonymous" and "AnonyMous" both give "ANONYMOUS".
std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Appends the used entries of `from` to `into` while there is room; every used
// entry counts, also those dropped.
void appendEntries(EffectiveAccess& into, const AccessList& from)
{
    for (const AccessEntry& entry : from) {
        if (!entry.used())
            continue;
        if (into.count < kMaxEffectiveEntries)
            into.entries[into.count++] = entry;
    }
}

const GroupRecord* findGroup(const std::vector<GroupRecord>& groups, const NameString& name)
{
    for (const GroupRecord& g : groups)
        if (g.GroupName == name)
            return &g;
    return nullptr;
}

} // namespace

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Runs over the longer length and pads the shorter text with zero bytes, while a length
    // mismatch presets diff. A prefix therefore still fails: "abc" against "ab" compares c with 0
    // and starts from diff 1.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff |= static_cast<unsigned>(ca ^ cb);
    }
    return diff == 0;
}

EffectiveAccess buildEffectiveAccess(const UserRecord& user, const std::vector<GroupRecord>& groups,
                                     const std::string& defaultHome)
{
    EffectiveAccess result;
    result.home = user.HomeDirectory.text();
    appendEntries(result, user.Access);
    for (const NameString& membership : user.Groups) {
        if (membership.empty())
            continue;
        const GroupRecord* group = findGroup(groups, membership);
        if (!group || !group->Enabled)
            continue;
        // Only the first enabled group with a home directory fills it, and only when the user
        // names none: an empty user home, a disabled group A with /a and an enabled group B with
        // /b give /b.
        if (result.home.empty())
            result.home = group->HomeDirectory.text();
        appendEntries(result, group->Access);
    }
    if (result.home.empty())
        result.home = defaultHome;
    return result;
}

Authentication::Authentication(const AccountStore& store, const settings::Settings& settings,
                               settings::LogWriter& log, SessionTable& sessions, ServerMonitor& monitor,
                               LoginThrottle::Clock now)
    : m_store(store), m_settings(settings), m_log(log), m_sessions(sessions), m_monitor(monitor),
      m_throttle(settings, std::move(now))
{
}

bool Authentication::authenticate(ftpserver::TFtpCtrlSocket& client, const std::string& userName,
                                  const std::string& password)
{
    // A blocked address learns nothing: not even the user file is read.
    if (const int wait = m_throttle.blockedFor(client.GetPeerAddr()); wait > 0) {
        refuse(client, "Login refused for " + userName + ": the address is blocked for " + std::to_string(wait) +
                           " more seconds after repeated failed logins.");
        return false;
    }

    // A missing or unreadable user file is not counted by the throttle, since no credential was
    // checked.
    const RecordRead<UserRecord> users = m_store.users().readWorking();
    if (users.missing || !users.error.empty()) {
        endEarlierLogin(client); // no user file: refused without a log line
        return false;
    }

    const UserRecord* candidate = nullptr;
    for (const UserRecord& u : users.records) {
        if (u.UserName.text() == userName) {
            candidate = &u;
            break;
        }
    }
    // Anonymous takes any password, but the stored name must match as typed.
    const bool anonymous = upperAscii(userName) == kAnonymous;
    // The comparison runs even when no record matched, against empty text; an unknown name with an
    // empty password is still refused below, because candidate stays null.
    const bool passwordOk =
        constantTimeEquals(candidate ? candidate->Password.text() : std::string(), password) || anonymous;
    if (!candidate || !passwordOk) {
        refuseAndCount(client, kInvalidAuthentication);
        return false;
    }
    if (!candidate->Enabled) {
        refuseAndCount(client, "Login refused for " + userName + ": the account is disabled.");
        return false;
    }

    const SessionSlot* earlier = m_sessions.slotOf(client);
    // On a second login over the same connection, the directory saved before the first login is
    // carried over rather than the first login's home, so a later refusal can still put back the
    // original start directory.
    const std::string startDirBeforeLogin = earlier ? earlier->StartDirBeforeLogin : client.StartDir;
    // take returns the slot number, with 0 meaning no slot is free; that refusal is not counted
    // against the address.
    const int n = m_sessions.take(client);
    if (n == 0) {
        refuse(client, "Login refused for " + userName + ": all " + std::to_string(kSessionSlots) +
                           " session slots are in use.");
        return false;
    }
    SessionSlot& slot = m_sessions.slot(n);
    slot.StartDirBeforeLogin = startDirBeforeLogin;
    slot.SuperUser = candidate->SuperUser;
    client.UserKey = candidate->EncryptionKey.text();

    if (candidate->SuperUser && m_settings.ShowSuperUserWarnings)
        m_log.Log(LogTarget::Both, userName + kSuperUserAuthenticated, settings::clRed);

    const RecordRead<GroupRecord> groups = m_store.groups().readWorking();
    const EffectiveAccess access = buildEffectiveAccess(*candidate, groups.records, m_settings.DefaultHomeDirectory);
    slot.Access = access.entries;
    // An empty home is possible only when the default home directory is empty too; the start
    // directory then stays what it was before login.
    client.StartDir = access.home.empty() ? startDirBeforeLogin : access.home;

    slot.ID = std::to_string(client.HSocket());
    slot.UserName = userName.substr(0, cutAtCharBoundary(userName, kMonitorUserNameLength));
    slot.IPAddress = peerAddressText(client);
    slot.Action = kAuthenticatedAction;
    slot.FileLocation = client.StartDir;
    slot.Progress.clear();
    m_monitor.refresh();

    sendLoginMessage(client);
    return true;
}

void Authentication::refuse(ftpserver::TFtpCtrlSocket& client, const std::string& logLine)
{
    m_log.Log(LogTarget::Server, logLine, peerAddressText(client), settings::clRed);
    endEarlierLogin(client);
}

void Authentication::refuseAndCount(ftpserver::TFtpCtrlSocket& client, const std::string& logLine)
{
    refuse(client, logLine);
    // recordFailure is true only for the failure that starts a block, so the blocking line is
    // written once per block, after the refusal line.
    if (m_throttle.recordFailure(client.GetPeerAddr()))
        m_log.Log(LogTarget::Server,
                  "Blocking " + client.GetPeerAddr() + " for " + std::to_string(m_settings.LoginBlockTime) +
                      " seconds: " + std::to_string(m_settings.LoginFailureLimit) + " failed logins within " +
                      std::to_string(m_settings.LoginFailureWindow) + " seconds.",
                  peerAddressText(client), settings::clRed);
}

void Authentication::endEarlierLogin(ftpserver::TFtpCtrlSocket& client)
{
    client.UserKey.clear();
    const SessionSlot* earlier = m_sessions.slotOf(client);
    if (!earlier)
        return;
    // The start directory is restored before the slot is released, because the saved value is read
    // from that slot.
    client.StartDir = earlier->StartDirBeforeLogin;
    m_sessions.release(client);
    m_monitor.refresh();
}

void Authentication::sendLoginMessage(ftpserver::TFtpCtrlSocket& client)
{
    // The message file is read each time; a relative name is taken from the
    // program directory, where the account files are.
    const std::string path = messageFilePath(m_settings.LoginMessage, m_store.directory());
    // An empty path means no login message is configured, and nothing is sent.
    if (path.empty())
        return;
    for (const std::string& line : readMessageLines(path))
        client.SendLine(messagePrefix(MessageKind::Login) + line);
}

} // namespace vesk2::admin
