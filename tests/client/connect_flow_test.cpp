// The connect flow against our own server on the same loop: Quick Connect,
// log-in, SYST, the key check, CWD to the site's remote directory, PWD and
// LIST, with the client log line by line, the command groups, the encryption
// status line and the clean-up when the session closes.

#include "client/session_fixture.h"
#include "crypto/key_check.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;
using settings::Colour;

namespace {

// One wanted log line: the text and the colour the log must show it in. matches() requires both to
// agree.
struct Expected {
    std::string text; // a trailing "*" matches any rest of the line
    Colour colour;
};

// A trailing "*" turns the text into a prefix test. For example, "RECV <- 5*" loses its star and
// accepts any line starting "RECV <- 5" in the right colour, such as a 500 or a 502 answer.
// Without a star the whole line must be equal. An empty text never counts as a prefix, so it
// matches only an empty line.
bool matches(const settings::LogLine& line, const Expected& want)
{
    // The empty check comes first so back() is never called on an empty string.
    const bool prefix = !want.text.empty() && want.text.back() == '*';
    const std::string text = prefix ? want.text.substr(0, want.text.size() - 1) : want.text;
    // rfind(text, 0) == 0 looks only at position 0, so it is a starts-with test.
    return line.colour == want.colour && (prefix ? line.text.rfind(text, 0) == 0 : line.text == text);
}

// The lines are exactly `want`, in order.
void expectLines(const std::vector<settings::LogLine>& lines, const std::vector<Expected>& want)
{
    // The whole log is joined once, so every failure message below can show it.
    std::string shown;
    for (const settings::LogLine& line : lines)
        shown += line.text + "\n";
    // ASSERT returns from the helper when the counts differ, so the loop below never indexes past
    // the end of lines.
    ASSERT_EQ(lines.size(), want.size()) << shown;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(matches(lines[i], want[i])) << "line " << i << ": want " << want[i].text << "\n" << shown;
}

// The client log lines from `from` on are exactly `want`, in order.
void expectLines(const settings::LogWindowModel& log, std::size_t from, const std::vector<Expected>& want)
{
    // `from` must not exceed the number of log lines. The lines from there on are copied and
    // checked by the vector overload.
    expectLines(std::vector<settings::LogLine>(log.lines().begin() + static_cast<std::ptrdiff_t>(from),
                                               log.lines().end()),
                want);
}

// The client log lines from `from` on, without the lines of a FEAT answer
// before its last: which features our own server names is its own affair.
std::vector<settings::LogLine> withoutFeatureLines(const settings::LogWindowModel& log, std::size_t from)
{
    // inFeatures is set by "SEND -> FEAT" and cleared by the next SEND of any other command. Only
    // answers between FEAT and the next command are filtered.
    std::vector<settings::LogLine> lines;
    bool inFeatures = false;
    for (std::size_t i = from; i < log.lines().size(); ++i) {
        const settings::LogLine& line = log.lines()[i];
        if (line.text == "SEND -> FEAT")
            inFeatures = true;
        else if (line.text.rfind("SEND -> ", 0) == 0)
            inFeatures = false;
        // Inside a FEAT answer, two kinds of line are dropped: "211-" continued lines and lines
        // with two blanks after "RECV <-". A closing "RECV <- 211 " line is kept, which is what
        // the "RECV <- 211 *" entry of the main test expects.
        const bool featureText = line.text.rfind("RECV <- 211-", 0) == 0 || line.text.rfind("RECV <-  ", 0) == 0;
        if (!(inFeatures && featureText))
            lines.push_back(line);
    }
    return lines;
}

// The lines from `from` on contain each of `want` (colour included), in this order.
void expectInOrder(const settings::LogWindowModel& log, std::size_t from, const std::vector<Expected>& want)
{
    // `at` only moves forward, so each wanted line must come after the one matched before it, and
    // unwanted lines in between are skipped. For example, with lines A, X, B and want {A, B}: A
    // matches at 0, the search for B starts at 1, skips X and finds B at 2.
    std::size_t at = from;
    for (const Expected& w : want) {
        while (at < log.lines().size() && !matches(log.lines()[at], w))
            ++at;
        // The first missing line ends the helper, and the message names it.
        ASSERT_LT(at, log.lines().size()) << "missing or out of order: " << w.text;
        // Stepping past the matched line keeps one log line from satisfying two equal wants.
        ++at;
    }
}

// The four status values in this order: encryption, strength, algorithm, command port. The tests
// compare them as one vector.
std::vector<std::string> panels(const SessionController& c)
{
    return {c.encryptionStatus().value(epEncryption), c.encryptionStatus().value(epStrength),
            c.encryptionStatus().value(epAlgorithm), c.encryptionStatus().value(epCommandPort)};
}

// Ten characters: the key check reports this key as 80 bit, eight bits per character.
const std::string kKey10 = "tenletters";
// 56 characters, reported as 448 bit (56 × 8).
const std::string kKey56 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";

class ConnectFlowTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Three accounts for the key-check cases: "user" with the 10-character key, "long" with
        // the 56-character key and "nokey" with an empty key.
        startOwnServer({{"user", "pass", kKey10}, {"long", "pass", kKey56}, {"nokey", "pass", ""}});
    }

    // The site points at the own server with remote directory root/sub and local directory home.
    // The tests expect a CWD into root/sub and a listing there.
    sites::SiteRecord ownSite(const std::string& user = "user", const std::string& password = "pass")
    {
        sites::SiteRecord s = site("Own", ownPort(), user, password);
        s.DefaultRemoteDir = path("root/sub");
        s.DefaultLocalDir = path("home");
        return s;
    }

    // The command of the last listing as the log shows it.
    std::string listCommand() const { return client->MachineListing() ? "SEND -> MLSD" : "SEND -> LIST"; }

    // Ends a session that is still up and waits for its end.
    void disconnect()
    {
        // Returns at once when the session is already down, so cases that ended by themselves can
        // still call it.
        if (!client->Connected())
            return;
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
    }
};

TEST_F(ConnectFlowTest, QuickConnectLogsInAndListsTheSitesRemoteDirectory)
{
    sites.site = ownSite();
    settings.PassiveMode = true; // the setting switches passive mode on for a site without it
    const std::string port = ownPort();
    // The PWD answer ends the directory with "/", and the listing records the directory in this
    // form.
    const std::string sub = path("root/sub") + "/";
    ASSERT_TRUE(connectAndList()) << clientLogText();

    // FEAT follows the login; EPSV and MLSD are asked as the server's
    // answers allow (the scripted server's tests hold each path to the line).
    const Colour send = settings::clMaroon, recv = settings::clPurple;
    std::vector<Expected> want = {{"Attempting to connect to Own (127.0.0.1:" + port + ")", settings::clBlue},
                                  {"RECV <- 220 VESK Server Ready.", recv},
                                  {"Connected to 127.0.0.1:" + port, settings::clNavy},
                                  {"SEND -> USER user", send},
                                  {"RECV <- 331 Password required for user.", recv},
                                  {"SEND -> PASS *************", send},
                                  {"RECV <- 230 User user logged in.", recv},
                                  {"SEND -> FEAT", send}};
    // An empty feature set means FEAT was refused with a 5xx answer. Otherwise the closing 211
    // line follows, and OPTS UTF8 ON is sent only when UTF8 was among the features.
    if (client->Features().empty()) {
        want.push_back({"RECV <- 5*", recv});
    } else {
        want.push_back({"RECV <- 211 *", recv});
        if (client->Features().has("UTF8"))
            want.insert(want.end(), {{"SEND -> OPTS UTF8 ON", send}, {"RECV <- *", recv}});
    }
    want.insert(want.end(),
                {{"SEND -> SYST", send},
                 {"RECV <- 215 UNIX Type: VESK Version 2.0.7.337", recv},
                 {"SEND -> CWD " + path("root/sub"), send},
                 {"RECV <- 250 CWD command successful. \"" + path("root/sub") + "\" is current directory.", recv},
                 {"SEND -> PWD", send},
                 {"RECV <- 257 \"" + sub + "\" is current directory.", recv},
                 {"SEND -> TYPE A", send},
                 {"RECV <- 200 Type set to A.", recv},
                 {"SEND -> EPSV", send}});
    // When EPSV is refused, the client falls back to PASV and the 227 answer names the loopback
    // address.
    if (client->ExtendedPassiveRefused())
        want.insert(want.end(), {{"RECV <- 5*", recv},
                                 {"SEND -> PASV", send},
                                 {"RECV <- 227 Entering Passive Mode (127,0,0,1,*", recv}});
    else
        want.push_back({"RECV <- 229 *", recv});
    if (client->MachineListing())
        want.insert(want.end(), {{"SEND -> MLSD", send}, {"RECV <- 150 *", recv}, {"RECV <- 226 *", recv}});
    else
        want.insert(want.end(), {{"SEND -> LIST", send},
                                 {"RECV <- 150 Opening data connection for directory list.", recv},
                                 {"RECV <- 226 File sent ok", recv}});
    // Starts at 0: the whole log of this test, with the FEAT detail lines removed.
    expectLines(withoutFeatureLines(clientLog, 0), want);

    // SYST chose our own server's style; a listing by MLSD is parsed as such.
    EXPECT_EQ(controller->ListingStyle, client->MachineListing() ? lsMachine : lsOwnServer);
    EXPECT_EQ(listing.directories, std::vector<std::string>{sub});
    ASSERT_EQ(listing.listings.size(), 1u);
    const std::string listingFile = programDir + "127.0.0.1" + std::to_string(controller->InstanceNumber) + ".tmp";
    EXPECT_EQ(listing.listings[0].file, listingFile);
    EXPECT_EQ(listing.listings[0].status, 0);
    // b.txt lies in root/sub and a.txt in root, so these two checks show that the listing was
    // taken in the site's remote directory.
    EXPECT_NE(listing.listings[0].text.find(" b.txt"), std::string::npos) << listing.listings[0].text;
    EXPECT_EQ(listing.listings[0].text.find(" a.txt"), std::string::npos) << listing.listings[0].text;
    EXPECT_EQ(controller->localFolder(), path("home"));
    // The site has no encryption key, so encryption stays off. The first three panels stay empty
    // and the command port shows DISABLED.
    EXPECT_FALSE(controller->EncryptionActive());
    EXPECT_EQ(panels(*controller), (std::vector<std::string>{"", "", "", "DISABLED"}));
    // While connected, the session commands are enabled, and the commands that start a connection
    // or a queue are not.
    for (TSessionCommand on : {scSiteManager, scReconnect, scDisconnect, scDownload, scUpload, scUpOneLevel})
        EXPECT_TRUE(controller->commands().enabled(on)) << on;
    for (TSessionCommand off : {scQuickConnect, scTransferQueue, scStop})
        EXPECT_FALSE(controller->commands().enabled(off)) << off;
    // The temporary listing file exists while the session is up. After the disconnect below, the
    // program directory must be empty.
    EXPECT_TRUE(test::readWholeFile(listingFile).size() > 0);

    // Disconnect: QUIT, and the closed session leaves nothing behind.
    const std::size_t before = clientLog.lines().size();
    // Disconnect only starts the QUIT; waitForEnd runs the loop until the session has ended.
    controller->Disconnect();
    ASSERT_TRUE(waitForEnd()) << clientLogText();
    expectLines(clientLog, before,
                {{"SEND -> QUIT", send},
                 {"RECV <- 221 Goodbye.", recv},
                 {"Disconnected From 127.0.0.1", settings::clNavy}});
    // The listing is closed exactly once when the session ends.
    EXPECT_EQ(listing.closed, 1);
    // The message after << is built only when the check fails, so front() is only called on a
    // non-empty list.
    EXPECT_TRUE(programDirFiles().empty()) << programDirFiles().front();
    // With the session closed, every panel is cleared, the command port included.
    EXPECT_EQ(panels(*controller), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_FALSE(controller->commands().enabled(scDisconnect));
    EXPECT_FALSE(controller->commands().enabled(scDownload));
    // Reconnect stays enabled after a disconnect, while Disconnect and Download are switched off.
    EXPECT_TRUE(controller->commands().enabled(scReconnect));
}

TEST_F(ConnectFlowTest, KeyCheckOutcomes)
{
    const Colour green = settings::clGreen, red = settings::clRed;
    const std::string status = crypto::kMsgEncryptionNotNegotiated;
    const std::string quitting = crypto::kMsgEncryptionMandatory;
    const std::string continuing = crypto::kMsgEncryptionNotMandatory;
    // Going by the cases, a key check that got an answer to its RETR ends in a listing of root/. A
    // refused RETR, or a site without a key, leads to a CWD into root/sub.
    const std::string home = path("root") + "/", sub = path("root/sub") + "/";
    struct Case {
        const char* name;
        std::string user;
        std::string siteKey;
        bool mandatory;
        bool challengeUnwritable;
        std::vector<Expected> lines; // in order, among the others
        bool active;
        std::vector<std::string> panelsAfterListing; // the first three; empty: the session ends instead
        std::string directory;                       // where the listing is taken
    };
    // Each case pairs a server account with the site's key and mandatory flag. "wrong key" sends a
    // key that differs from the server's 10-character key. "nokey" makes the server's challenge
    // empty.
    const std::vector<Case> cases = {
        {"same key", "user", kKey10, false, false,
         {{crypto::kMsgEncryptionNegotiated, green}, {"Using 80 bit BLOWFISH encryption.", green},
          {"SEND -> SYST", settings::clMaroon},
          {"RECV <- 215 UNIX Type: VESK Version 2.0.7.337 - Encryption ENABLED", settings::clPurple}},
         true, {"ON", "80 bit", "Blowfish"}, home},
        {"56-character key", "long", kKey56, true, false,
         {{crypto::kMsgEncryptionNegotiated, green}, {"Using 448 bit BLOWFISH encryption.", green}},
         true, {"ON", "448 bit", "Blowfish"}, home},
        {"wrong key", "user", "another key", false, false, {{status, red}, {continuing, red}},
         false, {"OFF", "N/A", "N/A"}, home},
        {"wrong key, mandatory", "user", "another key", true, false,
         {{status, red}, {quitting, red}, {"SEND -> QUIT", settings::clMaroon},
          {"Disconnected From 127.0.0.1", settings::clNavy}},
         false, {}, ""},
        {"no key on the server: an empty challenge", "nokey", kKey10, false, false,
         {{status, red}, {continuing, red}}, false, {"OFF", "N/A", "N/A"}, home},
        {"no challenge at all: into the remote directory", "user", kKey10, false, true,
         {{"RECV <- 501 Cannot RETR.*", settings::clPurple}, {status, red}, {continuing, red},
          {"SEND -> CWD " + path("root/sub"), settings::clMaroon}},
         false, {"OFF", "N/A", "N/A"}, sub},
        {"no key on the site: no key check", "user", "", true, false,
         {{"SEND -> CWD " + path("root/sub"), settings::clMaroon}}, false, {"", "", ""}, sub},
    };
    // The cases share one fixture, client and log. Each case sets every site field it relies on
    // and marks where its own log lines begin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing work directory leaves the challenge unwritten, and the case expects the server
        // to answer the key RETR with 501.
        server->WorkFilesDir = c.challengeUnwritable ? path("missing") + "/" : path("work") + "/";
        sites.site = ownSite(c.user);
        sites.site.EncryptionKey = c.siteKey;
        sites.site.EncryptionMandatory = c.mandatory;
        sites.site.Passive = true;
        // The log and the listings grow across cases, so each case counts only what comes after
        // these marks.
        const std::size_t from = clientLog.lines().size();
        const std::size_t listingsBefore = listing.listings.size();
        ASSERT_TRUE(controller->QuickConnect());
        // The result is kept rather than asserted, because the mandatory wrong-key case must end
        // without a listing.
        const bool listed = waitForListing(listingsBefore + 1);
        expectInOrder(clientLog, from, c.lines);
        EXPECT_EQ(controller->EncryptionActive(), c.active);
        // The key file is fetched by RETR only when the site has a key: the case with an empty
        // site key expects no such line.
        EXPECT_EQ(loggedStart("SEND -> RETR *encryption.key*", from), !c.siteKey.empty()) << clientLogText();
        // The downloaded copy is gone once it was read.
        for (const std::string& name : programDirFiles())
            EXPECT_EQ(name.find("encryption.key"), std::string::npos) << name;
        // An empty panel list marks the case where a mandatory key check fails and the client
        // quits. The loop waits for the end before the next case starts.
        if (c.panelsAfterListing.empty()) {
            EXPECT_FALSE(listed);
            ASSERT_TRUE(test::runUntil(loop, [&] { return !client->Connected(); }, kSessionMs));
            EXPECT_EQ(panels(*controller), (std::vector<std::string>{"", "", "", ""}));
            continue;
        }
        ASSERT_TRUE(listed) << clientLogText();
        std::vector<std::string> shown = panels(*controller);
        // Drops the command-port value, which the cases do not state.
        shown.pop_back();
        EXPECT_EQ(shown, c.panelsAfterListing);
        EXPECT_EQ(listing.directories.back(), c.directory);
        // Enciphered or not, the listing reads as text.
        EXPECT_NE(listing.listings.back().text.find(c.directory == home ? " a.txt" : " b.txt"), std::string::npos)
            << listing.listings.back().text;
        // Each case ends its session, so the next QuickConnect starts from a disconnected client
        // and an empty program directory.
        disconnect();
        EXPECT_TRUE(programDirFiles().empty());
    }
}

TEST_F(ConnectFlowTest, AnEmptyPasswordIsAskedForOnce)
{
    // The site's password is empty, so QuickConnect asks for one before connecting.
    sites.site = ownSite("user", "");
    // Cancelled: nothing starts, and the client forgets the site.
    ui.answerPrompt(std::nullopt);
    EXPECT_FALSE(controller->QuickConnect());
    ASSERT_EQ(ui.callsOf("prompt").size(), 1u);
    EXPECT_EQ(ui.callsOf("prompt")[0].caption, "Password");
    EXPECT_EQ(ui.callsOf("prompt")[0].text, "Please enter password");
    EXPECT_FALSE(loggedStart("Attempting to connect to")) << clientLogText();
    EXPECT_FALSE(client->Connected());
    // After the cancel, the client is back to ready with host and user cleared.
    EXPECT_EQ(client->State(), ftpclient::fcsReady);
    EXPECT_EQ(client->HostName, "");
    EXPECT_EQ(client->UserName, "");
    EXPECT_FALSE(controller->commands().enabled(scDisconnect));

    // Answered: the answer is the password of this connection only.
    ui.answerPrompt(std::string("pass"));
    ASSERT_TRUE(connectAndList()) << clientLogText();
    EXPECT_EQ(ui.callsOf("prompt").size(), 2u);
    EXPECT_TRUE(logged("RECV <- 230 User user logged in.")) << clientLogText();
    // The answer is not written into the site record, whose password stays empty.
    EXPECT_EQ(sites.site.Password, "");
    disconnect();
}

TEST_F(ConnectFlowTest, ASiteWithoutAPortConnectsToPort21)
{
    sites.site = ownSite();
    sites.site.Name = "NoPort";
    // An empty port is replaced by 21 in both the site record and the client.
    sites.site.Port = "";
    ASSERT_TRUE(controller->QuickConnect());
    EXPECT_EQ(sites.site.Port, "21"); // the site manager's editor shows it too
    EXPECT_EQ(client->Port, "21");
    // The own server is started on ownPort(), so the log line only shows that port 21 was chosen.
    EXPECT_TRUE(logged("Attempting to connect to NoPort (127.0.0.1:21)")) << clientLogText();
    EXPECT_TRUE(controller->commands().enabled(scDisconnect));
    // Not yet connected: Disconnect aborts.
    controller->Disconnect();
    // The abort puts the client back to ready and switches Disconnect off again.
    EXPECT_EQ(client->State(), ftpclient::fcsReady);
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(controller->commands().enabled(scDisconnect));
}

TEST_F(ConnectFlowTest, QuickConnectWhileConnectedAsksFirst)
{
    sites.site = ownSite();
    ASSERT_TRUE(connectAndList()) << clientLogText();
    const std::string port = ownPort();
    // The new name lets the question and the log tell the second connection from the first.
    sites.site.Name = "Again";

    // Cancel keeps the current session: nothing is logged for "Again" and the client stays
    // connected.
    ui.answerMessage(platform::UiAnswer::Cancel);
    EXPECT_FALSE(controller->QuickConnect());
    ASSERT_EQ(ui.messageTexts().size(), 1u);
    EXPECT_EQ(ui.calls().back().buttons, platform::UiButtons::YesCancel);
    // The question names the current host and port and the new site with its address, with two
    // blanks between the sentences.
    EXPECT_EQ(ui.messageTexts()[0], "You are currently connected to 127.0.0.1:" + port +
                                        ".  Do you want to disconnect and connect to Again (127.0.0.1:" + port + ")?");
    EXPECT_TRUE(client->Connected());
    EXPECT_FALSE(loggedStart("Attempting to connect to Again"));

    ui.answerMessage(platform::UiAnswer::Yes);
    const std::size_t from = clientLog.lines().size();
    // The argument 2 waits for the second listing, the one of the new connection.
    ASSERT_TRUE(connectAndList(2)) << clientLogText();
    expectInOrder(clientLog, from,
                  {{"Disconnected From 127.0.0.1", settings::clNavy},
                   {"Attempting to connect to Again (127.0.0.1:" + port + ")", settings::clBlue},
                   {listCommand(), settings::clMaroon}});
    // The first session's listing is closed once when "Yes" disconnects it.
    EXPECT_EQ(listing.closed, 1);
    disconnect();
}

TEST_F(ConnectFlowTest, FailuresBeforeTheLogInCompletes)
{
    struct Case {
        const char* name;
        sites::SiteRecord site;
        std::vector<std::string> redLines;
        bool connected; // the control connection was up
    };
    // Nothing listens on this free loopback port, so the connection is refused.
    const std::string refusedPort = std::to_string(test::freeLoopbackPort());
    sites::SiteRecord noUser = ownSite("", "pass");
    const std::vector<Case> cases = {
        {"wrong password", ownSite("user", "wrong"), {"530 Login incorrect."}, true},
        {"refused", site("Closed", refusedPort, "user", "pass"),
         {"ERROR 500 Connection refused (Winsock error #10061)"}, false},
        {"no user name", noUser, {"Trashed Client Session due to request", "Exception Info => UserName emtpy"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh client, so the failure of one case cannot carry over to the next.
        renewClient();
        sites.site = c.site;
        const std::size_t from = clientLog.lines().size();
        // `ended` counts ended sessions. The wait needs it to grow and the client to be
        // disconnected.
        const int endedBefore = ended;
        ASSERT_TRUE(controller->QuickConnect());
        ASSERT_TRUE(test::runUntil(loop, [&] { return ended > endedBefore && !client->Connected(); }, kSessionMs))
            << clientLogText();
        std::vector<Expected> want;
        for (const std::string& line : c.redLines)
            want.push_back({line, settings::clRed});
        // The "Disconnected" line is expected only where the control connection had been up.
        if (c.connected)
            want.push_back({"Disconnected From 127.0.0.1", settings::clNavy});
        expectInOrder(clientLog, from, want);
        // After a failure before log-in, neither Reconnect nor Disconnect is enabled, and SYST is
        // never sent.
        EXPECT_FALSE(controller->commands().enabled(scReconnect));
        EXPECT_FALSE(controller->commands().enabled(scDisconnect));
        EXPECT_FALSE(loggedStart("SEND -> SYST", from));
    }
}

TEST_F(ConnectFlowTest, SiteManagerConnectsWhenItClosesWithConnect)
{
    std::vector<std::string> resultAtShow;
    // The callback records the result as it was when the manager was shown, then picks the own
    // site and closes with Connect, as a user would.
    sites.onShow = [&](TestSiteManager& m) {
        resultAtShow.push_back(m.result);
        m.site = ownSite();
        m.result = kConnectResultConnect;
    };
    sites.result = kConnectResultConnect; // left from an earlier run: cleared before showing
    controller->SiteManager();
    // The recorded result is empty, so the Connect left from the earlier run was cleared before
    // showing.
    EXPECT_EQ(resultAtShow, std::vector<std::string>{""});
    EXPECT_TRUE(controller->commands().enabled(scQuickConnect));
    ASSERT_TRUE(waitForListing()) << clientLogText();
    disconnect();

    // Closed without a site (and without Connect): Quick Connect is off again.
    sites.onShow = [](TestSiteManager& m) { m.site = sites::SiteRecord{}; m.site.Name.clear(); };
    const std::size_t from = clientLog.lines().size();
    controller->SiteManager();
    EXPECT_FALSE(controller->commands().enabled(scQuickConnect));
    // No line was logged, so no connection was attempted.
    EXPECT_EQ(clientLog.lines().size(), from);
    EXPECT_EQ(sites.shown, 2);
}

// Counts RunQueue calls; the finished callbacks do nothing.
class RecordingQueue : public TransferQueueSink {
public:
    int runs = 0;
    void downloadFinished(int) override {}
    void uploadFinished(int) override {}
    void RunQueue() override { ++runs; }
};

TEST_F(ConnectFlowTest, ReconnectQuitsFirstAndStopHoldsTheQueue)
{
    sites.site = ownSite();
    ASSERT_TRUE(connectAndList()) << clientLogText();
    const std::size_t from = clientLog.lines().size();
    // Reconnect sends QUIT and waits for the disconnect before connecting again, as the order
    // checked below requires.
    controller->Reconnect();
    ASSERT_TRUE(waitForListing(2)) << clientLogText();
    expectInOrder(clientLog, from,
                  {{"SEND -> QUIT", settings::clMaroon},
                   {"Disconnected From 127.0.0.1", settings::clNavy},
                   {"Attempting to connect to Own (127.0.0.1:" + ownPort() + ")", settings::clBlue},
                   {listCommand(), settings::clMaroon}});

    RecordingQueue queue;
    // The queue is registered so the test can see whether ContinueQueue runs it.
    controller->setTransferQueue(&queue);
    // Stop logs a red "Aborting..." and sets StopRequested.
    controller->Stop();
    ASSERT_NE(clientLine("Aborting..."), nullptr);
    EXPECT_EQ(clientLine("Aborting...")->colour, settings::clRed);
    EXPECT_TRUE(controller->StopRequested);
    bool abort = false;
    // With StopRequested set, the progress callback tells the transfer to abort.
    client->OnProgress(*client, 10, abort);
    EXPECT_TRUE(abort);
    controller->ContinueQueue(); // stops here, once
    EXPECT_FALSE(controller->StopRequested);
    // The first ContinueQueue only clears the stop flag, and the second one runs the queue.
    EXPECT_EQ(queue.runs, 0);
    controller->ContinueQueue();
    EXPECT_EQ(queue.runs, 1);
    // The queue is a local of this test, so the controller's pointer to it is cleared before it
    // goes out of scope.
    controller->setTransferQueue(nullptr);
    disconnect();
}

} // namespace
