/*
 * Every public call reads sites.ini afresh through read(), which gives a Snapshot holding either
 * the parsed file or an error text, never both. Changes go through change(): it reads, hands the
 * in-memory IniFile to an edit lambda, checks the size of the edited text and then saves the whole
 * file, and any non-empty text from a step ends the change before the save. save() checks the name
 * and every text field before reading anything. copy() and rename() share copyRefusal and
 * copySection; rename also erases the source inside the same edit, so the file is written once.
 */
#include "sites/site_store.h"

#include "platform/program_dir.h"
#include "settings/ini_file.h"
#include "settings/log_text.h"
#include "sites/site_fields.h"
#include "sites/site_keys.h"

#include <algorithm>

namespace vesk2::sites {

using settings::IniFile;

namespace {

// The name goes through makePrintable before being quoted, so a message shows a printable form of
// it.
std::string quotedName(const std::string& name) { return "'" + settings::makePrintable(name) + "'"; }

// A site as Clone reads the keys it copies: missing texts are empty.
SiteRecord copyDefaults()
{
    SiteRecord site;
    // Port, UserName and DefaultRemoteDir lose their defaults ("21", "anonymous", "/") so a
    // missing key copies as empty; the other members keep the record defaults, for example
    // LoginType 1 and NoRSA true.
    site.Port.clear();
    site.UserName.clear();
    site.DefaultRemoteDir.clear();
    return site;
}

std::string noSuchSite(const std::string& name) { return "There is no site named " + quotedName(name) + "."; }

std::string copyRefusal(const IniFile& file, const std::string& from, const std::string& to)
{
    // The checks run in a fixed order and the first refusal wins: copying from a missing site to
    // an invalid name reports the name, not the missing site.
    if (std::string refusal = siteNameRefusal(to); !refusal.empty())
        return refusal;
    if (!file.hasSection(from))
        return noSuchSite(from);
    if (file.hasSection(to))
        return kSiteNameNotUniqueText;
    return {};
}

void copySection(IniFile& file, const std::string& from, const std::string& to)
{
    // The source is read with copyDefaults as its fallback, then written under `to` with the copy
    // keys followed by the optional keys.
    const SiteRecord source = readSiteKeys(*file.findSection(from), copyDefaults());
    writeSiteKeys(file, to, source, copySiteKeys());
    writeOptionalSiteKeys(file, to, source);
}

} // namespace

struct SiteStore::Snapshot {
    // On a failed read this stays a default-constructed file, so readers such as names() find no
    // sections.
    IniFile file;
    std::string error;
};

// Plain concatenation: programDir must already end in "/", as "/opt/v/" gives "/opt/v/sites.ini".
std::string siteStorePath(const std::string& programDir) { return programDir + kSiteStoreFile; }

std::string userHomeDirectory() { return platform::programDirEnvironment().home.value_or("/"); }

SiteStore::SiteStore(std::string path) : SiteStore(std::move(path), userHomeDirectory()) {}

SiteStore::SiteStore(std::string path, std::string homeDir) : m_path(std::move(path)), m_home(std::move(homeDir)) {}

SiteStore::Snapshot SiteStore::read() const
{
    settings::IniLoadResult loaded = settings::loadIniFile(m_path);
    Snapshot snapshot;
    // Only the Failed status becomes an error; every other status keeps the loaded file.
    if (loaded.status == settings::IniLoadResult::Status::Failed)
        snapshot.error = "The site list " + m_path + " cannot be read (" + loaded.error + ").";
    else
        snapshot.file = std::move(loaded.file);
    return snapshot;
}

template <class Edit>
std::string SiteStore::change(Edit edit)
{
    Snapshot snapshot = read();
    // A read failure ends the change before the edit runs, so nothing is written.
    if (!snapshot.error.empty())
        return snapshot.error + " It was left as it is.";
    if (std::string refusal = edit(snapshot.file); !refusal.empty())
        return refusal;
    // The size is checked on the edited text before anything is saved; the message gives the limit
    // in whole MiB, rounded down by the integer division.
    if (snapshot.file.toText().size() > settings::kMaxIniFileBytes)
        return "The site list would grow beyond " + std::to_string(settings::kMaxIniFileBytes / (1024 * 1024)) +
               " MiB; it was left as it is.";
    const settings::IniSaveResult saved = settings::saveIniFile(snapshot.file, m_path);
    if (!saved.ok)
        return "The site list " + m_path + " cannot be written (" + saved.error + "); it was left as it is.";
    return {};
}

std::vector<std::string> SiteStore::names() const
{
    const Snapshot snapshot = read();
    std::vector<std::string> names;
    for (const IniFile::Section& section : snapshot.file.sections())
        names.push_back(section.name);
    return names;
}

std::optional<SiteRecord> SiteStore::load(const std::string& name) const
{
    const Snapshot snapshot = read();
    const IniFile::Section* section = snapshot.file.findSection(name);
    if (section == nullptr)
        return std::nullopt;
    // Defaults are built from the file's own section name, so Name keeps the file's spelling and a
    // missing DefaultLocalDir becomes m_home.
    return readSiteKeys(*section, defaults(section->name));
}

std::string SiteStore::problem() const { return read().error; }

std::optional<std::string> SiteStore::find(const std::string& name) const
{
    const Snapshot snapshot = read();
    const IniFile::Section* section = snapshot.file.findSection(name);
    if (section == nullptr)
        return std::nullopt;
    return section->name;
}

SiteRecord SiteStore::defaults(const std::string& name) const
{
    SiteRecord site;
    site.Name = name;
    site.DefaultLocalDir = m_home;
    return site;
}

std::string SiteStore::save(const SiteRecord& site)
{
    // Validation happens before the file is read; a failing field is reported in siteFields order,
    // first failure only.
    if (std::string refusal = siteNameRefusal(site.Name); !refusal.empty())
        return refusal;
    for (const SiteFieldInfo& field : siteFields())
        if (std::string refusal = siteTextRefusal(field.field, site.*field.member); !refusal.empty())
            return refusal;
    return change([&](IniFile& file) {
        // The section keeps its place; SaveSite's keys come first, in order.
        std::vector<IniFile::Entry> others;
        // An existing section keeps its spelling, so saving "Home" over "home" rewrites that
        // section instead of adding one.
        std::string section = site.Name;
        if (const IniFile::Section* existing = file.findSection(site.Name)) {
            section = existing->name;
            const auto isWritten = [](std::span<const char* const> keys, const std::string& key) {
                return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return sameSiteName(k, key); });
            };
            // Keys that SaveSite does not write, such as LoginType, are kept to be written back
            // after the saved keys.
            for (const IniFile::Entry& entry : existing->entries)
                if (!isWritten(saveSiteKeys(), entry.key) && !isWritten(optionalSiteKeys(), entry.key))
                    others.push_back(entry);
            // The entries are copied first because eraseKey changes existing->entries, which the
            // loop would otherwise walk while it shrinks.
            const std::vector<IniFile::Entry> all = existing->entries;
            for (const IniFile::Entry& entry : all)
                file.eraseKey(section, entry.key);
        }
        writeSiteKeys(file, section, site, saveSiteKeys());
        writeOptionalSiteKeys(file, section, site);
        for (const IniFile::Entry& entry : others)
            file.setValue(section, entry.key, entry.value);
        return std::string();
    });
}

std::string SiteStore::copy(const std::string& from, const std::string& to)
{
    return change([&](IniFile& file) {
        if (std::string refusal = copyRefusal(file, from, to); !refusal.empty())
            return refusal;
        copySection(file, from, to);
        return std::string();
    });
}

std::string SiteStore::rename(const std::string& from, const std::string& to)
{
    return change([&](IniFile& file) {
        if (std::string refusal = copyRefusal(file, from, to); !refusal.empty())
            return refusal;
        copySection(file, from, to);
        // The source is erased in the same edit as the copy, so a failed write leaves both names
        // as they were.
        file.eraseSection(from);
        return std::string();
    });
}

std::string SiteStore::erase(const std::string& name)
{
    // find() gives nullopt both for a missing site and for an unreadable file; problem() then
    // returns the read error, or an empty text when the site is simply absent.
    if (!find(name))
        return problem();
    return change([&](IniFile& file) {
        file.eraseSection(name);
        return std::string();
    });
}

} // namespace vesk2::sites
