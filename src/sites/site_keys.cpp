/*
 * Maps the INI key names of a site section onto SiteRecord members and converts between stored
 * texts and typed members. Each key is looked up in kKeys by name without regard to case. A
 * variant of member pointers lets one generic lambda handle a text, boolean or integer member. The
 * key lists fix which keys each writer emits and in what order: writeSiteKeys walks a list through
 * keyValue, and readSiteKeys walks kKeys over a section.
 */
#include "sites/site_keys.h"

#include "sites/site_fields.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <type_traits>
#include <variant>

namespace vesk2::sites {

namespace {

using Member = std::variant<std::string SiteRecord::*, bool SiteRecord::*, int SiteRecord::*>;

struct KeySpec {
    const char* key;
    Member member;
};

// This is the one map from key name to member, and every name in the lists below resolves here.
// Lookups ignore case, so 'Username' in the SaveSite list reaches the UserName member.
const KeySpec kKeys[] = {
    {"Address", &SiteRecord::Address},
    {"Port", &SiteRecord::Port},
    {"UserName", &SiteRecord::UserName},
    {"Password", &SiteRecord::Password},
    {"EncryptionKey", &SiteRecord::EncryptionKey},
    {"EncryptionMandatory", &SiteRecord::EncryptionMandatory},
    {"Passive", &SiteRecord::Passive},
    {"DefaultLocalDir", &SiteRecord::DefaultLocalDir},
    {"DefaultRemoteDir", &SiteRecord::DefaultRemoteDir},
    {"SocksServer", &SiteRecord::SocksServer},
    {"SocksPort", &SiteRecord::SocksPort},
    {"SocksUsername", &SiteRecord::SocksUsername},
    {"SocksPassword", &SiteRecord::SocksPassword},
    {"NoRSA", &SiteRecord::NoRSA},
    {"NoSocks", &SiteRecord::NoSocks},
    {"LoginType", &SiteRecord::LoginType},
    {"Security", &SiteRecord::Security},
    {"TrustedCertificate", &SiteRecord::TrustedCertificate},
};

// LoginType is not among SaveSite's keys.
constexpr const char* kSaveSiteKeys[] = {
    "Address", "Username", "Password", "Port", "EncryptionKey", "EncryptionMandatory", "SocksServer", "SocksPort",
    "SocksUsername", "SocksPassword", "DefaultLocalDir", "DefaultRemoteDir", "Passive", "NoRSA", "NoSocks",
};

constexpr const char* kCopySiteKeys[] = {
    "Address", "Username", "Password", "Port", "EncryptionKey", "EncryptionMandatory", "LoginType", "SocksServer",
    "SocksPort", "SocksUsername", "SocksPassword", "DefaultLocalDir", "DefaultRemoteDir", "NoRSA", "NoSocks",
    "Passive",
};

constexpr const char* kConvertedSiteKeys[] = {
    "Address", "Port", "UserName", "Password", "EncryptionKey", "EncryptionMandatory", "LoginType", "SocksServer",
    "SocksPort", "SocksUsername", "SocksPassword", "DefaultLocalDir", "DefaultRemoteDir", "Passive", "NoRSA",
    "NoSocks",
};

constexpr const char* kOptionalSiteKeys[] = {"Security", "TrustedCertificate"};

// Returns the first row whose name matches without regard to case, or null for an unknown key.
const KeySpec* findKey(std::string_view key)
{
    for (const KeySpec& spec : kKeys)
        if (sameSiteName(spec.key, key))
            return &spec;
    return nullptr;
}

// A decimal integer with an optional sign; any size.
std::optional<bool> readBoolean(std::string_view text)
{
    // Accepts a sign and digits of any length without converting them, so nothing overflows. '0',
    // '-0' and '000' read false; '007' and '-3' read true. '', '+', 'yes' and '1.0' do not parse.
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.find_first_not_of('0') != std::string_view::npos;
}

std::optional<int> readInteger(std::string_view text)
{
    // from_chars accepts a leading '-' but not '+', so one '+' is stripped first. The result must
    // cover the whole text and fit an int, so '12x' and values beyond int's range do not parse.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::span<const char* const> saveSiteKeys() { return kSaveSiteKeys; }
std::span<const char* const> copySiteKeys() { return kCopySiteKeys; }
std::span<const char* const> convertedSiteKeys() { return kConvertedSiteKeys; }
std::span<const char* const> optionalSiteKeys() { return kOptionalSiteKeys; }

std::string keyValue(const SiteRecord& site, std::string_view key)
{
    const KeySpec* spec = findKey(key);
    // An unknown key yields an empty text.
    if (spec == nullptr)
        return {};
    return std::visit(
        [&](auto member) -> std::string {
            // if constexpr chooses the conversion by the member's type at compile time, so each
            // alternative of the variant gets its own branch.
            const auto& value = site.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>)
                return value;
            else if constexpr (std::is_same_v<Value, bool>)
                return value ? "1" : "0";
            else
                return std::to_string(value);
        },
        spec->member);
}

SiteRecord readSiteKeys(const settings::IniFile::Section& section, SiteRecord site)
{
    // The loop walks kKeys rather than the section, so keys the table does not know are ignored;
    // for each key only the first matching entry counts.
    for (const KeySpec& spec : kKeys) {
        auto entry = std::find_if(section.entries.begin(), section.entries.end(),
                                  [&](const settings::IniFile::Entry& e) { return sameSiteName(e.key, spec.key); });
        if (entry == section.entries.end())
            continue;
        std::visit(
            [&](auto member) {
                auto& value = site.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    value = entry->value;
                else if constexpr (std::is_same_v<Value, bool>)
                    value = readBoolean(entry->value).value_or(value);
                else
                    value = readInteger(entry->value).value_or(value);
            },
            spec.member);
    }
    return site;
}

void writeSiteKeys(settings::IniFile& file, const std::string& section, const SiteRecord& site,
                   std::span<const char* const> keys)
{
    for (const char* key : keys)
        file.setValue(section, key, keyValue(site, key));
}

void writeOptionalSiteKeys(settings::IniFile& file, const std::string& section, const SiteRecord& site)
{
    // A default-constructed record supplies the reference values; they are compared as written
    // texts rather than as typed values.
    const SiteRecord defaults;
    for (const char* key : kOptionalSiteKeys)
        if (keyValue(site, key) != keyValue(defaults, key))
            file.setValue(section, key, keyValue(site, key));
}

} // namespace vesk2::sites
