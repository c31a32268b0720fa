#pragma once
// Facts about the running process that the core writes into names.

#include <cstdint>

namespace vesk2::platform {

// The process id: a number no other running instance has, used where the
// client names its temporary files.
std::uint64_t processId();

} // namespace vesk2::platform
