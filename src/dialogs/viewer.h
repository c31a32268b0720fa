#pragma once
// The internal viewer, without any toolkit: which downloaded files it shows,
// what it does with one (the picture, the file-name panel, the window size,
// shown) and what it does when a file cannot be loaded (a red line in the
// client log, hidden, no picture).
//
// Loading belongs to the window: it gives the viewer a PictureLoader, draws
// picturePath() in the picture area (top-left, not stretched), animates it
// while animate() is on, sizes its client area to clientSize(), shows the
// status panels and stays on top while visible() is true. Without a loader
// every file fails to load, which is what the headless program wants.

#include "settings/log_writer.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk2::dialogs {

inline constexpr const char* kViewerCaption = "VESK Internal Viewer";
inline constexpr const char* kAnimateGifCaption = "Animate GIF Images";
inline constexpr const char* kUnsupportedFormat = "Unsupported File Format - ";

// The extensions of the pictures a finished download is shown for.
inline constexpr std::array<const char*, 7> kViewerExtensions = {".GIF", ".JPG", ".BMP", ".PNG",
                                                                 ".ICO", ".EMF", ".WMF"};

// True when the upper-cased extension of `fileName` (from its last "." after
// the last "/") is one of kViewerExtensions.
bool isViewerPicture(std::string_view fileName);

struct PictureSize {
    int width = 0;
    int height = 0;

    bool operator==(const PictureSize&) const = default;
};

// The client area for a picture of `picture` size in a client area of
// `client` size: a picture wider than high keeps the client width, any other
// keeps the client height; the other side follows the picture's proportions.
// A picture or client area without extent leaves the client area as it is.
PictureSize viewerClientSize(PictureSize picture, PictureSize client);

class TViewer {
public:
    // Loads the file at `path` into the picture area, animating it when
    // `animate` is on; returns the picture's size, or nullopt when it cannot.
    using PictureLoader = std::function<std::optional<PictureSize>(const std::string& path, bool animate)>;

    // Lines about files that cannot be shown go to the client log of `log`.
    explicit TViewer(settings::LogWriter& log, PictureSize clientSize = {480, 360});

    void setLoader(PictureLoader loader) { m_loader = std::move(loader); }

    // Shows the local file at `path`: loads it; when that fails, logs
    // "Unsupported File Format - " + path in red, drops the picture and hides
    // the viewer. Otherwise the first status panel names the file, the client
    // area takes the picture's shape and the viewer is shown.
    void ShowInViewer(const std::string& path);

    // The person closed the viewer.
    void close();
    // The client area the person gave the window.
    void setClientSize(PictureSize size);
    // The "Animate GIF Images" check box (ticked at start); applies at once.
    void setAnimate(bool on);

    bool visible() const { return m_visible; }
    bool animate() const { return m_animate; }
    // The picture shown, empty when there is none.
    const std::string& picturePath() const { return m_picture; }
    PictureSize clientSize() const { return m_clientSize; }
    const std::array<std::string, 2>& statusPanels() const { return m_panels; }

    // Called after every change of what the viewer shows.
    std::function<void()> OnChanged;

private:
    void changed();

    settings::LogWriter& m_log;
    PictureLoader m_loader;
    bool m_visible = false;
    bool m_animate = true;
    std::string m_picture;
    PictureSize m_clientSize;
    std::array<std::string, 2> m_panels;
};

} // namespace vesk2::dialogs
