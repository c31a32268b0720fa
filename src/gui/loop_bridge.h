#pragma once
// Runs the program's EventLoop inside Qt's: a socket notifier on the loop's
// descriptor and a single-shot timer armed for its next due timer both call
// runOnce(0). The timer is re-armed whenever Qt is about to wait, so a timer
// that a window action started is never missed. The loop's MessagePump (used
// by the synchronous client calls) goes through Qt, so the window keeps
// painting and taking input while such a call waits.

#include "net/event_loop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace vesk2::gui {

class LoopBridge : public QObject {
    Q_OBJECT
public:
    explicit LoopBridge(net::EventLoop& loop, QObject* parent = nullptr);
    ~LoopBridge() override;

    net::EventLoop& loop() { return m_loop; }

    // Does the loop's pending work and re-arms the timer.
    void drain();

private:
    void rearm();

    net::EventLoop& m_loop;
    QSocketNotifier m_notifier;
    QTimer m_timer;
    bool m_draining = false;
};

} // namespace vesk2::gui
