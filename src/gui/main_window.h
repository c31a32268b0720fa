#pragma once
// The main window: menus, toolbar and pages over the workstation. Its
// creation runs the program's start-up; closing it runs the shut-down, which
// the person may cancel at its questions. Minimised with MinimizeToTray on,
// it leaves an icon in the notification area.

#include "app/workstation.h"
#include "gui/main_actions.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>

class QLabel;
class QSystemTrayIcon;
class QTabWidget;

namespace vesk2::gui {

class ClientPage;
class LogView;
class ServerPage;
class SettingsPage;
class AdministrationPage;
class SiteManagerDialog;
class ConfirmationDialog;
class ViewerWindow;
class UpdateFetcher;

// The pages, in tab order; the server page carries the server log.
enum MainPage { mpClient, mpServer, mpAdministration, mpSettings };

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs the start-up (the window is not shown yet).
    explicit MainWindow(app::Workstation& workstation, QWidget* parent = nullptr);
    ~MainWindow() override;

    const MainActions& actions() const { return m_actions; }
    ClientPage* clientPage() const { return m_clientPage; }
    LogView* serverLogView() const;
    ServerPage* serverPage() const { return m_serverPage; }
    SettingsPage* settingsPage() const { return m_settingsPage; }
    AdministrationPage* administrationPage() const { return m_administrationPage; }
    QTabWidget* pages() const { return m_pages; }
    SiteManagerDialog* siteManagerDialog() const { return m_siteManager; }
    ConfirmationDialog* confirmationDialog() const { return m_confirmation; }
    ViewerWindow* viewerWindow() const { return m_viewer; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    UpdateFetcher* updateFetcher() const { return m_updates.get(); }

    // Shows the window as the settings ask (geometry, maximised, minimised).
    void showAsConfigured();
    // Closes with the shut-down but without its questions (SIGTERM, logout).
    void closeWithoutQuestions();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildPages();
    void bindCommands();
    void bindCommandGroups();
    void bindServer();
    void copyFromLog();
    void selectAll();
    void moveQueueEntry(std::size_t (client::TTransferQueue::*move)(std::size_t));
    void sortLocal();
    void applyGeometryFromSettings();
    void storeGeometryInSettings();
    void showTrayIcon();
    void restoreFromTray();
    void refreshTitle();
    void openHelp();

    app::Workstation& m_ws;
    MainActions m_actions;
    QTabWidget* m_pages = nullptr;
    ClientPage* m_clientPage = nullptr;
    ServerPage* m_serverPage = nullptr;
    SettingsPage* m_settingsPage = nullptr;
    AdministrationPage* m_administrationPage = nullptr;
    QLabel* m_settingsPanel = nullptr;
    QTimer m_statusTimer;
    SiteManagerDialog* m_siteManager = nullptr;
    ConfirmationDialog* m_confirmation = nullptr;
    ViewerWindow* m_viewer = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<UpdateFetcher> m_updates;
    bool m_startMinimized = false;
    bool m_startMaximized = false;
    bool m_closing = false;
    bool m_askOnClose = true;
};

} // namespace vesk2::gui
