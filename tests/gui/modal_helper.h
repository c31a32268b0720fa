#pragma once
// Acting on a modal dialog from inside its exec(): a timer looks for the
// dialog in front (QApplication::activeModalWidget) until one of the wanted
// type is there, then hands it to the test. A dialog that never comes fails
// the test at the deadline; one that is found but not closed by the action
// is the test's own business.

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Lets failing expectations on QString print the text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vesk2::test {

inline constexpr int kModalDeadlineMs = 30000;

// Calls `act` with the next modal dialog of type T other than `besides`.
template <class T>
void whenModal(std::function<void(T*)> act, QWidget* besides = nullptr)
{
    auto* timer = new QTimer(qApp);
    const QDeadlineTimer deadline(kModalDeadlineMs);
    QPointer<QWidget> outer(besides);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, outer, act = std::move(act)] {
        QWidget* front = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(front); dialog && dialog != outer && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
            return;
        }
        if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " came";
            if (front)
                front->close();
        }
    });
    timer->start(5);
}

} // namespace vesk2::test
