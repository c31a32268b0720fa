// The settings file reader on any file: the input parsed as INI text, written
// out and parsed again (the same sections and values), edited in place, and
// read from disk as start-up reads the settings file.

#include "settings/ini_file.h"
#include "settings/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

using namespace vesk2::settings;

namespace {

// One directory per process, removed at exit.
const std::filesystem::path& tempDir()
{
    static const struct Dir {
        std::filesystem::path path;
        Dir()
        {
            path = std::filesystem::temp_directory_path() /
                   ("vesk2-fuzz-store-settings-" + std::to_string(std::random_device{}()));
            std::filesystem::create_directories(path);
        }
        ~Dir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir;
    return dir.path;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const IniFile ini = IniFile::parse(text);
    const IniFile again = IniFile::parse(ini.toText());
    for (const auto& section : ini.sections())
        for (const auto& entry : section.entries)
            if (entry.value.find_first_of(std::string_view("\r\0", 2)) == std::string::npos &&
                again.value(section.name, entry.key) != ini.value(section.name, entry.key))
                std::abort(); // written text reads back the same values (line breaks become blanks)

    const std::string edited = applyIniChanges(text, {{"Options", "ServerPort", "2121"}, {"New", "Key", " \"x\" "}});
    const IniFile editedIni = IniFile::parse(edited);
    if (editedIni.value("Options", "ServerPort") != "2121" || editedIni.value("New", "Key") != " \"x\" ")
        std::abort(); // applyIniChanges says parsing gives the changed values

    const std::filesystem::path path = tempDir() / "vesk2.ini";
    writeFile(path, text);
    SettingsFile file(path.string());
    Settings settings;
    file.load(settings);
    return 0;
}
