#pragma once
// The browsing commands whose effect depends on the control that is active:
// Change Directory, Make New Directory, Refresh, Select All, and the commands
// of both panes together (Grid Lines, the local Sorting menu).

#include "client/local_pane.h"
#include "client/remote_pane.h"

#include <functional>
#include <string>

namespace vesk2::platform {
class Ui;
}

namespace vesk2::client {

// The control that has the focus when a command runs.
enum TActiveControl { acLocalPane, acRemotePane, acQueue, acLog, acServerAdministration };

inline constexpr char kBrowseFolderCaption[] = "Change Directory";

class BrowseCommands {
public:
    BrowseCommands(RemotePane& remote, LocalFilePane& local, platform::Ui& ui);

    // Local pane: the folder browse dialog, then the pane goes there. Otherwise
    // the remote pane's Change Directory.
    void ChangeDirectory(TActiveControl active);
    // Local pane: a new folder named as the person answers ("New", else
    // "New1", "New2", ... when taken). Remote pane: MKD.
    void MakeNewDirectory(TActiveControl active);
    // Refreshes the active pane, or reloads the server administration lists.
    void Refresh(TActiveControl active);
    // Synch Directories: the remote rows missing locally get selected.
    void SynchDirectories() { m_remote.SynchDirectories(m_local); }
    void SelectAll(TActiveControl active);
    // Grid Lines on the remote pane, the local pane and the queue together.
    void ToggleGridLines();
    bool GridLines = false;

    // The parts this model does not own: the queue's and the log window's
    // Select All, and the reload of the server administration lists.
    std::function<void()> OnSelectAllQueue;
    std::function<void()> OnSelectAllLog;
    std::function<void()> OnReloadAdministration;
    std::function<void(bool gridLines)> OnGridLines;

private:
    void makeLocalDirectory();

    RemotePane& m_remote;
    LocalFilePane& m_local;
    platform::Ui& m_ui;
};

// The name a new local folder gets: `path` when nothing is there, else the
// first free of path + "1", path + "2", ...
std::string freeLocalDirectoryName(const std::string& path);

} // namespace vesk2::client
