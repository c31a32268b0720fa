/*
 * Carries out the platform's desktop actions with Qt: one media player, made lazily and reused for
 * each sound, plays files, and QDesktopServices opens files and addresses with the desktop's
 * default program.
 */
#include "gui/qt_desktop_actions.h"

#include <QAudioOutput>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace vesk2::gui {

QtDesktopActions::QtDesktopActions(QObject* parent) : QObject(parent) {}

QtDesktopActions::~QtDesktopActions() = default;

bool QtDesktopActions::playSound(const std::string& path)
{
    const QString file = QString::fromStdString(path);
    // A path that is not an existing regular file fails at once, without creating the player.
    if (!QFileInfo(file).isFile())
        return false;
    // The player is made on first use: most sessions never play a sound.
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
    }
    // Stopping first cuts off a sound that is still playing. The returned result reflects only
    // errors known right after play().
    m_player->stop();
    m_player->setSource(QUrl::fromLocalFile(file));
    m_player->play();
    return m_player->error() == QMediaPlayer::NoError;
}

bool QtDesktopActions::openWithDefault(const std::string& path)
{
    const QString text = QString::fromStdString(path);
    // Text containing "://" or starting with "mailto:" is taken as an address; anything else, such
    // as "/tmp/a.wav", becomes a local file URL.
    const QUrl url = text.contains(QLatin1String("://")) || text.startsWith(QLatin1String("mailto:"))
                         ? QUrl(text)
                         : QUrl::fromLocalFile(text);
    return QDesktopServices::openUrl(url);
}

} // namespace vesk2::gui
