/*
 * Tests the help file lookup. helpFilePath is expected to try the program directory first and then
 * each data directory in the given order, and to accept only a regular file named exactly
 * vesk2.html. installedHelpDirs derives the two data directories from an install prefix, and
 * helpFileNotFoundText forms the line shown when nothing is found.
 */
#include "settings/help_file.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk2::settings {
namespace {

class HelpFileTest : public test::Sandbox {};

TEST_F(HelpFileTest, TheProgramDirectoryComesFirstThenTheInstalledDirectories)
{
    // Each case lists the sandbox-relative files to create, the data directories in search order,
    // and the sandbox-relative path expected, or none.
    struct Case {
        const char* name;
        std::vector<std::string> present; // files made in the sandbox
        std::vector<std::string> dataDirs;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"program directory", {"program/vesk2.html", "share/doc/vesk2/vesk2.html"}, {"share/doc/vesk2"},
         "program/vesk2.html"},
        {"first installed", {"share/doc/vesk2/vesk2.html", "share/vesk2/vesk2.html"},
         {"share/doc/vesk2", "share/vesk2"}, "share/doc/vesk2/vesk2.html"},
        {"second installed", {"share/vesk2/vesk2.html"}, {"share/doc/vesk2", "share/vesk2/"}, "share/vesk2/vesk2.html"},
        {"a directory is no help file", {"program/vesk2.html/index", "share/vesk2/vesk2.html"}, {"share/vesk2"},
         "share/vesk2/vesk2.html"},
        {"another name", {"program/vesk2.hlp", "share/vesk2/VESK2.HTML"}, {"share/vesk2"}, std::nullopt},
        {"nowhere", {}, {"share/doc/vesk2", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are wiped and the program directory is recreated empty, so files from an
        // earlier case cannot satisfy a later one.
        std::filesystem::remove_all(path("program"));
        std::filesystem::remove_all(path("share"));
        std::filesystem::create_directories(path("program"));
        for (const std::string& file : c.present)
            writeFile(file, "<html></html>");
        std::vector<std::string> dataDirs;
        for (const std::string& d : c.dataDirs)
            dataDirs.push_back(d.empty() ? d : dir() + d);
        const std::optional<std::string> found = helpFilePath(dir() + "program/", dataDirs);
        if (c.want)
            EXPECT_EQ(found, dir() + *c.want);
        else
            EXPECT_EQ(found, std::nullopt);
    }
}

TEST(HelpFile, InstalledDirectoriesAndTheNotFoundLine)
{
    EXPECT_EQ(installedHelpDirs("/usr"), (std::vector<std::string>{"/usr/share/doc/vesk2", "/usr/share/vesk2"}));
    // A trailing slash on the prefix gives no doubled separator.
    EXPECT_EQ(installedHelpDirs("/opt/vesk2/"),
              (std::vector<std::string>{"/opt/vesk2/share/doc/vesk2", "/opt/vesk2/share/vesk2"}));
    EXPECT_EQ(helpFileNotFoundText("/home/u/.config/vesk2/"),
              "Help File /home/u/.config/vesk2/vesk2.html not found");
}

} // namespace
} // namespace vesk2::settings
