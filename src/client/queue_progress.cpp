/*
 * Formats the figures of a running transfer: elapsed seconds modulo one day, speed in kilobytes
 * per second, seconds as text and remaining time as hh:mm:ss. updateTransferStatus fills a
 * TransferStatusLine from the current position in the file, the position where this transfer began
 * and the elapsed seconds. It builds those fields with SpeedText, sizeValue and remainText.
 */
#include "client/queue_progress.h"

#include "client/queue_entry.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vesk2::client {

namespace {
constexpr std::int64_t kMsPerDay = 24LL * 3600 * 1000;
}

// Only a whole decimal text converts: "12" gives 12. "12 KB", an empty text or a value too big for
// int64 give 0, which updateTransferStatus treats as an unknown size.
std::int64_t sizeValue(const std::string& text)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : 0;
}

double ElapsedSeconds(platform::TimePoint start, platform::TimePoint now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // Adding one day before the second modulo keeps the result non-negative: -1000 ms gives
    // 86399000 ms, and 90000000 ms gives 3600000 ms.
    const std::int64_t wrapped = ((ms % kMsPerDay) + kMsPerDay) % kMsPerDay;
    return static_cast<double>(wrapped) / 1000.0;
}

std::string SpeedText(std::int64_t bytes, double seconds)
{
    if (seconds == 0.0)
        return std::to_string(bytes);
    if (bytes < 1)
        return "0";
    char text[64];
    // Bytes per second divided by 1024: 2048 bytes in 2 seconds gives "1.00".
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / seconds / 1024.0);
    return text;
}

std::string secondsText(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", seconds);
    return text;
}

std::string remainText(std::int64_t seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
    return text;
}

void updateTransferStatus(TransferStatusLine& line, std::int64_t count, std::int64_t progressBase, double seconds)
{
    // moved counts only this transfer's bytes. A transfer that began at 1000 and is now at 1500
    // shows 500 as Bytes and 1500 as Total Bytes.
    const std::int64_t moved = count - progressBase;
    line.Bytes = std::to_string(moved);
    line.TotalBytes = std::to_string(count);
    line.Speed = SpeedText(moved, seconds);
    if (line.FileSize.empty() || line.FileSize == "0")
        return;
    const std::int64_t size = sizeValue(line.FileSize);
    if (size == 0)
        return;
    char percent[64];
    // The percentage uses the absolute position against the whole file: count 1500 of size 3000
    // gives "50.00".
    std::snprintf(percent, sizeof percent, "%.2f", static_cast<double>(count) / static_cast<double>(size) * 100.0);
    line.PercentDone = percent;
    // The remaining time is the bytes left divided by the rate so far. With 1500 bytes left and
    // 500 moved in 10 s, the result is 30 s, shown as "00:00:30". An estimate at or below zero, as
    // when count passes the size, becomes 0.
    if (moved != 0) {
        // nearbyint rounds halves to even in the default rounding mode.
        const double remaining =
            std::nearbyint(static_cast<double>(size - count) / static_cast<double>(moved) * seconds);
        line.Remain = remainText(remaining > 0 ? static_cast<std::int64_t>(remaining) : 0);
    }
}

} // namespace vesk2::client
