#pragma once
// SiteStore: the sites of "sites.ini" in the program directory, one section
// per site, the section name being the site name.
//
// Every call reads the file afresh, so edits made meanwhile (by another vesk2,
// or by hand) are seen. Section and key names match without regard to letter
// case, and a missing key reads as its default. Every change is one write of
// the whole file: the text goes to a temporary file, readable by its owner
// only, which then replaces "sites.ini", so the file is never half written.
// A change that cannot be made (a bad or taken name, a file that cannot be
// read) writes nothing and returns why; the file stays as it was.
//
// A file that holds two sections of one name (letter case ignored) lists the
// name once; the second section adds only keys the first one lacks.

#include "sites/site_record.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk2::sites {

inline constexpr const char* kSiteStoreFile = "sites.ini";

// "sites.ini" in `programDir` (which ends in "/").
std::string siteStorePath(const std::string& programDir);

// The user's home directory ($HOME, else the password database's); "/" when
// neither names one. A site without DefaultLocalDir gets it.
std::string userHomeDirectory();

class SiteStore {
public:
    explicit SiteStore(std::string path);
    // `homeDir` stands in for the user's home directory.
    SiteStore(std::string path, std::string homeDir);

    const std::string& path() const { return m_path; }
    // The site names in file order, trimmed.
    std::vector<std::string> names() const;
    // The site of that name (letter case ignored), every missing key at its
    // default; nullopt when there is no such section. Name holds the section
    // name as the file spells it.
    std::optional<SiteRecord> load(const std::string& name) const;

    // Why the file cannot be read; empty when it can, or when there is none.
    std::string problem() const;
    // The section name as the file spells it; nullopt when there is none.
    std::optional<std::string> find(const std::string& name) const;
    // A site of that name with every key at the default it has when read.
    SiteRecord defaults(const std::string& name) const;

    // SaveSite: writes the site into the section of its name (made at the end
    // of the file when there is none) as Address, Username, Password, Port,
    // EncryptionKey, EncryptionMandatory, SocksServer, SocksPort,
    // SocksUsername, SocksPassword, DefaultLocalDir, DefaultRemoteDir,
    // Passive, NoRSA, NoSocks, in this order, followed by the other keys the
    // section held (LoginType, keys of other programs) as they were.
    // Refuses a name that cannot be a site name and text with control
    // characters. Returns an error text; empty when written.
    std::string save(const SiteRecord& site);
    // Clone: a new section `to` (at the end of the file) with every key of
    // `from` (Address, Username, Password, Port, EncryptionKey,
    // EncryptionMandatory, LoginType, SocksServer, SocksPort, SocksUsername,
    // SocksPassword, DefaultLocalDir, DefaultRemoteDir, NoRSA, NoSocks,
    // Passive); a missing text copies as empty, a missing EncryptionMandatory
    // or Passive as 0, LoginType as 1, NoRSA and NoSocks as 1. `from` must
    // exist; `to` must be a valid name that no section has (case ignored).
    std::string copy(const std::string& from, const std::string& to);
    // Rename: copy() and the erasure of `from`, in one write.
    std::string rename(const std::string& from, const std::string& to);
    // Removes the section; a site that is not there is no error (nothing is written).
    std::string erase(const std::string& name);

private:
    struct Snapshot;
    Snapshot read() const;
    template <class Edit>
    std::string change(Edit edit);

    std::string m_path;
    std::string m_home;
};

} // namespace vesk2::sites
