/*
 * Keeps per-address failure times and block end times for the login code. blockedFor and
 * recordFailure both first drop failures that have left the window, through forget. Before a new
 * address is added, recordFailure may call makeRoom so the table stays within
 * kMaxTrackedAddresses. Both read the limit at every call and clear the whole table when it is 0
 * or less.
 */
#include "admin/login_throttle.h"

#include <algorithm>

namespace vesk2::admin {

namespace {

// Negative option values count as 0 seconds.
std::chrono::seconds secondsOf(int value) { return std::chrono::seconds(std::max(value, 0)); }

} // namespace

LoginThrottle::LoginThrottle(const settings::Settings& settings, Clock now)
    : m_settings(settings), m_now(std::move(now))
{
}

bool LoginThrottle::forget(Record& record, TimePoint now) const
{
    const auto window = secondsOf(m_settings.LoginFailureWindow);
    // A failure exactly one window old is dropped: with a 60-second window, a failure at 0 s is
    // gone at 60 s.
    while (!record.failures.empty() && now - record.failures.front() >= window)
        record.failures.pop_front();
    return record.failures.empty() && record.blockedUntil <= now;
}

int LoginThrottle::blockedFor(const std::string& address)
{
    if (m_settings.LoginFailureLimit <= 0) {
        m_addresses.clear(); // switched off: earlier blocks end too
        return 0;
    }
    auto it = m_addresses.find(address);
    if (it == m_addresses.end())
        return 0;
    const TimePoint now = m_now();
    if (forget(it->second, now)) {
        m_addresses.erase(it);
        return 0;
    }
    if (it->second.blockedUntil <= now)
        return 0;
    const auto left = it->second.blockedUntil - now;
    // Rounded up so a block never reads as over early: 2.3 s left gives 3.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

bool LoginThrottle::recordFailure(const std::string& address)
{
    const int limit = m_settings.LoginFailureLimit;
    if (limit <= 0) {
        m_addresses.clear();
        return false;
    }
    const TimePoint now = m_now();
    if (!m_addresses.count(address) && m_addresses.size() >= kMaxTrackedAddresses)
        makeRoom(now);
    Record& record = m_addresses[address];
    // Its result is ignored, because the record is about to gain a failure anyway.
    forget(record, now);
    if (record.blockedUntil > now)
        return false; // refused before its password was looked at; nothing more to count
    record.failures.push_back(now);
    // With a limit of 3, the third failure inside the window blocks; the failures are cleared so
    // the block ends with none counted.
    if (record.failures.size() < static_cast<std::size_t>(limit))
        return false;
    record.failures.clear();
    // A block time of 0 sets blockedUntil to now, which counts as not blocked.
    record.blockedUntil = now + secondsOf(m_settings.LoginBlockTime);
    return true;
}

void LoginThrottle::makeRoom(TimePoint now)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        it = forget(it->second, now) ? m_addresses.erase(it) : std::next(it);
    if (m_addresses.size() < kMaxTrackedAddresses)
        return;
    // Every entry still counts: give up the one that matters least.
    auto lastFailure = [](const Record& r) { return r.failures.empty() ? TimePoint{} : r.failures.back(); };
    auto victim = m_addresses.end();
    for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it) {
        if (victim == m_addresses.end()) {
            victim = it;
            continue;
        }
        const bool itBlocked = it->second.blockedUntil > now;
        const bool victimBlocked = victim->second.blockedUntil > now;
        // An unblocked entry is always chosen over a blocked one; between two of the same kind,
        // the older last failure or the sooner block end wins.
        if (itBlocked != victimBlocked) {
            if (!itBlocked)
                victim = it;
        } else if (itBlocked ? it->second.blockedUntil < victim->second.blockedUntil
                             : lastFailure(it->second) < lastFailure(victim->second)) {
            victim = it;
        }
    }
    if (victim != m_addresses.end())
        m_addresses.erase(victim);
}

} // namespace vesk2::admin
