// The window's update check against an HTTP server of the test's own on
// 127.0.0.1: the menu entry fetches the page and the result reaches the logs
// and the person.

#include "window_fixture.h"

#include "gui/update_fetcher.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk2;

namespace {

// Answers every request with one fixed response and closes.
class OneAnswerHttpServer : public QTcpServer {
public:
    // Listens on localhost when constructed. Each connection, on its first readable data, gets a
    // status line, Content-Length and Connection: close followed by the body. The socket then
    // disconnects and deletes itself once disconnected.
    OneAnswerHttpServer(int status, const char* reason, QByteArray body)
    {
        connect(this, &QTcpServer::newConnection, this, [this, status, reason, body] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, status, reason, body] {
                    socket->readAll(); // the request head: a GET that fits one packet
                    // Content-Length tells the client where the body ends. For the 404 case it is
                    // 0.
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, which url() reads back through serverPort().
        listen(QHostAddress::LocalHost, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(serverPort()) + "/update.html"; }
};

class UpdateCheckWindowTest : public test::WindowTest {
protected:
    // The test sets both variables, so they are removed here before the next test runs.
    void TearDown() override
    {
        ::unsetenv("VESK2_UPDATE_URL");
        ::unsetenv("VESK2_INSTALLER_URL");
        test::WindowTest::TearDown();
    }
};

TEST_F(UpdateCheckWindowTest, TheMenuEntryReportsEachOutcome)
{
    // Three outcomes are covered. One page is up to date, and one is newer, where build 001 is
    // logged as 1. A 404 leaves no log line, and its only trace is the message box.
    struct Case {
        int status;
        const char* reason;
        const char* page;
        const char* logLine;  // expected in both logs; empty: none
        const char* question; // the message box's text; empty: none
    };
    const Case cases[] = {
        {200, "OK", "<p>vesk2 (Build 2.0.7.337) for Linux</p>",
         "Found VESK version 2.0.7.337 - you are already up-to-date", ""},
        {200, "OK", "<p>vesk2 (Build 2.0.8.001) for Linux</p>", "Found VESK version 2.0.8.1 - this is a newer version",
         "New version found.  VESK Version 2.0.8.1 is available, but you only have version 2.0.7.337 installed.  "
         "Download new version?"},
        {404, "Not Found", "", "", "Error 404 - 404 Not Found"},
    };
    ::setenv("VESK2_INSTALLER_URL", "http://127.0.0.1:9/installer", 1);
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // A new server per case gives each case its own port and URL.
        OneAnswerHttpServer http(c.status, c.reason, c.page);
        ASSERT_TRUE(http.isListening());
        ::setenv("VESK2_UPDATE_URL", http.url().c_str(), 1);

        QString asked;
        // A handler is armed only when a box is expected. It presses No, or accepts a box that has
        // no No button.
        if (*c.question)
            test::onNextModal([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                ASSERT_NE(box, nullptr);
                asked = box->text();
                if (QAbstractButton* no = box->button(QMessageBox::No))
                    no->click();
                else
                    box->accept();
            });
        // The spy exists before the trigger so that finished cannot be missed. waitUntil then
        // processes events until it arrives.
        QSignalSpy done(window->updateFetcher(), &gui::UpdateFetcher::finished);
        window->actions().checkForUpdate->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return done.count() == 1; }));

        EXPECT_TRUE(test::logHas(ws->clientLog(), "Checking for application update - requesting " + http.url()));
        if (*c.logLine) {
            EXPECT_TRUE(test::logHas(ws->clientLog(), c.logLine)) << test::logText(ws->clientLog());
            EXPECT_TRUE(test::logHas(ws->serverLog(), c.logLine));
        }
        EXPECT_EQ(asked.toStdString(), c.question);
        EXPECT_TRUE(desktop.opened.empty()) << "No to the question opens nothing";
        // On a 200 answer the fetched page is saved as update.tmp in the sandbox.
        if (c.status == 200)
            EXPECT_EQ(readFile("update.tmp"), c.page);
    }
}

} // namespace
