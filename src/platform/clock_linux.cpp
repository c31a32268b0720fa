/*
 * Converts between system_clock time points and calendar fields through the C library. A time
 * point is split into whole seconds and milliseconds, and the seconds go through localtime_r or
 * gmtime_r. The reverse fills a std::tm for mktime or timegm and adds the milliseconds back.
 * localTime and fromLocalTime call tzset first so a changed TZ takes effect; localTimeInSameZone
 * skips that call.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace vesk2::platform {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Whole seconds (rounded down, also before 1970) and the milliseconds within.
void split(TimePoint time, std::time_t& wholeSeconds, int& millis)
{
    // floor, not truncation: a time 0.75 s before 1970 gives -1 s and 250 ms, where truncation
    // would give 0 s and -750 ms.
    const auto secs = floor<seconds>(time);
    wholeSeconds = static_cast<std::time_t>(secs.time_since_epoch().count());
    millis = static_cast<int>(duration_cast<milliseconds>(time - secs).count());
}

DateTime fromTm(const std::tm& fields, int millis)
{
    DateTime out;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted into DateTime's ranges.
    out.year = fields.tm_year + 1900;
    out.month = fields.tm_mon + 1;
    out.day = fields.tm_mday;
    out.hour = fields.tm_hour;
    out.minute = fields.tm_min;
    out.second = fields.tm_sec;
    out.millisecond = millis;
    return out;
}

std::tm toTm(const DateTime& in)
{
    std::tm fields{};
    fields.tm_year = in.year - 1900;
    fields.tm_mon = in.month - 1;
    fields.tm_mday = in.day;
    fields.tm_hour = in.hour;
    fields.tm_min = in.minute;
    fields.tm_sec = in.second;
    // -1 lets mktime decide from the zone whether daylight saving applies.
    fields.tm_isdst = -1;
    return fields;
}

TimePoint makeTimePoint(std::time_t wholeSeconds, int millis)
{
    // The milliseconds are added after the seconds: 10 s and 500 ms give a point 10.5 s after
    // 1970.
    return TimePoint(duration_cast<TimePoint::duration>(seconds(wholeSeconds) + milliseconds(millis)));
}

} // namespace

TimePoint now() { return std::chrono::system_clock::now(); }

DateTime localTime(TimePoint time)
{
    // localtime_r does not have to look at TZ again; tzset makes it.
    ::tzset();
    return localTimeInSameZone(time);
}

DateTime localTimeInSameZone(TimePoint time)
{
    std::time_t wholeSeconds = 0;
    int millis = 0;
    split(time, wholeSeconds, millis);
    std::tm fields{};
    if (::localtime_r(&wholeSeconds, &fields) == nullptr) {
        // A failed conversion yields a DateTime of all zeros.
        return {};
    }
    return fromTm(fields, millis);
}

DateTime utcTime(TimePoint time)
{
    std::time_t wholeSeconds = 0;
    int millis = 0;
    split(time, wholeSeconds, millis);
    std::tm fields{};
    if (::gmtime_r(&wholeSeconds, &fields) == nullptr) {
        return {};
    }
    return fromTm(fields, millis);
}

std::optional<TimePoint> fromLocalTime(const DateTime& local)
{
    ::tzset();
    std::tm fields = toTm(local);
    errno = 0;
    const std::time_t wholeSeconds = std::mktime(&fields);
    // -1 is also one second before 1970; only errno tells a failure.
    if (wholeSeconds == static_cast<std::time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return makeTimePoint(wholeSeconds, local.millisecond);
}

std::optional<TimePoint> fromUtcTime(const DateTime& utc)
{
    std::tm fields = toTm(utc);
    // UTC has no daylight saving, so the -1 that toTm sets is replaced by 0.
    fields.tm_isdst = 0;
    errno = 0;
    const std::time_t wholeSeconds = ::timegm(&fields);
    if (wholeSeconds == static_cast<std::time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return makeTimePoint(wholeSeconds, utc.millisecond);
}

} // namespace vesk2::platform
