#pragma once
// The program's version string: the window title, the server greeting and the
// update check all name it.

namespace vesk2::settings {

inline constexpr const char* kVersionString = "VESK Version 2.0.7.337";

} // namespace vesk2::settings
