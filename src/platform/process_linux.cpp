/*
 * Returns the operating system's id for the running process, widened to 64 bits.
 */
#include "platform/process.h"

#include <unistd.h>

namespace vesk2::platform {

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

} // namespace vesk2::platform
