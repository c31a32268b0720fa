/*
 * Builds, writes and removes the XDG autostart desktop entry that starts the program with a chosen
 * settings file. The entry's path comes from XDG_CONFIG_HOME or HOME in a ProgramDirEnvironment.
 * The Exec value is made by checking both texts with representable, quoting each as an argument,
 * then escaping the whole line as a desktop string value. applyAutostart ties these together,
 * checking the entry path and arguments before creating any directory and handing the text to
 * replaceFile. The executable path comes from /proc/self/exe and the settings file name from the
 * Ui open dialog.
 */
#include "settings/autostart.h"

#include "platform/ui.h"
#include "settings/replace_file.h"

#include <filesystem>
#include <system_error>

namespace vesk2::settings {

namespace fs = std::filesystem;

namespace {

// Valid UTF-8 without control characters, line feed, tab and carriage return
// excepted: what a desktop entry value can carry.
bool representable(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Single bytes below 0x80: the C0 controls other than tab, line feed and carriage return
        // are refused, and so is DEL.
        if (lead < 0x80) {
            if ((lead < 0x20 && lead != '\n' && lead != '\t' && lead != '\r') || lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        // Lead bytes 0xC0 and 0xC1 (always overlong two-byte forms), bare continuation bytes and
        // leads above 0xF4 fall to the else branch and are refused.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates, beyond U+10FFFF and the C1 controls.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        // For example, the bytes E0 80 80 decode to 0, below 0x800, and are refused as overlong;
        // C2 80 decodes to 0x80, a C1 control.
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || (code >= 0x80 && code <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::optional<std::string> autostartEntryPath(const platform::ProgramDirEnvironment& env)
{
    fs::path configHome;
    if (env.xdgConfigHome && fs::path(*env.xdgConfigHome).is_absolute())
        configHome = *env.xdgConfigHome;
    else if (env.home && fs::path(*env.home).is_absolute())
        configHome = fs::path(*env.home) / ".config";
    else
        return std::nullopt;
    // lexically_normal removes "." parts and doubled separators: XDG_CONFIG_HOME "/x/./cfg/" gives
    // "/x/cfg/autostart/vesk2.desktop".
    return (configHome / "autostart" / kAutostartFileName).lexically_normal().string();
}

std::string quoteExecArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        // For example, /opt/a$b becomes "/opt/a\$b" in double quotes, and escapeDesktopString then
        // doubles that backslash in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%'; // "%%" is a literal percent sign, not a field code
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string escapeDesktopString(std::string_view value)
{
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> autostartExecValue(std::string_view executablePath, std::string_view serviceSettingFile)
{
    // Both texts are checked before quoting, so nothing the entry cannot carry reaches it.
    if (!representable(executablePath) || !representable(serviceSettingFile))
        return std::nullopt;
    std::string command = quoteExecArgument(executablePath);
    if (!serviceSettingFile.empty())
        command += " " + quoteExecArgument(serviceSettingFile);
    return escapeDesktopString(command);
}

std::optional<std::string> autostartEntryText(std::string_view executablePath, std::string_view serviceSettingFile)
{
    std::optional<std::string> exec = autostartExecValue(executablePath, serviceSettingFile);
    if (!exec)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.5\n"
           "Name=vesk2\n"
           "Comment=FTP client and server\n"
           "Icon=vesk2\n"
           "Exec=" + *exec + "\n"
           "Terminal=false\n";
}

AutostartResult applyAutostart(bool on, const std::string& executablePath, const std::string& serviceSettingFile,
                               const platform::ProgramDirEnvironment& env)
{
    AutostartResult result;
    const std::optional<std::string> entry = autostartEntryPath(env);
    if (!entry) {
        result.error = "no autostart directory: neither XDG_CONFIG_HOME nor HOME names one";
        return result;
    }
    std::error_code ec;
    // symlink_status does not follow a link, so only a real directory is refused here. The error
    // code is not checked: a missing entry simply has no directory status.
    const fs::file_status status = fs::symlink_status(*entry, ec);
    if (fs::is_directory(status)) {
        result.error = *entry + " is a directory";
        return result;
    }

    if (!on) {
        // Removing a path that does not exist leaves ec clear, so turning off an absent entry
        // succeeds.
        fs::remove(*entry, ec);
        if (ec) {
            result.error = "cannot delete " + *entry + ": " + ec.message();
            return result;
        }
        result.ok = true;
        return result;
    }

    // Checked before the text is built or any directory is made, so a refused call leaves the disk
    // unchanged.
    if (!fs::path(executablePath).is_absolute()) {
        result.error = "the executable path \"" + executablePath + "\" is not absolute";
        return result;
    }
    const std::optional<std::string> text = autostartEntryText(executablePath, serviceSettingFile);
    if (!text) {
        result.error = "the executable path or the service settings file holds characters an autostart entry "
                       "cannot carry";
        return result;
    }
    fs::create_directories(fs::path(*entry).parent_path(), ec);
    if (ec) {
        result.error = "cannot create " + fs::path(*entry).parent_path().string() + ": " + ec.message();
        return result;
    }
    const FileWriteResult written = replaceFile(*entry, *text);
    if (!written.ok) {
        result.error = written.error;
        return result;
    }
    result.ok = true;
    return result;
}

AutostartResult applyAutostart(bool on, const std::string& executablePath, const std::string& serviceSettingFile)
{
    return applyAutostart(on, executablePath, serviceSettingFile, platform::programDirEnvironment());
}

std::optional<std::string> runningExecutablePath()
{
    std::error_code ec;
    // Linux exposes the running executable as the target of this link.
    const fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty() || !path.is_absolute())
        return std::nullopt;
    return path.string();
}

std::string serviceSettingFileName(const std::string& chosen)
{
    // "/a/settings" becomes "/a/settings.ini", while "/a/s.conf" stays as it is.
    if (fs::path(chosen).extension().empty())
        return chosen + ".ini";
    return chosen;
}

std::optional<std::string> chooseServiceSettingFile(platform::Ui& ui)
{
    std::optional<std::string> chosen = ui.openFile(kServiceSettingFileCaption, kServiceSettingFileFilter);
    // An empty answer is treated like a cancel.
    if (!chosen || chosen->empty())
        return std::nullopt;
    return serviceSettingFileName(*chosen);
}

} // namespace vesk2::settings
