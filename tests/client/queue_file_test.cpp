// The queue's pieces without a server: the .queue file (delimiter, quoting,
// owner-only writing), the progress figures, the listing rows, and the queue
// commands that only change the entries.

#include "client/queue_file.h"
#include "client/queue_fixture.h"
#include "client/queue_listing.h"
#include "client/queue_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

TEST(QueueFile, DelimiterDetection)
{
    struct Case {
        const char* line1;
        const char* line2;
        char want;
    };
    const Case cases[] = {
        {"a,b,c", "d,e,f", ','},
        {"a;b;c", "d;e;f", ';'},
        {"a,b;c;d", "e;f;g,h,i", ';'},   // "," differs between the lines
        {"a#b#c", "d#e#f", '#'},
        {"a\tb", "c\td", '\t'},
        {"a|b|c", "d|e|f", '|'},
        {"a,,b;c", "d;e", ';'},          // a doubled "," counts as none
        {"plain", "text", ','},          // nothing qualifies
        {"a;b", "", ','},                // one line only
        {"a,b;c;d", "e,f;g;h", ';'},     // more ";" than "," in both
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectQueueDelimiter(c.line1, c.line2), c.want) << c.line1 << " / " << c.line2;
}

TEST(QueueFile, SplittingAndQuoting)
{
    struct Case {
        const char* line;
        char delimiter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a,b,,c", ',', {"a", "b", "", "c"}},
        {"\"a,b\",c", ',', {"a,b", "c"}},
        {"\"say \"\"hi\"\"\";x", ';', {"say \"hi\"", "x"}},
        {"a;b,c", ';', {"a", "b,c"}},
        {"", ',', {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitQueueLine(c.line, c.delimiter), c.want) << c.line;

    // A field holding the delimiter or starting with a quote loads back unchanged.
    const QueueEntry odd{"/home/u/a,b", "1", "<-", "/\"q\"", "<DIR>", "Site; One", "queued", qkDirectory};
    EXPECT_EQ(queueEntryFromLine(queueLine(odd, ','), ','), odd);
    EXPECT_EQ(queueEntryFromLine(queueLine(odd, ';'), ';'), odd);
}

TEST(QueueFile, KindComesFromTheRemoteSize)
{
    EXPECT_EQ(queueEntryFromLine("/l/d,0,->,/r/d,<DIR>,S,queued", ',').kind, qkDirectory);
    // A directory upload saved with a remote size of "0" comes back as a file.
    EXPECT_EQ(queueEntryFromLine("/l/d,0,->,/r/d,0,S,queued", ',').kind, qkFile);
}

TEST(QueueFile, NamesGetTheExtensionOnlyWhenTheyHaveNone)
{
    EXPECT_EQ(queueFileName("/tmp/work"), "/tmp/work.queue");
    EXPECT_EQ(queueFileName("/tmp/work.txt"), "/tmp/work.txt");
    EXPECT_EQ(queueFileName("/tmp/work.queue"), "/tmp/work.queue");
}

TEST(QueueProgress, ElapsedSecondsWrapsAtADay)
{
    using namespace std::chrono;
    const platform::TimePoint start = platform::TimePoint{} + hours(24 * 1000 + 23) + minutes(59);
    struct Case {
        milliseconds after;
        double want;
    };
    const Case cases[] = {
        {milliseconds(1500), 1.5},
        {minutes(2), 120.0},                // past midnight
        {hours(25) + milliseconds(250), 3600.25}, // 25 hours report about one
        {hours(24), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ElapsedSeconds(start, start + c.after), c.want) << c.after.count();
}

TEST(QueueProgress, SpeedSecondsAndStatusLine)
{
    EXPECT_EQ(SpeedText(2048, 0.0), "2048");
    EXPECT_EQ(SpeedText(0, 2.0), "0");
    EXPECT_EQ(SpeedText(2048, 2.0), "1.00");
    EXPECT_EQ(SpeedText(3000, 1.5), "1.95");
    EXPECT_EQ(secondsText(1.5), "1.5");
    EXPECT_EQ(secondsText(12.0), "12");
    EXPECT_EQ(secondsText(0.001), "0.001");

    struct Case {
        const char* fileSize;
        std::int64_t count, base;
        double seconds;
        TransferStatusLine want;
    };
    const Case cases[] = {
        {"1000", 250, 0, 1.0, {"1000", "250", "250", "0.24", "25.00", "00:00:03"}},
        // A resumed transfer counts from its start: 100 moved of the 500 left.
        {"1000", 600, 500, 2.0, {"1000", "100", "600", "0.05", "60.00", "00:00:08"}},
        {"7200000", 2000, 0, 1.0, {"7200000", "2000", "2000", "1.95", "0.03", "00:59:59"}},
        {"100000000", 1000, 0, 100.0, {"100000000", "1000", "1000", "0.01", "0.00", "2777:45:00"}},
        {"0", 5, 0, 1.0, {"0", "5", "5", "0.00", "", ""}},
        {"", 5, 0, 1.0, {"", "5", "5", "0.00", "", ""}},
        {"1000", 500, 500, 1.0, {"1000", "0", "500", "0", "50.00", ""}},
        {"1000", 250, 0, 2.5, {"1000", "250", "250", "0.10", "25.00", "00:00:08"}}, // 7.5 rounds to even
    };
    for (const Case& c : cases) {
        TransferStatusLine line;
        line.FileSize = c.fileSize;
        updateTransferStatus(line, c.count, c.base, c.seconds);
        EXPECT_EQ(line, c.want) << c.fileSize << " " << c.count;
    }
}

TEST(QueueListing, UnixLinesBecomeRows)
{
    const std::string text = "total 24\r\n"
                             "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 docs\r\n"
                             "-rw-r--r--   1 user  group   123456 Jan 15  2001 a file.txt\r\n"
                             "lrwxrwxrwx   1 user  group        3 Jan 15 10:30 l -> x\r\n"
                             "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 .\r\n"
                             "drwxr-xr-x   2 user  group     4096 Jan 15 10:30 ..\r\n";
    EXPECT_EQ(unixListingRows(text),
              (std::vector<RemoteRow>{{"docs", riDirectory, {"<DIR>", "Jan 15 10:30"}},
                                      {"a file.txt", riFile, {"123456", "Jan 15 2001"}},
                                      {"l", riLink, {"3", "Jan 15 10:30"}}}));
}

// The commands that only change the entries, on a queue without a session.
class QueueModelTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        sites.site.Name = "Site";
    }
};

TEST_F(QueueModelTest, RemoteSelectionAtTheTopComesInReverse)
{
    writeFile("home/x", "12345");
    queue->QueueRemoteSelection("/r", {dirRow("b"), fileRow("x", "9"), fileRow("y", "3"), {"l", riLink, {"1", ""}}},
                                path("home"), true);
    EXPECT_EQ(queue->entries(),
              (std::vector<QueueEntry>{{path("home/y"), "0", "<-", "/r/y", "3", "Site", "queued", qkFile},
                                       {path("home/x"), "5", "<-", "/r/x", "9", "Site", "queued", qkFile},
                                       {path("home/b"), "0", "<-", "/r/b", "<DIR>", "Site", "queued", qkDirectory}}));
    EXPECT_EQ(queue->queueStatus().QueueSize, "3");
    EXPECT_EQ(queue->queueStatus().TotalBytes, "12");
    EXPECT_TRUE(controller->commands().enabled(scTransferQueue));
}

TEST_F(QueueModelTest, NamesThatLeaveTheFolderAreNeverQueued)
{
    queue->QueueRemoteSelection("/r/", {fileRow("..", "1"), fileRow("a/b", "1"), fileRow(".", "1"), fileRow("ok", "1")},
                                path("home"), false);
    EXPECT_EQ(remotes(), std::vector<std::string>{"/r/ok"});
    for (const char* bad : {"/r/..", "/r/a/b", "/r/."}) {
        const settings::LogLine* line = clientLine(std::string(kLogUnsafeName) + bad);
        ASSERT_NE(line, nullptr) << bad << "\n" << clientLogText();
        EXPECT_EQ(line->colour, settings::clRed);
    }
}

TEST_F(QueueModelTest, LocalSelectionTakesRemoteSizesFromTheRows)
{
    writeFile("home/f", "abc");
    std::filesystem::create_directories(path("home/d"));
    queue->QueueLocalSelection(path("home") + "/", {"f", "d"}, "/r",
                               {fileRow("f", "1"), fileRow("f", "2"), fileRow("F", "7")}, false);
    EXPECT_EQ(queue->entries(),
              (std::vector<QueueEntry>{{path("home/f"), "3", "->", "/r/f", "2", "Site", "queued", qkFile},
                                       {path("home/d"), "0", "->", "/r/d", "0", "Site", "queued", qkDirectory}}));
    EXPECT_EQ(queue->queueStatus().TotalBytes, "3");
}

TEST_F(QueueModelTest, MovesAndRemovals)
{
    for (const char* n : {"a", "b", "c", "d"})
        queue->AddQueueEntry("/l/" + std::string(n), "0", "<-", false, qkFile, "queued", "S", "1", n);
    struct Case {
        std::size_t (TTransferQueue::*move)(std::size_t);
        std::size_t index, wantIndex;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {&TTransferQueue::MoveToTop, 2, 0, {"c", "a", "b", "d"}},
        {&TTransferQueue::MoveToBottom, 0, 3, {"a", "b", "d", "c"}},
        {&TTransferQueue::MoveUp, 0, 0, {"a", "b", "d", "c"}},
        {&TTransferQueue::MoveUp, 2, 1, {"a", "d", "b", "c"}},
        {&TTransferQueue::MoveDown, 3, 3, {"a", "d", "b", "c"}},
        {&TTransferQueue::MoveDown, 0, 1, {"d", "a", "b", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(((*queue).*c.move)(c.index), c.wantIndex);
        EXPECT_EQ(remotes(), c.want);
    }
    queue->Remove({3, 0, 3});
    EXPECT_EQ(remotes(), (std::vector<std::string>{"a", "b"}));
    queue->RemoveAll();
    EXPECT_TRUE(queue->entries().empty());
    EXPECT_EQ(queue->queueStatus().QueueSize, "0");
    EXPECT_FALSE(controller->commands().enabled(scTransferQueue));
}

TEST_F(QueueModelTest, ASemicolonFileLoadsAndSavesWithSemicolons)
{
    const std::string text = "/l/a;10;<-;/r/a;20;Site;queued\r\n"
                             "/l/d;0;->;/r/d;<DIR>;Site;uploading\r\n";
    writeFile("in.queue", text);
    ASSERT_TRUE(queue->LoadQueueFrom(path("in.queue")));
    EXPECT_EQ(queue->delimiter(), ';');
    EXPECT_EQ(queue->entries(),
              (std::vector<QueueEntry>{{"/l/a", "10", "<-", "/r/a", "20", "Site", "queued", qkFile},
                                       {"/l/d", "0", "->", "/r/d", "<DIR>", "Site", "uploading", qkDirectory}}));
    EXPECT_EQ(queue->queueStatus().TotalBytes, "20");

    ASSERT_TRUE(queue->SaveQueueAs(path("out")));
    EXPECT_EQ(readFile("out.queue"), text);
    const auto perms = std::filesystem::status(path("out.queue")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(path("out.queue.tmp")));

    // Entries that are not "queued" are never started.
    queue->RemoveAll();
    ASSERT_TRUE(queue->LoadQueueFrom(path("in.queue")));
    queue->Remove({0});
    const int before = idles;
    queue->TransferQueue();
    EXPECT_EQ(idles, before + 1);
    EXPECT_EQ(queue->entries().size(), 1u);

    // A file of one line chooses its delimiter from that line.
    writeFile("one.queue", "/l/b;3;<-;/r/b;4;Site;queued\r\n");
    QueueFileLoad one = loadQueueFile(path("one.queue"), std::nullopt);
    EXPECT_EQ(one.delimiter, ';');
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0].Remote, "/r/b");

    // An empty queue writes no file.
    queue->RemoveAll();
    ASSERT_TRUE(queue->SaveQueueAs(path("empty")));
    EXPECT_FALSE(std::filesystem::exists(path("empty.queue")));
}

TEST_F(QueueModelTest, ADirectoryIsNotDeletedFromTheQueue)
{
    // One entry runs at once: the directory is refused, the queue goes idle.
    queue->DeleteRemote("/r", {dirRow("d")});
    EXPECT_TRUE(queue->entries().empty());
    EXPECT_EQ(idles, 1);
    const settings::LogLine* line = clientLine(std::string(kLogDirectoryDelete) + "/r/d");
    ASSERT_NE(line, nullptr) << clientLogText();
    EXPECT_EQ(line->colour, settings::clRed);
}

TEST_F(QueueModelTest, DeletingSeveralRowsQueuesWithoutStarting)
{
    queue->DeleteRemote("/r", {fileRow("a", "1"), dirRow("d"), fileRow("c", "3")});
    EXPECT_EQ(queue->entries(),
              (std::vector<QueueEntry>{{"N/A", "0", "del", "/r/a", "1", "Site", "queued", qkFile},
                                       {"N/A", "0", "del", "/r/d", "<DIR>", "Site", "queued", qkDirectory},
                                       {"N/A", "0", "del", "/r/c", "3", "Site", "queued", qkFile}}));
    EXPECT_EQ(idles, 0);
}

} // namespace
