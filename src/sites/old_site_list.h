#pragma once
// The binary site list of older versions, "vesk2sites.dat", and its
// conversion into "sites.ini".
//
// The list is a plain sequence of fixed-size records without a header, in one
// of two layouts that differ only in the reserved bytes at the end: 320 bytes
// a record (the first layout) or 496 (the second). Texts are length-prefixed:
// one length byte, then the characters, the rest of the field undefined. The
// bytes of a text are kept as they are (a key text is a key byte for byte).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk2::sites {

inline constexpr const char* kOldSiteListFile = "vesk2sites.dat";
inline constexpr const char* kOldSiteListCopyFile = "vesk2sites.old";
inline constexpr std::size_t kFirstLayoutRecordSize = 320;
inline constexpr std::size_t kSecondLayoutRecordSize = 496;
// No site list of older versions comes near this; a larger file is not one.
inline constexpr std::size_t kMaxOldSiteListBytes = 16 * 1024 * 1024;

struct OldSiteRecord {
    // Offsets of the fields, the same in both layouts.
    static constexpr std::size_t kSiteNameAt = 0, kSiteNameCapacity = 40;
    static constexpr std::size_t kAddressAt = 41, kAddressCapacity = 80;
    static constexpr std::size_t kPortAt = 122, kPortCapacity = 5;
    static constexpr std::size_t kUserNameAt = 128, kUserNameCapacity = 40;
    static constexpr std::size_t kPasswordAt = 169, kPasswordCapacity = 40;
    static constexpr std::size_t kLoginTypeAt = 212; // 32-bit little-endian
    static constexpr std::size_t kEncryptionMandatoryAt = 216;
    static constexpr std::size_t kPassiveAt = 217;
    static constexpr std::size_t kEncryptionKeyAt = 218, kEncryptionKeyCapacity = 80;
    static constexpr std::size_t kFieldsSize = 299; // the reserved bytes follow

    std::string SiteName;
    std::string Address;
    std::string Port;
    std::string UserName;
    std::string Password;
    std::int32_t LoginType = 0;
    bool EncryptionMandatory = false;
    bool Passive = false;
    std::string EncryptionKey;

    // The fields of a record of either layout (`record` holds at least
    // kFieldsSize bytes). A length byte larger than its field reads as the
    // whole field; a flag other than 0 reads as set.
    static OldSiteRecord decode(std::string_view record);
    // A zero-filled record of `recordSize` bytes holding the fields, texts cut
    // to their fields, flags as 0 or 1.
    std::string encode(std::size_t recordSize) const;

    bool operator==(const OldSiteRecord&) const = default;
};

struct OldSiteListConversion {
    bool found = false;              // "vesk2sites.dat" was there
    std::size_t firstLayoutRecords = 0; // records rewritten from the first layout into the second
    std::size_t sitesAdded = 0;      // sites written to the store (none when it existed)
    std::vector<std::string> notes;  // records that did not become sites, and why
    std::string error;               // a file that could not be read or written; empty otherwise
};

// ConvertOldSiteList, run each time the site manager opens:
//  1. without "vesk2sites.dat" in `programDir`, nothing happens;
//  2. a file whose length is a whole multiple of 320 bytes (0 included) is in
//     the first layout: it is copied to "vesk2sites.old", and
//     "vesk2sites.dat" is written anew with the same records in the second
//     layout;
//  3. when `storePath` does not exist, it is made from the 496-byte records:
//     one section per record, named by its site name, with Address, Port,
//     UserName, Password, EncryptionKey, EncryptionMandatory, LoginType,
//     SocksServer, SocksPort, SocksUsername, SocksPassword, DefaultLocalDir,
//     DefaultRemoteDir (these six empty), Passive, NoRSA=1, NoSocks=1.
// A record whose name cannot be a site name is left out (a note says so); a
// later record of a name already written replaces its values. A site list
// without records makes no store. Every file is written owner-only, through
// a temporary file. A failure stops the conversion with `error` set; the
// files it had not yet replaced stay as they were.
OldSiteListConversion ConvertOldSiteList(const std::string& programDir, const std::string& storePath);

} // namespace vesk2::sites
