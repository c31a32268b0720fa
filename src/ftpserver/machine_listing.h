#pragma once
// Machine listings (MLSD and MLST): one line per entry, "fact=value;" for
// each selected fact the entry has, a blank, then the name:
//   "type=file;size=1234;modify=20240405120312;perm=adfrw;unique=803U1A2B; a.txt"
// They are made for programs rather than people: sizes are exact, times are
// UTC to the second, "perm" says what this session may do with the entry and
// "unique" is the same for every path that reaches the same object.
//
// Entries are shown as LIST shows them: hidden names are left out, a symbolic
// link is a link ("type=OS.unix=slink:target") with the facts of what it
// points to, and every permanent link is a link to its target as the client
// sees it, except in the listing of its own directory. A name with CR or LF
// cannot stand in a line and is left out.

#include "ftpserver/line_producer.h"
#include "ftpserver/mlst_facts.h"
#include "ftpserver/virtual_tables.h"
#include "platform/clock.h"
#include "platform/file_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk2::ftpserver {

// What the session may do in `directory` (a full path ending in "/"), as
// TFtpDirOperation bits (directory_rights.h).
using DirectoryRightsLookup = std::function<unsigned(const std::string& directory)>;

// What a machine listing tells of one entry; a fact left empty is not shown.
struct MachineEntry {
    std::string type;
    std::optional<std::int64_t> size;
    std::optional<platform::TimePoint> modified;
    std::optional<std::string> perm;
    std::optional<std::string> unique;
};

// The line of `entry` without its line end: the facts of `selected` it has,
// in MlstFact order, then a blank and `name`.
std::string machineLine(const MachineEntry& entry, unsigned selected, const std::string& name);

// Whether `name` can stand in a machine-listing line (it holds no CR or LF).
bool machineListable(std::string_view name);

// The "type" of a link to `target`: "OS.unix=slink:" + target, or only
// "OS.unix=slink" when the target holds a byte that would end the fact or the
// facts (";", a blank or a control character).
std::string linkType(const std::string& target);

// "perm" of a file in a directory where the session may do `inDirectory`
// (TFtpDirOperation bits): a d f r w.
std::string filePerm(unsigned inDirectory);
// "perm" of a directory: c e l m p from what the session may do in it, d f
// from what it may do in the directory that holds it.
std::string directoryPerm(unsigned inItself, unsigned inParent);

// The directory that holds `directory` (a full path ending in "/"), ending
// in "/"; "/" for "/".
std::string parentDirectory(const std::string& directory);

// How a machine listing shows `entry`, found at the full path `path` (without
// a trailing "/"), in a directory where the session may do `inDirectory`.
// `rights` is asked for a directory's own rights, and only when `selected`
// holds mfPerm.
MachineEntry describeEntry(const platform::DirEntry& entry, const std::string& path, unsigned inDirectory,
                           unsigned selected, const DirectoryRightsLookup& rights);

// How a machine listing shows a permanent link: a link to its target as the
// client sees it, with the facts of the target directory. The link itself
// can be neither deleted nor renamed.
MachineEntry describePermanentLink(const PermanentLinkEntry& link, const VirtualDirTable& virtualDirs,
                                   unsigned selected, const DirectoryRightsLookup& rights);

// The MLSD listing of one directory, produced a piece at a time: its entries
// in the order the directory search returns them ("." as type cdir, ".." as
// pdir), then the permanent links. The tables are copied: a listing is not
// changed by edits made while it runs.
class MachineListingProducer : public LineProducer {
public:
    // `directory` is a full path ending in "/"; `selected` the facts to show.
    MachineListingProducer(std::string directory, unsigned selected, const PermanentLinkTable& links,
                           const VirtualDirTable& virtualDirs, DirectoryRightsLookup rights);

    bool produce(std::string& out, std::size_t atLeast) override;
    void rewind() override;
    const std::string& error() const override { return m_error; }

private:
    enum class Phase { Entries, Links, Done };

    // The line of one entry of the directory, or an empty text for one not shown.
    std::string entryLine(const platform::DirEntry& entry);
    unsigned rightsIn(const std::string& directory) const;

    std::string m_directory;
    std::string m_pattern;
    unsigned m_selected;
    PermanentLinkTable m_links;
    VirtualDirTable m_virtualDirs;
    DirectoryRightsLookup m_rights;
    std::unique_ptr<platform::DirectorySearch> m_search;
    Phase m_phase = Phase::Entries;
    std::size_t m_nextLink = 0;
    // Asked once per listing: the rights in the directory and in its parent.
    std::optional<unsigned> m_inDirectory;
    std::optional<unsigned> m_inParent;
    std::string m_error; // a machine listing has no step that can fail
};

} // namespace vesk2::ftpserver
