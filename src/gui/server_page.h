#pragma once
// The server page: Start Server, Stop Server and Kick All Users, the idle
// disconnection and the user limit, one row per logged-in session with its
// last action and transfer progress, the coloured server log and the status
// panels. It draws the workstation's server monitor and hands the person's
// edits to it (or to the options it reads).
//
// The monitor reports every change; the page gathers them and redraws at
// most once a second, and then only the rows whose texts changed, so that
// 128 sessions transferring at full speed cost the window little.

#include "app/workstation.h"
#include "gui/main_actions.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QTreeView;

namespace vesk2::gui {

class LogView;
class SessionSortModel;
class SessionTableModel;
class StatusPanels;

class ServerPage : public QWidget {
    Q_OBJECT
public:
    // The page does not assign the monitor's OnChanged: whoever does (the
    // main window) calls refresh() from it.
    ServerPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent = nullptr);
    ~ServerPage() override;

    // The monitor changed: the page redraws soon (changes are gathered, at
    // most one redraw a second).
    void refresh();
    // Redraws now from the monitor and the options.
    void applyNow();

    // What the status panels show ("ONLINE - 1 connections").
    QString statusText() const;
    StatusPanels* statusPanels() const { return m_panels; }
    QTreeView* sessionView() const { return m_sessionView; }
    SessionTableModel* sessionModel() const { return m_sessionModel; }
    SessionSortModel* sortModel() const { return m_sortModel; }
    LogView* logView() const { return m_log; }
    QCheckBox* idleTimeoutBox() const { return m_idleBox; }
    QSpinBox* idleLimitField() const { return m_idleLimit; }
    QLineEdit* maximumUsersField() const { return m_maxUsers; }
    QToolButton* startButton() const { return m_startButton; }
    QToolButton* stopButton() const { return m_stopButton; }
    QToolButton* kickAllButton() const { return m_kickButton; }

signals:
    // The page has just been redrawn from the monitor.
    void redrawn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls(const MainActions& actions);
    void bindControls();
    void maximumUsersEdited(const QString& text);
    void maximumUsersFinished();

    app::Workstation& m_ws;
    QToolButton* m_startButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_kickButton = nullptr;
    QCheckBox* m_idleBox = nullptr;
    QSpinBox* m_idleLimit = nullptr;
    QLineEdit* m_maxUsers = nullptr;
    QTreeView* m_sessionView = nullptr;
    SessionTableModel* m_sessionModel = nullptr;
    SessionSortModel* m_sortModel = nullptr;
    LogView* m_log = nullptr;
    StatusPanels* m_panels = nullptr;
    QTimer m_redraw;
    QElapsedTimer m_sinceRedraw;
    std::string m_maxUsersError; // the field's text the monitor refused, until reported
    bool m_reporting = false;
};

} // namespace vesk2::gui
