/*
 * Builds the text of LIST and NLST listings, the MDTM time text and the SIZE lookup.
 * listingPattern turns a command argument into a search pattern. ListingProducer then walks that
 * pattern's directory search, formats each entry with detailedLine or namesOnlyLine, and follows
 * with the permanent-link lines. Its Entries, Links and Done phases carry the position between
 * produce calls, and rewind starts the walk over. buildListingOfPattern drains a producer into one
 * text, and the MDTM and SIZE helpers both rely on platform::statEntry.
 */
#include "ftpserver/listing.h"

#include "ftpserver/path_rules.h"
#include "ftpserver/printable.h"
#include "ftpserver/shortcut.h"

#include <array>
#include <cstdio>

namespace vesk2::ftpserver {

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kAllNames = "*.*";
constexpr const char* kCrLf = "\r\n";

std::string upperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The extension of a displayed name: from its last "." on, unless a path
// delimiter comes after that dot.
std::string extensionOf(const std::string& name)
{
    // The last of ".", "\", ":" or "/" decides: "dir/x.exe" gives ".exe", while "a.b/c" ends on
    // "/" and gives no extension.
    const std::size_t at = name.find_last_of(".\\:/");
    if (at == std::string::npos || name[at] != '.') {
        return {};
    }
    return name.substr(at);
}

bool isExecutableExtension(const std::string& name)
{
    // Compared in upper case, so "run.Bat" yields ".BAT" and counts as executable.
    const std::string ext = upperAscii(extensionOf(name));
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

std::string withTrailingSlash(std::string path)
{
    // An empty path becomes "/".
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// The name part of a pattern (after its last "/").
std::string patternName(const std::string& pattern)
{
    const std::size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? pattern : pattern.substr(slash + 1);
}

// How a LIST line shows one entry: its name, or a link's name and target.
struct Shown {
    std::string name;
    bool link = false;
    std::string error;
};

Shown showDetailed(const platform::DirEntry& entry, const std::string& pattern)
{
    Shown shown{entry.name, false, {}};
    // A shortcut is shown as a link to what it points at. It is looked up in
    // the directory the pattern searches, whatever the pattern's last part.
    if (upperAscii(entry.name).find(".LNK") != std::string::npos) {
        const std::string shortcutPath = patternDirectory(pattern) + entry.name;
        // A name that is not found as a file in the pattern's directory falls through to the
        // symlink check below.
        if (platform::fileExists(shortcutPath)) {
            const ShortcutReadResult read = readShortcutFile(shortcutPath, kListShortcutBufferSize);
            // A failed read stops here with the error; the producer then ends the whole listing.
            if (!read.ok()) {
                shown.error = read.error;
                return shown;
            }
            shown.name = entry.name.substr(0, entry.name.size() - 4) + " -> " + read.target;
            shown.link = true;
            return shown;
        }
    }
    if (entry.isSymlink) {
        shown.name = entry.name + " -> " + entry.linkTarget;
        shown.link = true;
    }
    return shown;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return upperAscii(a) == upperAscii(b); }

} // namespace

std::string listingPattern(const std::string& workDir, const std::string& argument)
{
    if (argument.empty()) {
        return workDir + kAllNames;
    }
    const std::string path = BuildFilePath(workDir, argument);
    if (!path.empty() && path.back() == '/') {
        return path + kAllNames;
    }
    if (!platform::hasWildcards(patternName(path)) && platform::directoryExists(path)) {
        return path + "/" + kAllNames;
    }
    return path;
}

std::string patternDirectory(const std::string& pattern)
{
    const std::size_t slash = pattern.rfind('/');
    // A pattern with no "/" searches an empty directory text.
    return slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
}

std::string detailedLine(const platform::DirEntry& entry, const std::string& displayedName, bool link,
                         int currentYear)
{
    // The empty text is dropped by the producer's write lambda, so a hidden entry adds no line.
    if (entry.isHidden) {
        return {};
    }
    // Read-only clears the group and other write bits at positions 2, 5 and 8; an executable
    // extension sets positions 3, 6 and 9; a link overrides the "d".
    std::string mode = "-rw-rw-rw-";
    if (entry.isDirectory) {
        mode[0] = 'd';
    }
    if (link) {
        mode[0] = 'l';
    }
    if (entry.isReadOnly) {
        mode[2] = mode[5] = mode[8] = '-';
    }
    if (isExecutableExtension(displayedName)) {
        mode[3] = mode[6] = mode[9] = 'x';
    }

    // The listing's start looked at the time zone (localTime of "now"); one
    // look per listing, not one per line.
    const platform::DateTime when = platform::localTimeInSameZone(entry.modified);
    // Any month outside 1..12 is shown as "Jan".
    const char* month = (when.month >= 1 && when.month <= 12) ? kMonthNames[when.month - 1] : kMonthNames[0];
    char fields[96];
    // The size is right-aligned in 11 columns and the day has two digits: 1234 bytes on day 5 of
    // April gives "       1234 Apr 05 ".
    int used = std::snprintf(fields, sizeof fields, "%11lld %s %2.2d ", static_cast<long long>(entry.size), month,
                             when.day);
    // An entry from the current year shows "14:03 "; any other year shows a five-wide year, such
    // as " 2019 ".
    if (when.year == currentYear) {
        used += std::snprintf(fields + used, sizeof fields - static_cast<std::size_t>(used), "%2.2d:%2.2d ", when.hour, when.minute);
    } else {
        used += std::snprintf(fields + used, sizeof fields - static_cast<std::size_t>(used), "%5d ", when.year);
    }
    return mode + "   1 ftp      ftp  " + fields + printableLine(displayedName) + kCrLf;
}

bool permanentLinkShownIn(const PermanentLinkEntry& link, const std::string& pattern)
{
    return !link.isFree() && !sameIgnoringCase(withTrailingSlash(link.DirectoryPath) + kAllNames, pattern);
}

std::string namesOnlyLine(const platform::DirEntry& entry) { return printableLine(entry.name) + kCrLf; }

std::string permanentLinkLine(const PermanentLinkEntry& link, const VirtualDirTable& virtualDirs)
{
    return kPermanentLinkPrefix + printableLine(link.LinkName + " -> " + MapRealToVirtual(virtualDirs, link.DirectoryPath)) +
           kCrLf;
}

ListingProducer::ListingProducer(std::string pattern, bool detailed, const PermanentLinkTable& links,
                                 const VirtualDirTable& virtualDirs, platform::TimePoint now)
    : m_pattern(std::move(pattern)),
      m_detailed(detailed),
      m_links(links),
      m_virtualDirs(virtualDirs),
      m_currentYear(platform::localTime(now).year)
{
    // Opening the search here lets the first produce call read entries straight away.
    rewind();
}

void ListingProducer::rewind()
{
    // A fresh search restarts from the first entry, and all phase state is reset with it.
    m_search = std::make_unique<platform::DirectorySearch>(m_pattern);
    m_phase = Phase::Entries;
    m_nextLink = 0;
    m_wroteAny = false;
    m_error.clear();
}

bool ListingProducer::produce(std::string& out, std::size_t atLeast)
{
    // atLeast counts only the bytes added by this call; lines are whole, so one call may overshoot
    // it.
    const std::size_t start = out.size();
    const auto write = [&](const std::string& line) {
        if (!line.empty()) {
            out += line;
            m_wroteAny = true;
        }
    };
    while (out.size() - start < atLeast) {
        switch (m_phase) {
        case Phase::Entries: {
            std::optional<platform::DirEntry> entry = m_search->next();
            if (!entry) {
                m_search.reset(); // the directory is closed as soon as it was read
                m_phase = Phase::Links;
                break;
            }
            // NLST checks no hidden flag, so hidden entries get names-only lines too.
            if (!m_detailed) {
                write(namesOnlyLine(*entry));
                break;
            }
            // Hidden entries are skipped before any shortcut file is read.
            if (entry->isHidden)
                break;
            const Shown shown = showDetailed(*entry, m_pattern);
            // A shortcut error ends production at once; text already appended stays in out for the
            // caller to discard.
            if (!shown.error.empty()) {
                m_error = shown.error;
                m_search.reset();
                m_phase = Phase::Done;
                return false;
            }
            write(detailedLine(*entry, shown.name, shown.link, m_currentYear));
            break;
        }
        case Phase::Links: {
            // One link is handled per loop turn, so the atLeast check runs between links.
            if (m_nextLink >= m_links.size()) {
                m_phase = Phase::Done;
                // Only when no entry or link line was written, e.g. "/srv/x.txt not found".
                if (!m_wroteAny)
                    write(printableLine(m_pattern) + kNotFoundSuffix + kCrLf);
                break;
            }
            const PermanentLinkEntry& link = m_links[m_nextLink++];
            if (permanentLinkShownIn(link, m_pattern))
                write(permanentLinkLine(link, m_virtualDirs));
            break;
        }
        case Phase::Done:
            return false;
        }
    }
    // This is false once Done is reached, even when this call appended text; callers must use out
    // before stopping.
    return m_phase != Phase::Done;
}

ListingResult buildListingOfPattern(const std::string& pattern, bool detailed, const PermanentLinkTable& links,
                                    const VirtualDirTable& virtualDirs, platform::TimePoint now)
{
    ListingResult result;
    ListingProducer producer(pattern, detailed, links, virtualDirs, now);
    // Each turn asks for at least 64 KiB until the producer reports no more.
    while (producer.produce(result.text, 64 * 1024)) {
    }
    result.error = producer.error();
    // On a shortcut error the partial text is cleared, so the listing is all or nothing.
    if (!result.ok())
        result.text.clear();
    return result;
}

ListingResult buildListing(const std::string& workDir, const std::string& argument, bool detailed,
                           const PermanentLinkTable& links, const VirtualDirTable& virtualDirs,
                           platform::TimePoint now)
{
    return buildListingOfPattern(listingPattern(workDir, argument), detailed, links, virtualDirs, now);
}

std::optional<std::string> mdtmTimeText(const std::string& path)
{
    std::string lookedUp = path;
    // A trailing separator gets ".", so "/srv/pub/" is looked up as "/srv/pub/." and the directory
    // itself is stated.
    if (!lookedUp.empty() && (lookedUp.back() == '/' || lookedUp.back() == '\\')) {
        lookedUp += '.';
    }
    const std::optional<platform::DirEntry> entry = platform::statEntry(lookedUp);
    if (!entry) {
        return std::nullopt;
    }
    const platform::DateTime utc = platform::utcTime(entry->modified);
    char text[64];
    // Fourteen date-and-time digits, then "." and three millisecond digits, all zero-padded.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%03d", utc.year, utc.month, utc.day, utc.hour,
                  utc.minute, utc.second, utc.millisecond);
    return std::string(text);
}

std::int64_t fileSize(const std::string& path)
{
    const std::optional<platform::DirEntry> entry = platform::statEntry(path);
    // The -1 tells a missing path apart from a zero-length file.
    return entry ? entry->size : -1;
}

} // namespace vesk2::ftpserver
