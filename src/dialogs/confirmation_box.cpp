#include "dialogs/confirmation_box.h"

namespace vesk2::dialogs {

namespace {

// The default button by operation (download, upload) and by how the local size
// compares with the remote one (smaller, equal, larger). "&Overwrite" is never
// the default: replacing a file is always the person's own choice.
constexpr ConfirmDefault kDefaults[2][3] = {
    // download: a larger local file cannot be resumed from the remote one
    {{cbResume, true}, {cbSkip, true}, {cbSkip, false}},
    // upload: a larger remote file cannot be resumed from the local one
    {{cbSkip, false}, {cbSkip, true}, {cbResume, true}},
};

} // namespace

const char* confirmButtonCaption(TConfirmButton button) { return kConfirmButtonCaptions.at(button); }

std::string countdownText(int seconds) { return "Auto closing in " + std::to_string(seconds) + " seconds"; }

ConfirmDefault confirmDefault(bool upload, std::int64_t l, std::int64_t r)
{
    const int order = l < r ? 0 : l == r ? 1 : 2;
    return kDefaults[upload ? 1 : 0][order];
}

TConfirmationBox::TConfirmationBox(net::EventLoop& loop, int intervalMs) : EventTarget(loop)
{
    m_timer = Loop().startTimer(*this, intervalMs);
}

TConfirmationBox::~TConfirmationBox() { Loop().stopTimer(m_timer); }

void TConfirmationBox::fill(std::string direction, std::string localFile, std::int64_t localSize,
                            std::string remoteFile, std::int64_t remoteSize)
{
    m_operation = std::move(direction);
    m_localFile = std::move(localFile);
    m_localSize = localSize;
    m_remoteFile = std::move(remoteFile);
    m_remoteSize = remoteSize;
    changed();
}

void TConfirmationBox::show()
{
    m_countdown = kCountdownSeconds;
    const bool upload = m_operation == kUploadDirection || m_operation == kUploadOperation;
    m_operation = upload ? kUploadOperation : kDownloadOperation;
    const ConfirmDefault chosen = confirmDefault(upload, m_localSize, m_remoteSize);
    m_resumeEnabled = chosen.resumeEnabled;
    m_focused = chosen.focused;
    m_visible = true;
    changed();
}

void TConfirmationBox::press(TConfirmButton button)
{
    if (!m_visible || !enabled(button))
        return;
    m_focused = button;
    close();
}

void TConfirmationBox::tick()
{
    --m_countdown;
    m_label = countdownText(m_countdown);
    changed();
    if (m_countdown < 1 && m_visible)
        close();
}

void TConfirmationBox::onTimer(int timerId)
{
    if (timerId == m_timer)
        tick();
}

void TConfirmationBox::close()
{
    m_visible = false;
    changed();
    if (OnClose)
        OnClose();
}

void TConfirmationBox::changed()
{
    if (OnChanged)
        OnChanged();
}

} // namespace vesk2::dialogs
