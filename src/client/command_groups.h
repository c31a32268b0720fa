#pragma once
// The session commands the controller enables and disables in groups. The
// window binds each command to its toolbar button and menu twins and follows
// OnChange; this model decides, the window only shows.

#include <array>
#include <cstddef>
#include <functional>
#include <span>

namespace vesk2::client {

// One switchable control (a toolbar button together with its menu twins,
// where it has any).
enum TSessionCommand {
    scReconnect,
    scSiteManager,
    scQuickConnect,
    scDisconnect,
    scDownload,
    scUpload,
    scMakeNewDirectory, // the toolbar button only
    scDeleteFiles,      // the toolbar button only
    scTransferQueue,    // menu and queue pop-up
    scRemoveAllItems,   // both menus
    scMoveToTop,        // both menus, as the three below
    scMoveToBottom,
    scMoveUp,
    scMoveDown,
    scStop,
    scUpOneLevel,       // the remote pane's up-one-level button
    scCommandCount
};

enum TControlGroup { cgReconnect, cgSiteManager, cgQuickConnect, cgSession, cgQueue, cgStop, cgBrowse };

// The commands a group switches.
std::span<const TSessionCommand> groupCommands(TControlGroup group);

class CommandGroups {
public:
    // Every command starts disabled; the program's start-up enables
    // cgSiteManager.
    CommandGroups() = default;

    // Switches every command of the group on or off.
    void SetControlGroup(TControlGroup group, bool on);

    bool enabled(TSessionCommand command) const { return m_enabled[command]; }

    // Raised for each command whose state changed.
    std::function<void(TSessionCommand command, bool enabled)> OnChange;

private:
    std::array<bool, scCommandCount> m_enabled{};
};

} // namespace vesk2::client
