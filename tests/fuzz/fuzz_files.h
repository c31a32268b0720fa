#pragma once
// What the file-reading harnesses share: a scratch directory of the process,
// removed when it ends, and writing the fuzzer's bytes into a file there.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace vesk2::fuzz {

// A directory of this process's own under the system's temporary directory,
// made on first use; `name` tells the harnesses' directories apart.
inline const std::filesystem::path& scratchDir(const char* name)
{
    static const struct Dir {
        std::filesystem::path path;
        explicit Dir(const char* n)
        {
            path = std::filesystem::temp_directory_path() /
                   (std::string("vesk2-fuzz-") + n + "-" + std::to_string(std::random_device{}()));
            std::filesystem::create_directories(path);
        }
        ~Dir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir(name);
    return dir.path;
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace vesk2::fuzz
