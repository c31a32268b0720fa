/*
 * Moves the options between a Settings object and the settings file by walking the key table from
 * settingsKeys(). load() reads the file with loadIniFile and passes each key to readKey, which
 * checks the stored text against the key's type and range, falls back when the check fails and
 * records one problem line. save() and saveChanges() turn keys into text with storedText and hand
 * IniChange records to updateIniFile. A SettingsFile keeps its path plus the message and problem
 * lines of the last load(), both cleared when load() starts.
 */
#include "settings/settings_file.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <type_traits>

namespace fs = std::filesystem;

namespace vesk2::settings {

namespace {

// The whole text must be consumed. One leading '+' is dropped and a second is refused, so "+5"
// gives 5, "++5" and "+" give nullopt, "-3" gives -3, and "7x" or "99999999999" give nullopt.
std::optional<int> parseInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A stored value as it may appear in a message: short and printable.
std::string quoted(std::string_view value)
{
    // Keeps a message on one line: at most 40 characters are shown and control bytes become '?'. A
    // 50-character value shows its first 40 characters, then "...".
    constexpr std::size_t kShown = 40;
    std::string shown;
    for (char c : value.substr(0, kShown)) {
        auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
    if (value.size() > kShown)
        shown += "...";
    return "\"" + shown + "\"";
}

std::string problem(const SettingsKey& key, std::string_view value, const std::string& expected,
                    const std::string& used)
{
    return std::string("[") + key.section + "] " + key.name + "=" + quoted(value) + " is not " + expected + "; " +
           used + " is used.";
}

void readKey(const SettingsKey& key, const IniFile& file, Settings& settings, std::vector<std::string>& problems)
{
    // Default-constructed, so it holds the built-in defaults that keys marked builtInDefaultOnLoad
    // fall back to instead of the option's current value.
    static const Settings builtIn;
    std::optional<std::string> stored = file.value(key.section, key.name);

    std::visit(
        [&](auto member) {
            using Value = std::remove_reference_t<decltype(settings.*member)>;
            Value fallback = key.builtInDefaultOnLoad ? builtIn.*member : settings.*member;
            Value value = fallback;

            if constexpr (std::is_same_v<Value, std::string>) {
                // A numeric-text string that fails the digit and range check keeps the fallback.
                // Any other stored string is taken as written, an empty one included.
                if (stored && key.numericText && !isNumberText(*stored, key.minimum, key.maximum))
                    problems.push_back(problem(key, *stored,
                                               "a whole number from " + std::to_string(key.minimum) + " to " +
                                                   std::to_string(key.maximum),
                                               fallback));
                else if (stored)
                    value = *stored;
            } else if constexpr (std::is_same_v<Value, bool>) {
                if (stored) {
                    // Any integer is accepted, nonzero meaning on: "2" and "-1" load as on. Only
                    // text that is not an integer is a problem.
                    if (std::optional<int> number = parseInteger(*stored))
                        value = *number != 0;
                    else
                        problems.push_back(problem(key, *stored, "0 or 1", fallback ? "1" : "0"));
                }
            } else {
                if (stored) {
                    std::optional<int> number = parseInteger(*stored);
                    if (number && *number >= key.minimum && *number <= key.maximum)
                        value = *number;
                    else
                        problems.push_back(problem(key, *stored,
                                                   "a whole number from " + std::to_string(key.minimum) + " to " +
                                                       std::to_string(key.maximum),
                                                   std::to_string(fallback)));
                }
            }

            if constexpr (std::is_same_v<Value, bool>) {
                // A bool with a setter goes through it so that its partner option is adjusted too.
                // This happens even when the key is absent, with the fallback value. Because keys
                // are read in table order, a later key's setter can switch off what an earlier key
                // switched on.
                if (key.setter != nullptr) {
                    (settings.*key.setter)(value);
                    return;
                }
            }
            settings.*member = value;
        },
        key.field);
}

std::string storedText(const SettingsKey& key, const Settings& settings)
{
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = settings.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>)
                return value;
            else if constexpr (std::is_same_v<Value, bool>)
                return value ? "1" : "0";
            else
                return std::to_string(value);
        },
        key.field);
}

} // namespace

// "my.ini" becomes programDir + "my.ini". "conf/../my.ini" is made absolute against the current
// directory and normalised. If that fails, the argument is returned unchanged.
std::string settingsFilePath(const std::string& programDir, const std::optional<std::string>& argument)
{
    if (!argument || argument->empty())
        return programDir + kDefaultSettingsFileName;
    if (argument->find('/') == std::string::npos)
        return programDir + *argument;
    std::error_code ec;
    fs::path full = fs::absolute(*argument, ec);
    if (ec)
        return *argument;
    return full.lexically_normal().string();
}

SettingsFile::SettingsFile(std::string path) : m_path(std::move(path)) {}

void SettingsFile::load(Settings& settings)
{
    m_pendingMessage.clear();
    m_problems.clear();

    IniLoadResult stored = loadIniFile(m_path);
    switch (stored.status) {
    case IniLoadResult::Status::Missing: {
        // The file is created from the options as the caller passed them in, before any key is
        // read.
        IniSaveResult created = save(settings);
        if (created.ok)
            m_pendingMessage =
                m_path + " not found.  The file has been created using the application default settings.";
        else
            m_pendingMessage = m_path + " not found, and it could not be created (" + created.error +
                               ").  The application default settings are used.";
        break;
    }
    case IniLoadResult::Status::Failed:
        m_pendingMessage = "The settings file " + m_path + " cannot be read (" + stored.error +
                           ").  The application default settings are used, and the file will not be overwritten.";
        break;
    case IniLoadResult::Status::Loaded:
        break;
    }

    // Runs in all three cases, so every option still passes through its fallback and any setter
    // when no file was read.
    for (const SettingsKey& key : settingsKeys())
        readKey(key, stored.file, settings, m_problems);
}

IniSaveResult SettingsFile::save(const Settings& settings) const
{
    std::vector<IniChange> changes;
    for (const SettingsKey& key : settingsKeys())
        changes.push_back(IniChange{key.section, key.name, storedText(key, settings)});
    return updateIniFile(m_path, changes);
}

IniSaveResult SettingsFile::saveChanges(const Settings& before, const Settings& after) const
{
    std::vector<IniChange> changes;
    // Values are compared as the text the file would hold, so only differences the file would show
    // count.
    for (const SettingsKey& key : settingsKeys())
        if (storedText(key, before) != storedText(key, after))
            changes.push_back(IniChange{key.section, key.name, storedText(key, after)});
    // No key differs, so the file is not touched and success is reported.
    if (changes.empty())
        return IniSaveResult{true, {}};
    // A file that went away meanwhile is written whole, so that it does not
    // come back with the changed keys alone and defaults for the rest.
    if (loadIniFile(m_path).status == IniLoadResult::Status::Missing)
        return save(after);
    return updateIniFile(m_path, changes);
}

} // namespace vesk2::settings
