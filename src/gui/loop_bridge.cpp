#include "gui/loop_bridge.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace vesk2::gui {

LoopBridge::LoopBridge(net::EventLoop& loop, QObject* parent)
    : QObject(parent), m_loop(loop), m_notifier(loop.pollFd(), QSocketNotifier::Read)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    connect(&m_timer, &QTimer::timeout, this, [this] { drain(); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { rearm(); });
    m_loop.setPump([this] {
        drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    });
    rearm();
}

LoopBridge::~LoopBridge()
{
    m_loop.setPump([loop = &m_loop] { loop->runOnce(0); });
}

void LoopBridge::drain()
{
    // A synchronous call inside a callback pumps through Qt, which may bring
    // us back here: the inner call does the work, the outer one returns.
    if (m_draining) {
        m_loop.runOnce(0);
        return;
    }
    m_draining = true;
    m_loop.runOnce(0);
    m_draining = false;
    rearm();
}

void LoopBridge::rearm()
{
    const int due = m_loop.nextTimeoutMs();
    if (due < 0)
        m_timer.stop();
    else if (!m_timer.isActive() || m_timer.remainingTime() > due)
        m_timer.start(due);
}

} // namespace vesk2::gui
