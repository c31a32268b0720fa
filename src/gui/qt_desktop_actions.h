#pragma once
// The desktop's own actions through Qt: files and addresses open with the
// desktop's default program, sounds play through Qt Multimedia.

#include "platform/desktop_actions.h"

#include <QObject>

class QAudioOutput;
class QMediaPlayer;

namespace vesk2::gui {

class QtDesktopActions final : public QObject, public platform::DesktopActions {
    Q_OBJECT
public:
    explicit QtDesktopActions(QObject* parent = nullptr);
    ~QtDesktopActions() override;

    bool playSound(const std::string& path) override;
    bool openWithDefault(const std::string& path) override;

private:
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
};

} // namespace vesk2::gui
