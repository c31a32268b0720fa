// Machine listings: MLSD sends the facts of a directory's entries over the
// data connection the way LIST sends its lines, MLST tells the facts of one
// entry on the control connection (machine_listing.h has the line format).
//
// Both read their argument as LIST does (from the current directory, without
// mapping virtual directories) and need what LIST needs: the List right on
// the directory LIST would show for that argument, asked through the same
// events. A refused MLSD answers as a refused LIST does.

#include "ftpserver/command_handlers.h"
#include "ftpserver/directory_rights.h"
#include "ftpserver/ftp_server.h"
#include "ftpserver/listing.h"
#include "ftpserver/machine_listing.h"
#include "ftpserver/path_rules.h"
#include "platform/file_system.h"

namespace vesk2::ftpserver {

namespace {

constexpr const char* kNoSuchFile = "'%s': no such file or directory.";

// What the session may do in a directory, as the owner says (all of it when
// the owner does not say).
DirectoryRightsLookup rightsLookup(TFtpServer& server, TFtpCtrlSocket& client)
{
    return [&server, &client](const std::string& directory) {
        unsigned allowed = kAllDirOperations;
        if (server.OnDirectoryRights)
            server.OnDirectoryRights(server, client, directory, allowed);
        return allowed;
    };
}

// The permanent link a directory change to `argument` would follow: the last
// used one of exactly that name, or none.
const PermanentLinkEntry* permanentLinkNamed(const PermanentLinkTable& links, const std::string& argument)
{
    const PermanentLinkEntry* found = nullptr;
    for (const PermanentLinkEntry& link : links) {
        if (!link.isFree() && link.LinkName == argument)
            found = &link;
    }
    return found;
}

std::string withoutTrailingSlash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The full path as the client sees it (virtual directories mapped back, as
// PWD shows them), without a trailing "/" but for the root.
std::string shownPath(const VirtualDirTable& virtualDirs, const std::string& path)
{
    const std::string asDirectory = path.back() == '/' ? path : path + "/";
    return withoutTrailingSlash(MapRealToVirtual(virtualDirs, asDirectory));
}

} // namespace

// MLSD [directory]: the facts of every entry of a directory (the current one
// without an argument).
void CommandMLSD(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kNoSuchDirectory = "'%s': no such directory.";
    static constexpr const char* kNotADirectory = "'%s' is not a directory.";
    if (!requireLogin(client, answer))
        return;
    if (!requireProtectedData(server, client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcMLSD;
    std::string argument = withSlashes(params);
    // A directory goes to the owner's check with its "/": the rights looked
    // at are then those of the directory listed, also when its name holds a
    // wildcard character.
    if (!argument.empty() && argument.back() != '/' &&
        platform::directoryExists(BuildFilePath(client.WorkDir, argument)))
        argument += '/';
    startListing(
        server, client, argument, true,
        [&server, &client, &params](const std::string& checked) {
            const std::string directory = BuildFilePath(client.WorkDir, checked);
            if (!platform::directoryExists(directory)) {
                const bool somethingThere = platform::statEntry(withoutTrailingSlash(directory)).has_value();
                return ListingSource{nullptr, somethingThere ? reply(kFtpSyntaxError, kNotADirectory, {params})
                                                             : reply(kFtpFileUnavailable, kNoSuchDirectory, {params})};
            }
            return ListingSource{std::make_unique<MachineListingProducer>(directory, client.MlstFacts,
                                                                          server.PermanentLinks, server.VirtualDirs,
                                                                          rightsLookup(server, client)),
                                 {}};
        },
        answer);
}

// MLST [path]: the facts of one entry (the current directory without an
// argument), on the control connection: "250-Listing <path>", the entry's
// line after a blank, "250 End". A permanent link's name stands for the link,
// as for CWD.
void CommandMLST(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string& params,
                 std::string& answer)
{
    static constexpr const char* kListingHead = "-Listing ";
    static constexpr const char* kEnd = "End";
    if (!requireLogin(client, answer))
        return;
    client.LastCommand = TFtpCmdType::ftpcMLST;
    const std::string argument = withSlashes(params);
    const bool allowed =
        entryInfoAllowed(server, client, patternDirectory(listingPattern(client.WorkDir, argument)));
    const DirectoryRightsLookup rights = rightsLookup(server, client);
    std::optional<MachineEntry> shown;
    std::string name;
    if (!allowed) {
        // Told apart from a missing entry by nothing.
    } else if (const PermanentLinkEntry* link = permanentLinkNamed(server.PermanentLinks, argument)) {
        shown = describePermanentLink(*link, server.VirtualDirs, client.MlstFacts, rights);
        name = link->LinkName;
    } else {
        const std::string path = withoutTrailingSlash(BuildFilePath(client.WorkDir, argument));
        if (const std::optional<platform::DirEntry> entry = platform::statEntry(path)) {
            const unsigned inDirectory = (client.MlstFacts & mfPerm) ? rights(parentDirectory(path)) : 0;
            shown = describeEntry(*entry, path, inDirectory, client.MlstFacts, rights);
            name = shownPath(server.VirtualDirs, path);
        }
    }
    if (!shown || !machineListable(name)) {
        answer = reply(kFtpFileUnavailable, kNoSuchFile, {params});
        return;
    }
    server.SendReply(client, std::to_string(kFtpFileActionOk) + kListingHead + name);
    server.SendReply(client, " " + machineLine(*shown, client.MlstFacts, name));
    answer = reply(kFtpFileActionOk, kEnd);
}

} // namespace vesk2::ftpserver
