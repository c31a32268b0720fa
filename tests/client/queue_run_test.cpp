// Queue runs end to end against our own server (with and without the key)
// and vsftpd on 127.0.0.1: directory trees both ways depth first, resume and
// skip, Stop during a transfer, and queued deletions.

#include "client/queue_fixture.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

constexpr int kStartMs = 10000;
const std::string kKey = "queue-key-text";

class QueueRunTest : public QueueTest {
protected:
    // The base TearDown disconnects the client and drops the queue first, so the vsftpd child is
    // stopped only once nothing talks to it any more.
    void TearDown() override
    {
        QueueTest::TearDown();
        m_vsftpd.reset();
    }

    // Connects to our own server as `user` (the key only when given) and
    // waits for the first listing; the remote pane then shows root/.
    void connectOwn(const std::string& user, const std::string& key)
    {
        // Both accounts are started every time, "user" with no key and "keyed" with kKey, so
        // either test can log in against the same server.
        startOwnServer({{"user", "pass", ""}, {"keyed", "pass", kKey}});
        sites.site = site("Own", ownPort(), user, "pass");
        sites.site.EncryptionKey = key;
        connectToSite();
    }

    // vsftpd serving root/ to anonymous, with writes; false when it is not installed.
    bool connectVsftpd()
    {
        // Returning false lets the caller skip the test instead of failing it.
        if (!test::haveTool("vsftpd"))
            return false;
        // The folder named by secure_chroot_dir in the configuration below has to exist before
        // vsftpd starts.
        std::filesystem::create_directories(path("empty"));
        // Two separate free ports: one for the control connection, and one that is both
        // pasv_min_port and pasv_max_port, so every passive data connection uses that single port.
        const int port = test::freeLoopbackPort();
        const int pasv = test::freeLoopbackPort();
        writeFile("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                 "listen_port=" + std::to_string(port) + "\n"
                                 "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                                 "anon_root=" + path("root") + "\n"
                                 "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                                 "anon_other_write_enable=YES\nanon_umask=022\n"
                                 "local_enable=NO\npasv_enable=YES\n"
                                 "pasv_min_port=" + std::to_string(pasv) + "\n"
                                 "pasv_max_port=" + std::to_string(pasv) + "\n"
                                 "port_enable=YES\nconnect_from_port_20=NO\n"
                                 "secure_chroot_dir=" + path("empty") + "\n"
                                 "run_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                                 "isolate_network=NO\nxferlog_enable=NO\n");
        // The server's output goes to vsftpd.log, which is quoted in the failure message if it
        // does not come up.
        m_vsftpd = std::make_unique<test::ChildProcess>(std::vector<std::string>{"vsftpd", path("vsftpd.conf")},
                                                        path("vsftpd.log"));
        // The port accepting connections is not enough on its own; the process must also still be
        // running.
        if (!test::waitForPort(port, kStartMs) || !m_vsftpd->running()) {
            ADD_FAILURE() << "vsftpd did not start: " << readFile("vsftpd.log");
            return false;
        }
        sites.site = site("Peer", std::to_string(port), "anonymous", "guest@");
        // Passive mode makes the client use the single pasv port set in the configuration.
        sites.site.Passive = true;
        connectToSite();
        return true;
    }

    void connectToSite()
    {
        // Both default directories are set before connecting, so the remote pane starts in root/
        // and the local side in home/.
        sites.site.DefaultRemoteDir = path("root");
        sites.site.DefaultLocalDir = path("home");
        ASSERT_TRUE(connectAndList()) << clientLogText();
        // The last directory the recorder saw is the start directory; inRemote builds every
        // expected remote path from it.
        remoteDir = listing.directories.back();
    }

    // Downloads the tree a/{x,y,b/z} into home/ and uploads home/up/{x,y,b/z}
    // into root/, checking the depth-first order of both.
    void treesBothWays()
    {
        writeFile("root/a/x", "xx");
        writeFile("root/a/y", "yyy");
        writeFile("root/a/b/z", "zzzz");
        std::vector<std::vector<std::string>> seen;
        // Keeps a copy of the queue's remote paths on every change, so the order the queue held
        // right after listing a can be found afterwards.
        queue->OnChanged = [&] { seen.push_back(remotes()); };

        // Taking the log size and idle count first makes the checks below count only this run's
        // lines and idle events.
        std::size_t from = clientLog.lines().size();
        int before = idles;
        // Only the directory row is given; the queue lists a itself and adds what it finds.
        queue->Download(remoteDir, {dirRow("a")}, path("home"));
        ASSERT_TRUE(waitForIdle(before)) << clientLogText();
        EXPECT_EQ(readFile("home/a/x"), "xx");
        EXPECT_EQ(readFile("home/a/y"), "yyy");
        EXPECT_EQ(readFile("home/a/b/z"), "zzzz");
        const std::string a = inRemote("a");
        // When the listing of a arrived the queue read y, x, b (the pane order b, x, y reversed).
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::vector<std::string>{a + "/y", a + "/x", a + "/b"}),
                  seen.end());
        // The log shows depth-first order: a is listed, its files y then x arrive, and only then
        // is b listed and z downloaded. Each line is cut before " in ", so the timing does not
        // matter.
        EXPECT_EQ(linesStarting(from, {"Received Directory ", "Downloaded "}),
                  (std::vector<std::string>{"Received Directory " + a, "Downloaded " + path("home/a/y") + " (3 bytes)",
                                            "Downloaded " + path("home/a/x") + " (2 bytes)",
                                            "Received Directory " + a + "/b",
                                            "Downloaded " + path("home/a/b/z") + " (4 bytes)"}))
            << clientLogText();
        EXPECT_TRUE(queue->entries().empty());
        EXPECT_EQ(queue->failures(), 0);
        // Cleared before `seen` goes out of scope, so later queue changes do not write into it.
        queue->OnChanged = nullptr;

        writeFile("home/up/x", "XX");
        writeFile("home/up/y", "YYY");
        writeFile("home/up/b/z", "ZZZZ");
        from = clientLog.lines().size();
        before = idles;
        // The listing count is taken before the upload, so the relisting after the last upload can
        // be waited for.
        const std::size_t listed = listing.listings.size();
        queue->Upload(path("home"), {"up"}, remoteDir, {});
        // After the last upload the remote pane is listed again.
        ASSERT_TRUE(waitForIdle(before) && waitForListing(listed + 1)) << clientLogText();
        EXPECT_EQ(readFile("root/up/x"), "XX");
        EXPECT_EQ(readFile("root/up/y"), "YYY");
        EXPECT_EQ(readFile("root/up/b/z"), "ZZZZ");
        const std::string up = inRemote("up");
        // Uploads follow the same order as the download: y, then x, then the subdirectory's z.
        EXPECT_EQ(linesStarting(from, {"Uploaded "}),
                  (std::vector<std::string>{"Uploaded " + up + "/y (3 bytes)", "Uploaded " + up + "/x (2 bytes)",
                                            "Uploaded " + up + "/b/z (4 bytes)"}))
            << clientLogText();
        EXPECT_TRUE(queue->entries().empty());
        EXPECT_EQ(queue->failures(), 0);
        // Nothing existed at either destination, so no confirmation was asked for.
        EXPECT_EQ(boxesShown, 0);
    }

    // The remote path of `name` in the start directory.
    std::string inRemote(const std::string& name) const
    {
        // Avoids a doubled slash: "/" gives "/name", while "/root" gives "/root/name".
        return remoteDir.back() == '/' ? remoteDir + name : remoteDir + "/" + name;
    }

    std::string remoteDir;

private:
    // Set only by connectVsftpd; otherwise it stays null and resetting it does nothing.
    std::unique_ptr<test::ChildProcess> m_vsftpd;
};

// The text of a "Downloaded ..." line up to the bytes, and the seconds and speed it gives.
struct DownloadedLine {
    std::string head;
    // A value of -1 means the line did not have the expected shape.
    double seconds = -1;
    std::string speed;
};
// Expects "Downloaded PATH (N bytes) in S seconds (K Kb/sec)." and returns a DownloadedLine with
// seconds still -1 if any of the three markers is missing.
DownloadedLine parseDownloaded(const std::string& line)
{
    DownloadedLine d;
    const std::size_t in = line.find(" in ");
    const std::size_t secs = line.find(" seconds (");
    const std::size_t kb = line.find(" Kb/sec).");
    if (in == std::string::npos || secs == std::string::npos || kb == std::string::npos)
        return d;
    d.head = line.substr(0, in);
    // in + 4 skips " in ", and the seconds run up to " seconds (".
    d.seconds = std::stod(line.substr(in + 4, secs - in - 4));
    // secs + 10 skips the ten characters of " seconds (", and the speed text runs up to "
    // Kb/sec).".
    d.speed = line.substr(secs + 10, kb - secs - 10);
    return d;
}

TEST_F(QueueRunTest, TreesBothWaysWithOwnServer)
{
    connectOwn("user", "");
    treesBothWays();
}

TEST_F(QueueRunTest, TreesBothWaysWithOwnServerAndKey)
{
    connectOwn("keyed", kKey);
    // Checked before the tree runs, so the transfers below really go through the key.
    ASSERT_TRUE(controller->EncryptionActive()) << clientLogText();
    treesBothWays();
}

TEST_F(QueueRunTest, TreesBothWaysWithVsftpd)
{
    if (!connectVsftpd())
        GTEST_SKIP() << "vsftpd is not installed";
    treesBothWays();
}

TEST_F(QueueRunTest, AutoResumeResumesAShorterFileAndCountsOnlyTheBytesMoved)
{
    connectOwn("user", "");
    settings.AutoResume = true;
    // 300000 bytes of a varying pattern instead of one repeated byte, so a resumed file joined at
    // the wrong offset would differ from the remote copy.
    std::string remote(300000, '\0');
    for (std::size_t i = 0; i < remote.size(); ++i)
        remote[i] = static_cast<char>(i * 7 % 251);
    writeFile("root/big.bin", remote);
    // The local copy is the first 100000 bytes, so resuming must start there.
    writeFile("home/big.bin", remote.substr(0, 100000));
    const std::size_t from = clientLog.lines().size();
    const int before = idles;
    queue->Download(remoteDir, {fileRow("big.bin", "300000")}, path("home"));
    ASSERT_TRUE(waitForIdle(before)) << clientLogText();
    EXPECT_EQ(readFile("home/big.bin"), remote);
    EXPECT_EQ(boxesShown, 0);
    // The REST offset equals the local file's size.
    EXPECT_TRUE(loggedStart("SEND -> REST 100000", from)) << clientLogText();
    ASSERT_EQ(linesStarting(from, {"Downloaded "}).size(), 1u) << clientLogText();
    const auto line = std::find_if(clientLog.lines().begin(), clientLog.lines().end(), [](const settings::LogLine& l) {
        return l.text.rfind("Downloaded ", 0) == 0;
    });
    EXPECT_EQ(line->colour, settings::clBlue);
    const DownloadedLine d = parseDownloaded(line->text);
    // Only the 200000 bytes that moved are counted (300000 remote minus the 100000 already
    // present), not the whole file.
    EXPECT_EQ(d.head, "Downloaded " + path("home/big.bin") + " (200000 bytes)");
    // The speed must be the one SpeedText gives for the bytes moved and the seconds the same line
    // reports.
    EXPECT_EQ(d.speed, SpeedText(200000, d.seconds));
}

TEST_F(QueueRunTest, AutoSkipSkipsAFileOfTheRemoteSizeAndGoesOn)
{
    connectOwn("user", "");
    settings.AutoSkip = true;
    // Both files are 7 bytes long but differ in content, so the skip is decided by size alone; the
    // row gives the remote size as "7".
    writeFile("root/same.txt", "remote!");
    writeFile("home/same.txt", "local!!");
    writeFile("root/next.txt", "next");
    const std::size_t from = clientLog.lines().size();
    const int before = idles;
    queue->Download(remoteDir, {fileRow("same.txt", "7"), fileRow("next.txt", "4")}, path("home"));
    ASSERT_TRUE(waitForIdle(before)) << clientLogText();
    EXPECT_EQ(readFile("home/same.txt"), "local!!");
    EXPECT_EQ(readFile("home/next.txt"), "next");
    const settings::LogLine* skipped = clientLine("Skipped " + path("home/same.txt"));
    ASSERT_NE(skipped, nullptr) << clientLogText();
    EXPECT_EQ(skipped->colour, settings::clGreen);
    // The skipped file was never requested from the server.
    EXPECT_FALSE(loggedStart("SEND -> RETR " + inRemote("same.txt"), from));
    EXPECT_EQ(boxesShown, 0);
}

TEST_F(QueueRunTest, WithoutAutomaticChoiceTheBoxDecides)
{
    connectOwn("user", "");
    writeFile("root/f.txt", "0123456789");
    writeFile("home/f.txt", "0123");
    struct Case {
        dialogs::TConfirmButton pressed;
        std::string want;
    };
    // Skip leaves the 4-byte local file as it was; Resume appends the remaining 6 bytes to give
    // the full 10.
    for (const Case& c : {Case{dialogs::cbSkip, "0123"}, Case{dialogs::cbResume, "0123456789"}}) {
        // Reset before every run, because the Resume case leaves the file complete.
        writeFile("home/f.txt", "0123");
        // Replaces the fixture's silent handler with a person who opens the box, checks it and
        // presses the button for this case.
        queue->ShowConfirmation = [&](dialogs::TConfirmationBox& b) {
            ++boxesShown;
            b.show();
            EXPECT_EQ(b.operationText(), "Download");
            // The box opens with Resume focused in both runs.
            EXPECT_EQ(b.focusedButton(), dialogs::cbResume);
            b.press(c.pressed);
        };
        const int before = idles;
        queue->Download(remoteDir, {fileRow("f.txt", "10")}, path("home"));
        ASSERT_TRUE(waitForIdle(before)) << clientLogText();
        EXPECT_EQ(readFile("home/f.txt"), c.want);
    }
    // One box for each of the two runs.
    EXPECT_EQ(boxesShown, 2);
}

TEST_F(QueueRunTest, StopDuringATransferRemovesOnlyTheRunningEntry)
{
    connectOwn("user", "");
    // 8 MiB files, so the first is still arriving when Stop is pressed.
    const std::string big(8 * 1024 * 1024, 'b');
    for (const char* name : {"one.bin", "two.bin", "three.bin"})
        writeFile(std::string("root/") + name, big);
    const std::string size = std::to_string(big.size());
    // The person presses Stop as soon as the first bytes have arrived.
    bool stopped = false;
    // Presses Stop only once: on the first change where the caption shows a download and some byte
    // count has been reported.
    queue->OnChanged = [&] {
        if (!stopped && queue->queueStatus().FileCaption == kCaptionFileDownload &&
            !queue->transferStatus().Bytes.empty()) {
            stopped = true;
            controller->Stop();
        }
    };
    const int before = idles;
    queue->Download(remoteDir, {fileRow("one.bin", size), fileRow("two.bin", size), fileRow("three.bin", size)},
                    path("home"));
    ASSERT_TRUE(waitForIdle(before)) << clientLogText();
    ASSERT_TRUE(stopped);
    // The interrupted entry is logged as a failed download and dropped from the queue.
    EXPECT_TRUE(logged("Failed to download " + inRemote("one.bin"))) << clientLogText();
    EXPECT_EQ(remotes(), (std::vector<std::string>{inRemote("two.bin"), inRemote("three.bin")}));
    for (const QueueEntry& e : queue->entries())
        EXPECT_EQ(e.Status, kStatusQueued);
    // The stop request is cleared once the queue has stopped, so the TransferQueue call below can
    // run.
    EXPECT_FALSE(controller->StopRequested);
    // The queue starts again with Transfer Queue.
    queue->OnChanged = nullptr;
    const int again = idles;
    queue->TransferQueue();
    ASSERT_TRUE(waitForIdle(again)) << clientLogText();
    // The last file arrives whole once the queue is started again.
    EXPECT_EQ(readFile("home/three.bin"), big);
    EXPECT_TRUE(queue->entries().empty());
}

TEST_F(QueueRunTest, AFailedDownloadIsLoggedAndTheQueueGoesOnWithTheActionsAfterwards)
{
    connectOwn("user", "");
    writeFile("root/there.txt", "here");
    // The sound file only has to exist; the desktop merely records the path it is asked to play.
    writeFile("ding.wav", "RIFF");
    settings.ClientDownloadPlaySound = true;
    settings.ClientDownloadSoundFilename = path("ding.wav");
    settings.ClientDownloadExecuteFile = true;
    const int before = idles;
    // The missing file comes first, so the check below shows that the queue carries on after a
    // failure.
    queue->Download(remoteDir, {fileRow("missing.txt", "5"), fileRow("there.txt", "4")}, path("home"));
    ASSERT_TRUE(waitForIdle(before)) << clientLogText();
    const settings::LogLine* failed = clientLine("Failed to download " + inRemote("missing.txt"));
    ASSERT_NE(failed, nullptr) << clientLogText();
    EXPECT_EQ(failed->colour, settings::clRed);
    EXPECT_EQ(readFile("home/there.txt"), "here");
    EXPECT_TRUE(queue->entries().empty());
    EXPECT_EQ(queue->failures(), 1);
    // Only the download that arrived is played for and opened.
    EXPECT_EQ(desktop.sounds, std::vector<std::string>{path("ding.wav")});
    EXPECT_EQ(desktop.opened, std::vector<std::string>{path("home/there.txt")});
}

TEST_F(QueueRunTest, DeletingThreeFilesQueuesThemAndOneStartsAtOnce)
{
    connectOwn("user", "");
    // d4 is written now but only deleted in the second half of the test.
    for (const char* name : {"d1", "d2", "d3", "d4"})
        writeFile(std::string("root/") + name, name);
    const std::size_t from = clientLog.lines().size();
    // With three rows the deletions are only queued: the client stays ready and no DELE is sent
    // until TransferQueue.
    queue->DeleteRemote(remoteDir, {fileRow("d1", "2"), fileRow("d2", "2"), fileRow("d3", "2")});
    ASSERT_EQ(queue->entries().size(), 3u);
    for (const QueueEntry& e : queue->entries()) {
        EXPECT_EQ(e.Direction, "del");
        EXPECT_EQ(e.Status, "queued");
        EXPECT_EQ(e.Local, "N/A");
    }
    EXPECT_EQ(client->State(), ftpclient::fcsReady);
    EXPECT_FALSE(loggedStart("SEND -> DELE", from));

    // The last deletion asks for the remote directory again: PWD and LIST.
    std::size_t listed = listing.listings.size();
    int before = idles;
    queue->TransferQueue();
    // All three deletions run, and the last one is followed by a new listing.
    ASSERT_TRUE(waitForIdle(before) && waitForListing(listed + 1)) << clientLogText();
    for (const char* name : {"root/d1", "root/d2", "root/d3"})
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;

    listed = listing.listings.size();
    before = idles;
    // A single deletion starts at once, without TransferQueue, and is again followed by a listing.
    queue->DeleteRemote(remoteDir, {fileRow("d4", "2")});
    ASSERT_TRUE(waitForIdle(before) && waitForListing(listed + 1)) << clientLogText();
    EXPECT_FALSE(std::filesystem::exists(path("root/d4")));
    EXPECT_TRUE(queue->entries().empty());
}

} // namespace
