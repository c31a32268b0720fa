#pragma once
// The keys of a site's section in "sites.ini": how each is read and written,
// and the orders in which SaveSite, Clone/Rename and the conversion of the old
// site list write them. Used by the store and the conversion only.

#include "settings/ini_file.h"
#include "sites/site_record.h"

#include <span>
#include <string>
#include <string_view>

namespace vesk2::sites {

// SaveSite: Address, Username, Password, Port, EncryptionKey, ... NoSocks.
std::span<const char* const> saveSiteKeys();
// Clone and Rename: SaveSite's keys plus LoginType, in their own order.
std::span<const char* const> copySiteKeys();
// A site made from a record of the old site list (its user key is "UserName").
std::span<const char* const> convertedSiteKeys();
// Keys of the secured connections, written after the others and only when
// they differ from their defaults, so the files of sites that do not use
// them stay as they always were.
std::span<const char* const> optionalSiteKeys();

// The text `key` is written with: texts as they are, booleans "1" or "0",
// LoginType in decimal.
std::string keyValue(const SiteRecord& site, std::string_view key);

// `site` with every key that the section holds read into it; a key that is
// missing, or a boolean or integer that does not parse, keeps the value of
// `site`. Any integer other than 0 reads as true.
SiteRecord readSiteKeys(const settings::IniFile::Section& section, SiteRecord site);

// Writes `keys` of `site` into `section` of `file`, each replacing the value
// of a key of the same name (letter case ignored) or added after the others.
void writeSiteKeys(settings::IniFile& file, const std::string& section, const SiteRecord& site,
                   std::span<const char* const> keys);
// Writes those of optionalSiteKeys() that `site` holds at a value other than the default.
void writeOptionalSiteKeys(settings::IniFile& file, const std::string& section, const SiteRecord& site);

} // namespace vesk2::sites
