#pragma once
// The fields of the site editor: their captions, the keys of "sites.ini" that
// store them, and the text each accepts. The site manager, the store and the
// command line all go by this one table.

#include "sites/site_record.h"

#include <span>
#include <string>
#include <string_view>

namespace vesk2::sites {

// Shown when a new name is one a listed site has (letter case ignored).
inline constexpr const char* kSiteNameNotUniqueText =
    "Invalid Name - it already exists in the list.  The name must be unique.";

enum class SiteField {
    Address,
    Port,
    UserName,
    Password,
    EncryptionKey,
    DefaultLocalDir,
    DefaultRemoteDir,
    SocksServer,
    SocksPort,
    SocksUsername,
    SocksPassword,
};

enum class SiteFlag { EncryptionMandatory, Passive, NoRSA, NoSocks };

// The choices of the editor's "Security" box, in SiteSecurity order.
inline constexpr const char* kSiteSecurityCaption = "Securit&y";
inline constexpr const char* kSiteSecurityChoices[] = {"FTP", "FTP over TLS, explicit", "FTP over TLS if available"};

struct SiteFieldInfo {
    SiteField field;
    const char* key;     // as SaveSite writes it
    const char* caption; // the editor's caption; "&" marks the keyboard accelerator
    const char* label;   // how messages name the field
    std::string SiteRecord::*member;
    bool secret;         // shown as "*" while passwords are masked
};

struct SiteFlagInfo {
    SiteFlag flag;
    const char* key;
    const char* caption;
    bool SiteRecord::*member;
};

// Every text field, in the order of the editor's table.
std::span<const SiteFieldInfo> siteFields();
const SiteFieldInfo& siteFieldInfo(SiteField field);
// Every check box, in the order of the editor's table.
std::span<const SiteFlagInfo> siteFlags();
const SiteFlagInfo& siteFlagInfo(SiteFlag flag);

// Why `name` cannot be a site name; empty when it can. A site name is the
// name of a section of "sites.ini": it must not be empty, start or end with a
// blank, hold "[", "]" or a control character, or start with ";".
std::string siteNameRefusal(std::string_view name);

// Why `text` cannot go into `field`; empty when it can. No field holds a
// control character (siteTextRefusal); the encryption key holds at most
// kMaxSiteKeyLength bytes; a port is empty or a number from 1 to 65535.
std::string siteFieldRefusal(SiteField field, std::string_view text);
// Why `text` cannot be stored in `field` exactly: a control character.
std::string siteTextRefusal(SiteField field, std::string_view text);

// Site names are unique without regard to letter case.
bool sameSiteName(std::string_view a, std::string_view b);

} // namespace vesk2::sites
