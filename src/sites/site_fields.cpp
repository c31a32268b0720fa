/*
 * Ties each text field and check box of a site to its INI key, captions and SiteRecord member, and
 * decides which names and texts are accepted. The lookups by enumeration value index the tables
 * directly, and a compile-time check keeps that indexing valid. Each refusal function returns a
 * message, or an empty string when the input is accepted. siteFieldRefusal applies siteTextRefusal
 * before its own rules for individual fields.
 */
#include "sites/site_fields.h"

#include <algorithm>
#include <iterator>

namespace vesk2::sites {

namespace {

// Rows must follow SiteField order. The secret column marks the three fields that the editor
// masks.
constexpr SiteFieldInfo kFields[] = {
    {SiteField::Address, "Address", "&Host Address", "host address", &SiteRecord::Address, false},
    {SiteField::Port, "Port", "Por&t", "port", &SiteRecord::Port, false},
    {SiteField::UserName, "Username", "Site &Username", "user name", &SiteRecord::UserName, false},
    {SiteField::Password, "Password", "Site Pass&word", "password", &SiteRecord::Password, true},
    {SiteField::EncryptionKey, "EncryptionKey", "&Encryption Key", "encryption key", &SiteRecord::EncryptionKey,
     true},
    {SiteField::DefaultLocalDir, "DefaultLocalDir", "Local Directory", "local directory",
     &SiteRecord::DefaultLocalDir, false},
    {SiteField::DefaultRemoteDir, "DefaultRemoteDir", "Remote Directory", "remote directory",
     &SiteRecord::DefaultRemoteDir, false},
    {SiteField::SocksServer, "SocksServer", "Socks Server", "SOCKS server", &SiteRecord::SocksServer, false},
    {SiteField::SocksPort, "SocksPort", "Port", "SOCKS port", &SiteRecord::SocksPort, false},
    {SiteField::SocksUsername, "SocksUsername", "Socks Username", "SOCKS user name", &SiteRecord::SocksUsername,
     false},
    {SiteField::SocksPassword, "SocksPassword", "Socks Password", "SOCKS password", &SiteRecord::SocksPassword,
     true},
};

constexpr SiteFlagInfo kFlags[] = {
    {SiteFlag::EncryptionMandatory, "EncryptionMandatory", "Encryption &mandatory", &SiteRecord::EncryptionMandatory},
    {SiteFlag::Passive, "Passive", "Passive Mode", &SiteRecord::Passive},
    {SiteFlag::NoRSA, "NoRSA", "No RSA Command Encryption", &SiteRecord::NoRSA},
    {SiteFlag::NoSocks, "NoSocks", "No Socks (overrides default)", &SiteRecord::NoSocks},
};

// siteFieldInfo() and siteFlagInfo() index the tables by enumeration value.
constexpr bool tablesInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (kFields[i].field != static_cast<SiteField>(i))
            return false;
    for (std::size_t i = 0; i < std::size(kFlags); ++i)
        if (kFlags[i].flag != static_cast<SiteFlag>(i))
            return false;
    return true;
}
// The build fails if a row is moved, so the direct indexing never returns another field's row.
static_assert(tablesInEnumOrder());

// C0 controls, DEL, and the C1 controls as UTF-8 encodes them (U+0080..U+009F,
// of which U+009B starts an escape sequence on some terminals).
bool hasControlCharacter(std::string_view text)
{
    // Scans byte by byte. A tab (0x09) or ESC (0x1B) is caught by the first test, and the pair C2
    // 9B by the second; a lone C2 as the last byte is not flagged.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

// Only A to Z are folded, so names that differ in the case of non-ASCII letters stay distinct.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const std::string kControlCharacters = " cannot hold control characters (line breaks, tabs, escape sequences).";

} // namespace

std::span<const SiteFieldInfo> siteFields() { return kFields; }

const SiteFieldInfo& siteFieldInfo(SiteField field) { return kFields[static_cast<std::size_t>(field)]; }

std::span<const SiteFlagInfo> siteFlags() { return kFlags; }

const SiteFlagInfo& siteFlagInfo(SiteFlag flag) { return kFlags[static_cast<std::size_t>(flag)]; }

std::string siteNameRefusal(std::string_view name)
{
    // An all-blank name gets the empty-name message rather than the blank one, because this test
    // comes first.
    if (name.find_first_not_of(' ') == std::string_view::npos)
        return "Sorry, a site name cannot be empty.";
    if (hasControlCharacter(name))
        return "Sorry, a site name" + kControlCharacters;
    if (name.front() == ' ' || name.back() == ' ')
        return "Sorry, a site name cannot start or end with a blank.";
    // Brackets delimit section headers in an INI file.
    if (name.find_first_of("[]") != std::string_view::npos)
        return "Sorry, a site name cannot hold \"[\" or \"]\".";
    if (name.front() == ';')
        return "Sorry, a site name cannot start with \";\".";
    return {};
}

std::string siteTextRefusal(SiteField field, std::string_view text)
{
    if (hasControlCharacter(text))
        return "Sorry, the " + std::string(siteFieldInfo(field).label) + kControlCharacters;
    return {};
}

std::string siteFieldRefusal(SiteField field, std::string_view text)
{
    const SiteFieldInfo& info = siteFieldInfo(field);
    if (std::string refusal = siteTextRefusal(field, text); !refusal.empty())
        return refusal;
    // The limit counts bytes, not characters.
    if (field == SiteField::EncryptionKey && text.size() > kMaxSiteKeyLength)
        return "Sorry, the encryption key can be at most " + std::to_string(kMaxSiteKeyLength) +
               " bytes long; this one has " + std::to_string(text.size()) + ".";
    if ((field == SiteField::Port || field == SiteField::SocksPort) && !text.empty()) {
        // Allowing at most five digits keeps stoi from overflowing. '080' reads as 80 and passes;
        // '00000' reads as 0 and is refused, as are '65536', '-1' and '8a'.
        const bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
                                return c >= '0' && c <= '9';
                            });
        const int number = digits ? std::stoi(std::string(text)) : 0;
        if (number < 1 || number > 65535)
            return "Sorry, the " + std::string(info.label) + " must be a number from 1 to 65535.";
    }
    return {};
}

bool sameSiteName(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so names of different lengths never match; 'Home' and 'HOME' do.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

} // namespace vesk2::sites
