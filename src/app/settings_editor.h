#pragma once
// The settings page without its widgets: every option the page shows, by its
// key in the settings file, with what its field accepts, when it can be
// changed, and where a change takes effect at once (the running server's user
// limit and idle timer, the log windows, start with the system, the directory
// listings in the client log). The page draws the options and forwards each
// click and edit here; the file gets the options at shut-down.
//
// Contract
// - Runs on the loop thread, over the workstation's live Settings.
// - A refused change (a text that is not valid for its field, a box that
//   cannot be changed now, start with the system that could not be set up)
//   leaves the option exactly as it was; nothing refused is ever stored.
// - Keys are the settings file's key names (exact spelling), plus
//   kDirectoryListsKey, which is not stored. An unknown key is refused.

#include "app/workstation.h"

#include <string>
#include <string_view>

namespace vesk2::app {

// "Include Directory Listings": the remote pane's DirectoryLists, off at
// every start and never written to the settings file.
inline constexpr char kDirectoryListsKey[] = "DirectoryLists";

// The choosers of the browse buttons.
inline constexpr char kHomeDirectoryCaption[] = "Default Home Directory";
inline constexpr char kSoundFileCaption[] = "Choose a Sound File";
inline constexpr char kSoundFileFilter[] =
    "Sound Files (*.mp3;*.wav;*.mid)|*.mp3;*.wav;*.mid|All Files (*.*)|*.*";
inline constexpr char kTlsFileCaption[] = "Choose a PEM File";
inline constexpr char kTlsFileFilter[] = "PEM Files (*.pem;*.crt;*.key)|*.pem;*.crt;*.key|All Files (*.*)|*.*";

class SettingsEditor {
public:
    explicit SettingsEditor(Workstation& ws);

    // ---- check boxes ------------------------------------------------------------
    // A radio pair is two keys (Allow, Deny) or one key with its "off" button
    // (EncryptedOnlyClients).
    static bool isFlag(std::string_view key);
    bool flag(std::string_view key) const;
    // Sets the option and applies it where it takes effect at once. False when
    // refused: the box cannot be changed now, or start with the system could
    // not be set up or removed (the workstation has logged why).
    bool setFlag(std::string_view key, bool on);

    // ---- text fields ------------------------------------------------------------
    static bool isText(std::string_view key);
    std::string text(std::string_view key) const;
    // Checks `text` and stores it (the user limit reaches the running server at
    // once). When refused, `error` says why in a sentence that names the field
    // and the value it keeps, and the option stays as it was.
    bool setText(std::string_view key, const std::string& text, std::string& error);
    // Whether the field applies at every change while it is typed in (the
    // user limit) rather than when the person leaves it.
    static bool appliesWhileTyped(std::string_view key);
    // Whether the field holds a number (a few digits wide).
    static bool holdsNumber(std::string_view key);
    // Whether the field is a secret, shown masked while MaskPasswords is on.
    bool masked(std::string_view key) const;
    // Whether the field is filled only by its browse button.
    static bool chosenOnly(std::string_view key);
    // Whether the field has a browse button.
    static bool hasChooser(std::string_view key);
    // The browse button: a file or folder chooser sets the option. False when
    // cancelled or refused (the option as it was).
    bool browse(std::string_view key);

    // ---- both ------------------------------------------------------------------
    // Whether the option can be changed now: HideFromTaskbar only while
    // MinimizeToTray is on, AppendLogs only while TimestampLogs is off, the
    // idle limit only while IdleTimeout is on; every other option always.
    bool canChange(std::string_view key) const;

private:
    Workstation& m_ws;
};

} // namespace vesk2::app
