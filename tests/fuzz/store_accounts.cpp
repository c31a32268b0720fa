// The user and group record readers on any bytes: the input cut into whole
// records of each kind, each decoded, encoded and decoded again (the same
// bytes, flags apart), and read as the working files of an account store.

#include "admin/account_records.h"
#include "admin/account_store.h"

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

const std::filesystem::path& tempDir() { return vesk2::fuzz::scratchDir("store-accounts"); }

void writeFile(const std::filesystem::path& path, std::string_view bytes) { vesk2::fuzz::writeBytes(path, bytes); }

template <class Record>
void records(std::string_view bytes)
{
    for (std::size_t at = 0; at + Record::kSize <= bytes.size(); at += Record::kSize) {
        const auto record = Record::decode(bytes.substr(at, Record::kSize));
        if (!record)
            std::abort(); // a whole record always decodes
        const std::string encoded = record->encode();
        const auto again = Record::decode(encoded);
        if (encoded.size() != Record::kSize || !again || again->encode() != encoded)
            std::abort();
    }
    if (Record::decode(bytes.substr(0, Record::kSize - 1)))
        std::abort(); // a short record is none
}

template <class Store>
void store(Store& s, std::string_view bytes)
{
    writeFile(s.workingPath(), bytes);
    const auto read = s.readWorking();
    const auto list = s.loadList();
    if (read.error.empty() && list.names.size() != read.records.size())
        std::abort();
    for (const auto& record : read.records)
        if (!s.find(record.key()))
            std::abort(); // every record is found by its name
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    records<UserRecord>(bytes);
    records<GroupRecord>(bytes);
    AccountStore accounts(tempDir().string());
    store(accounts.users(), bytes);
    store(accounts.groups(), bytes);
    return 0;
}
