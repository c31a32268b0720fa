// The remote pane and the browsing commands: listings loaded into rows, the
// remote path box, entering and leaving directories, Change Directory, Make
// New Directory on both panes, Refresh, Synch Directories, Select All and the
// header clicks, against our own server on the test's loop, with a scripted Ui
// where a command prompts. The local pane over a sandbox folder, and its
// "delete" verb into a trash folder of the test.

#include "client/browse_commands.h"
#include "client/local_pane.h"
#include "client/remote_pane.h"
#include "client/session_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

namespace fs = std::filesystem;

// The remote pane, which also tells the fixture's recorder what arrived.
class ObservedPane : public RemotePane {
public:
    // Holds the recorder by reference; in the fixture it is `listing`, which outlives the pane
    // because the pane is reset in TearDown.
    ObservedPane(SessionController& c, settings::LogWriter& log, platform::Ui& ui, RecordingListing& record)
        : RemotePane(c, log, ui), m_record(record)
    {
    }
    // Records first, then lets the pane handle the event, so waitForListing in the fixture counts
    // the listings that reach this pane.
    void remoteDirectoryShown(const std::string& directory) override
    {
        m_record.remoteDirectoryShown(directory);
        RemotePane::remoteDirectoryShown(directory);
    }
    void listingArrived(const std::string& file, int status) override
    {
        m_record.listingArrived(file, status);
        RemotePane::listingArrived(file, status);
    }

private:
    RecordingListing& m_record;
};

class RemotePaneTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        fs::create_directories(path("local"));
        pane = std::make_unique<ObservedPane>(*controller, *log, ui, listing);
        // Counts the requests the pane makes to queue its selection; entering a file row triggers
        // one.
        pane->OnQueueSelection = [this] { ++queued; };
        // The controller delivers listings to this pane from now on.
        controller->setRemoteListing(pane.get());
        // The local pane's delete verb moves items into path("trash"), which the trash test reads
        // back as trash/files and trash/info.
        local = std::make_unique<LocalPaneModel>(path("trash"));
        local->navigate(path("local"));
        browse = std::make_unique<BrowseCommands>(*pane, *local, ui);
    }

    void TearDown() override
    {
        if (client && client->Connected()) {
            controller->Disconnect();
            waitForEnd();
        }
        // The browse commands were built over the pane, so they are reset first.
        browse.reset();
        pane.reset();
        SessionTest::TearDown();
    }

    // Logged in to our own server in root/.
    void connect()
    {
        startOwnServer({{"user", "pass", ""}});
        sites.site = site("own", ownPort(), "user", "pass");
        sites.site.DefaultRemoteDir = path("root");
        ASSERT_TRUE(connectAndList()) << clientLogText();
    }

    std::vector<std::string> rowNames() const
    {
        std::vector<std::string> names;
        for (const RemoteRow& r : pane->rows())
            names.push_back(r.name);
        return names;
    }
    // Reports a failure and falls back to row 0 when the name is missing, so the test keeps
    // running.
    std::size_t rowOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < pane->rows().size(); ++i)
            if (pane->rows()[i].name == name)
                return i;
        ADD_FAILURE() << "no row " << name;
        return 0;
    }
    // Selects the named row and clears every other row's selection.
    void selectOnly(const std::string& name)
    {
        for (std::size_t i = 0; i < pane->rows().size(); ++i)
            pane->select(i, pane->rows()[i].name == name);
    }
    // Runs a command that ends in a new listing.
    bool listsAfter(const std::function<void()>& command)
    {
        // Waits for exactly one more listing than existed before the command.
        const std::size_t before = listing.listings.size();
        command();
        return waitForListing(before + 1);
    }
    std::vector<std::string> sentSince(std::size_t from) const
    {
        // The command text is what follows the 8-character "SEND -> " prefix.
        std::vector<std::string> sent;
        for (std::size_t i = from; i < clientLog.lines().size(); ++i)
            if (clientLog.lines()[i].text.rfind("SEND -> ", 0) == 0)
                sent.push_back(clientLog.lines()[i].text.substr(8));
        return sent;
    }

    std::unique_ptr<ObservedPane> pane;
    std::unique_ptr<LocalPaneModel> local;
    std::unique_ptr<BrowseCommands> browse;
    int queued = 0;
};

TEST_F(RemotePaneTest, ListingFillsThePaneAndThePathBox)
{
    connect();
    // The directory comes before the file; a directory's size column holds kDirMarker and a.txt's
    // holds its 5 bytes.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"sub", "a.txt"}));
    EXPECT_EQ(pane->rows()[0].details[0], kDirMarker);
    EXPECT_EQ(pane->rows()[1].details[0], "5");
    // The path box shows the server's PWD answer and holds it as the only history item.
    EXPECT_EQ(pane->history().text(), client->DirResult());
    EXPECT_EQ(pane->history().items(), (std::vector<std::string>{client->DirResult()}));
    EXPECT_TRUE(controller->commands().enabled(scUpOneLevel));

    // Disconnecting empties both the rows and the path history.
    controller->Disconnect();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(pane->rows().empty());
    EXPECT_TRUE(pane->history().items().empty());
}

TEST_F(RemotePaneTest, EnterLeaveAndChoosePathItem)
{
    connect();
    const std::string top = pane->history().text();

    // A path box with one item never changes directory.
    std::size_t from = clientLog.lines().size();
    pane->ChoosePathItem("/elsewhere");
    EXPECT_TRUE(sentSince(from).empty());

    ASSERT_EQ(top.back(), '/'); // our server's PWD answer ends in "/"
    selectOnly("sub");
    from = clientLog.lines().size();
    ASSERT_TRUE(listsAfter([&] { pane->EnterSelected(); })) << clientLogText();
    // The CWD joins the box text and the row name with no extra slash: a box of "/root/" gives
    // "CWD /root/sub".
    EXPECT_EQ(sentSince(from).front(), "CWD " + top + "sub");
    const std::string sub = top + "sub/";
    EXPECT_EQ(pane->history().text(), sub);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt"}));
    // Entering adds the new directory to the history after the old one.
    EXPECT_EQ(pane->history().items(), (std::vector<std::string>{top, sub}));

    ASSERT_TRUE(listsAfter([&] { pane->UpOneLevel(); })) << clientLogText();
    EXPECT_EQ(pane->history().text(), top);
    // Going up selects an existing item rather than adding a third.
    EXPECT_EQ(pane->history().items().size(), 2u);

    // The current directory is not changed into again; another item is.
    from = clientLog.lines().size();
    pane->ChoosePathItem(top);
    EXPECT_TRUE(sentSince(from).empty());
    ASSERT_TRUE(listsAfter([&] { pane->ChoosePathItem(sub); })) << clientLogText();
    EXPECT_EQ(pane->history().text(), sub);
    EXPECT_EQ(sentSince(from).front(), "CWD " + sub);
}

TEST_F(RemotePaneTest, EnterNeedsExactlyOneRowAndQueuesAFile)
{
    connect();
    std::size_t from = clientLog.lines().size();
    // With both rows selected, Enter neither sends anything nor queues a file.
    pane->SelectAll();
    pane->EnterSelected();
    EXPECT_TRUE(sentSince(from).empty());
    EXPECT_EQ(queued, 0);

    // With one file row selected, Enter asks for it to be queued and sends no command.
    selectOnly("a.txt");
    pane->EnterSelected();
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(sentSince(from).empty());
}

TEST(EnteredDirectoryTest, Table)
{
    struct Case {
        const char* box;
        RemoteRow row;
        const char* want;
    };
    // A directory is joined to the box with "/" unless the box already ends in a separator, as "/"
    // and "C:\\" show. A link gives its name before " -> ", except the one whose name starts with
    // a dot. A file gives nothing.
    const Case cases[] = {
        {"/pub", {"docs", riDirectory, {}}, "/pub/docs"},
        {"/", {"docs", riDirectory, {}}, "/docs"},
        {"C:\\", {"docs", riDirectory, {}}, "C:\\docs"},
        {"/pub", {"bin -> usr/bin", riLink, {}}, "bin"},
        {"/pub", {".hidden -> x", riLink, {}}, ""},
        {"/pub", {"a.txt", riFile, {}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(enteredDirectory(c.box, c.row), c.want) << c.row.name;
}

TEST_F(RemotePaneTest, ChangeDirectoryPrompt)
{
    connect();
    struct Case {
        std::optional<std::string> answer;
        bool lists;
    };
    // Cancel and an empty answer both send nothing; "sub" changes directory and lists it.
    const Case cases[] = {{std::nullopt, false}, {std::string(), false}, {std::string("sub"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancel)"));
        // The calls and the scripted answer are reset for each case, so calls()[0] is this case's
        // prompt.
        ui.clearCalls();
        ui.answerPrompt(c.answer);
        const std::size_t from = clientLog.lines().size();
        if (c.lists)
            ASSERT_TRUE(listsAfter([&] { browse->ChangeDirectory(acRemotePane); })) << clientLogText();
        else
            browse->ChangeDirectory(acRemotePane);
        ASSERT_EQ(ui.callsOf("prompt").size(), 1u);
        EXPECT_EQ(ui.calls()[0].caption, "Change Directory");
        EXPECT_EQ(ui.calls()[0].text, "Type New Directory Name");
        EXPECT_EQ(ui.calls()[0].initial, "");
        // Server commands go out only in the case that lists.
        EXPECT_EQ(sentSince(from).empty(), !c.lists);
    }
    // After the cases the pane is in sub, so only b.txt is shown.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"b.txt"}));

    // Not while the up-one-level button is disabled.
    controller->SetControlGroup(cgBrowse, false);
    ui.clearCalls();
    browse->ChangeDirectory(acRemotePane);
    EXPECT_TRUE(ui.calls().empty());
}

TEST_F(RemotePaneTest, MakeRemoteDirectory)
{
    connect();
    // The box text ends in "/", so the logged path is the box text followed by "made".
    const std::string box = pane->history().text();
    ui.answerPrompt("made");
    ASSERT_TRUE(listsAfter([&] { browse->MakeNewDirectory(acRemotePane); })) << clientLogText();
    const settings::LogLine* made = clientLine("Successfully created " + box + "made");
    ASSERT_NE(made, nullptr) << clientLogText();
    EXPECT_EQ(made->colour, settings::clBlue);
    EXPECT_TRUE(fs::is_directory(path("root/made")));
    // The created directory shows up as a directory row in the new listing.
    EXPECT_EQ(pane->rows()[rowOf("made")].icon, riDirectory);
    // The MKD leaves no host file name behind.
    EXPECT_TRUE(client->HostFileName.empty());

    // A MKD that fails is logged, nothing else.
    ui.answerPrompt("missing/made");
    const std::size_t listings = listing.listings.size();
    browse->MakeNewDirectory(acRemotePane);
    // Waits for the failure message, then for the client to be ready, so the listing count below
    // is compared only after the command is over.
    ASSERT_TRUE(test::runUntil(loop, [&] { return logged("Failed to create directory " + box + "missing/made"); },
                               kSessionMs))
        << clientLogText();
    EXPECT_EQ(clientLine("Failed to create directory " + box + "missing/made")->colour, settings::clRed);
    test::runUntil(loop, [&] { return client->State() == ftpclient::fcsReady; }, kSessionMs);
    // A failed MKD brings no new listing.
    EXPECT_EQ(listing.listings.size(), listings);

    // An empty answer asks nothing of the server.
    ui.answerPrompt(std::string());
    const std::size_t from = clientLog.lines().size();
    browse->MakeNewDirectory(acRemotePane);
    EXPECT_TRUE(sentSince(from).empty());
}

TEST_F(RemotePaneTest, RefreshListsAgainIntoTheProgramDirectory)
{
    connect();
    writeFile("root/new.txt", "fresh");
    const std::size_t from = clientLog.lines().size();
    ASSERT_TRUE(listsAfter([&] { browse->Refresh(acRemotePane); })) << clientLogText();
    // The file written after connecting appears after the existing rows.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"sub", "a.txt", "new.txt"}));
    // The listing is written to the controller's listing file.
    EXPECT_EQ(client->LocalFileName, controller->listingFilePath());
    // No TYPE: the data type is cleared without a command.
    const std::vector<std::string> sent = sentSince(from);
    // Exactly one listing command is sent, MLSD or LIST depending on what the client uses.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), client->MachineListing() ? "MLSD" : "LIST"), 1);
    for (const std::string& s : sent)
        EXPECT_NE(s.rfind("TYPE", 0), 0u) << s;
}

TEST_F(RemotePaneTest, SynchDirectoriesAndSelectAll)
{
    connect();
    writeFile("local/A.TXT", "x"); // the same name, letter case ignored
    local->refresh();
    for (std::size_t i = 0; i < pane->rows().size(); ++i)
        pane->select(i, false);
    browse->SynchDirectories();
    // a.txt has a local namesake (A.TXT, case ignored) and stays unselected; sub has none and gets
    // selected.
    EXPECT_FALSE(pane->isSelected(rowOf("a.txt")));
    EXPECT_TRUE(pane->isSelected(rowOf("sub")));
    // A selected row keeps its selection.
    pane->select(rowOf("a.txt"), true);
    browse->SynchDirectories();
    EXPECT_TRUE(pane->isSelected(rowOf("a.txt")));

    browse->SelectAll(acLocalPane);
    EXPECT_TRUE(local->isSelected(0));
    int queueSelected = 0;
    browse->OnSelectAllQueue = [&] { ++queueSelected; };
    // For the queue, SelectAll only raises OnSelectAllQueue, once.
    browse->SelectAll(acQueue);
    EXPECT_EQ(queueSelected, 1);
}

TEST_F(RemotePaneTest, HeaderClicksAndOrderKeepSelection)
{
    connect();
    // a.txt stays selected through every reordering below, and sub never becomes selected.
    pane->select(rowOf("a.txt"), true);
    struct Click {
        int column;
        bool wantAscending;
        std::vector<std::string> want;
    };
    // The descending order is the ascending one reversed, directory included: by name, sub comes
    // before a.txt ascending and after it descending.
    const Click clicks[] = {
        {scolName, true, {"sub", "a.txt"}},      // the first click keeps the direction
        {scolName, false, {"a.txt", "sub"}},     // the same header again reverses it
        {scolSize, false, {"a.txt", "sub"}},     // another header keeps it
        {scolSize, true, {"sub", "a.txt"}},
    };
    for (const Click& c : clicks) {
        pane->HeaderClick(c.column);
        EXPECT_EQ(pane->SortColumn, c.column);
        EXPECT_EQ(pane->ascending(), c.wantAscending);
        EXPECT_EQ(rowNames(), c.want);
        EXPECT_TRUE(pane->isSelected(rowOf("a.txt")));
        EXPECT_FALSE(pane->isSelected(rowOf("sub")));
    }
}

TEST_F(RemotePaneTest, IncludeDirectoryListingsLogsEachLineInRed)
{
    connect();
    // The listing has a "total 1" line, an empty line and one file line.
    writeFile("l.txt", "total 1\r\n\r\n-rw-r--r--   1 u  g  5 Jan 15  2001 a\r\n");
    controller->ListingStyle = lsGeneric; // a LIST listing, whatever the server's last one was
    pane->DirectoryLists = true;
    const std::size_t from = clientLog.lines().size();
    pane->LoadListing(path("l.txt"));
    // Two lines are logged, the total and the file line, with the file line in red; the empty line
    // is not logged.
    ASSERT_EQ(clientLog.lines().size(), from + 2);
    EXPECT_EQ(clientLog.lines()[from].text, "total 1");
    EXPECT_EQ(clientLog.lines()[from + 1].colour, settings::clRed);
    // Only the file line becomes a row.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"a"}));

    pane->DirectoryLists = false;
    pane->LoadListing(path("l.txt"));
    // With DirectoryLists off, loading the same file logs nothing.
    EXPECT_EQ(clientLog.lines().size(), from + 2);

    // A listing file that is not there is an error of the session.
    EXPECT_THROW(pane->LoadListing(path("missing.txt")), std::runtime_error);
    // The failed load leaves the pane with no rows.
    EXPECT_TRUE(pane->rows().empty());
}

TEST_F(RemotePaneTest, MakeLocalDirectoryTakesTheNextFreeName)
{
    struct Case {
        std::optional<std::string> answer;
        const char* want; // nullptr: nothing made
    };
    // New and New1 exist already, so the first "New" becomes New2 and the second becomes New3.
    fs::create_directories(path("local/New"));
    fs::create_directories(path("local/New1"));
    local->refresh();
    const Case cases[] = {
        {std::string("New"), "New2"},
        {std::string("New"), "New3"},
        {std::string("Other"), "Other"},
        {std::string(), nullptr},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancel)"));
        // The count before each case shows that exactly one item is added when something is made
        // and none otherwise.
        const std::size_t before = local->itemCount();
        ui.clearCalls();
        ui.answerPrompt(c.answer);
        browse->MakeNewDirectory(acLocalPane);
        // The prompt is shown in every case, even when it is then cancelled or answered empty.
        EXPECT_EQ(ui.calls().at(0).caption, "Create New Directory");
        EXPECT_EQ(ui.calls().at(0).text, "New Directory Name");
        if (c.want) {
            EXPECT_TRUE(fs::is_directory(path("local/") + c.want));
            EXPECT_TRUE(local->findItem(c.want)); // the pane was refreshed
        }
        EXPECT_EQ(local->itemCount(), before + (c.want ? 1 : 0));
    }
}

TEST_F(RemotePaneTest, LocalChangeDirectoryAndRefresh)
{
    fs::create_directories(path("other"));
    writeFile("other/x.txt", "x");
    ui.answerFolder(path("other"));
    browse->ChangeDirectory(acLocalPane);
    // The folder dialog opens at the current local folder.
    EXPECT_EQ(ui.callsOf("folder").at(0).initial, path("local"));
    EXPECT_EQ(local->folder(), path("other"));
    ASSERT_EQ(local->itemCount(), 1u);
    // x.txt is selected before the refresh, to check that the selection survives it.
    local->select(0, true);

    writeFile("other/a.txt", "a");
    browse->Refresh(acLocalPane);
    ASSERT_EQ(local->itemCount(), 2u);
    // The new a.txt sorts in front of x.txt and comes in unselected.
    EXPECT_EQ(local->itemName(0), "a.txt");
    EXPECT_FALSE(local->isSelected(0));
    EXPECT_TRUE(local->isSelected(*local->findItem("x.txt"))); // the selection survives
    // findItem matches names with their case, so "X.TXT" is not found.
    EXPECT_FALSE(local->findItem("X.TXT"));

    ui.answerFolder(std::nullopt); // cancelled: stays
    browse->ChangeDirectory(acLocalPane);
    EXPECT_EQ(local->folder(), path("other"));
}

TEST_F(RemotePaneTest, LocalSorting)
{
    fs::create_directories(path("local/zdir"));
    writeFile("local/b.txt", "12345");
    writeFile("local/a.log", "1");
    writeFile("local/C.txt", "123");
    local->refresh();
    struct Case {
        TLocalSortColumn column;
        bool descending;
        std::vector<std::string> want;
    };
    // The directory stays first in every order, and names are compared without case (a.log, b.txt,
    // C.txt). By size the files run 1, 3, 5 bytes.
    const Case cases[] = {
        {lsoName, false, {"zdir", "a.log", "b.txt", "C.txt"}},
        {lsoName, true, {"zdir", "C.txt", "b.txt", "a.log"}},
        {lsoSize, false, {"zdir", "a.log", "C.txt", "b.txt"}},
        {lsoType, true, {"zdir", "C.txt", "b.txt", "a.log"}},
    };
    for (const Case& c : cases) {
        local->sortBy(c.column, c.descending);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < local->itemCount(); ++i)
            names.push_back(local->itemName(i));
        EXPECT_EQ(names, c.want) << c.column << (c.descending ? " descending" : "");
    }
}

// The shell's "delete" verb moves to the trash, with the record a file manager
// restores from; a second item of the same name gets a name of its own.
TEST_F(RemotePaneTest, DeleteMovesToTheTrash)
{
    writeFile("local/doomed.txt", "keep me");
    fs::create_directories(path("local/folder/inner"));
    local->refresh();
    // Selects both the file and the folder.
    local->selectAll();
    // The test expects deleteSelection to return an empty result when everything has been moved.
    EXPECT_TRUE(local->deleteSelection().empty());
    EXPECT_EQ(local->itemCount(), 0u);
    EXPECT_EQ(readFile("trash/files/doomed.txt"), "keep me");
    // The folder is moved together with its contents.
    EXPECT_TRUE(fs::is_directory(path("trash/files/folder/inner")));
    const std::string info = readFile("trash/info/doomed.txt.trashinfo");
    // The info record starts with the freedesktop trash header, the original path and a
    // DeletionDate key.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + path("local/doomed.txt") + "\nDeletionDate=", 0), 0u) << info;

    writeFile("local/doomed.txt", "second");
    local->refresh();
    local->select(0, true);
    EXPECT_TRUE(local->deleteSelection().empty());
    // The second doomed.txt gets the ".2" suffix, for its info record too, and the first one stays
    // untouched.
    EXPECT_EQ(readFile("trash/files/doomed.txt.2"), "second");
    EXPECT_TRUE(fs::exists(path("trash/info/doomed.txt.2.trashinfo")));
    EXPECT_EQ(readFile("trash/files/doomed.txt"), "keep me");
}

} // namespace
