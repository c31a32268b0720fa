#pragma once
// Every command of the main window, declared once and shared by the menus,
// the toolbar and the pop-up menus. The session commands are switched by the
// controller's command groups (commandAction maps them).

#include "client/command_groups.h"

#include <QAction>
#include <QObject>

namespace vesk2::gui {

struct MainActions {
    // File
    QAction* siteManager;
    QAction* quickConnect;
    QAction* reconnect;
    QAction* disconnect;
    QAction* saveQueue;
    QAction* loadQueue;
    QAction* exit;
    // Edit
    QAction* copy;
    QAction* selectAll;
    // View
    QAction* changeDirectory;
    QAction* makeNewDirectory;
    QAction* refresh;
    QAction* synchDirectories;
    QAction* gridLines;
    QAction* longListing;
    QAction* shortListing;
    QAction* sortByName;
    QAction* sortBySize;
    QAction* sortByType;
    QAction* sortByDate;
    QAction* sortAscending;
    QAction* sortDescending;
    QAction* toggleClientLog;
    QAction* toggleServerLog;
    // Transfer
    QAction* download;
    QAction* upload;
    QAction* queueDownload; // the Transfer menu's Download: queue only
    QAction* queueUpload;
    QAction* addToDownloadQueue;
    QAction* deleteFiles;
    QAction* transferQueue;
    QAction* stop;
    QAction* removeFromQueue;
    QAction* removeAll;
    QAction* moveToTop;
    QAction* moveToBottom;
    QAction* moveUp;
    QAction* moveDown;
    // The toolbar's twins that only the session switches.
    QAction* toolbarMakeNewDirectory;
    QAction* toolbarDeleteFiles;
    QAction* upOneLevel;
    // Server
    QAction* startServer;
    QAction* stopServer;
    QAction* kickAllUsers;
    // Help
    QAction* contents;
    QAction* checkForUpdate;
    QAction* homePage;
    QAction* about;

    // Creates every action, owned by `owner`.
    static MainActions create(QObject* owner);

    // The actions a session command switches (a toolbar button and its menu twins).
    QList<QAction*> commandActions(client::TSessionCommand command) const;
};

} // namespace vesk2::gui
