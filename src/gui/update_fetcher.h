#pragma once
// The update check's HTTP GET: fetches the update page with Qt's network
// access (the window keeps running) and hands the outcome to the update check.

#include "settings/update_check.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
#include <QNetworkReply>

namespace vesk2::gui {

// The largest update page taken; a longer one ends the check as an error.
inline constexpr qint64 kMaxPageBytes = 1 << 20;

class UpdateFetcher : public QObject {
    Q_OBJECT
public:
    UpdateFetcher(settings::UpdateCheck& check, QObject* parent = nullptr);
    ~UpdateFetcher() override;

    // Starts a check unless one is running.
    void start();
    bool running() const { return m_reply != nullptr; }

signals:
    void finished(int outcome);

private:
    void replyFinished();

    settings::UpdateCheck& m_check;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
};

} // namespace vesk2::gui
