// The command groups and the encryption status line, without a session.

#include "client/command_groups.h"
#include "client/encryption_status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vesk2::client;

namespace {

// Tries every command from 0 to scCommandCount - 1 and collects those the groups have enabled.
std::set<TSessionCommand> enabledSet(const CommandGroups& g)
{
    std::set<TSessionCommand> on;
    for (int c = 0; c < scCommandCount; ++c)
        if (g.enabled(static_cast<TSessionCommand>(c)))
            on.insert(static_cast<TSessionCommand>(c));
    return on;
}

TEST(CommandGroupsTest, EachGroupSwitchesItsCommands)
{
    // Browse turns on everything the session group does, plus Up One Level and Reconnect.
    const std::set<TSessionCommand> session = {scDisconnect, scDownload, scUpload, scMakeNewDirectory, scDeleteFiles};
    struct Case {
        TControlGroup group;
        std::set<TSessionCommand> commands;
    };
    std::set<TSessionCommand> browse = session;
    browse.insert({scUpOneLevel, scReconnect});
    const std::vector<Case> cases = {
        {cgReconnect, {scReconnect}},
        {cgSiteManager, {scSiteManager}},
        {cgQuickConnect, {scQuickConnect}},
        {cgSession, session},
        {cgQueue, {scTransferQueue, scRemoveAllItems, scMoveToTop, scMoveToBottom, scMoveUp, scMoveDown}},
        {cgStop, {scStop}},
        {cgBrowse, browse},
    };
    // Each case starts from fresh groups with nothing on. It turns one group on, checks exactly
    // its commands, then turns it off again.
    for (const Case& c : cases) {
        CommandGroups g;
        EXPECT_TRUE(enabledSet(g).empty());
        g.SetControlGroup(c.group, true);
        EXPECT_EQ(enabledSet(g), c.commands) << c.group;
        g.SetControlGroup(c.group, false);
        EXPECT_TRUE(enabledSet(g).empty()) << c.group;
    }
}

TEST(CommandGroupsTest, OverlappingGroupsAndChangeNotices)
{
    CommandGroups g;
    std::vector<std::pair<TSessionCommand, bool>> changes;
    g.OnChange = [&](TSessionCommand c, bool on) { changes.push_back({c, on}); };
    g.SetControlGroup(cgBrowse, true);
    // Turning browse on from nothing sends one notice per command: 5 session commands plus 2 of
    // its own, 7 in all.
    EXPECT_EQ(changes.size(), 7u);
    changes.clear();
    // The session closes: browsing's own button and Reconnect stay.
    g.SetControlGroup(cgSession, false);
    // Turning the session group off removes its 5 commands and sends 5 notices. Up One Level and
    // Reconnect stay on because browse still holds them.
    EXPECT_EQ(enabledSet(g), (std::set<TSessionCommand>{scUpOneLevel, scReconnect}));
    EXPECT_EQ(changes.size(), 5u);
    changes.clear();
    // A notice comes only when a command's state actually changes.
    g.SetControlGroup(cgReconnect, true); // already on: no notice
    EXPECT_TRUE(changes.empty());
}

TEST(EncryptionStatusLineTest, CaptionsAndValues)
{
    // The captions are pinned exactly as shown, spelling included.
    EXPECT_EQ(std::vector<std::string>(kEncryptionCaptions.begin(), kEncryptionCaptions.end()),
              (std::vector<std::string>{"Encryption", "Strength", "Algorythm", "Command Port Encryption"}));
    EncryptionStatusLine line;
    auto values = [&] {
        return std::vector<std::string>{line.value(epEncryption), line.value(epStrength), line.value(epAlgorithm),
                                        line.value(epCommandPort)};
    };
    // A fresh line shows only the command-port field, as DISABLED.
    EXPECT_EQ(values(), (std::vector<std::string>{"", "", "", "DISABLED"}));
    // showActive takes the strength in bits: 56 gives "56 bit" and Blowfish as the algorithm.
    line.showActive(56);
    EXPECT_EQ(values(), (std::vector<std::string>{"ON", "56 bit", "Blowfish", "DISABLED"}));
    line.showInactive();
    EXPECT_EQ(values(), (std::vector<std::string>{"OFF", "N/A", "N/A", "DISABLED"}));
    // clearSession empties the three session fields but keeps the command-port field. Only
    // clearAll empties it too.
    line.clearSession();
    EXPECT_EQ(values(), (std::vector<std::string>{"", "", "", "DISABLED"}));
    line.clearAll();
    EXPECT_EQ(values(), (std::vector<std::string>{"", "", "", ""}));
}

} // namespace
