#pragma once
// The file-exists confirmation box, without any toolkit: the transfer queue
// fills in the two files, the box picks its default button from the sizes and
// counts down from 15; it closes when a button is pressed or when the count
// falls below 1, and its result is the button that has the focus then.
//
// The window draws what the model exposes (texts, enabled buttons, focused
// button, countdown label), forwards clicks and focus moves, runs the box
// modally while visible() is true and ends when OnClose is called. The
// countdown timer runs on the event loop from the creation of the box onwards,
// also while the box is hidden; the box cannot be closed any other way.
//
// Everything runs on the loop thread.

#include "net/event_loop.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vesk2::dialogs {

enum TConfirmButton { cbResume, cbOverwrite, cbSkip };

inline constexpr const char* kConfirmationCaption = "File Exists - Confirm Action";
inline constexpr const char* kOperationLabel = "Operation :";
inline constexpr const char* kLocalFileLabel = "Local File : ";
inline constexpr const char* kRemoteFileLabel = "Remote File : ";
inline constexpr const char* kSizeLabel = "Size :"; // beside each of the two files
inline constexpr std::array<const char*, 3> kConfirmButtonCaptions = {"&Resume", "&Overwrite", "&Skip"};

inline constexpr const char* kUploadDirection = "->";
inline constexpr const char* kUploadOperation = "Upload";
inline constexpr const char* kDownloadOperation = "Download";

inline constexpr int kCountdownSeconds = 15;
inline constexpr int kCountdownIntervalMs = 1000;

// The caption of a button ("&Resume", "&Overwrite", "&Skip").
const char* confirmButtonCaption(TConfirmButton button);

// The countdown label for `seconds`: "Auto closing in 15 seconds".
std::string countdownText(int seconds);

// What showing the box selects for a transfer with local size `l` and remote
// size `r`: the focused button and whether "&Resume" can be pressed.
struct ConfirmDefault {
    TConfirmButton focused;
    bool resumeEnabled;

    bool operator==(const ConfirmDefault&) const = default;
};
ConfirmDefault confirmDefault(bool upload, std::int64_t l, std::int64_t r);

class TConfirmationBox : public net::EventTarget {
public:
    // `intervalMs` is the countdown's tick (one second; tests pass a shorter one).
    explicit TConfirmationBox(net::EventLoop& loop, int intervalMs = kCountdownIntervalMs);
    ~TConfirmationBox() override;

    // The caller's five values: the queue entry's direction ("->" or "<-"),
    // the local path and size, the remote path and size. Showing turns the
    // direction into the operation text.
    void fill(std::string direction, std::string localFile, std::int64_t localSize, std::string remoteFile,
              std::int64_t remoteSize);

    // Shows the box: "&Resume" enabled, countdown 15, the operation text, and
    // the default button focused. The label keeps its last text until the next
    // tick, which comes up to one interval later.
    void show();

    // The person pressed `button`: it takes the focus and the box closes.
    // Nothing happens when the box is hidden or the button is disabled.
    void press(TConfirmButton button);

    // Moves the focus without closing: the window when the person tabs, the
    // queue when it decides without showing the box.
    void setFocusedButton(TConfirmButton button) { m_focused = button; }

    // One countdown tick (the timer calls it): count down, rewrite the label,
    // and close a visible box once the count is below 1.
    void tick();

    bool visible() const { return m_visible; }
    // The result: the focused button (read after the box has closed).
    TConfirmButton focusedButton() const { return m_focused; }
    bool enabled(TConfirmButton button) const { return button != cbResume || m_resumeEnabled; }
    int countdown() const { return m_countdown; }
    const std::string& countdownLabel() const { return m_label; }

    const std::string& operationText() const { return m_operation; }
    const std::string& localFile() const { return m_localFile; }
    const std::string& remoteFile() const { return m_remoteFile; }
    std::string localSizeText() const { return std::to_string(m_localSize); }
    std::string remoteSizeText() const { return std::to_string(m_remoteSize); }

    // Called after every change of what the box shows (the label at each tick).
    std::function<void()> OnChanged;
    // Called when the box closes; focusedButton() is the result.
    std::function<void()> OnClose;

protected:
    void onTimer(int timerId) override;

private:
    void close();
    void changed();

    int m_timer = 0;
    bool m_visible = false;
    std::string m_operation;
    std::string m_localFile;
    std::int64_t m_localSize = 0;
    std::string m_remoteFile;
    std::int64_t m_remoteSize = 0;
    bool m_resumeEnabled = true;
    TConfirmButton m_focused = cbResume; // the first button, as in a box never shown
    int m_countdown = kCountdownSeconds;
    std::string m_label = countdownText(kCountdownSeconds);
};

} // namespace vesk2::dialogs
