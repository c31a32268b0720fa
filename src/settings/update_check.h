#pragma once
// The update check: asks the product's update page which version is published
// and offers the installer when it is newer than this one.
//
// UpdateCheck does not fetch the page itself; the window's HTTP client does.
// begin() logs the request and names the page to fetch; the window fetches it
// with a GET (keeping the window running) and hands the outcome to finish(),
// which writes the page to "update.tmp" in the program directory, reads the
// published version from it, compares and asks. Both run on the loop thread.
//
// The page names its version as "(Build " followed by the version in nine
// characters ("(Build 2.0.8.001)"): four decimal numbers joined by dots.

#include "settings/log_writer.h"
#include "settings/version.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk2::platform {
class DesktopActions;
class Ui;
} // namespace vesk2::platform

namespace vesk2::settings {

// The product's web addresses. Each can be replaced through the environment
// variable named beside it (an empty value counts as unset), so that a test
// can point the program at a server of its own.
inline constexpr const char* kHomePageUrl = "https://vesk2.example.org/";
inline constexpr const char* kUpdatePageUrl = "https://vesk2.example.org/update.html";
inline constexpr const char* kInstallerUrl = "https://vesk2.example.org/download/vesk2-latest.tar.gz";
inline constexpr const char* kHomePageUrlVariable = "VESK2_HOME_PAGE_URL";
inline constexpr const char* kUpdatePageUrlVariable = "VESK2_UPDATE_URL";
inline constexpr const char* kInstallerUrlVariable = "VESK2_INSTALLER_URL";
inline constexpr const char* kSupportMailAddress = "support@vesk2.example.org";

// The file in the program directory that receives the last page fetched.
inline constexpr const char* kUpdateFileName = "update.tmp";

// Captions of the error message and of the download question.
inline constexpr const char* kUpdateErrorCaption = "vesk2";
inline constexpr const char* kUpdateQuestionCaption = "Confirm";

// The addresses in force: the environment's when set, else the constants.
std::string homePageUrl();
std::string updatePageUrl();
std::string installerUrl();

// Opens the home page with the desktop's default handler (menu "Go to VESK
// Home Page"); false when no handler could be started.
bool openHomePage(platform::DesktopActions& desktop);

// A version as its four numbers, most significant first.
using VersionNumbers = std::array<int, 4>;

// The published version text of an update page: the 9 characters that start
// 7 characters after the first "(Build" (fewer where the page ends sooner).
// nullopt when the page has no "(Build".
std::optional<std::string> publishedVersion(std::string_view page);

// The installed version text of a version string: from its first "2" on, at
// most 15 characters ("2.0.7.337" of "VESK Version 2.0.7.337"); empty when
// it has no "2".
std::string installedVersion(std::string_view versionString);

// Splits `text` at its first three dots into four decimal numbers. nullopt
// when a part is empty, holds anything but the digits 0 to 9 (so also a
// fourth dot or a trailing character) or does not fit an int.
std::optional<VersionNumbers> parseVersion(std::string_view text);

// True when `published` is newer than `installed`: the first pair of numbers
// that differs decides; equal versions are not newer.
bool isNewer(const VersionNumbers& published, const VersionNumbers& installed);

// The four numbers joined by "." ("2.0.8.1" for 2.0.8.001).
std::string versionText(const VersionNumbers& version);

// How finish() ended.
enum class UpdateOutcome {
    FetchFailed,        // error message shown
    NoVersionOnPage,    // no "(Build" on the page: nothing said
    BadVersion,         // a version that is not four numbers: red log line
    UpToDate,           // "you are already up-to-date"
    NewerDeclined,      // newer version offered, the person said No
    InstallerOpened,    // ... said Yes and the installer address was handed on
    InstallerNotOpened, // ... said Yes but no handler could be started: red log line
};

class UpdateCheck {
public:
    // Lines go to both logs through `log`; the error message and the question
    // go through `ui`; the installer is opened through `desktop`. "update.tmp"
    // is written in `programDir` (ending in "/"). `versionString` is the
    // program's own version string; tests give others.
    UpdateCheck(LogWriter& log, platform::Ui& ui, platform::DesktopActions& desktop, std::string programDir,
                std::string versionString = kVersionString);

    // Starts a check: logs "Checking for application update - requesting " +
    // the update page address (both logs, olive) and returns that address,
    // which the caller fetches with an HTTP GET into memory.
    std::string begin();

    // Completes the check with the fetch's outcome: `errorCode` 0 when the
    // page arrived (else the HTTP status or network error number),
    // `lastResponseLine` the last line the web server sent (shown with an
    // error), `body` the page. Writes "update.tmp" (a failure there is logged
    // in red and the check goes on with the page in memory), then compares the
    // versions, logs, and asks before opening the installer.
    UpdateOutcome finish(int errorCode, const std::string& lastResponseLine, const std::string& body);

    // Between begin() and finish(); the window keeps a second check from starting meanwhile.
    bool running() const { return m_running; }

    // The file finish() writes the page to.
    std::string updateFilePath() const { return m_programDir + kUpdateFileName; }

private:
    void logBoth(const std::string& text, Colour colour);

    LogWriter& m_log;
    platform::Ui& m_ui;
    platform::DesktopActions& m_desktop;
    std::string m_programDir;
    std::string m_versionString;
    bool m_running = false;
};

} // namespace vesk2::settings
