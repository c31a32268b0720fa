/*
 * Holds the parts of the update check: address lookup with environment overrides, extraction of
 * the published and installed version texts, and parsing and comparison as four numbers.
 * UpdateCheck ties these together across two calls. begin() marks the check as running and returns
 * the page address. finish() clears the mark and saves the page, then goes through published
 * version, installed version, comparison, question and installer, stopping at the first step that
 * fails with the matching UpdateOutcome.
 */
#include "settings/update_check.h"

#include "platform/desktop_actions.h"
#include "platform/ui.h"
#include "settings/replace_file.h"

#include <charconv>
#include <cstdlib>

namespace vesk2::settings {

namespace {

constexpr std::string_view kBuildMark = "(Build";
// The version starts after "(Build" and one more character (the blank).
constexpr std::size_t kVersionOffset = 7;
constexpr std::size_t kPublishedVersionLength = 9;
constexpr std::size_t kInstalledVersionLength = 15;

std::string fromEnvironment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An unset variable and a variable set to an empty string both give the fallback.
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::optional<int> decimal(std::string_view part)
{
    if (part.empty())
        return std::nullopt;
    // from_chars alone would accept a leading '-', so digits are checked first. Leading zeros are
    // allowed ("001" gives 1), and a value too large for int gives nullopt.
    for (char c : part)
        if (c < '0' || c > '9')
            return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string homePageUrl() { return fromEnvironment(kHomePageUrlVariable, kHomePageUrl); }
std::string updatePageUrl() { return fromEnvironment(kUpdatePageUrlVariable, kUpdatePageUrl); }
std::string installerUrl() { return fromEnvironment(kInstallerUrlVariable, kInstallerUrl); }

bool openHomePage(platform::DesktopActions& desktop) { return desktop.openWithDefault(homePageUrl()); }

std::optional<std::string> publishedVersion(std::string_view page)
{
    const std::size_t mark = page.find(kBuildMark);
    if (mark == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = mark + kVersionOffset;
    // A page that ends at "(Build" or one character after it gives an empty text rather than
    // nullopt. parseVersion refuses that text, so finish() reports BadVersion instead of
    // NoVersionOnPage.
    if (start >= page.size())
        return std::string();
    return std::string(page.substr(start, kPublishedVersionLength));
}

std::string installedVersion(std::string_view versionString)
{
    const std::size_t first = versionString.find('2');
    if (first == std::string_view::npos)
        return {};
    return std::string(versionString.substr(first, kInstalledVersionLength));
}

std::optional<VersionNumbers> parseVersion(std::string_view text)
{
    VersionNumbers version{};
    for (std::size_t i = 0; i < version.size(); ++i) {
        // The last number is whatever follows the third dot.
        const std::size_t dot = i + 1 < version.size() ? text.find('.') : std::string_view::npos;
        if (i + 1 < version.size() && dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<int> number = decimal(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        version[i] = *number;
        if (dot != std::string_view::npos)
            text.remove_prefix(dot + 1);
    }
    return version;
}

// std::array compares element by element, so {2,0,8,1} is newer than {2,0,7,337}.
bool isNewer(const VersionNumbers& published, const VersionNumbers& installed) { return published > installed; }

std::string versionText(const VersionNumbers& version)
{
    std::string text;
    for (int number : version) {
        if (!text.empty())
            text += '.';
        text += std::to_string(number);
    }
    return text;
}

UpdateCheck::UpdateCheck(LogWriter& log, platform::Ui& ui, platform::DesktopActions& desktop, std::string programDir,
                         std::string versionString)
    : m_log(log), m_ui(ui), m_desktop(desktop), m_programDir(std::move(programDir)),
      m_versionString(std::move(versionString))
{
}

void UpdateCheck::logBoth(const std::string& text, Colour colour) { m_log.Log(LogTarget::Both, text, colour); }

std::string UpdateCheck::begin()
{
    std::string url = updatePageUrl();
    logBoth("Checking for application update - requesting " + url, clOlive);
    m_running = true;
    return url;
}

UpdateOutcome UpdateCheck::finish(int errorCode, const std::string& lastResponseLine, const std::string& body)
{
    // Cleared first, so every outcome, failures included, lets a new check start.
    m_running = false;
    // An empty body counts as a failed fetch even with errorCode 0; the message then reads "Error
    // 0 - " plus the last response line.
    if (errorCode != 0 || body.empty()) {
        m_ui.message(kUpdateErrorCaption, "Error " + std::to_string(errorCode) + " - " + lastResponseLine,
                     platform::UiButtons::Ok, platform::UiIcon::Error);
        return UpdateOutcome::FetchFailed;
    }

    // The page is saved before it is read, so update.tmp holds it whatever the version check
    // finds.
    const FileWriteResult saved = replaceFile(updateFilePath(), body);
    if (!saved.ok)
        logBoth("Unable to write " + updateFilePath() + " - " + saved.error, clRed);

    const std::optional<std::string> published = publishedVersion(body);
    if (!published)
        return UpdateOutcome::NoVersionOnPage;

    const std::optional<VersionNumbers> publishedNumbers = parseVersion(*published);
    if (!publishedNumbers) {
        logBoth("Update check failed - the published version \"" + *published + "\" is not a version number",
                clRed);
        return UpdateOutcome::BadVersion;
    }
    const std::string installedText = installedVersion(m_versionString);
    const std::optional<VersionNumbers> installedNumbers = parseVersion(installedText);
    if (!installedNumbers) {
        logBoth("Update check failed - the installed version \"" + installedText + "\" is not a version number",
                clRed);
        return UpdateOutcome::BadVersion;
    }

    const std::string found = "Found VESK version " + versionText(*publishedNumbers);
    if (!isNewer(*publishedNumbers, *installedNumbers)) {
        logBoth(found + " - you are already up-to-date", clOlive);
        return UpdateOutcome::UpToDate;
    }
    logBoth(found + " - this is a newer version", clOlive);
    const std::string question = "New version found.  VESK Version " + versionText(*publishedNumbers) +
                                 " is available, but you only have version " + versionText(*installedNumbers) +
                                 " installed.  Download new version?";
    if (m_ui.message(kUpdateQuestionCaption, question, platform::UiButtons::YesNo, platform::UiIcon::Question) !=
        platform::UiAnswer::Yes)
        return UpdateOutcome::NewerDeclined;
    const std::string installer = installerUrl();
    if (!m_desktop.openWithDefault(installer)) {
        logBoth("Unable to open " + installer, clRed);
        return UpdateOutcome::InstallerNotOpened;
    }
    return UpdateOutcome::InstallerOpened;
}

} // namespace vesk2::settings
