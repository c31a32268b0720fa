/*
 * Backs the settings page with two tables: on/off options in kFlags and text or number options in
 * kTexts. Each public method finds its key's rule by a linear search and acts on its effect or
 * kind, reading and writing the workstation's Settings through pointers to members. Some effects
 * reach past the settings: the monitor's idle timer, the autostart entry, the log windows and the
 * remote pane. setText checks text and stores it, and browse runs a chooser and sends its result
 * through setText, so a chosen value meets the same checks as a typed one.
 */
#include "app/settings_editor.h"

#include "admin/list_editor.h"
#include "settings/autostart.h"

#include <algorithm>
#include <charconv>

namespace vesk2::app {

namespace {

using settings::Settings;

// What changing a box does besides storing it.
enum class FlagEffect {
    Store,           // the option is read where it is used
    Coupled,         // a setter that switches its partner off
    Guarded,         // a setter that refuses while the option cannot be changed
    IdleTimer,       // the monitor starts or stops the idle timer
    StartWithSystem, // the autostart entry is written or removed
    LogWindows,      // the log window is shown or hidden at once
    DirectoryLists,  // the remote pane's flag, not a stored option
};

// setFlag uses the pointer its effect needs: `member` is null only for DirectoryLists, `coupled`
// is set only for Coupled and `guarded` only for Guarded, and a new entry must follow that.
struct FlagRule {
    const char* key;
    bool Settings::*member;
    FlagEffect effect = FlagEffect::Store;
    void (Settings::*coupled)(bool) = nullptr;
    bool (Settings::*guarded)(bool) = nullptr;
};

using S = Settings;
using E = FlagEffect;

// Keys must be unique: findFlag returns the first match.
const FlagRule kFlags[] = {
    {"RunAsService", &S::RunAsService, E::StartWithSystem},
    {"StartServerOnStartUp", &S::StartServerOnStartUp},
    {"EncryptedOnlyClients", &S::EncryptedOnlyClients},
    {"TlsRequired", &S::TlsRequired},
    {"IdleTimeout", &S::IdleTimeout, E::IdleTimer},
    {"Allow", &S::Allow, E::Coupled, &S::setAllow},
    {"Deny", &S::Deny, E::Coupled, &S::setDeny},
    {"ShowSuperUserWarnings", &S::ShowSuperUserWarnings},
    {"CheckForUpdateOnStartup", &S::CheckForUpdateOnStartup},
    {"StartMaximized", &S::StartMaximized, E::Coupled, &S::setStartMaximized},
    {"StartMinimized", &S::StartMinimized, E::Coupled, &S::setStartMinimized},
    {"DeleteTemporaryFiles", &S::DeleteTemporaryFiles},
    {"MinimizeToTray", &S::MinimizeToTray},
    {"HideFromTaskbar", &S::HideFromTaskbar, E::Guarded, nullptr, &S::setHideFromTaskbar},
    {"TimestampEvents", &S::TimestampEvents},
    {"DontWarnWhenQuitting", &S::DontWarnWhenQuitting},
    {"LogIPs", &S::LogIPs},
    {"LogToFile", &S::LogToFile},
    {"TimestampLogs", &S::TimestampLogs},
    {"AppendLogs", &S::AppendLogs, E::Guarded, nullptr, &S::setAppendLogs},
    {"ShowClientLogWindow", &S::ShowClientLogWindow, E::LogWindows},
    {"ShowServerLogWindow", &S::ShowServerLogWindow, E::LogWindows},
    {"VerboseLogging", &S::VerboseLogging},
    {"MaskPasswords", &S::MaskPasswords},
    {"PassiveMode", &S::PassiveMode},
    {"AutoResume", &S::AutoResume},
    {"AutoSkip", &S::AutoSkip},
    {"ClientDownloadPlaySound", &S::ClientDownloadPlaySound},
    {"ClientUploadPlaySound", &S::ClientUploadPlaySound},
    {"QueuePlaySound", &S::QueuePlaySound},
    {"ClientDownloadExecuteFile", &S::ClientDownloadExecuteFile},
    {"ClientDownloadUseInternalViewer", &S::ClientDownloadUseInternalViewer},
    {"QueueDisconnectFromSite", &S::QueueDisconnectFromSite},
    {"QueueExitApplication", &S::QueueExitApplication},
    {kDirectoryListsKey, nullptr, E::DirectoryLists},
};

// What a text field accepts.
enum class TextKind {
    Text,           // any text without control characters
    Number,         // decimal digits of a value in the key's range
    OptionalNumber, // empty, or as Number
    UserLimit,      // the monitor's rule, applied to the running server
};

enum class Chooser { None, Folder, OpenFile, LogFile, ServiceFile };

// Exactly one of `text` and `number` is set. A Number kind with `text` keeps digits as a string
// and uses `minimum` and `maximum`, while one with `number` takes its range from the settings
// keys.
struct TextRule {
    const char* key;
    const char* label; // how messages name the field
    TextKind kind = TextKind::Text;
    std::string Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int minimum = 0; // for numbers kept as text; int options take their key's range
    int maximum = 0;
    Chooser chooser = Chooser::None;
    const char* chooserCaption = nullptr;
    const char* filter = nullptr;
    bool secret = false;
};

using K = TextKind;
using C = Chooser;

constexpr int kPortMinimum = 1;
constexpr int kPortMaximum = 65535;

// ServerPort and SocksPort are numbers kept as text with the range 1 to 65535; IdleCount and the
// login limits are int options.
const TextRule kTexts[] = {
    {"ServerPort", "Server port", K::Number, &S::ServerPort, nullptr, kPortMinimum, kPortMaximum},
    {"DefaultHomeDirectory", "Default home directory", K::Text, &S::DefaultHomeDirectory, nullptr, 0, 0, C::Folder,
     kHomeDirectoryCaption},
    {"MaximumConcurrentUsers", "Maximum concurrent users", K::UserLimit, &S::MaximumConcurrentUsers},
    {"IdleCount", "Idle limit", K::Number, nullptr, &S::IdleCount},
    {"LogoutMessage", "Logout message", K::Text, &S::LogoutMessage, nullptr, 0, 0, C::OpenFile,
     admin::kLocateMessageCaption, admin::kMessageFileFilter},
    {"LoginMessage", "Login message", K::Text, &S::LoginMessage, nullptr, 0, 0, C::OpenFile,
     admin::kLocateMessageCaption, admin::kMessageFileFilter},
    {"ConnectMessage", "Connect message", K::Text, &S::ConnectMessage, nullptr, 0, 0, C::OpenFile,
     admin::kLocateMessageCaption, admin::kMessageFileFilter},
    {"LoginTimeout", "Login time-out", K::Number, nullptr, &S::LoginTimeout},
    {"LoginFailureLimit", "Failed logins", K::Number, nullptr, &S::LoginFailureLimit},
    {"LoginFailureWindow", "Failed logins within", K::Number, nullptr, &S::LoginFailureWindow},
    {"LoginBlockTime", "Block time", K::Number, nullptr, &S::LoginBlockTime},
    {"TlsCertificateFile", "TLS certificate file", K::Text, &S::TlsCertificateFile, nullptr, 0, 0, C::OpenFile,
     kTlsFileCaption, kTlsFileFilter},
    {"TlsKeyFile", "TLS key file", K::Text, &S::TlsKeyFile, nullptr, 0, 0, C::OpenFile, kTlsFileCaption,
     kTlsFileFilter},
    {"ClientLogFile", "Client log file", K::Text, &S::ClientLogFile, nullptr, 0, 0, C::LogFile},
    {"ServerLogFile", "Server log file", K::Text, &S::ServerLogFile, nullptr, 0, 0, C::LogFile},
    {"ServiceSettingFile", "Settings file for the start with the system", K::Text, &S::ServiceSettingFile, nullptr, 0,
     0, C::ServiceFile},
    {"CurrentKeyBits", "Key bits", K::Text, &S::CurrentKeyBits},
    {"CurrentKeyLength", "Key length", K::Text, &S::CurrentKeyLength},
    {"SocksServer", "Socks server", K::Text, &S::SocksServer},
    {"SocksPort", "Socks port", K::OptionalNumber, &S::SocksPort, nullptr, kPortMinimum, kPortMaximum},
    {"SocksUsername", "Socks username", K::Text, &S::SocksUsername},
    {"SocksPassword", "Socks password", K::Text, &S::SocksPassword, nullptr, 0, 0, C::None, nullptr, nullptr, true},
    {"ClientDownloadSoundFilename", "Download sound", K::Text, &S::ClientDownloadSoundFilename, nullptr, 0, 0,
     C::OpenFile, kSoundFileCaption, kSoundFileFilter},
    {"ClientUploadSoundFilename", "Upload sound", K::Text, &S::ClientUploadSoundFilename, nullptr, 0, 0, C::OpenFile,
     kSoundFileCaption, kSoundFileFilter},
    {"QueueSoundFilename", "Queue sound", K::Text, &S::QueueSoundFilename, nullptr, 0, 0, C::OpenFile,
     kSoundFileCaption, kSoundFileFilter},
};

// Linear search; nullptr for a key that is not in the table.
const FlagRule* findFlag(std::string_view key)
{
    for (const FlagRule& rule : kFlags)
        if (key == rule.key)
            return &rule;
    return nullptr;
}

const TextRule* findText(std::string_view key)
{
    for (const TextRule& rule : kTexts)
        if (key == rule.key)
            return &rule;
    return nullptr;
}

// The range an option kept as a number accepts: the one the settings file
// reads back, so that what the page stores, the next start loads.
std::pair<int, int> rangeOf(const TextRule& rule)
{
    // Example: ServerPort has no int member and gives {1, 65535}; IdleCount looks up "IdleCount"
    // in the settings keys and gives their range.
    if (!rule.number)
        return {rule.minimum, rule.maximum};
    for (const settings::SettingsKey& key : settings::settingsKeys())
        if (std::string_view(key.name) == rule.key)
            return {key.minimum, key.maximum};
    return {0, 0};
}

bool hasControlCharacter(const std::string& text)
{
    // The cast matters: with a signed char, bytes from 0x80 upward (UTF-8 letters) would be
    // negative and count as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

SettingsEditor::SettingsEditor(Workstation& ws) : m_ws(ws) {}

bool SettingsEditor::isFlag(std::string_view key) { return findFlag(key) != nullptr; }

bool SettingsEditor::isText(std::string_view key) { return findText(key) != nullptr; }

// An unknown key reads as false.
bool SettingsEditor::flag(std::string_view key) const
{
    const FlagRule* rule = findFlag(key);
    if (!rule)
        return false;
    if (rule->effect == E::DirectoryLists)
        return m_ws.remotePane().DirectoryLists;
    return m_ws.options().*(rule->member);
}

// IdleCount can be changed only while IdleTimeout is on; any other known key always can, an
// unknown key never.
bool SettingsEditor::canChange(std::string_view key) const
{
    const Settings& s = m_ws.options();
    if (key == "HideFromTaskbar")
        return s.canChangeHideFromTaskbar();
    if (key == "AppendLogs")
        return s.canChangeAppendLogs();
    if (key == "IdleCount")
        return s.IdleTimeout;
    return isFlag(key) || isText(key);
}

// False when the key is unknown or cannot be changed now; for Guarded options it is the setter's
// own result.
bool SettingsEditor::setFlag(std::string_view key, bool on)
{
    const FlagRule* rule = findFlag(key);
    if (!rule || !canChange(key))
        return false;
    Settings& s = m_ws.options();
    switch (rule->effect) {
    case E::Store: s.*(rule->member) = on; return true;
    case E::Coupled: (s.*(rule->coupled))(on); return true;
    case E::Guarded: return (s.*(rule->guarded))(on);
    // The value goes to the monitor, not into the settings here.
    case E::IdleTimer: m_ws.serverSide().monitor().setIdleTimeout(on); return true;
    // Setting the value it already has returns true without touching the autostart entry;
    // otherwise it is SetRunAsService's result.
    case E::StartWithSystem: return on == s.RunAsService || m_ws.SetRunAsService(on);
    case E::LogWindows:
        s.*(rule->member) = on;
        m_ws.log().applyWindowVisibility();
        return true;
    case E::DirectoryLists: m_ws.remotePane().DirectoryLists = on; return true;
    }
    return false;
}

// Int options come back as decimal text; an unknown key gives an empty string.
std::string SettingsEditor::text(std::string_view key) const
{
    const TextRule* rule = findText(key);
    if (!rule)
        return {};
    const Settings& s = m_ws.options();
    return rule->number ? std::to_string(s.*(rule->number)) : s.*(rule->text);
}

// Only fields marked secret are masked, and only while MaskPasswords is on.
bool SettingsEditor::masked(std::string_view key) const
{
    const TextRule* rule = findText(key);
    return rule && rule->secret && m_ws.options().MaskPasswords;
}

bool SettingsEditor::appliesWhileTyped(std::string_view key)
{
    const TextRule* rule = findText(key);
    return rule && rule->kind == K::UserLimit;
}

// True for Number, OptionalNumber and UserLimit fields.
bool SettingsEditor::holdsNumber(std::string_view key)
{
    const TextRule* rule = findText(key);
    return rule && rule->kind != K::Text;
}

bool SettingsEditor::chosenOnly(std::string_view key)
{
    const TextRule* rule = findText(key);
    return rule && rule->chooser == C::ServiceFile;
}

bool SettingsEditor::hasChooser(std::string_view key)
{
    const TextRule* rule = findText(key);
    return rule && rule->chooser != C::None;
}

// On failure `error` names the field and ends with the value it keeps; on success it is empty.
bool SettingsEditor::setText(std::string_view key, const std::string& text, std::string& error)
{
    error.clear();
    const TextRule* rule = findText(key);
    if (!rule) {
        error = "There is no setting " + std::string(key) + ".";
        return false;
    }
    const std::string label = rule->label;
    // Read before anything is stored, so the message quotes the value from before.
    const std::string keeps = "; it stays \"" + this->text(key) + "\".";
    if (!canChange(key)) {
        error = label + " cannot be changed now" + keeps;
        return false;
    }
    if (rule->chooser == C::ServiceFile) {
        // Typing it would leave a registered start with the old file: the browse button re-registers.
        error = label + " is chosen with its Browse button" + keeps;
        return false;
    }
    if (hasControlCharacter(text)) {
        error = label + " cannot hold line breaks or control characters" + keeps;
        return false;
    }
    Settings& s = m_ws.options();
    switch (rule->kind) {
    case K::UserLimit: {
        std::string why;
        // The monitor checks the limit and applies it; setText stores nothing itself for this
        // kind.
        if (!m_ws.serverSide().monitor().maximumConcurrentUsersChanged(text, why)) {
            error = label + ": " + why + keeps;
            return false;
        }
        return true;
    }
    case K::Number:
    case K::OptionalNumber: {
        const auto [minimum, maximum] = rangeOf(*rule);
        // Empty text is allowed only for OptionalNumber and is stored as it is. Example: SocksPort
        // "" is stored, while "70000" fails with "from 1 to 65535".
        const bool empty = text.empty() && rule->kind == K::OptionalNumber;
        if (!empty && !settings::isNumberText(text, minimum, maximum)) {
            error = label + ": '" + text + "' is not a number from " + std::to_string(minimum) + " to " +
                    std::to_string(maximum) + keeps;
            return false;
        }
        if (rule->number) {
            int value = 0;
            // The result is not checked because isNumberText has already accepted the text for
            // this range.
            std::from_chars(text.data(), text.data() + text.size(), value);
            s.*(rule->number) = value;
        } else {
            s.*(rule->text) = text;
        }
        return true;
    }
    case K::Text: s.*(rule->text) = text; return true;
    }
    return false;
}

// The service file goes to ChooseServiceSettingFile; a cancelled or empty choice returns false.
// Other choices go through setText, and its error is shown in a warning box.
bool SettingsEditor::browse(std::string_view key)
{
    const TextRule* rule = findText(key);
    if (!rule || !canChange(key))
        return false;
    platform::Ui& ui = m_ws.ui();
    std::optional<std::string> chosen;
    switch (rule->chooser) {
    case C::None: return false;
    case C::ServiceFile: return m_ws.ChooseServiceSettingFile();
    // The folder and log file choosers start at the current value, while the open-file chooser
    // gets only its caption and filter.
    case C::Folder: chosen = ui.chooseFolder(rule->chooserCaption, text(key)); break;
    case C::OpenFile: chosen = ui.openFile(rule->chooserCaption, rule->filter); break;
    case C::LogFile: chosen = settings::chooseLogFile(ui, text(key)); break;
    }
    if (!chosen || chosen->empty())
        return false;
    std::string error;
    if (!setText(key, *chosen, error)) {
        ui.message("Settings", error, platform::UiButtons::Ok, platform::UiIcon::Warning);
        return false;
    }
    return true;
}

} // namespace vesk2::app
