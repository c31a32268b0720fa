/*
 * Builds the lines of machine listings (MLSD and MLST) from directory entries and permanent links.
 * describeEntry and describePermanentLink turn an entry into a MachineEntry, and machineLine
 * writes the selected facts of it plus the name. MachineListingProducer opens a directory search
 * on rewind, then produce hands out whole lines: first the search results, then the permanent
 * links that permanentLinkShownIn accepts for the pattern. The session's rights come from the
 * lookup function, and all rights are assumed when it is empty.
 */
#include "ftpserver/machine_listing.h"

#include "ftpserver/directory_rights.h"
#include "ftpserver/listing.h"
#include "ftpserver/path_rules.h"

#include <cstdio>

namespace vesk2::ftpserver {

namespace {

constexpr const char* kAllNames = "*.*";
constexpr const char* kCrLf = "\r\n";
constexpr const char* kLinkType = "OS.unix=slink";

// An empty path becomes "/", so the result always ends in exactly one added or existing slash.
std::string withTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Formats YYYYMMDDHHMMSS in UTC, e.g. 2024-04-05 12:03:12 gives "20240405120312".
std::string modifyText(platform::TimePoint when)
{
    const platform::DateTime utc = platform::utcTime(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.year, utc.month, utc.day, utc.hour, utc.minute,
                  utc.second);
    return text;
}

// Device and inode in upper-case hex joined by "U", e.g. device 0x803 and inode 0x1A2B give
// "803U1A2B"; two paths to the same object give the same text.
std::string uniqueText(const platform::DirEntry& entry)
{
    char text[48];
    std::snprintf(text, sizeof text, "%llXU%llX", static_cast<unsigned long long>(entry.device),
                  static_cast<unsigned long long>(entry.inode));
    return text;
}

void addFact(std::string& out, MlstFact fact, const std::string& value)
{
    out += mlstFactName(fact);
    out += '=';
    out += value;
    out += ';';
}

} // namespace

// Every fact ends in ';', so the blank before the name always follows the last ';'; with no fact
// present the line is just " name".
std::string machineLine(const MachineEntry& entry, unsigned selected, const std::string& name)
{
    std::string out;
    if ((selected & mfType) && !entry.type.empty())
        addFact(out, mfType, entry.type);
    if ((selected & mfSize) && entry.size)
        addFact(out, mfSize, std::to_string(*entry.size));
    if ((selected & mfModify) && entry.modified)
        addFact(out, mfModify, modifyText(*entry.modified));
    if ((selected & mfPerm) && entry.perm)
        addFact(out, mfPerm, *entry.perm);
    if ((selected & mfUnique) && entry.unique)
        addFact(out, mfUnique, *entry.unique);
    out += ' ';
    out += name;
    return out;
}

bool machineListable(std::string_view name) { return name.find_first_of("\r\n") == std::string_view::npos; }

// A target with a blank, a control byte, DEL or ';' could end the fact early, so the target is
// left off rather than cut.
std::string linkType(const std::string& target)
{
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || c == ';')
            return kLinkType;
    }
    return target.empty() ? std::string(kLinkType) : kLinkType + (":" + target);
}

// 'a' and 'w' both come from the Store right, since appending and writing are the same operation
// in the directory.
std::string filePerm(unsigned inDirectory)
{
    std::string perm;
    if (inDirectory & fdoStore)
        perm += 'a';
    if (inDirectory & fdoDelete)
        perm += 'd';
    if (inDirectory & fdoRename)
        perm += 'f';
    if (inDirectory & fdoRetrieve)
        perm += 'r';
    if (inDirectory & fdoStore)
        perm += 'w';
    return perm;
}

// 'e' and 'l' both follow the List right; 'd' and 'f' come from the holding directory, because
// deleting or renaming a directory changes its parent.
std::string directoryPerm(unsigned inItself, unsigned inParent)
{
    std::string perm;
    if (inItself & fdoStore)
        perm += 'c';
    if (inParent & fdoDelete)
        perm += 'd';
    if (inItself & fdoList)
        perm += 'e';
    if (inParent & fdoRename)
        perm += 'f';
    if (inItself & fdoList)
        perm += 'l';
    if (inItself & fdoMakeDirectory)
        perm += 'm';
    if (inItself & fdoDelete)
        perm += 'p';
    return perm;
}

// Drops one trailing slash and keeps up to the previous one: "/a/b/" gives "/a/", "/a" gives "/",
// and a path with no slash gives "/".
std::string parentDirectory(const std::string& directory)
{
    std::string path = directory;
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

MachineEntry describeEntry(const platform::DirEntry& entry, const std::string& path, unsigned inDirectory,
                           unsigned selected, const DirectoryRightsLookup& rights)
{
    MachineEntry shown;
    // The symlink test comes first, so a link to a directory shows as a link and not as "dir".
    shown.type = entry.isSymlink ? linkType(entry.linkTarget) : entry.isDirectory ? "dir" : "file";
    if (!entry.isDirectory)
        shown.size = entry.size;
    shown.modified = entry.modified;
    shown.unique = uniqueText(entry);
    // The rights lookup runs only when perm is selected; a directory asks for its own rights at
    // path + "/", and inDirectory counts as its parent's rights.
    if (selected & mfPerm) {
        shown.perm = entry.isDirectory ? directoryPerm(rights ? rights(withTrailingSlash(path)) : kAllDirOperations,
                                                       inDirectory)
                                       : filePerm(inDirectory);
    }
    return shown;
}

MachineEntry describePermanentLink(const PermanentLinkEntry& link, const VirtualDirTable& virtualDirs,
                                   unsigned selected, const DirectoryRightsLookup& rights)
{
    MachineEntry shown;
    const std::string target = withTrailingSlash(link.DirectoryPath);
    shown.type = linkType(MapRealToVirtual(virtualDirs, target));
    if (const std::optional<platform::DirEntry> found = platform::statEntry(target)) {
        shown.modified = found->modified;
        shown.unique = uniqueText(*found);
    }
    if (selected & mfPerm)
        shown.perm = directoryPerm(rights ? rights(target) : kAllDirOperations, 0);
    return shown;
}

// ---- the MLSD listing ----------------------------------------------------------------

MachineListingProducer::MachineListingProducer(std::string directory, unsigned selected,
                                               const PermanentLinkTable& links, const VirtualDirTable& virtualDirs,
                                               DirectoryRightsLookup rights)
    : m_directory(withTrailingSlash(std::move(directory))),
      m_pattern(m_directory + kAllNames),
      m_selected(selected),
      m_links(links),
      m_virtualDirs(virtualDirs),
      m_rights(std::move(rights))
{
    // The search opens at construction, so the listing can be produced without a separate rewind.
    rewind();
}

// Clearing the cached rights makes a rewound listing ask for them again.
void MachineListingProducer::rewind()
{
    m_search = std::make_unique<platform::DirectorySearch>(m_pattern);
    m_phase = Phase::Entries;
    m_nextLink = 0;
    m_inDirectory.reset();
    m_inParent.reset();
}

unsigned MachineListingProducer::rightsIn(const std::string& directory) const
{
    return m_rights ? m_rights(directory) : kAllDirOperations;
}

std::string MachineListingProducer::entryLine(const platform::DirEntry& entry)
{
    if (entry.isHidden || !machineListable(entry.name))
        return {};
    const bool wantPerm = (m_selected & mfPerm) != 0;
    // Asked on the first shown entry only, and only when perm is selected, so a listing without
    // perm never calls the lookup.
    if (wantPerm && !m_inDirectory) {
        m_inDirectory = rightsIn(m_directory);
        m_inParent = rightsIn(parentDirectory(m_directory));
    }
    const unsigned inDirectory = m_inDirectory.value_or(0);
    MachineEntry shown;
    if (entry.name == "." || entry.name == "..") {
        // The listed directory and the one above it: their rights are known
        // already (or, for the one above that, asked once here).
        const bool self = entry.name == ".";
        // Perm is masked out here so describeEntry does not look up rights for "/a/b/." and
        // "/a/b/.."; both are set below from the directory's own rights.
        shown = describeEntry(entry, m_directory + entry.name, 0, m_selected & ~mfPerm, m_rights);
        shown.type = self ? "cdir" : "pdir";
        if (wantPerm) {
            const std::string parent = parentDirectory(m_directory);
            // For "/a/b/": "." uses the rights of "/a/b/" and "/a/", and ".." uses the rights of
            // "/a/" and "/". At the root all three are "/".
            shown.perm = self ? directoryPerm(inDirectory, *m_inParent)
                              : directoryPerm(*m_inParent, rightsIn(parentDirectory(parent)));
        }
    } else {
        shown = describeEntry(entry, m_directory + entry.name, inDirectory, m_selected, m_rights);
    }
    return machineLine(shown, m_selected, entry.name) + kCrLf;
}

// Appends whole lines until at least atLeast bytes were added, so the output may run past atLeast.
// A skipped entry or a phase change adds nothing, and the loop goes on. Returns false once nothing
// is left.
bool MachineListingProducer::produce(std::string& out, std::size_t atLeast)
{
    const std::size_t start = out.size();
    while (out.size() - start < atLeast) {
        switch (m_phase) {
        case Phase::Entries: {
            std::optional<platform::DirEntry> entry = m_search->next();
            if (!entry) {
                m_search.reset(); // the directory is closed as soon as it was read
                m_phase = Phase::Links;
                break;
            }
            out += entryLine(*entry);
            break;
        }
        case Phase::Links: {
            if (m_nextLink >= m_links.size()) {
                m_phase = Phase::Done;
                break;
            }
            const PermanentLinkEntry& link = m_links[m_nextLink++];
            // Which links appear in this directory is decided by permanentLinkShownIn against the
            // pattern; names with CR or LF are left out as entries are.
            if (permanentLinkShownIn(link, m_pattern) && machineListable(link.LinkName))
                out += machineLine(describePermanentLink(link, m_virtualDirs, m_selected, m_rights), m_selected,
                                   link.LinkName) +
                       kCrLf;
            break;
        }
        case Phase::Done:
            return false;
        }
    }
    return m_phase != Phase::Done;
}

} // namespace vesk2::ftpserver
