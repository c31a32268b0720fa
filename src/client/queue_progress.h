#pragma once
// Elapsed time, speed and the transfer status line of the running queue entry.

#include "platform/clock.h"

#include <cstdint>
#include <string>

namespace vesk2::client {

// Seconds, with milliseconds, from `start` to `now` as a difference of times
// of day: an interval of 24 hours or more wraps around.
double ElapsedSeconds(platform::TimePoint start, platform::TimePoint now);

// Kilobytes per second with two decimals ("1.00"); `bytes` in decimal when
// `seconds` is exactly 0; "0" when `bytes` is below 1.
std::string SpeedText(std::int64_t bytes, double seconds);

// Seconds in the shortest general decimal form, up to 15 significant digits
// ("1.5", "0.001", "12").
std::string secondsText(double seconds);

// "hh:mm:ss", each part at least two digits.
std::string remainText(std::int64_t seconds);

// The transfer status line.
struct TransferStatusLine {
    std::string FileSize;    // "File Size"
    std::string Bytes;       // "Bytes"
    std::string TotalBytes;  // "Total Bytes"
    std::string Speed;       // "Speed (Kb/s)"
    std::string PercentDone; // "% Done"
    std::string Remain;      // "Remain"

    bool operator==(const TransferStatusLine&) const = default;
};

// Fills Bytes, Total Bytes, Speed and, when the File Size is known and not
// "0", % Done and (once bytes have moved) Remain, for the position `count` in
// the file of a transfer that started at `progressBase` `seconds` ago.
void updateTransferStatus(TransferStatusLine& line, std::int64_t count, std::int64_t progressBase, double seconds);

} // namespace vesk2::client
