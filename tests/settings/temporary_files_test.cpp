/*
 * Checks which file names count as temporary or key files, and checks that deleteTemporaryFiles
 * removes only matching files and symbolic links from a program directory. The first test passes
 * names straight to the two predicates. The fixture's entries helper lists a sandbox directory in
 * sorted order, so the result can be compared with a fixed list. The other tests build files,
 * directories, links and a FIFO in the sandbox and run the deletion. They then compare the
 * returned deleted and notDeleted lists and the error text, and check what is left on disk.
 */
#include "settings/temporary_files.h"

#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk2::settings {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFileNames, TmpAndKeyFilesAreRecognised)
{
    struct Case {
        const char* name;
        bool temporary;
        bool key;
    };
    // The table pins down the rules. ".tmp" must end the name, in lower case, and ".tmp" alone
    // counts. A key name ends in ".key" with an optional run of digits only. Because
    // "xencryption.key12" is rejected while "server.key" is accepted, a digit tail is taken only
    // after exactly "encryption.key".
    const Case cases[] = {
        {"update.tmp", true, false},
        {"vesk2users.tmp", true, false},
        {"ftp.example.org4242.tmp", true, false},
        {".tmp", true, false},
        {"a.tmp.bak", false, false},
        {"x.TMP", false, false},
        {"tmp", false, false},
        {"server.key", false, true},
        {"encryption.key", false, true},
        {"encryption.key7", false, true},
        {"encryption.key12345", false, true},
        {"encryption.key12a", false, false},
        {"encryption.keys", false, false},
        {"encryption.key-1", false, false},
        {"xencryption.key12", false, false},
        {"notes.txt", false, false},
        {"vesk2users.dat", false, false},
    };
    for (const Case& c : cases) {
        // The name is streamed into each failure so the failing case is visible.
        EXPECT_EQ(isTemporaryFileName(c.name), c.temporary) << c.name;
        EXPECT_EQ(isKeyFileName(c.name), c.key) << c.name;
    }
}

class TemporaryFilesTest : public test::Sandbox {
protected:
    // Lists only the direct children of program/ or of one of its subdirectories, with no
    // recursion. It sorts them by byte order, so the order the file system returns does not
    // matter. directory_iterator throws if the directory is missing.
    std::vector<std::string> entries(const std::string& sub = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path("program/" + sub)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TemporaryFilesTest, RemovesTmpThenKeyFilesAndNothingElse)
{
    const char* removed[] = {"update.tmp", "vesk2users.tmp", "host4242.tmp", "server.key", "encryption.key",
                             "encryption.key12345"};
    const char* kept[] = {"vesk2users.dat", "vesk2.ini", "a.tmp.bak", "x.TMP", "encryption.key12a",
                          "encryption.keys", "notes.txt"};
    for (const char* name : removed)
        writeFile(std::string("program/") + name, "x");
    for (const char* name : kept)
        writeFile(std::string("program/") + name, "x");
    // Directories stay whatever their name, and so does what is in them.
    writeFile("program/x.tmp/inside.tmp", "x");
    writeFile("program/d.key/inside.key", "x");
    // A link goes as a link; what it points to stays.
    writeFile("outside/target.txt", "target");
    fs::create_directories(path("outside/dir"));
    // The links cover three targets: y.tmp points at a file, z.key at a directory and w.tmp at
    // nothing. Each must be removed as a link while its target, if any, survives. link.txt has a
    // name that does not match, so it stays.
    fs::create_symlink(path("outside/target.txt"), path("program/y.tmp"));
    fs::create_symlink(path("outside/dir"), path("program/z.key"));
    fs::create_symlink(path("outside/missing"), path("program/w.tmp"));
    fs::create_symlink(path("outside/target.txt"), path("program/link.txt"));
    // A named pipe with a matching .tmp name is expected to remain, so a matching name alone does
    // not get an entry deleted.
    ASSERT_EQ(::mkfifo(path("program/pipe.tmp").c_str(), 0600), 0);

    const TemporaryFilesResult result = deleteTemporaryFiles(dir() + "program/");
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_TRUE(result.notDeleted.empty());
    // The expected order puts every .tmp name first, sorted, and then every .key name, sorted.
    // This shows that temporary files are handled before key files.
    const std::vector<std::string> wantDeleted{"host4242.tmp", "update.tmp",     "vesk2users.tmp",      "w.tmp",
                                               "y.tmp",        "encryption.key", "encryption.key12345", "server.key",
                                               "z.key"};
    EXPECT_EQ(result.deleted, wantDeleted);

    std::vector<std::string> wantLeft{"a.tmp.bak", "d.key",    "encryption.key12a", "encryption.keys",
                                      "link.txt",  "notes.txt", "pipe.tmp",         "vesk2.ini",
                                      "vesk2users.dat", "x.TMP", "x.tmp"};
    // Sorted here because the list above is written by hand; the upper-case "x.TMP" sorts before
    // "x.tmp".
    std::sort(wantLeft.begin(), wantLeft.end());
    EXPECT_EQ(entries(), wantLeft);
    EXPECT_EQ(entries("x.tmp"), std::vector<std::string>{"inside.tmp"});
    EXPECT_EQ(entries("d.key"), std::vector<std::string>{"inside.key"});
    EXPECT_EQ(readFile("outside/target.txt"), "target");
    EXPECT_TRUE(fs::is_directory(path("outside/dir")));
}

TEST_F(TemporaryFilesTest, WorksWithoutTheTrailingSlash)
{
    writeFile("program/update.tmp", "x");
    // With no trailing slash the directory name must still be joined to each entry's name
    // correctly.
    const TemporaryFilesResult result = deleteTemporaryFiles(dir() + "program");
    EXPECT_EQ(result.deleted, std::vector<std::string>{"update.tmp"});
    EXPECT_TRUE(entries().empty());
}

TEST_F(TemporaryFilesTest, ADirectoryThatCannotBeReadIsAnError)
{
    // Both a directory that does not exist and an empty path must give an error text and delete
    // nothing.
    for (const std::string& programDir : {dir() + "missing/", std::string()}) {
        const TemporaryFilesResult result = deleteTemporaryFiles(programDir);
        EXPECT_FALSE(result.error.empty()) << programDir;
        EXPECT_TRUE(result.deleted.empty());
    }
}

TEST_F(TemporaryFilesTest, FilesThatCannotBeRemovedAreNamed)
{
    // The test relies on a read-only directory blocking removal, which the superuser is not held
    // to.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser may remove files from a read-only directory";
    writeFile("program/update.tmp", "x");
    writeFile("program/server.key", "x");
    // Read and execute only: the entries can still be listed and matched, but unlinking them
    // fails.
    fs::permissions(path("program"), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const TemporaryFilesResult result = deleteTemporaryFiles(dir() + "program/");
    // Write permission is restored straight after the call and before any check, so the sandbox
    // can be cleaned up even if an expectation fails.
    fs::permissions(path("program"), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(result.deleted.empty());
    // Names that could not be removed keep the same .tmp-before-.key order as deleted names.
    EXPECT_EQ(result.notDeleted, (std::vector<std::string>{"update.tmp", "server.key"}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"server.key", "update.tmp"}));
}

} // namespace
} // namespace vesk2::settings
