// The browsing commands that follow the active control.

#include "client/browse_commands.h"

#include "platform/file_system.h"
#include "platform/local_folder.h"
#include "platform/ui.h"

namespace vesk2::client {

// Probes with statEntry and returns the first name nothing answers to. For example, when "New" and
// "New1" both exist, it tries "New1", then "New2", and returns "New2". The number is appended
// directly, with no separator.
std::string freeLocalDirectoryName(const std::string& path)
{
    if (!platform::statEntry(path))
        return path;
    for (unsigned n = 1;; ++n) {
        const std::string candidate = path + std::to_string(n);
        if (!platform::statEntry(candidate))
            return candidate;
    }
}

BrowseCommands::BrowseCommands(RemotePane& remote, LocalFilePane& local, platform::Ui& ui)
    : m_remote(remote), m_local(local), m_ui(ui)
{
}

// Every control other than the local pane goes to the remote pane's Change Directory, including
// the queue, the log and the server administration.
void BrowseCommands::ChangeDirectory(TActiveControl active)
{
    if (active != acLocalPane) {
        m_remote.ChangeDirectory();
        return;
    }
    // A cancelled dialog or an empty choice leaves the local pane where it was.
    const std::optional<std::string> folder = m_ui.chooseFolder(kBrowseFolderCaption, m_local.folder());
    if (folder && !folder->empty())
        m_local.navigate(*folder);
}

void BrowseCommands::MakeNewDirectory(TActiveControl active)
{
    // For the queue, the log and the server administration the command does nothing.
    if (active == acLocalPane)
        makeLocalDirectory();
    else if (active == acRemotePane)
        m_remote.MakeNewDirectory();
}

void BrowseCommands::makeLocalDirectory()
{
    const std::optional<std::string> answer = m_ui.prompt(kCreateDirectoryCaption, kCreateDirectoryLabel, "");
    // A cancelled prompt or an empty answer creates no folder.
    if (!answer || answer->empty())
        return;
    platform::makeDirectory(freeLocalDirectoryName(joinLocalPath(m_local.folder(), *answer)));
    // The refresh makes the new folder appear in the pane.
    m_local.refresh();
}

void BrowseCommands::Refresh(TActiveControl active)
{
    switch (active) {
    case acLocalPane:
        return m_local.refresh();
    case acRemotePane:
        return m_remote.Refresh();
    case acServerAdministration:
        // The reload is delegated to the hook and is skipped when the hook is unset.
        if (OnReloadAdministration)
            OnReloadAdministration();
        return;
    case acQueue:
    case acLog:
        return;
    }
}

void BrowseCommands::SelectAll(TActiveControl active)
{
    switch (active) {
    case acLocalPane:
        return m_local.selectAll();
    case acRemotePane:
        return m_remote.SelectAll();
    case acQueue:
        if (OnSelectAllQueue)
            OnSelectAllQueue();
        return;
    case acLog:
        if (OnSelectAllLog)
            OnSelectAllLog();
        return;
    case acServerAdministration:
        return;
    }
}

void BrowseCommands::ToggleGridLines()
{
    // The flag flips even when no OnGridLines hook is set, so the next call still alternates. The
    // hook receives the new value.
    GridLines = !GridLines;
    if (OnGridLines)
        OnGridLines(GridLines);
}

} // namespace vesk2::client
