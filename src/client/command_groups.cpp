/*
 * Fixed tables say which session commands each control group switches. SetControlGroup walks one
 * group's list, writes the shared enabled array, and raises OnChange only for commands whose state
 * actually changes. Groups overlap, so switching one group also flips commands another group set.
 */
#include "client/command_groups.h"

namespace vesk2::client {

namespace {

constexpr TSessionCommand kReconnect[] = {scReconnect};
constexpr TSessionCommand kSiteManager[] = {scSiteManager};
constexpr TSessionCommand kQuickConnect[] = {scQuickConnect};
constexpr TSessionCommand kSession[] = {scDisconnect, scDownload, scUpload, scMakeNewDirectory, scDeleteFiles};
constexpr TSessionCommand kQueue[] = {scTransferQueue, scRemoveAllItems, scMoveToTop,
                                      scMoveToBottom,  scMoveUp,         scMoveDown};
constexpr TSessionCommand kStop[] = {scStop};
// Browsing also switches the session commands and Reconnect.
constexpr TSessionCommand kBrowse[] = {scUpOneLevel,       scDisconnect,  scDownload, scUpload,
                                       scMakeNewDirectory, scDeleteFiles, scReconnect};

struct GroupEntry {
    TControlGroup group;
    std::span<const TSessionCommand> commands;
};

// Looked up by a linear scan, so the order of the entries does not matter.
constexpr GroupEntry kGroups[] = {
    {cgReconnect, kReconnect}, {cgSiteManager, kSiteManager}, {cgQuickConnect, kQuickConnect},
    {cgSession, kSession},     {cgQueue, kQueue},             {cgStop, kStop},
    {cgBrowse, kBrowse},
};

} // namespace

std::span<const TSessionCommand> groupCommands(TControlGroup group)
{
    for (const GroupEntry& entry : kGroups)
        if (entry.group == group)
            return entry.commands;
    // A group missing from the table yields an empty span, and SetControlGroup then does nothing.
    return {};
}

void CommandGroups::SetControlGroup(TControlGroup group, bool on)
{
    for (TSessionCommand command : groupCommands(group)) {
        // Unchanged commands are skipped. For example, with cgBrowse on, switching cgSession off
        // raises OnChange for its five commands only, and scUpOneLevel and scReconnect stay
        // enabled.
        if (m_enabled[command] == on)
            continue;
        m_enabled[command] = on;
        if (OnChange)
            OnChange(command, on);
    }
}

} // namespace vesk2::client
