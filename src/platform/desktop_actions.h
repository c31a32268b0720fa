#pragma once
// What the desktop does with a downloaded file: play a sound file without
// waiting for it, and hand a file to the default "open" action. Neither call
// waits for the program it starts.

#include <string>

namespace vesk2::platform {

class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    // Starts playing the sound file; false when no player could be started.
    virtual bool playSound(const std::string& path) = 0;
    // Opens the file with the desktop's default program; false when the
    // opener could not be started.
    virtual bool openWithDefault(const std::string& path) = 0;
};

// The Linux desktop: sounds through paplay (or aplay), files through
// xdg-open, each started in the background with its output discarded.
class LinuxDesktopActions final : public DesktopActions {
public:
    bool playSound(const std::string& path) override;
    bool openWithDefault(const std::string& path) override;
};

} // namespace vesk2::platform
