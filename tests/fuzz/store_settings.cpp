// The settings file reader on any file: the input parsed as INI text, written
// out and parsed again (the same sections and values), edited in place, and
// read from disk as start-up reads the settings file.

#include "settings/ini_file.h"
#include "settings/settings_file.h"

#include <cstddef>
#include <cstdint>
#include "fuzz/fuzz_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

using namespace vesk2::settings;

namespace {

// One directory per process, removed at exit.
const std::filesystem::path& tempDir() { return vesk2::fuzz::scratchDir("store-settings"); }

void writeFile(const std::filesystem::path& path, std::string_view bytes) { vesk2::fuzz::writeBytes(path, bytes); }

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
