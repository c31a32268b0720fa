/*
 * Keeps pairs of settings that exclude each other consistent, lets two flags change only when
 * their canChange checks allow it, validates number text, and holds a static table of every stored
 * setting. Each table row ties an INI section and key name to a Settings member pointer, and some
 * rows add a built-in default flag, an allowed range, or a setter to use instead of plain
 * assignment. settingsKeys() exposes the table in declaration order, and findSettingsKey() looks
 * up a row by its exact names.
 */
#include "settings/settings.h"

#include <array>
#include <cstring>

namespace vesk2::settings {

// Turning Allow on forces Deny off, and turning it off leaves Deny as it is, so these setters can
// leave both off but never both on.
void Settings::setAllow(bool on)
{
    Allow = on;
    if (on)
        Deny = false;
}

void Settings::setDeny(bool on)
{
    Deny = on;
    if (on)
        Allow = false;
}

// Same rule as Allow and Deny: after either setter, at most one of StartMaximized and
// StartMinimized is on.
void Settings::setStartMaximized(bool on)
{
    StartMaximized = on;
    if (on)
        StartMinimized = false;
}

void Settings::setStartMinimized(bool on)
{
    StartMinimized = on;
    if (on)
        StartMaximized = false;
}

// Returns false and leaves the flag unchanged when canChangeHideFromTaskbar() refuses;
// setAppendLogs() follows the same pattern.
bool Settings::setHideFromTaskbar(bool on)
{
    if (!canChangeHideFromTaskbar())
        return false;
    HideFromTaskbar = on;
    return true;
}

bool Settings::setAppendLogs(bool on)
{
    if (!canChangeAppendLogs())
        return false;
    AppendLogs = on;
    return true;
}

bool isNumberText(const std::string& text, int minimum, int maximum)
{
    // Digits only, with no sign or blanks and at most 9 of them, so std::stol cannot overflow;
    // leading zeros are accepted, so "007" with range 0..10 passes as 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::stol(text);
    return value >= minimum && value <= maximum;
}

namespace {

using S = Settings;

// The user limit can be switched off (0) but not set beyond reason.
constexpr int kMaxConcurrentUsersLimit = 100000;
// 86400 seconds, the upper bound for the login failure window and the block time.
constexpr int kDaySeconds = 24 * 3600;

// Window geometry is kept within what any screen arrangement can use.
constexpr int kPositionLimit = 100000;
constexpr int kSizeLimit = 100000;

// A plain row with no built-in default, no range and no setter.
constexpr SettingsKey key(const char* section, const char* name, SettingsKey::Field field)
{
    return SettingsKey{section, name, field};
}

// Like key(), but with the built-in default flag set.
constexpr SettingsKey builtIn(const char* section, const char* name, SettingsKey::Field field)
{
    return SettingsKey{section, name, field, true};
}

// An int member with the inclusive range minimum..maximum.
constexpr SettingsKey ranged(const char* section, const char* name, int S::*field, bool builtInDefault, int minimum,
                             int maximum)
{
    return SettingsKey{section, name, field, builtInDefault, minimum, maximum};
}

// A std::string member holding a number, with a range like ranged() and true in the last position.
constexpr SettingsKey numberText(const char* section, const char* name, std::string S::*field, int minimum,
                                 int maximum)
{
    return SettingsKey{section, name, field, false, minimum, maximum, nullptr, true};
}

// A bool member whose setter also clears its partner, as setAllow() and setStartMaximized() do.
constexpr SettingsKey coupled(const char* section, const char* name, bool S::*field, SettingsKey::BoolSetter setter)
{
    return SettingsKey{section, name, field, false, 0, 0, setter};
}

// Short names for the three section names, so each table row fits on one line.
constexpr const char* kSv = kServerOptions;
constexpr const char* kGl = kGlobalOptions;
constexpr const char* kCl = kClientOptions;

// Each section and key name pair appears once, so findSettingsKey() can stop at the first match.
const std::array kKeys{
    key(kSv, "RunAsService", &S::RunAsService),
    key(kSv, "StartServerOnStartUp", &S::StartServerOnStartUp),
    key(kSv, "ServerPort", &S::ServerPort),
    key(kSv, "DefaultHomeDirectory", &S::DefaultHomeDirectory),
    key(kSv, "EncryptedOnlyClients", &S::EncryptedOnlyClients),
    numberText(kSv, "MaximumConcurrentUsers", &S::MaximumConcurrentUsers, 0, kMaxConcurrentUsersLimit),
    ranged(kSv, "IdleCount", &S::IdleCount, false, 60, 3600),
    key(kSv, "IdleTimeout", &S::IdleTimeout),
    coupled(kSv, "Allow", &S::Allow, &S::setAllow),
    coupled(kSv, "Deny", &S::Deny, &S::setDeny),
    key(kSv, "LogoutMessage", &S::LogoutMessage),
    key(kSv, "LoginMessage", &S::LoginMessage),
    key(kSv, "ConnectMessage", &S::ConnectMessage),
    ranged(kSv, "LoginTimeout", &S::LoginTimeout, false, 0, 3600),
    ranged(kSv, "LoginFailureLimit", &S::LoginFailureLimit, false, 0, 1000),
    ranged(kSv, "LoginFailureWindow", &S::LoginFailureWindow, false, 1, kDaySeconds),
    ranged(kSv, "LoginBlockTime", &S::LoginBlockTime, false, 1, kDaySeconds),
    key(kSv, "TlsCertificateFile", &S::TlsCertificateFile),
    key(kSv, "TlsKeyFile", &S::TlsKeyFile),
    key(kSv, "TlsRequired", &S::TlsRequired),

    ranged(kGl, "FormLeft", &S::FormLeft, true, -kPositionLimit, kPositionLimit),
    ranged(kGl, "FormTop", &S::FormTop, true, -kPositionLimit, kPositionLimit),
    ranged(kGl, "FormHeight", &S::FormHeight, true, 1, kSizeLimit),
    ranged(kGl, "FormWidth", &S::FormWidth, true, 1, kSizeLimit),
    key(kGl, "ShowSuperUserWarnings", &S::ShowSuperUserWarnings),
    key(kGl, "CheckForUpdateOnStartup", &S::CheckForUpdateOnStartup),
    coupled(kGl, "StartMaximized", &S::StartMaximized, &S::setStartMaximized),
    coupled(kGl, "StartMinimized", &S::StartMinimized, &S::setStartMinimized),
    key(kGl, "DeleteTemporaryFiles", &S::DeleteTemporaryFiles),
    key(kGl, "MinimizeToTray", &S::MinimizeToTray),
    key(kGl, "HideFromTaskbar", &S::HideFromTaskbar),
    key(kGl, "TimestampEvents", &S::TimestampEvents),
    key(kGl, "DontWarnWhenQuitting", &S::DontWarnWhenQuitting),
    key(kGl, "LogIPs", &S::LogIPs),
    key(kGl, "LogToFile", &S::LogToFile),
    key(kGl, "TimestampLogs", &S::TimestampLogs),
    key(kGl, "AppendLogs", &S::AppendLogs),
    key(kGl, "ClientLogFile", &S::ClientLogFile),
    key(kGl, "ServerLogFile", &S::ServerLogFile),
    key(kGl, "ServiceSettingFile", &S::ServiceSettingFile),
    key(kGl, "ShowClientLogWindow", &S::ShowClientLogWindow),
    key(kGl, "ShowServerLogWindow", &S::ShowServerLogWindow),
    key(kGl, "VerboseLogging", &S::VerboseLogging),
    key(kGl, "MaskPasswords", &S::MaskPasswords),
    builtIn(kGl, "CurrentKeyBits", &S::CurrentKeyBits),
    builtIn(kGl, "CurrentKeyLength", &S::CurrentKeyLength),

    builtIn(kCl, "SocksServer", &S::SocksServer),
    builtIn(kCl, "SocksPort", &S::SocksPort),
    builtIn(kCl, "SocksUsername", &S::SocksUsername),
    builtIn(kCl, "SocksPassword", &S::SocksPassword),
    key(kCl, "PassiveMode", &S::PassiveMode),
    key(kCl, "AutoResume", &S::AutoResume),
    key(kCl, "AutoSkip", &S::AutoSkip),
    key(kCl, "ClientDownloadPlaySound", &S::ClientDownloadPlaySound),
    key(kCl, "ClientUploadPlaySound", &S::ClientUploadPlaySound),
    key(kCl, "QueuePlaySound", &S::QueuePlaySound),
    builtIn(kCl, "ClientDownloadSoundFilename", &S::ClientDownloadSoundFilename),
    builtIn(kCl, "ClientUploadSoundFilename", &S::ClientUploadSoundFilename),
    builtIn(kCl, "QueueSoundFilename", &S::QueueSoundFilename),
    key(kCl, "ClientDownloadExecuteFile", &S::ClientDownloadExecuteFile),
    key(kCl, "ClientDownloadUseInternalViewer", &S::ClientDownloadUseInternalViewer),
    key(kCl, "QueueDisconnectFromSite", &S::QueueDisconnectFromSite),
    key(kCl, "QueueExitApplication", &S::QueueExitApplication),
};

} // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const SettingsKey> settingsKeys() { return kKeys; }

const SettingsKey* findSettingsKey(const char* section, const char* name)
{
    // Linear search with strcmp, so matching is exact and case-sensitive, unlike IniFile's
    // lookups; returns null when no row matches.
    for (const SettingsKey& k : kKeys)
        if (std::strcmp(k.section, section) == 0 && std::strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

} // namespace vesk2::settings
