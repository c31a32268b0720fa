/*
 * Builds the main window's actions in one place and returns them as a MainActions bundle. Every
 * action is parented to the given owner, which deletes them. Icons come from the desktop theme,
 * with a QStyle icon as the fallback. Exclusive QActionGroups tie together the listing style, the
 * sort column and the sort direction choices. commandActions() maps a session command to the
 * actions that carry it.
 */
#include "gui/main_actions.h"

#include "gui/file_icons.h"

#include <QActionGroup>
#include <QStyle>

namespace vesk2::gui {

namespace {

// The shortcut is set only when keys are given; an empty QIcon leaves the action without an icon.
QAction* make(QObject* owner, const char* caption, const QKeySequence& keys = {}, const QIcon& icon = {})
{
    auto* action = new QAction(icon, QString::fromUtf8(caption), owner);
    if (!keys.isEmpty())
        action->setShortcut(keys);
    return action;
}

// Builds a checkable action that is unchecked unless told otherwise.
QAction* checkable(QObject* owner, const char* caption, bool checked = false)
{
    QAction* action = make(owner, caption);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

} // namespace

MainActions MainActions::create(QObject* owner)
{
    // Value-initialised, so any member not assigned below stays null.
    MainActions a{};
    a.siteManager = make(owner, "Site &Manager...", QKeySequence(Qt::CTRL | Qt::Key_M),
                         themeIcon("network-server", QStyle::SP_DriveNetIcon));
    a.quickConnect = make(owner, "&Quick Connect", QKeySequence(Qt::CTRL | Qt::Key_K),
                          themeIcon("network-connect", QStyle::SP_DialogApplyButton));
    a.reconnect = make(owner, "&Reconnect", QKeySequence(Qt::CTRL | Qt::Key_R),
                       themeIcon("view-refresh", QStyle::SP_BrowserReload));
    a.disconnect = make(owner, "&Disconnect", QKeySequence(Qt::CTRL | Qt::Key_D),
                        themeIcon("network-disconnect", QStyle::SP_DialogCancelButton));
    a.saveQueue = make(owner, "Sa&ve Queue...", QKeySequence::Save, themeIcon("document-save", QStyle::SP_DialogSaveButton));
    a.loadQueue = make(owner, "&Load Queue...", QKeySequence::Open, themeIcon("document-open", QStyle::SP_DialogOpenButton));
    a.exit = make(owner, "E&xit", QKeySequence::Quit, themeIcon("application-exit", QStyle::SP_DialogCloseButton));
    // QuitRole lets the macOS menu bar move Exit into the application menu.
    a.exit->setMenuRole(QAction::QuitRole);

    // Copy and Select All use the platform's standard key bindings, e.g. Ctrl+C and Ctrl+A on
    // Linux and Windows.
    a.copy = make(owner, "&Copy", QKeySequence::Copy, themeIcon("edit-copy", QStyle::SP_FileIcon));
    a.selectAll = make(owner, "Select &All", QKeySequence::SelectAll, themeIcon("edit-select-all", QStyle::SP_FileIcon));

    a.changeDirectory = make(owner, "C&hange Directory...", QKeySequence(Qt::CTRL | Qt::Key_G),
                             themeIcon("folder-open", QStyle::SP_DirOpenIcon));
    a.makeNewDirectory = make(owner, "Make &New Directory...", QKeySequence(Qt::Key_F7),
                              themeIcon("folder-new", QStyle::SP_FileDialogNewFolder));
    a.refresh = make(owner, "&Refresh", QKeySequence(Qt::Key_F5), themeIcon("view-refresh", QStyle::SP_BrowserReload));
    a.synchDirectories = make(owner, "S&ynch Directories");
    a.gridLines = checkable(owner, "&Grid Lines");
    // Long listing starts checked; the exclusive group below unchecks one listing action whenever
    // the other is checked.
    a.longListing = checkable(owner, "&Long Listing", true);
    a.shortListing = checkable(owner, "Sh&ort Listing");
    auto* listing = new QActionGroup(owner);
    listing->addAction(a.longListing);
    listing->addAction(a.shortListing);
    // Sorting starts by name, ascending; each of the two groups allows one checked action at a
    // time.
    a.sortByName = checkable(owner, "By &name", true);
    a.sortBySize = checkable(owner, "By &size");
    a.sortByType = checkable(owner, "By &type");
    a.sortByDate = checkable(owner, "By &date");
    auto* columns = new QActionGroup(owner);
    for (QAction* action : {a.sortByName, a.sortBySize, a.sortByType, a.sortByDate})
        columns->addAction(action);
    a.sortAscending = checkable(owner, "&Ascending", true);
    a.sortDescending = checkable(owner, "D&escending");
    auto* direction = new QActionGroup(owner);
    direction->addAction(a.sortAscending);
    direction->addAction(a.sortDescending);
    a.toggleClientLog = make(owner, "Toggle &Client Log Window", QKeySequence(Qt::CTRL | Qt::Key_1));
    a.toggleServerLog = make(owner, "Toggle &Server Log Window", QKeySequence(Qt::CTRL | Qt::Key_2));

    // Download and Upload have no shortcut; their tooltips mark them as immediate transfers,
    // unlike the queued Ctrl+Down and Ctrl+Up entries below.
    a.download = make(owner, "Download", {}, themeIcon("go-down", QStyle::SP_ArrowDown));
    a.download->setToolTip(QStringLiteral("Download the selected remote files now"));
    a.upload = make(owner, "Upload", {}, themeIcon("go-up", QStyle::SP_ArrowUp));
    a.upload->setToolTip(QStringLiteral("Upload the selected local files now"));
    a.queueDownload = make(owner, "&Download", QKeySequence(Qt::CTRL | Qt::Key_Down));
    a.queueUpload = make(owner, "&Upload", QKeySequence(Qt::CTRL | Qt::Key_Up));
    a.addToDownloadQueue = make(owner, "Add To Download Queue");
    a.deleteFiles = make(owner, "De&lete", QKeySequence::Delete, themeIcon("edit-delete", QStyle::SP_TrashIcon));
    a.transferQueue = make(owner, "&Transfer Queue", QKeySequence(Qt::CTRL | Qt::Key_T),
                           themeIcon("media-playback-start", QStyle::SP_MediaPlay));
    // Escape triggers Stop in any window the action is added to, since QAction's default shortcut
    // context is the window.
    a.stop = make(owner, "&Stop", QKeySequence(Qt::Key_Escape), themeIcon("process-stop", QStyle::SP_BrowserStop));
    a.removeFromQueue = make(owner, "Remove from Queue");
    a.removeAll = make(owner, "Remove All Items");
    a.moveToTop = make(owner, "Move to Top", QKeySequence(Qt::CTRL | Qt::Key_Home));
    a.moveToBottom = make(owner, "Move to bottom", QKeySequence(Qt::CTRL | Qt::Key_End));
    a.moveUp = make(owner, "Move Up", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up));
    a.moveDown = make(owner, "Move Down", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down));
    // The New Directory and Delete copies reuse the menu icons but not F7 and Delete, because two
    // actions sharing one shortcut would make it ambiguous.
    a.toolbarMakeNewDirectory = make(owner, "New Directory", {}, a.makeNewDirectory->icon());
    a.toolbarMakeNewDirectory->setToolTip(QStringLiteral("Make a new directory on the server"));
    a.toolbarDeleteFiles = make(owner, "Delete", {}, a.deleteFiles->icon());
    a.toolbarDeleteFiles->setToolTip(QStringLiteral("Delete the selected files"));
    // Up One Level reuses the go-up theme icon of Upload but has its own style fallback.
    a.upOneLevel = make(owner, "Up One Level", QKeySequence(Qt::ALT | Qt::Key_Up), themeIcon("go-up", QStyle::SP_FileDialogToParent));

    a.startServer = make(owner, "&Start Server", QKeySequence(Qt::Key_F11), themeIcon("media-playback-start", QStyle::SP_MediaPlay));
    a.stopServer = make(owner, "S&top Server", QKeySequence(Qt::Key_F12), themeIcon("media-playback-stop", QStyle::SP_MediaStop));
    a.kickAllUsers = make(owner, "Kick All Users", QKeySequence(Qt::CTRL | Qt::Key_Delete),
                          themeIcon("system-log-out", QStyle::SP_DialogDiscardButton));

    a.contents = make(owner, "Contents", QKeySequence::HelpContents, themeIcon("help-contents", QStyle::SP_DialogHelpButton));
    a.checkForUpdate = make(owner, "&Check for Update");
    a.homePage = make(owner, "Go to VESK Home Page");
    a.about = make(owner, "&About", {}, themeIcon("help-about", QStyle::SP_MessageBoxInformation));
    // AboutRole, like QuitRole, lets the macOS menu bar move this entry.
    a.about->setMenuRole(QAction::AboutRole);
    return a;
}

// Each command listed maps to exactly one action in the list; any other command gets an empty
// list.
QList<QAction*> MainActions::commandActions(client::TSessionCommand command) const
{
    using namespace client;
    switch (command) {
    case scReconnect: return {reconnect};
    case scSiteManager: return {siteManager};
    case scQuickConnect: return {quickConnect};
    case scDisconnect: return {disconnect};
    // scDownload and scUpload map to the immediate Download and Upload, not to the queue entries.
    case scDownload: return {download};
    case scUpload: return {upload};
    // New Directory and Delete map to the shortcut-free copies, not to the menu actions.
    case scMakeNewDirectory: return {toolbarMakeNewDirectory};
    case scDeleteFiles: return {toolbarDeleteFiles};
    case scTransferQueue: return {transferQueue};
    case scRemoveAllItems: return {removeAll};
    case scMoveToTop: return {moveToTop};
    case scMoveToBottom: return {moveToBottom};
    case scMoveUp: return {moveUp};
    case scMoveDown: return {moveDown};
    case scStop: return {stop};
    case scUpOneLevel: return {upOneLevel};
    default: return {};
    }
}

} // namespace vesk2::gui
