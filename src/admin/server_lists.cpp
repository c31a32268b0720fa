/*
 * Keeps the three list files named by kIpListFile, kVirtualDirFile and kPermanentLinkFile as
 * editable lists with a load, merge and save cycle. Each ServerList holds the entries being edited
 * (m_entries), a base copy as last read or written (m_base) and the file's raw bytes (m_disk).
 * reloadIfChanged compares a fresh snapshot with m_disk; when the list was edited, it replays
 * those edits onto the file's new content. save() reloads first and writes only when needed,
 * keeping a ".damaged" copy of a file that was only partly read. ServerLists drives all three, and
 * rebuildTables hands the entries in force to the server's tables.
 */
#include "admin/server_lists.h"

#include "admin/safe_file.h"
#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>

namespace vesk2::admin {

using ftpserver::PermanentLinkEntry;
using ftpserver::VirtualDirEntry;

namespace {

// Reading stops after this many entries: it bounds the work a merge does.
constexpr std::size_t kMaxListFileEntries = 1024;
// Lines are written with CRLF; splitLines reads both LF and CRLF line ends.
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kDamagedCopySuffix = ".damaged";

// A storable line is non-empty, at most kMaxListLineLength bytes, and holds no control character
// other than tab; bytes from 0x80 up pass. For example "a\tb" is accepted and "a\rb" refused.
bool storableLine(const std::string& text)
{
    if (text.empty() || text.size() > kMaxListLineLength)
        return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// -- The three entry kinds ----------------------------------------------------

template <class Entry>
constexpr std::size_t kLinesPerEntry = 2;
// IP list entries are one line each; the two pair types take two lines.
template <>
constexpr std::size_t kLinesPerEntry<std::string> = 1;

void appendLines(std::string& out, const std::string& entry) { out += entry + kLineEnd; }
void appendLines(std::string& out, const VirtualDirEntry& entry)
{
    out += entry.DirectoryPath + kLineEnd + entry.VirtualMap + kLineEnd;
}
void appendLines(std::string& out, const PermanentLinkEntry& entry)
{
    out += entry.DirectoryPath + kLineEnd + entry.LinkName + kLineEnd;
}

bool sameEntry(const std::string& a, const std::string& b) { return a == b; }
bool sameEntry(const VirtualDirEntry& a, const VirtualDirEntry& b)
{
    return a.DirectoryPath == b.DirectoryPath && a.VirtualMap == b.VirtualMap;
}
bool sameEntry(const PermanentLinkEntry& a, const PermanentLinkEntry& b)
{
    return a.DirectoryPath == b.DirectoryPath && a.LinkName == b.LinkName;
}

// A pair is storable only when both of its lines are.
bool storableEntry(const std::string& e) { return storableLine(e); }
bool storableEntry(const VirtualDirEntry& e) { return storableLine(e.DirectoryPath) && storableLine(e.VirtualMap); }
bool storableEntry(const PermanentLinkEntry& e) { return storableLine(e.DirectoryPath) && storableLine(e.LinkName); }

template <class Entry>
Entry makeEntry(const std::string& first, const std::string& second);
// For one-line entries the second argument is ignored; parse passes the first line twice.
template <>
std::string makeEntry<std::string>(const std::string& first, const std::string&)
{
    return first;
}
template <>
VirtualDirEntry makeEntry<VirtualDirEntry>(const std::string& first, const std::string& second)
{
    return VirtualDirEntry{first, second};
}
template <>
PermanentLinkEntry makeEntry<PermanentLinkEntry>(const std::string& first, const std::string& second)
{
    return PermanentLinkEntry{first, second};
}

// The comparison follows order, so the same entries in another order count as a change.
template <class Entry>
bool sameList(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Entry& x, const Entry& y) { return sameEntry(x, y); });
}

// -- Reading ------------------------------------------------------------------

// Why a line of a list file cannot be (part of) an entry; empty when it can.
std::string lineProblem(const std::string& line)
{
    // An empty line gets no complaint here; callers treat empty lines themselves. Length is
    // checked first, so a long line that also holds a control character is reported as too long.
    if (line.size() > kMaxListLineLength)
        return "is longer than " + std::to_string(kMaxListLineLength) + " bytes";
    if (!line.empty() && !storableLine(line))
        return "holds a control character";
    return {};
}

// Every line of `bytes`: split at LF, one CR before it dropped; the text after
// the last line end is a line too.
std::vector<std::string> splitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t lf = bytes.find('\n', pos);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string line = bytes.substr(pos, end - pos);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

// Every entry removed from `base` in `mine` is removed from `theirs` (its first
// equal entry); every entry added is appended, in the order of `mine`.
template <class Entry>
std::vector<Entry> replayEdits(const std::vector<Entry>& base, const std::vector<Entry>& mine,
                               const std::vector<Entry>& theirs)
{
    // kept marks the entries of mine matched to a base entry; each match uses up one entry, so
    // duplicates are counted. For example base [A,B], mine [B,C] and theirs [A,D]: A is gone from
    // mine and is removed, C is new, and the result is [D,C].
    std::vector<bool> kept(mine.size(), false);
    std::vector<Entry> removed;
    for (const Entry& b : base) {
        bool found = false;
        for (std::size_t i = 0; i < mine.size() && !found; ++i)
            if (!kept[i] && sameEntry(mine[i], b))
                kept[i] = found = true;
        if (!found)
            removed.push_back(b);
    }
    std::vector<Entry> result = theirs;
    for (const Entry& r : removed) {
        // An entry already gone from theirs has nothing to remove and is passed over.
        auto it = std::find_if(result.begin(), result.end(), [&](const Entry& e) { return sameEntry(e, r); });
        if (it != result.end())
            result.erase(it);
    }
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (!kept[i])
            result.push_back(mine[i]);
    return result;
}

} // namespace

// -- ServerList ---------------------------------------------------------------

template <class Entry>
ServerList<Entry>::ServerList(std::string directory, const char* fileName)
{
    // An empty directory leaves the bare file name; any other directory gets one '/' before it.
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    m_path = directory + fileName;
}

template <class Entry>
std::span<const Entry> ServerList<Entry>::inForce() const
{
    // Entries past kMaxListEntries stay in the list and are saved, but are not in force.
    return std::span<const Entry>(m_entries.data(), std::min(m_entries.size(), kMaxListEntries));
}

template <class Entry>
AddResult ServerList<Entry>::add(const Entry& entry)
{
    // A full list refuses before the entry itself is examined.
    if (full())
        return AddResult::ListFull;
    if (!storableEntry(entry))
        return AddResult::NotStorable;
    m_entries.push_back(entry);
    return AddResult::Added;
}

template <class Entry>
void ServerList<Entry>::remove(const std::vector<std::size_t>& positions)
{
    // Positions are marked first and removed in one pass, so they all refer to the list before
    // removal; out-of-range and repeated positions are harmless.
    std::vector<bool> drop(m_entries.size(), false);
    for (std::size_t p : positions)
        if (p < drop.size())
            drop[p] = true;
    std::vector<Entry> rest;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (!drop[i])
            rest.push_back(std::move(m_entries[i]));
    m_entries = std::move(rest);
}

template <class Entry>
bool ServerList<Entry>::changed() const
{
    return !sameList(m_entries, m_base);
}

template <class Entry>
typename ServerList<Entry>::Snapshot ServerList<Entry>::snapshot() const
{
    Snapshot snap;
    // A path that statEntry does not find counts as Missing and is not opened.
    if (!platform::statEntry(m_path)) {
        snap.status = ListRead::Status::Missing;
        return snap;
    }
    // One byte more than the limit tells a file that is too long.
    platform::ReadResult read = platform::readFileHead(m_path, kMaxListFileBytes + 1);
    if (!read.ok()) {
        snap.status = ListRead::Status::Unreadable;
        snap.error = read.error;
        return snap;
    }
    snap.status = ListRead::Status::Read;
    snap.bytes = std::move(read.bytes);
    return snap;
}

template <class Entry>
std::vector<Entry> ServerList<Entry>::parse(const Snapshot& snap, ListRead& read) const
{
    // read is reset, so no message from an earlier parse is carried over.
    read = ListRead{};
    read.status = snap.status;
    std::vector<Entry> entries;
    if (snap.status != ListRead::Status::Read) {
        read.error = snap.error;
        return entries;
    }
    // The snapshot is copied, so m_disk keeps the exact bytes that reloadIfChanged compares later.
    std::string bytes = snap.bytes;
    if (bytes.size() > kMaxListFileBytes) {
        // Only whole lines within the limit are read.
        const std::size_t lastLineEnd = bytes.rfind('\n', kMaxListFileBytes - 1);
        bytes.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
        read.cutShort = "is longer than " + std::to_string(kMaxListFileBytes) + " bytes; the rest is not read";
    }

    constexpr std::size_t step = kLinesPerEntry<Entry>;
    const std::vector<std::string> lines = splitLines(bytes);
    auto skip = [&](std::size_t index, const std::string& why, const char* what) {
        read.skipped.push_back("line " + std::to_string(index + 1) + " " + why + "; " + what + " skipped");
    };
    const char* skippedWhat = step == 1 ? "the line is" : "the pair is";
    // Pairs start at even indices, and a skipped pair still advances by two, so one bad pair does
    // not shift later pairs. Lines "", "x", "p", "m" drop the first pair and read ("p","m").
    for (std::size_t i = 0; i < lines.size(); i += step) {
        const std::string& first = lines[i];
        if (first.empty())
            continue; // an empty line, or a pair without its first line: dropped
        if (std::string why = lineProblem(first); !why.empty()) {
            skip(i, why, skippedWhat);
            continue;
        }
        if (step == 2) {
            // An odd line count leaves a first line with no partner; it is reported and reading
            // stops.
            if (i + 1 == lines.size()) {
                skip(i, "has no second line", "it is");
                break;
            }
            const std::string& second = lines[i + 1];
            std::string why = second.empty() ? "is empty" : lineProblem(second);
            if (!why.empty()) {
                // The message names the bad second line and, 1-based, the line its pair starts on.
                skip(i + 1, why + " (the second line of the pair from line " + std::to_string(i + 1) + ")",
                     skippedWhat);
                continue;
            }
        }
        // Checked before adding, so at most kMaxListFileEntries entries are read; this text
        // replaces any earlier byte-limit text in cutShort.
        if (entries.size() == kMaxListFileEntries) {
            read.cutShort = "holds more than " + std::to_string(kMaxListFileEntries) +
                            " entries; the rest from line " + std::to_string(i + 1) + " on is not read";
            break;
        }
        entries.push_back(makeEntry<Entry>(first, step == 2 ? lines[i + 1] : first));
    }
    // excess counts the entries read beyond those in force.
    read.excess = entries.size() > kMaxListEntries ? entries.size() - kMaxListEntries : 0;
    return entries;
}

template <class Entry>
const ListRead& ServerList<Entry>::load()
{
    // The base matches the entries just read, so changed() is false right after load().
    m_disk = snapshot();
    m_entries = parse(m_disk, m_lastRead);
    m_base = m_entries;
    return m_lastRead;
}

template <class Entry>
ReloadOutcome ServerList<Entry>::reloadIfChanged()
{
    Snapshot now = snapshot();
    // A snapshot equal to m_disk means the file is as last seen, and nothing is parsed.
    if (now == m_disk)
        return ReloadOutcome::Unchanged;
    // An unreadable file keeps the entries and the base as they were.
    if (now.status == ListRead::Status::Unreadable) {
        // Nothing to take from it; remember it so that save() leaves it alone.
        m_disk = std::move(now);
        m_lastRead = ListRead{};
        m_lastRead.status = ListRead::Status::Unreadable;
        m_lastRead.error = m_disk.error;
        return ReloadOutcome::Unchanged;
    }
    ListRead read;
    std::vector<Entry> theirs = parse(now, read);
    // changed() must be asked before m_entries is replaced: without edits the file's entries are
    // taken whole, with edits they are replayed onto them.
    const bool edited = changed();
    m_entries = edited ? replayEdits(m_base, m_entries, theirs) : theirs;
    // The base becomes the file's content, so later changed() calls compare against what is now on
    // disk.
    m_base = std::move(theirs);
    m_disk = std::move(now);
    m_lastRead = std::move(read);
    return edited ? ReloadOutcome::Merged : ReloadOutcome::Reloaded;
}

template <class Entry>
std::string ServerList<Entry>::save()
{
    // Reloading first merges a change another program made into the list, instead of writing over
    // it.
    reloadIfChanged();
    if (m_disk.status == ListRead::Status::Unreadable)
        return "Cannot read \"" + m_path + "\"; it was not overwritten.";
    // A missing file falls through and is written even when nothing changed, so save() creates it.
    if (m_disk.status == ListRead::Status::Read && !changed())
        return {};

    // The copy is made before writing, and a failed copy stops the write, so the unread part
    // survives in one file or the other.
    if (m_lastRead.damaged()) {
        // Keep what could not be read: the new file holds only the sound part.
        std::error_code ec;
        std::filesystem::copy_file(m_path, m_path + kDamagedCopySuffix,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return "Cannot keep a copy of \"" + m_path + "\"; it was not overwritten.";
    }
    std::string bytes;
    for (const Entry& entry : m_entries)
        appendLines(bytes, entry);
    // List files are written with the process's usual permissions, not owner-only.
    const std::string error = writeFileSafely(m_path, bytes, FileAccess::Shared);
    if (!error.empty())
        return error;
    // After a successful write, base and snapshot are the written bytes, so the next
    // reloadIfChanged sees no change unless the file is touched again.
    m_base = m_entries;
    m_disk = Snapshot{ListRead::Status::Read, std::move(bytes), {}};
    m_lastRead = ListRead{};
    m_lastRead.status = ListRead::Status::Read;
    m_lastRead.excess = m_entries.size() > kMaxListEntries ? m_entries.size() - kMaxListEntries : 0;
    return {};
}

// The three entry types are instantiated here, as the member templates are defined only in this
// file.
template class ServerList<std::string>;
template class ServerList<VirtualDirEntry>;
template class ServerList<PermanentLinkEntry>;

// -- ServerLists --------------------------------------------------------------

ServerLists::ServerLists(const std::string& directory)
    : m_ip(directory, kIpListFile),
      m_virtualDirs(directory, kVirtualDirFile),
      m_links(directory, kPermanentLinkFile)
{
}

// All three lists are loaded whatever each one finds, and then their problems are described
// together.
std::vector<std::string> ServerLists::load()
{
    m_ip.load();
    m_virtualDirs.load();
    m_links.load();
    return problems();
}

std::vector<std::string> ServerLists::problems() const
{
    std::vector<std::string> all;
    for (auto texts : {describeRead(m_ip.path(), m_ip.lastRead()),
                       describeRead(m_virtualDirs.path(), m_virtualDirs.lastRead()),
                       describeRead(m_links.path(), m_links.lastRead())})
        all.insert(all.end(), texts.begin(), texts.end());
    return all;
}

bool ServerLists::reloadIfChanged()
{
    bool any = false;
    // |= rather than || makes every list reload even after one has changed.
    any |= m_ip.reloadIfChanged() != ReloadOutcome::Unchanged;
    any |= m_virtualDirs.reloadIfChanged() != ReloadOutcome::Unchanged;
    any |= m_links.reloadIfChanged() != ReloadOutcome::Unchanged;
    return any;
}

std::vector<std::string> ServerLists::save()
{
    std::vector<std::string> errors;
    // All three lists are saved even when one fails; the errors come back in list order.
    for (std::string error : {m_ip.save(), m_virtualDirs.save(), m_links.save()})
        if (!error.empty())
            errors.push_back(std::move(error));
    return errors;
}

void rebuildTables(const ServerLists& lists, ftpserver::VirtualDirTable& virtualDirs,
                   ftpserver::PermanentLinkTable& permanentLinks)
{
    // Only the entries in force reach the server's tables.
    const auto dirs = lists.virtualDirs().inForce();
    const auto links = lists.permanentLinks().inForce();
    virtualDirs.rebuild(std::vector<VirtualDirEntry>(dirs.begin(), dirs.end()));
    permanentLinks.rebuild(std::vector<PermanentLinkEntry>(links.begin(), links.end()));
}

std::vector<std::string> describeRead(const std::string& path, const ListRead& read)
{
    std::vector<std::string> texts;
    switch (read.status) {
    // A missing file is not a problem and gives no text.
    case ListRead::Status::Missing:
        return texts;
    case ListRead::Status::Unreadable:
        // A generic text naming the path is used when the read left no error text.
        texts.push_back(read.error.empty() ? "Cannot read \"" + path + "\"" : read.error);
        return texts;
    case ListRead::Status::Read:
        break;
    }
    for (const std::string& skipped : read.skipped)
        texts.push_back(path + " " + skipped);
    if (!read.cutShort.empty())
        texts.push_back(path + " " + read.cutShort);
    if (read.damaged())
        texts.push_back(path + ": what was not read is kept in " + path + kDamagedCopySuffix +
                        " when the list is next written");
    if (read.excess > 0)
        texts.push_back(path + " holds " + std::to_string(read.excess) + " entries beyond " +
                        std::to_string(kMaxListEntries) + ", which are not used");
    return texts;
}

} // namespace vesk2::admin
