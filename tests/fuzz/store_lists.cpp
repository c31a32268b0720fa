// The three server-list readers on any file: the input as the IP list, the
// virtual directories and the permanent links, each loaded, described,
// reloaded and written back; a list written back reads as it was.

#include "admin/server_lists.h"

#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

using namespace vesk2::admin;

namespace {

const std::filesystem::path& tempDir() { return vesk2::fuzz::scratchDir("store-lists"); }

void writeFile(const std::filesystem::path& path, std::string_view bytes) { vesk2::fuzz::writeBytes(path, bytes); }

bool sameEntries(const std::string& a, const std::string& b) { return a == b; }
bool sameEntries(const vesk2::ftpserver::VirtualDirEntry& a, const vesk2::ftpserver::VirtualDirEntry& b)
{
    return a.DirectoryPath == b.DirectoryPath && a.VirtualMap == b.VirtualMap;
}
bool sameEntries(const vesk2::ftpserver::PermanentLinkEntry& a, const vesk2::ftpserver::PermanentLinkEntry& b)
{
    return a.DirectoryPath == b.DirectoryPath && a.LinkName == b.LinkName;
}

template <class List>
void readList(std::string_view bytes, const char* fileName)
{
    std::error_code ec;
    std::filesystem::remove(tempDir() / (std::string(fileName) + ".damaged"), ec);
    List list(tempDir().string(), fileName);
    writeFile(list.path(), bytes);
    const ListRead& read = list.load();
    (void)describeRead(list.path(), read);
    (void)list.inForce();
    const auto entries = list.entries();
    if (list.reloadIfChanged() != ReloadOutcome::Unchanged)
        std::abort(); // the file did not change
    if (!list.save().empty())
        return;
    List again(tempDir().string(), fileName);
    again.load();
    if (again.entries().size() != entries.size())
        std::abort(); // what was written reads back
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!sameEntries(again.entries()[i], entries[i]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readList<IpList>(bytes, kIpListFile);
    readList<VirtualDirList>(bytes, kVirtualDirFile);
    readList<PermanentLinkList>(bytes, kPermanentLinkFile);
    return 0;
}
