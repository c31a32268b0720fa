/*
 * Helpers for GUI tests. waitUntil and onNextModal process Qt events so a test can wait for a
 * state or act on the next modal dialog, and logText and logHas search a log model. WindowTest
 * builds a Workstation and MainWindow over its loop inside the sandbox. open must come before any
 * use of ws or window, and close destroys them in reverse order, then runs the loop briefly.
 * connectThroughSiteManager saves a site, arms a handler that presses Connect, then opens the site
 * manager.
 */
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vesk2::test {

// Checks done, then waits 5 ms with qWait, which processes events between checks. Once more than
// timeoutMs has passed it returns false without a last check, so 100 ms allows about 20 checks.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

void onNextModal(std::function<void(QWidget*)> act)
{
    // The timer is owned by qApp so it outlives the caller's scope, and the action is moved into
    // the slot.
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal widget that is not yet shown is skipped until a later tick.
        if (!modal || !modal->isVisible())
            return;
        // Stopped before act runs, so a modal that act opens does not retrigger this slot.
        // deleteLater frees the timer only after the slot returns.
        poll->stop();
        poll->deleteLater();
        act(modal);
    });
    poll->start();
}

std::string logText(const settings::LogWindowModel& log)
{
    std::string text;
    for (const auto& line : log.lines())
        text += line.text + "\n";
    return text;
}

bool logHas(const settings::LogWindowModel& log, const std::string& text)
{
    for (const auto& line : log.lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

void WindowTest::SetUp()
{
    Sandbox::SetUp();
    bridge = std::make_unique<gui::LoopBridge>(loop);
    options.programDir = dir();
    options.homeDir = dir();
    options.bindAddr = "127.0.0.1";
}

void WindowTest::TearDown()
{
    close();
    bridge.reset();
    Sandbox::TearDown();
}

gui::MainWindow& WindowTest::open()
{
    ws = std::make_unique<app::Workstation>(loop, ui, desktop, options);
    window = std::make_unique<gui::MainWindow>(*ws);
    ui.setParentWidget(window.get());
    window->showAsConfigured();
    // Every command and reply in the client log, to see where a session stopped.
    ws->options().VerboseLogging = true;
    return *window;
}

void WindowTest::close()
{
    if (!window)
        return;
    // Stops the quit warning, so closing the window does not wait on a modal question.
    ws->options().DontWarnWhenQuitting = true;
    window->close();
    // Detaches ui from the window before the window is destroyed.
    ui.setParentWidget(nullptr);
    window.reset();
    // The workstation goes after the window, which was built over it.
    ws.reset();
    // Sessions that were closed leave the loop.
    for (int i = 0; i < 20 && loop.runOnce(5); ++i) {
    }
}

void WindowTest::connectThroughSiteManager(const sites::SiteRecord& site)
{
    ASSERT_EQ(ws->siteStore().save(site), "");
    bool connected = false;
    // Runs when the site manager shows modally. connected is set only after an enabled Connect
    // button has been clicked.
    onNextModal([&](QWidget* dialog) {
        auto* list = dialog->findChild<QListView*>();
        ASSERT_NE(list, nullptr);
        // Looks for exactly one row whose display text equals the site's name.
        const QModelIndexList rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                          QString::fromStdString(site.Name), 1, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << site.Name << " is not in the site list";
        list->selectionModel()->setCurrentIndex(rows.front(), QItemSelectionModel::ClearAndSelect);
        // The button is matched by its caption with the mnemonic ampersand, and only if it is
        // enabled.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("&Connect") && button->isEnabled()) {
                QTest::mouseClick(button, Qt::LeftButton);
                connected = true;
                return;
            }
    });
    window->actions().siteManager->trigger();
    ASSERT_TRUE(connected) << "the site manager's Connect was not there to press";
}

} // namespace vesk2::test
