// The site files on any bytes: the input as "sites.ini" (every site listed and
// loaded, one saved back and loaded again) and as the old binary site list
// (every record decoded and encoded, and the whole conversion run).

#include "sites/old_site_list.h"
#include "sites/site_store.h"

#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

using namespace vesk2::sites;

namespace {

const std::filesystem::path& tempDir() { return vesk2::fuzz::scratchDir("store-sites"); }

void writeFile(const std::filesystem::path& path, std::string_view bytes) { vesk2::fuzz::writeBytes(path, bytes); }

void sitesIni(std::string_view bytes)
{
    const std::filesystem::path path = tempDir() / kSiteStoreFile;
    writeFile(path, bytes);
    SiteStore store(path.string(), "/home/fuzz");
    (void)store.problem();
    for (const std::string& name : store.names()) {
        const auto site = store.load(name);
        if (!site)
            std::abort(); // a listed name loads
        (void)store.find(name);
    }
    const auto names = store.names();
    if (!names.empty()) {
        const auto site = store.load(names.front());
        if (store.save(*site).empty() && store.load(names.front()) != site)
            std::abort(); // a saved site reads back as it was
    }
}

void oldSiteList(std::string_view bytes)
{
    for (std::size_t at = 0; at + OldSiteRecord::kFieldsSize <= bytes.size(); at += kSecondLayoutRecordSize) {
        const OldSiteRecord record = OldSiteRecord::decode(bytes.substr(at));
        if (OldSiteRecord::decode(record.encode(kSecondLayoutRecordSize)) != record)
            std::abort(); // encoding keeps every field
    }
    const std::filesystem::path dir = tempDir() / "old";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    writeFile(dir / kOldSiteListFile, bytes);
    const std::string store = (dir / kSiteStoreFile).string();
    (void)ConvertOldSiteList(dir.string() + "/", store);
    SiteStore sites(store, "/home/fuzz");
    for (const std::string& name : sites.names())
        (void)sites.load(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sitesIni(bytes);
    oldSiteList(bytes);
    return 0;
}
