/*
 * Decides by extension which files the viewer shows and sizes its client area to a picture's
 * proportions. Loading goes through the window's loader; a missing loader or a failed load logs a
 * red line and hides the viewer. Every change calls OnChanged.
 */
#include "dialogs/viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace vesk2::dialogs {

namespace {

std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool isViewerPicture(std::string_view fileName)
{
    const std::string_view name = fileNameOf(fileName);
    // The search runs on the file name alone, so a dot in a directory name is never taken; a name
    // without a dot is no picture.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // The extension keeps its dot, as kViewerExtensions entries do: "pic.jpg" gives ".JPG".
    std::string extension(name.substr(dot));
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::find(kViewerExtensions.begin(), kViewerExtensions.end(), extension) != kViewerExtensions.end();
}

PictureSize viewerClientSize(PictureSize picture, PictureSize client)
{
    if (picture.width <= 0 || picture.height <= 0 || client.width <= 0 || client.height <= 0)
        return client;
    // 64-bit products, rounded to the nearest pixel, at least one pixel.
    const auto scaled = [](int side, int keptNew, int keptOld) {
        const std::int64_t num = std::int64_t{side} * keptNew;
        return static_cast<int>(std::max<std::int64_t>(1, (2 * num + keptOld) / (2 * std::int64_t{keptOld})));
    };
    if (picture.width > picture.height)
        return {client.width, scaled(picture.height, client.width, picture.width)};
    return {scaled(picture.width, client.height, picture.height), client.height};
}

TViewer::TViewer(settings::LogWriter& log, PictureSize clientSize) : m_log(log), m_clientSize(clientSize) {}

void TViewer::ShowInViewer(const std::string& path)
{
    const std::optional<PictureSize> picture = m_loader ? m_loader(path, m_animate) : std::nullopt;
    if (!picture) {
        m_log.Log(settings::LogTarget::Client, kUnsupportedFormat + path, settings::clRed);
        m_picture.clear();
        m_visible = false;
        changed();
        return;
    }
    m_picture = path;
    m_panels[0] = std::string(fileNameOf(path));
    // The new size is derived from the current client area, so the width or height the person last
    // gave the window is the one kept.
    m_clientSize = viewerClientSize(*picture, m_clientSize);
    m_visible = true;
    changed();
}

void TViewer::close()
{
    m_visible = false;
    changed();
}

void TViewer::setClientSize(PictureSize size)
{
    m_clientSize = size;
    changed();
}

void TViewer::setAnimate(bool on)
{
    m_animate = on;
    changed();
}

void TViewer::changed()
{
    if (OnChanged)
        OnChanged();
}

} // namespace vesk2::dialogs
