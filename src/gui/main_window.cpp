/*
 * Builds the main window over the workstation. The constructor makes the pages, menus and toolbar
 * from one shared MainActions, connects each action's signal to the workstation's controller,
 * queue, browse commands or server monitor, and installs callbacks through which the core reaches
 * back into the window. The destructor clears every callback it installed, so the core keeps no
 * closure over a destroyed window. The start-up runs inside the constructor, and showAsConfigured
 * later applies the maximise and minimise flags it recorded. Closing goes through closeEvent,
 * which lets the workstation's shut-down refuse. Minimising can move the window into a tray icon.
 */
#include "gui/main_window.h"

#include "gui/client_page.h"
#include "gui/confirmation_dialog.h"
#include "gui/about_dialog.h"
#include "gui/log_view.h"
#include "gui/administration_page.h"
#include "gui/server_page.h"
#include "gui/settings_page.h"
#include "gui/site_manager_dialog.h"
#include "gui/theme_icon.h"
#include "gui/update_fetcher.h"
#include "gui/viewer_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace vesk2::gui {

namespace {
constexpr int kStatusRefreshMs = 100; // the transfer status line: ten times a second at most
constexpr char kTrayTip[] = "VESK";
} // namespace

// The actions are created in the initialiser list with this window as owner, because every page
// and menu built below receives m_actions.
MainWindow::MainWindow(app::Workstation& workstation, QWidget* parent)
    : QMainWindow(parent), m_ws(workstation), m_actions(MainActions::create(this))
{
    setWindowTitle(QString::fromStdString(app::Workstation::windowTitle()));
    setWindowIcon(QIcon(QStringLiteral(":/vesk2/vesk2.svg")));
    setObjectName(QStringLiteral("mainWindow"));
    // Order matters: the pages must exist before bindCommands captures m_clientPage and m_pages,
    // and bindCommandGroups sets the actions' initial enabled state from the controller.
    buildPages();
    buildMenus();
    buildToolBar();
    bindCommands();
    bindCommandGroups();

    m_siteManager = new SiteManagerDialog(m_ws.siteManager(), this);
    m_confirmation = new ConfirmationDialog(m_ws.confirmationBox(), this);
    m_viewer = new ViewerWindow(m_ws.viewer(), this);
    // These hooks are set before StartUp runs, so any of them that start-up calls already reaches
    // this window.
    m_ws.ShowSiteManager = [this] { m_siteManager->showModal(); };
    m_ws.queue().ShowConfirmation = [this](dialogs::TConfirmationBox&) { m_confirmation->runModal(); };
    connect(m_siteManager, &SiteManagerDialog::helpRequested, this, [this](int) { openHelp(); });

    m_updates = std::make_unique<UpdateFetcher>(m_ws.updateCheck());
    m_ws.OnCheckForUpdate = [this] { m_updates->start(); };
    // The window is not shown yet, so these only record flags; showAsConfigured acts on them.
    m_ws.OnMaximize = [this] { m_startMaximized = true; };
    m_ws.OnMinimize = [this] { m_startMinimized = true; };

    m_ws.StartUp();

    m_settingsPanel->setText(QStringLiteral("Settings File: ") + QString::fromStdString(m_ws.settingsPath()));
    // Help counts as available only when the workstation names a help file. An empty name disables
    // both the Contents action and the site manager's help.
    const bool help = !m_ws.helpFile().empty();
    m_actions.contents->setEnabled(help);
    m_siteManager->setHelpAvailable(help);
    // bindServer and the geometry step come after StartUp, so they read the state and options that
    // the start-up produced.
    bindServer();
    applyGeometryFromSettings();

    m_statusTimer.setInterval(kStatusRefreshMs);
    // The timer keeps refreshing the client page's transfer status until closeEvent stops it.
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { m_clientPage->refreshStatus(); });
    m_statusTimer.start();
}

// Each hook installed in the constructor and the bind methods captures this, so each is reset
// here.
MainWindow::~MainWindow()
{
    m_ws.browse().OnReloadAdministration = nullptr;
    m_ws.ShowSiteManager = nullptr;
    m_ws.queue().ShowConfirmation = nullptr;
    m_ws.OnCheckForUpdate = nullptr;
    m_ws.OnMaximize = nullptr;
    m_ws.OnMinimize = nullptr;
    m_ws.serverSide().monitor().OnChanged = nullptr;
    m_ws.controller().commands().OnChange = nullptr;
}

LogView* MainWindow::serverLogView() const { return m_serverPage->logView(); }

void MainWindow::buildPages()
{
    // Tabs are added in the order of the MainPage enum (client, server, administration, settings).
    // Comparisons of currentIndex() with mpClient, mpServer and mpAdministration rely on that
    // order.
    m_pages = new QTabWidget(this);
    m_pages->setDocumentMode(true);
    m_clientPage = new ClientPage(m_ws, m_actions, m_pages);
    m_pages->addTab(m_clientPage, themeIcon("network-workgroup", QStyle::SP_DriveNetIcon), QStringLiteral("&Client"));

    m_serverPage = new ServerPage(m_ws, m_actions, m_pages);
    // Tab captions keep out of the menus' and the pages' own accelerator letters.
    m_pages->addTab(m_serverPage, themeIcon("network-server", QStyle::SP_ComputerIcon), QStringLiteral("Server"));
    m_administrationPage = new AdministrationPage(m_ws, m_actions, m_pages);
    m_pages->addTab(m_administrationPage, themeIcon("system-users", QStyle::SP_FileDialogContentsView),
                    QStringLiteral("&Administration"));
    m_settingsPage = new SettingsPage(m_ws, m_actions, m_pages);
    m_pages->addTab(m_settingsPage, themeIcon("preferences-system", QStyle::SP_FileDialogDetailedView),
                    QStringLiteral("Sett&ings"));
    setCentralWidget(m_pages);

    // A permanent status-bar widget; the constructor fills in its text after StartUp.
    m_settingsPanel = new QLabel(this);
    m_settingsPanel->setObjectName(QStringLiteral("settingsFilePanel"));
    statusBar()->addPermanentWidget(m_settingsPanel);
}

void MainWindow::buildMenus()
{
    const MainActions& a = m_actions;
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({a.siteManager, a.quickConnect, a.reconnect, a.disconnect});
    file->addSeparator();
    file->addActions({a.saveQueue, a.loadQueue});
    file->addSeparator();
    file->addAction(a.exit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addActions({a.copy, a.selectAll});

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addActions({a.changeDirectory, a.makeNewDirectory, a.refresh, a.synchDirectories});
    view->addSeparator();
    view->addActions({a.gridLines, a.longListing, a.shortListing});
    QMenu* sorting = view->addMenu(QStringLiteral("S&orting"));
    sorting->addActions({a.sortByName, a.sortBySize, a.sortByType, a.sortByDate});
    sorting->addSeparator();
    sorting->addActions({a.sortAscending, a.sortDescending});
    view->addSeparator();
    view->addActions({a.toggleClientLog, a.toggleServerLog});

    // The Transfer menu carries the queue-only download and upload, while the toolbar carries the
    // direct download and upload actions.
    QMenu* transfer = menuBar()->addMenu(QStringLiteral("&Transfer"));
    transfer->addActions({a.queueDownload, a.queueUpload, a.deleteFiles});
    transfer->addSeparator();
    transfer->addActions({a.transferQueue, a.stop});
    transfer->addSeparator();
    transfer->addActions({a.removeFromQueue, a.removeAll, a.moveToTop, a.moveUp, a.moveDown, a.moveToBottom});

    QMenu* server = menuBar()->addMenu(QStringLiteral("&Server"));
    server->addActions({a.startServer, a.stopServer, a.kickAllUsers});

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addActions({a.contents, a.checkForUpdate, a.homePage});
    help->addSeparator();
    help->addAction(a.about);
}

void MainWindow::buildToolBar()
{
    const MainActions& a = m_actions;
    // The toolbar uses its own make-directory and delete twins, so the session can switch those
    // two buttons without touching the menu entries.
    QToolBar* bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setMovable(false);
    bar->addActions({a.siteManager, a.quickConnect, a.reconnect, a.disconnect});
    bar->addSeparator();
    bar->addActions({a.download, a.upload, a.toolbarMakeNewDirectory, a.toolbarDeleteFiles});
    bar->addSeparator();
    bar->addActions({a.transferQueue, a.stop});
}

void MainWindow::bindCommands()
{
    const MainActions& a = m_actions;
    client::SessionController& controller = m_ws.controller();
    client::TTransferQueue& queue = m_ws.queue();
    client::BrowseCommands& browse = m_ws.browse();
    // Both helpers are copied into the lambdas below. They read the client page only when a
    // command fires, so the focus at that moment decides.
    auto active = [this] { return m_clientPage->activeControl(); };
    auto repaintLocal = [this] { m_clientPage->applyListingMode(); };

    // These lambdas keep references into the workstation, so it must outlive this window's
    // connections.
    connect(a.siteManager, &QAction::triggered, this, [&controller] { controller.SiteManager(); });
    connect(a.quickConnect, &QAction::triggered, this, [&controller] { controller.QuickConnect(); });
    connect(a.reconnect, &QAction::triggered, this, [&controller] { controller.Reconnect(); });
    connect(a.disconnect, &QAction::triggered, this, [&controller] { controller.Disconnect(); });
    connect(a.saveQueue, &QAction::triggered, this, [&queue] { queue.SaveQueue(); });
    connect(a.loadQueue, &QAction::triggered, this, [&queue] { queue.LoadQueue(); });
    // Exit hides the tray icon, then goes through close() and therefore through closeEvent, where
    // the shut-down may still refuse.
    connect(a.exit, &QAction::triggered, this, [this] {
        if (m_tray)
            m_tray->hide();
        close();
    });

    connect(a.copy, &QAction::triggered, this, &MainWindow::copyFromLog);
    connect(a.selectAll, &QAction::triggered, this, &MainWindow::selectAll);

    // After a directory command the local listing is repainted, because the command may have
    // changed the local pane.
    connect(a.changeDirectory, &QAction::triggered, this, [this, &browse, active, repaintLocal] {
        browse.ChangeDirectory(active());
        repaintLocal();
    });
    // One helper for both actions: the View menu's action works on the focused control, while the
    // toolbar twin always works on the remote pane.
    auto makeDirectory = [&browse, repaintLocal](client::TActiveControl control) {
        browse.MakeNewDirectory(control);
        repaintLocal();
    };
    connect(a.makeNewDirectory, &QAction::triggered, this, [makeDirectory, active] { makeDirectory(active()); });
    connect(a.toolbarMakeNewDirectory, &QAction::triggered, this,
            [makeDirectory] { makeDirectory(client::acRemotePane); });
    // Refresh on the administration page reloads its users, groups and rules.
    browse.OnReloadAdministration = [this] { m_administrationPage->reload(); };
    connect(a.refresh, &QAction::triggered, this, [this, &browse, active, repaintLocal] {
        // On the administration tab the refresh is sent for acServerAdministration instead of the
        // client page's focused control.
        browse.Refresh(m_pages->currentIndex() == mpAdministration ? client::acServerAdministration : active());
        repaintLocal();
    });
    // Del deletes files only where files are shown: the other pages' lists
    // take the key for their own entries.
    connect(m_pages, &QTabWidget::currentChanged, this,
            [this](int page) { m_actions.deleteFiles->setEnabled(page == mpClient); });
    connect(a.synchDirectories, &QAction::triggered, this, [&browse] { browse.SynchDirectories(); });
    // Toggle only when the browse state differs from the checked state. A programmatic setChecked
    // that already matches therefore does not flip it back. Example: with GridLines true and on
    // true, nothing toggles and only the view is updated.
    connect(a.gridLines, &QAction::toggled, this, [this, &browse](bool on) {
        if (browse.GridLines != on)
            browse.ToggleGridLines();
        m_clientPage->applyGridLines(on);
    });
    connect(a.longListing, &QAction::triggered, this, [this, repaintLocal] {
        m_ws.localPane().LongListing = true;
        repaintLocal();
    });
    connect(a.shortListing, &QAction::triggered, this, [this, repaintLocal] {
        m_ws.localPane().LongListing = false;
        repaintLocal();
    });
    // sortLocal reads the checked states of all six actions. Qt emits triggered after a checkable
    // action has changed its state, so the clicked choice is already visible.
    for (QAction* sort : {a.sortByName, a.sortBySize, a.sortByType, a.sortByDate, a.sortAscending, a.sortDescending})
        connect(sort, &QAction::triggered, this, &MainWindow::sortLocal);
    // Both log commands switch to the page that holds the log and give the log focus; they hide
    // nothing.
    connect(a.toggleClientLog, &QAction::triggered, this, [this] {
        m_pages->setCurrentIndex(mpClient);
        m_clientPage->logView()->setFocus();
    });
    connect(a.toggleServerLog, &QAction::triggered, this, [this] {
        m_pages->setCurrentIndex(mpServer);
        serverLogView()->setFocus();
    });

    connect(a.download, &QAction::triggered, this, [this] { m_ws.Download(); });
    connect(a.upload, &QAction::triggered, this, [this] { m_ws.Upload(); });
    connect(a.queueDownload, &QAction::triggered, this, [this] { m_ws.QueueDownload(); });
    connect(a.queueUpload, &QAction::triggered, this, [this] { m_ws.QueueUpload(); });
    // This context-menu entry runs the same queue-only download as the Transfer menu.
    connect(a.addToDownloadQueue, &QAction::triggered, this, [this] { m_ws.QueueDownload(); });
    connect(a.deleteFiles, &QAction::triggered, this, [this, repaintLocal] {
        // The workstation's ActiveControl is set first, so that it matches the client page's focus
        // when DeleteFiles runs.
        m_ws.ActiveControl = m_clientPage->activeControl();
        m_ws.DeleteFiles(m_clientPage->selectedQueueEntries());
        repaintLocal();
    });
    // The toolbar twin triggers the menu action, so both delete through the same handler.
    connect(a.toolbarDeleteFiles, &QAction::triggered, a.deleteFiles, &QAction::trigger);
    connect(a.transferQueue, &QAction::triggered, this, [&queue] { queue.TransferQueue(); });
    connect(a.stop, &QAction::triggered, this, [&controller] { controller.Stop(); });
    connect(a.removeFromQueue, &QAction::triggered, this,
            [this, &queue] { queue.Remove(m_clientPage->selectedQueueEntries()); });
    connect(a.removeAll, &QAction::triggered, this, [&queue] { queue.RemoveAll(); });
    connect(a.moveToTop, &QAction::triggered, this, [this] { moveQueueEntry(&client::TTransferQueue::MoveToTop); });
    connect(a.moveToBottom, &QAction::triggered, this,
            [this] { moveQueueEntry(&client::TTransferQueue::MoveToBottom); });
    connect(a.moveUp, &QAction::triggered, this, [this] { moveQueueEntry(&client::TTransferQueue::MoveUp); });
    connect(a.moveDown, &QAction::triggered, this, [this] { moveQueueEntry(&client::TTransferQueue::MoveDown); });
    connect(a.upOneLevel, &QAction::triggered, this, [this] { m_ws.remotePane().UpOneLevel(); });

    admin::ServerMonitor& monitor = m_ws.serverSide().monitor();
    connect(a.startServer, &QAction::triggered, this, [this, &monitor] {
        // startServer returns an error text. Only a non-empty text is written to the server log,
        // in red.
        if (const std::string error = monitor.startServer(); !error.empty())
            m_ws.log().Log(settings::LogTarget::Server, error, settings::clRed);
    });
    connect(a.stopServer, &QAction::triggered, this, [&monitor] { monitor.stopServer(); });
    connect(a.kickAllUsers, &QAction::triggered, this, [&monitor] { monitor.kickAllUsers(); });

    connect(a.contents, &QAction::triggered, this, &MainWindow::openHelp);
    connect(a.checkForUpdate, &QAction::triggered, this, [this] { m_updates->start(); });
    connect(a.homePage, &QAction::triggered, this, [this] { settings::openHomePage(m_ws.desktop()); });
    connect(a.about, &QAction::triggered, this, [this] {
        // The About dialog is modal and lives on the stack for the duration of exec().
        AboutDialog about(m_ws.desktop(), this);
        about.exec();
    });
}

// Each command from 0 to scCommandCount - 1 is applied once with its current state. The same
// lambda then becomes OnChange, so later switches reach the same actions. Example: when a command
// becomes disabled, every action that commandActions returns for it, such as a toolbar button and
// its menu twins, is disabled together.
void MainWindow::bindCommandGroups()
{
    client::CommandGroups& groups = m_ws.controller().commands();
    auto apply = [this](client::TSessionCommand command, bool enabled) {
        for (QAction* action : m_actions.commandActions(command))
            action->setEnabled(enabled);
    };
    for (int command = 0; command < client::scCommandCount; ++command)
        apply(static_cast<client::TSessionCommand>(command),
              groups.enabled(static_cast<client::TSessionCommand>(command)));
    groups.OnChange = apply;
}

void MainWindow::bindServer()
{
    admin::ServerMonitor& monitor = m_ws.serverSide().monitor();
    // Runs once now and then on every monitor change. It keeps the three server actions, which are
    // also shown in the tray menu, the server page and the window title in step with the monitor.
    auto update = [this, &monitor] {
        m_actions.startServer->setEnabled(monitor.canStart());
        m_actions.stopServer->setEnabled(monitor.canStop());
        m_actions.kickAllUsers->setEnabled(monitor.canKickAll());
        m_serverPage->refresh();
        refreshTitle();
    };
    monitor.OnChanged = update;
    update();
}

void MainWindow::refreshTitle()
{
    // An empty title from the monitor falls back to the workstation's default title.
    const std::string& title = m_ws.serverSide().monitor().windowTitle();
    setWindowTitle(QString::fromStdString(title.empty() ? app::Workstation::windowTitle() : title));
}

void MainWindow::copyFromLog()
{
    // The search walks up from the focused widget through its parents, so focus on a child inside
    // a log view still copies from that log. When no log is found, nothing is copied.
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto* log = qobject_cast<LogView*>(widget)) {
            log->copy();
            return;
        }
    }
}

// A focused log view wins over the client page's focused control, which is how the server log gets
// Select All. Otherwise the choice follows the control; for the remote pane the browse commands
// are told as well as the view. Any other control does nothing.
void MainWindow::selectAll()
{
    const client::TActiveControl control = m_clientPage->activeControl();
    QWidget* focus = QApplication::focusWidget();
    if (auto* log = qobject_cast<LogView*>(focus)) {
        log->selectAll();
        return;
    }
    switch (control) {
    case client::acRemotePane:
        m_ws.browse().SelectAll(control);
        m_clientPage->remoteView()->selectAll();
        break;
    case client::acLocalPane: m_clientPage->localView()->selectAll(); break;
    case client::acQueue: m_clientPage->queueView()->selectAll(); break;
    case client::acLog: m_clientPage->logView()->selectAll(); break;
    default: break;
    }
}

// Only the first selected queue entry moves, and focus follows it to the index the move returns.
// Example: with rows 2 and 5 selected, only row 2 moves. An empty selection does nothing.
void MainWindow::moveQueueEntry(std::size_t (client::TTransferQueue::*move)(std::size_t))
{
    const auto selected = m_clientPage->selectedQueueEntries();
    if (selected.empty())
        return;
    const std::size_t moved = (m_ws.queue().*move)(selected.front());
    m_clientPage->focusQueueEntry(moved);
}

void MainWindow::sortLocal()
{
    const MainActions& a = m_actions;
    // The checks run in the order size, type, date; name is the fallback when none is checked. The
    // direction is descending only when sortDescending is checked.
    client::TLocalSortColumn column = client::lsoName;
    if (a.sortBySize->isChecked())
        column = client::lsoSize;
    else if (a.sortByType->isChecked())
        column = client::lsoType;
    else if (a.sortByDate->isChecked())
        column = client::lsoDate;
    m_ws.localPane().sortBy(column, a.sortDescending->isChecked());
    m_clientPage->applyListingMode();
}

void MainWindow::applyGeometryFromSettings()
{
    const settings::Settings& s = m_ws.options();
    // Stored sizes are raised to at least 640 by 420; for example, a stored width of 300 becomes
    // 640.
    QRect wanted(s.FormLeft, s.FormTop, std::max(s.FormWidth, 640), std::max(s.FormHeight, 420));
    // A window stored for a screen that is no longer there comes back on this one.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        if (!available.intersects(wanted))
            wanted.moveCenter(available.center());
    }
    setGeometry(wanted);
}

void MainWindow::storeGeometryInSettings()
{
    // While the window is maximised or minimised nothing is stored, so the last normal geometry
    // survives.
    if (isMaximized() || isMinimized())
        return;
    settings::Settings& s = m_ws.options();
    const QRect frame = geometry();
    s.FormLeft = frame.x();
    s.FormTop = frame.y();
    s.FormWidth = frame.width();
    s.FormHeight = frame.height();
}

void MainWindow::showAsConfigured()
{
    // Maximised decides how the window is shown, and minimised is added on top. With both flags
    // set, the window is shown maximised, then minimised, and restoring returns it to maximised.
    if (m_startMaximized)
        showMaximized();
    else
        show();
    if (m_startMinimized)
        setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::closeWithoutQuestions()
{
    m_askOnClose = false;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Once one close has passed the shut-down, later close events are accepted without running it
    // again.
    if (m_closing) {
        event->accept();
        return;
    }
    // Geometry is stored first, so the options already hold it when ShutDown runs.
    storeGeometryInSettings();
    // When the shut-down refuses, for example because the person cancels a question, the event is
    // ignored and the window and its timer keep running.
    if (!m_ws.ShutDown(m_askOnClose)) {
        event->ignore();
        return;
    }
    m_closing = true;
    m_statusTimer.stop();
    if (m_tray)
        m_tray->hide();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The base handler runs first, and only window-state changes go on to the tray logic.
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized() && m_ws.options().MinimizeToTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        showTrayIcon();
        // The hide is queued with a zero timeout, so it happens after the current state change has
        // been handled rather than inside it.
        if (m_ws.options().HideFromTaskbar)
            QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void MainWindow::showTrayIcon()
{
    // The icon and its menu are made once and reused on later minimises. The menu holds the shared
    // server actions, so their enabled state follows the monitor.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(QString::fromLatin1(kTrayTip));
        auto* menu = new QMenu(this);
        menu->addAction(QStringLiteral("&Restore"), this, &MainWindow::restoreFromTray);
        menu->addActions({m_actions.startServer, m_actions.stopServer});
        menu->addSeparator();
        menu->addAction(m_actions.exit);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a double click restores the window; other activations are ignored here.
            if (reason == QSystemTrayIcon::DoubleClick)
                restoreFromTray();
        });
    }
    m_tray->show();
}

void MainWindow::restoreFromTray()
{
    // showNormal brings the window back even after HideFromTaskbar hid it; the tray icon is hidden
    // again afterwards.
    showNormal();
    raise();
    activateWindow();
    if (m_tray)
        m_tray->hide();
}

void MainWindow::openHelp()
{
    // With no help file configured, nothing opens.
    if (!m_ws.helpFile().empty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_ws.helpFile())));
}

} // namespace vesk2::gui
