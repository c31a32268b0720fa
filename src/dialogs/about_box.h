#pragma once
// The about box (TForm9) and the product's two addresses: the texts the window
// draws and the links its two clickable lines open with the desktop's default
// handler. The main window's "Go to VESK Home Page" command opens kHomePageUrl
// the same way.

#include "settings/update_check.h"
#include "settings/version.h"

#include <string>

namespace vesk2::dialogs {

inline constexpr const char* kAboutCaption = "VESK About";
inline constexpr const char* kAboutVersionText = settings::kVersionString;
inline constexpr const char* kSupportLine = "<- Click here to submit a support question";
inline constexpr const char* kHomeLine = "<- Click here to visit the home of VESK";
inline constexpr const char* kAboutClose = "&Close";

// The addresses the two lines show: the program's own.
inline constexpr const char* kSupportAddress = settings::kSupportMailAddress;
inline constexpr const char* kHomePageUrl = settings::kHomePageUrl;

// The link of the support line: a new mail message to kSupportAddress with the
// version text as its subject ("mailto:...?subject=VESK%20Version%20...").
std::string supportMailUrl();

} // namespace vesk2::dialogs
