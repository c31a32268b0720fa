#include "gui/update_fetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vesk2::gui {

UpdateFetcher::UpdateFetcher(settings::UpdateCheck& check, QObject* parent)
    : QObject(parent), m_check(check), m_network(new QNetworkAccessManager(this))
{
}

UpdateFetcher::~UpdateFetcher()
{
    if (m_reply)
        m_reply->abort();
}

void UpdateFetcher::start()
{
    if (m_reply || m_check.running())
        return;
    const QUrl url(QString::fromStdString(m_check.begin()));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFetcher::replyFinished);
    // The page is a few kilobytes; a server that sends without end is cut
    // off instead of filling the memory (the check then reports the abort).
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxPageBytes && m_reply)
            m_reply->abort();
    });
}

void UpdateFetcher::replyFinished()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    int code = 0;
    std::string lastLine;
    if (reply->error() != QNetworkReply::NoError) {
        // An HTTP error keeps its status code; a network failure its Qt number.
        code = status >= 400 ? status : static_cast<int>(reply->error());
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        lastLine = (status ? QString::number(status) + QLatin1Char(' ') + reason : reply->errorString()).toStdString();
    }
    const auto outcome = m_check.finish(code, lastLine, body.toStdString());
    emit finished(static_cast<int>(outcome));
}

} // namespace vesk2::gui
