/*
 * Converts the fixed-record site list of older versions into the INI site store.
 * ConvertOldSiteList reads the whole list and, when it is in the first layout, keeps a copy of it.
 * It then rewrites the list as second-layout records through OldSiteRecord::decode and encode.
 * Only when the store does not exist yet does it turn each record into a section through
 * storeFromRecords and writeSiteKeys. Every file it replaces goes through writeOwnerOnly, and each
 * step that fails returns at once with its error set.
 */
#include "sites/old_site_list.h"

#include "platform/file_system.h"
#include "settings/ini_file.h"
#include "settings/log_text.h"
#include "sites/site_fields.h"
#include "sites/site_keys.h"
#include "sites/site_record.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vesk2::sites {

namespace {

// The byte at `at` is the length, clamped to `capacity`, so a site name whose length byte says 200
// yields 40 characters.
std::string readText(std::string_view record, std::size_t at, std::size_t capacity)
{
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(record[at]), capacity);
    return std::string(record.substr(at + 1, length));
}

// At most `capacity` characters are stored, and the length byte holds the count actually stored;
// every capacity is below 256, so it fits. A 50-character user name keeps its first 40, with
// length byte 40. The rest of the field keeps whatever encode put there, which is zero.
void writeText(std::string& record, std::size_t at, std::size_t capacity, const std::string& text)
{
    const std::size_t length = std::min(text.size(), capacity);
    record[at] = static_cast<char>(length);
    std::copy_n(text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

// Replaces `path` with `bytes`, readable by its owner only; an error text, or
// empty. The bytes go to a sibling first, so a failure leaves `path` as it was.
std::string writeOwnerOnly(const std::string& path, const std::string& bytes)
{
    const std::string pending = path + ".new";
    const std::string failure = "cannot write " + path;
    std::error_code ec;
    // A pending file left behind by an earlier failed run is removed before the new one is opened.
    fs::remove(pending, ec);
    {
        std::ofstream out(pending, std::ios::binary | std::ios::trunc);
        if (!out)
            return failure;
        // The permissions are narrowed before any byte goes in; if that fails, nothing is written
        // and the pending file is discarded.
        fs::permissions(pending, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (!ec)
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // A failed permission change, write or close all discard the pending file, so no
        // half-written sibling is left.
        if (ec || out.fail()) {
            fs::remove(pending, ec);
            return failure;
        }
    }
    fs::rename(pending, path, ec);
    if (ec) {
        fs::remove(pending, ec);
        return failure + " (" + ec.message() + ")";
    }
    return {};
}

// The store's sections from records of the second layout.
settings::IniFile storeFromRecords(std::string_view records, std::vector<std::string>& notes)
{
    settings::IniFile file;
    std::vector<std::string> written;
    // A trailing piece shorter than one record is not read: 1000 bytes give two records of 496.
    const std::size_t count = records.size() / kSecondLayoutRecordSize;
    for (std::size_t i = 0; i < count; ++i) {
        const OldSiteRecord old = OldSiteRecord::decode(records.substr(i * kSecondLayoutRecordSize));
        const std::string number = "record " + std::to_string(i + 1) + " of " + kOldSiteListFile;
        // Blanks around the name are trimmed before the check, so ' Home ' becomes 'Home'; the
        // refusal note quotes the untrimmed name.
        std::string name = old.SiteName;
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (std::string refusal = siteNameRefusal(name); !refusal.empty()) {
            notes.push_back(number + " was left out: its site name '" + settings::makePrintable(old.SiteName) +
                            "' cannot be used. " + refusal);
            continue;
        }
        // Letter case is ignored here as everywhere for site names; the duplicate is still
        // written, and writeSiteKeys overwrites the earlier values.
        if (std::any_of(written.begin(), written.end(), [&](const std::string& w) { return sameSiteName(w, name); }))
            notes.push_back(number + " has the name of an earlier site, '" + settings::makePrintable(name) +
                            "'; its values replace that site's.");
        written.push_back(name);

        SiteRecord site;
        site.Address = old.Address;
        site.Port = old.Port;
        site.UserName = old.UserName;
        site.Password = old.Password;
        site.EncryptionKey = old.EncryptionKey;
        site.EncryptionMandatory = old.EncryptionMandatory;
        site.LoginType = old.LoginType;
        // The old records have no SOCKS or directory fields, so these stay empty, and NoRSA and
        // NoSocks are set for every converted site.
        site.SocksServer.clear();
        site.SocksPort.clear();
        site.SocksUsername.clear();
        site.SocksPassword.clear();
        site.DefaultLocalDir.clear();
        site.DefaultRemoteDir.clear();
        site.Passive = old.Passive;
        site.NoRSA = true;
        site.NoSocks = true;
        // convertedSiteKeys() holds neither Security nor TrustedCertificate, so those keys are not
        // written.
        writeSiteKeys(file, name, site, convertedSiteKeys());
    }
    return file;
}

} // namespace

OldSiteRecord OldSiteRecord::decode(std::string_view record)
{
    OldSiteRecord r;
    r.SiteName = readText(record, kSiteNameAt, kSiteNameCapacity);
    r.Address = readText(record, kAddressAt, kAddressCapacity);
    r.Port = readText(record, kPortAt, kPortCapacity);
    r.UserName = readText(record, kUserNameAt, kUserNameCapacity);
    r.Password = readText(record, kPasswordAt, kPasswordCapacity);
    std::uint32_t loginType = 0;
    // Assembles the little-endian value byte by byte: bytes 02 01 00 00 give 0x0102, that is 258.
    for (std::size_t i = 0; i < 4; ++i)
        loginType |= static_cast<std::uint32_t>(static_cast<unsigned char>(record[kLoginTypeAt + i])) << (8 * i);
    r.LoginType = static_cast<std::int32_t>(loginType);
    r.EncryptionMandatory = record[kEncryptionMandatoryAt] != 0;
    r.Passive = record[kPassiveAt] != 0;
    r.EncryptionKey = readText(record, kEncryptionKeyAt, kEncryptionKeyCapacity);
    return r;
}

std::string OldSiteRecord::encode(std::size_t recordSize) const
{
    // The record is at least kFieldsSize bytes, so every field offset lies inside it even when
    // `recordSize` is smaller; the bytes past the fields stay zero.
    std::string record(std::max(recordSize, kFieldsSize), '\0');
    writeText(record, kSiteNameAt, kSiteNameCapacity, SiteName);
    writeText(record, kAddressAt, kAddressCapacity, Address);
    writeText(record, kPortAt, kPortCapacity, Port);
    writeText(record, kUserNameAt, kUserNameCapacity, UserName);
    writeText(record, kPasswordAt, kPasswordCapacity, Password);
    const auto loginType = static_cast<std::uint32_t>(LoginType);
    for (std::size_t i = 0; i < 4; ++i)
        record[kLoginTypeAt + i] = static_cast<char>((loginType >> (8 * i)) & 0xFF);
    record[kEncryptionMandatoryAt] = EncryptionMandatory ? 1 : 0;
    record[kPassiveAt] = Passive ? 1 : 0;
    writeText(record, kEncryptionKeyAt, kEncryptionKeyCapacity, EncryptionKey);
    return record;
}

OldSiteListConversion ConvertOldSiteList(const std::string& programDir, const std::string& storePath)
{
    OldSiteListConversion result;
    // programDir is joined without a separator, so it must already end with one.
    const std::string listPath = programDir + kOldSiteListFile;
    if (!platform::fileExists(listPath))
        return result;
    result.found = true;

    // One byte more than the limit is requested, so a file exactly at the limit still passes and
    // any larger one shows up as too large.
    const platform::ReadResult read = platform::readFileHead(listPath, kMaxOldSiteListBytes + 1);
    if (!read.ok()) {
        result.error = "The old site list " + listPath + " cannot be read (" + read.error + ").";
        return result;
    }
    if (read.bytes.size() > kMaxOldSiteListBytes) {
        result.error = "The old site list " + listPath + " is larger than " +
                       std::to_string(kMaxOldSiteListBytes / (1024 * 1024)) +
                       " MiB, so it is not one; it was left as it is.";
        return result;
    }

    std::string records = read.bytes;
    // A length of 0 also counts as the first layout: the empty file is copied and rewritten, and
    // no store follows because there are no records.
    if (records.size() % kFirstLayoutRecordSize == 0) {
        // The original bytes are saved in the copy before the list itself is replaced; if the copy
        // fails, the list is not touched.
        if (std::string error = writeOwnerOnly(programDir + kOldSiteListCopyFile, records); !error.empty()) {
            result.error = "The old site list cannot be converted: " + error + ".";
            return result;
        }
        std::string converted;
        result.firstLayoutRecords = records.size() / kFirstLayoutRecordSize;
        for (std::size_t i = 0; i < result.firstLayoutRecords; ++i)
            converted += OldSiteRecord::decode(std::string_view(records).substr(i * kFirstLayoutRecordSize))
                             .encode(kSecondLayoutRecordSize);
        if (std::string error = writeOwnerOnly(listPath, converted); !error.empty()) {
            result.error = "The old site list cannot be converted: " + error + ".";
            return result;
        }
        records = std::move(converted);
    }

    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and no store is
    // written over it; a failed query yields a type other than not_found.
    const fs::file_type store = fs::symlink_status(storePath, ec).type();
    if (store != fs::file_type::not_found)
        return result; // there, or not known to be missing
    const settings::IniFile sites = storeFromRecords(records, result.notes);
    // When every record is refused, or there are none, no store is created.
    if (sites.sections().empty())
        return result;
    const settings::IniSaveResult saved = settings::saveIniFile(sites, storePath);
    if (!saved.ok) {
        result.error = "The sites of the old site list cannot be written to " + storePath + " (" + saved.error + ").";
        return result;
    }
    // This is set only after a successful save, so it stays 0 on every failure.
    result.sitesAdded = sites.sections().size();
    return result;
}

} // namespace vesk2::sites
