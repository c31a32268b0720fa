// The ".queue" loader on any file: the input loaded (with its delimiter
// detected, and with each fixed one), written back and loaded again, which
// must give the same entries.

#include "client/queue_file.h"

#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>

using namespace vesk2::client;

namespace {

const std::filesystem::path& tempDir() { return vesk2::fuzz::scratchDir("store-queue"); }

void writeFile(const std::filesystem::path& path, std::string_view bytes) { vesk2::fuzz::writeBytes(path, bytes); }

void roundTrip(std::string_view bytes, std::optional<char> delimiter)
{
    const std::string path = (tempDir() / "fuzz.queue").string();
    const std::string copy = (tempDir() / "copy.queue").string();
    writeFile(path, bytes);
    const QueueFileLoad first = loadQueueFile(path, delimiter);
    if (!first.error.empty() || first.entries.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    if (!saveQueueFile(copy, first.entries, first.delimiter).empty())
        std::abort();
    const QueueFileLoad second = loadQueueFile(copy, first.delimiter);
    if (!second.error.empty() || second.entries != first.entries)
        std::abort(); // read, write, read again: the same entries
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    roundTrip(bytes, std::nullopt);
    for (char delimiter : {',', ';', '#', '\t', '|'})
        roundTrip(bytes, delimiter);
    return 0;
}
