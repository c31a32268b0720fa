#pragma once
// Failed logins counted per peer address. An address that fails
// `LoginFailureLimit` times within `LoginFailureWindow` seconds is blocked for
// `LoginBlockTime` seconds: its logins are refused without a look at the
// password, however many connections it opens. The options are read at every
// call, so a change applies at once; a limit of 0 blocks nobody.
//
// A successful login does not wipe the address's failures: otherwise one
// known account would let a client guess another's password between its own
// logins. Failures older than the window are forgotten, and a block ends with
// a clean slate.
//
// At most kMaxTrackedAddresses addresses are remembered. When a new one comes
// and the table is full, forgotten entries go first, then the address whose
// last failure is oldest among those not blocked, and only when every entry
// is blocked, the block that ends soonest.
//
// The clock is given by the owner (steady time, so that setting the system
// clock neither lifts nor lengthens a block); tests pass their own.

#include "settings/settings.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace vesk2::admin {

inline constexpr std::size_t kMaxTrackedAddresses = 4096;

class LoginThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LoginThrottle(const settings::Settings& settings, Clock now = std::chrono::steady_clock::now);

    // Whole seconds (rounded up) that `address` stays blocked; 0 when it may
    // try to log in.
    int blockedFor(const std::string& address);

    // Counts a failed login of `address`. True when this failure blocked it.
    bool recordFailure(const std::string& address);

    // Addresses remembered (with failures in the window, or blocked).
    std::size_t trackedAddresses() const { return m_addresses.size(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Record {
        std::deque<TimePoint> failures; // within the window, oldest first
        TimePoint blockedUntil{};       // in the past: not blocked
    };

    // Drops the failures of `record` that left the window; true when nothing
    // of it is left to remember.
    bool forget(Record& record, TimePoint now) const;
    void makeRoom(TimePoint now);

    const settings::Settings& m_settings;
    Clock m_now;
    std::unordered_map<std::string, Record> m_addresses;
};

} // namespace vesk2::admin
