#pragma once
// Starting with the system (`RunAsService`): an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/vesk2.desktop (~/.config/autostart/ when that is
// unset), whose Exec line starts the executable with the `ServiceSettingFile`
// text as its one argument, so that the program comes up with that settings
// file. Turning the option on writes the entry, turning it off deletes it.
//
// None of these functions throws; failures come back as text for the log.

#include "platform/program_dir.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk2::platform {
class Ui;
}

namespace vesk2::settings {

inline constexpr const char* kAutostartFileName = "vesk2.desktop";

// The open dialog's file types when choosing the service settings file.
inline constexpr const char* kServiceSettingFileFilter = "Settings File (*.ini)|*.ini|All Files (*.*)|*.*";
inline constexpr const char* kServiceSettingFileCaption = "Settings File";

struct AutostartResult {
    bool ok = false;
    std::string error; // why the entry could not be written or deleted; empty when ok
};

// Where the autostart entry lives for `env`: $XDG_CONFIG_HOME/autostart/ when
// that is absolute, else $HOME/.config/autostart/, + "vesk2.desktop". nullopt
// when neither names a directory.
std::optional<std::string> autostartEntryPath(const platform::ProgramDirEnvironment& env);

// One Exec argument in double quotes, with the characters a quoted argument
// must escape ('"', '`', '$', '\') behind a backslash and '%' doubled, as the
// desktop entry rules ask.
std::string quoteExecArgument(std::string_view argument);

// `value` written as a desktop entry string value: '\' as "\\", line feed,
// tab and carriage return as "\n", "\t", "\r". This applies on top of the
// argument quoting, so a backslash in a path is written as four.
std::string escapeDesktopString(std::string_view value);

// The Exec value: the quoted executable path, then a blank and the quoted
// service settings file when that is not empty (an empty one would hand the
// program an empty settings file name). nullopt when either text is not valid
// UTF-8 or holds a control character other than line feed, tab and carriage
// return, which a desktop entry cannot carry.
std::optional<std::string> autostartExecValue(std::string_view executablePath, std::string_view serviceSettingFile);

// The whole desktop entry file; nullopt as autostartExecValue().
std::optional<std::string> autostartEntryText(std::string_view executablePath, std::string_view serviceSettingFile);

// Applies `RunAsService`: on writes the entry for `executablePath` (absolute)
// and `serviceSettingFile`, creating the autostart directory when missing and
// replacing the entry in one step; off deletes the entry (an entry that is
// not there is fine). A directory in the entry's place is never touched.
AutostartResult applyAutostart(bool on, const std::string& executablePath, const std::string& serviceSettingFile,
                               const platform::ProgramDirEnvironment& env);
// The same for this process's environment.
AutostartResult applyAutostart(bool on, const std::string& executablePath, const std::string& serviceSettingFile);

// The full path of the running executable; nullopt when the system does not tell.
std::optional<std::string> runningExecutablePath();

// The name to store in `ServiceSettingFile` for a chosen file: ".ini" appended
// when the name has no extension.
std::string serviceSettingFileName(const std::string& chosen);

// The open dialog for the service settings file; the name to store, or
// nullopt when cancelled.
std::optional<std::string> chooseServiceSettingFile(platform::Ui& ui);

} // namespace vesk2::settings
