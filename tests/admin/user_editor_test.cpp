// The user editor's actions, driven through a scripted Ui.

#include "admin/account_editor.h"
#include "support/scripted_ui.h"
#include "support/sandbox.h"

#include <filesystem>

namespace vesk2::admin {
namespace {

using platform::UiAnswer;

class UserEditorTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        test::Sandbox::SetUp();
        // The editor is built over the sandbox directory and answers every question through m_ui.
        // startUp runs before any test action, and the list, the selection and the changed flag
        // that the tests check all come from it.
        m_editor = std::make_unique<AccountEditor>(dir(), m_ui);
        m_editor->startUp();
        // With warnings off, setSuperUser asks nothing, so tests that touch SuperUser need no
        // scripted answer; SuperUserWarning turns them back on for itself.
        m_editor->users().setShowSuperUserWarnings(false);
    }
    void TearDown() override
    {
        // Each answer a test queues must be used up by a question. An answer queued for an action
        // that never asks fails here, even when every other expectation passed.
        EXPECT_TRUE(m_ui.allAnswered()) << "a scripted answer was not asked for";
        // The editor is destroyed before the sandbox tears down, so it is gone before its
        // directory is cleaned up.
        m_editor.reset();
        test::Sandbox::TearDown();
    }

    UserEditor& users() { return m_editor->users(); }
    // This reads the records straight from the store's working data, not from the editor's list.
    // Comparing it with users().names() checks that the two agree.
    std::vector<std::string> storedNames() { return names(m_editor->store().users().readWorking().records); }
    static std::vector<std::string> names(const std::vector<UserRecord>& records)
    {
        std::vector<std::string> out;
        for (const UserRecord& r : records)
            out.push_back(r.UserName.text());
        return out;
    }
    static std::string entryBytes(const AccessEntry& e)
    {
        // The buffer starts as kSize zero bytes and writeTo fills it in. The resulting string
        // compares whole entries byte for byte, including any unused bytes.
        std::string bytes(AccessEntry::kSize, '\0');
        e.writeTo(bytes.data());
        return bytes;
    }
    // The result is empty when no record has this name. Callers dereference it, so they rely on
    // the name being stored.
    std::optional<UserRecord> stored(const std::string& name) { return m_editor->store().users().find(NameString(name)); }

    // New user through the prompt.
    void createUser(const std::string& name)
    {
        // The answer is queued before createNew, because the scripted Ui hands out queued answers
        // when the prompt is asked.
        m_ui.answerPrompt(name);
        users().createNew();
    }
    void selectUser(const std::string& name)
    {
        const std::vector<std::string> list = users().names();
        auto it = std::find(list.begin(), list.end(), name);
        // An ASSERT inside a helper only returns from the helper, so a missing name ends the
        // selection here while the calling test keeps running.
        ASSERT_NE(it, list.end()) << name;
        // The position in the editor's name list is the index select expects, so duplicate names
        // resolve to the first match.
        users().select(static_cast<std::size_t>(it - list.begin()));
    }

    test::ScriptedUi m_ui;
    std::unique_ptr<AccountEditor> m_editor;
};

// A fresh start holds only the sample record. The name field shows a hint until something is
// selected.
TEST_F(UserEditorTest, StartsWithTheSampleUserAndNothingSelected)
{
    EXPECT_EQ(users().names(), std::vector<std::string>{"SampleUser"});
    EXPECT_EQ(users().nameField(), "<-- Select from the list on the left");
    EXPECT_FALSE(users().selectedIndex());
    EXPECT_FALSE(users().isChanged());

    selectUser("SampleUser");
    EXPECT_EQ(users().nameField(), "SampleUser");
    EXPECT_EQ(users().password(), "PlainOrdinaryWords");
    EXPECT_EQ(users().homeDirectory(), "/tmp");
    EXPECT_EQ(users().accessPaths(), std::vector<std::string>{"/tmp"});
    EXPECT_EQ(users().memberships(), std::vector<std::string>{"SampleGroup"});
    // The first entry's rights are shown and can be changed.
    EXPECT_TRUE(users().rightsEnabled());
    // Each of the seven flags is one right of the selected access entry, and only the first three
    // are set for the sample's "/tmp" entry.
    EXPECT_EQ(users().shownRights(), (std::array<bool, 7>{true, true, true, false, false, false, false}));
    EXPECT_FALSE(users().enabled());
    EXPECT_FALSE(users().isChanged());
    // Neither starting up nor selecting asks the Ui anything.
    EXPECT_TRUE(m_ui.calls().empty());
}

TEST_F(UserEditorTest, NewUserAsksForAUniqueName)
{
    createUser("alice");
    const auto prompts = m_ui.callsOf("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, "New User");
    EXPECT_EQ(prompts[0].text, "Type in new user's name");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "alice"}));
    EXPECT_EQ(users().names(), storedNames());
    EXPECT_EQ(users().nameField(), "alice");
    EXPECT_EQ(users().selectedIndex(), 1u);
    EXPECT_TRUE(users().isChanged());
    UserRecord expected;
    expected.UserName.assign("alice");
    // A default record with only the name assigned must encode to the same bytes as the stored
    // one. This shows that creation fills in nothing else.
    EXPECT_EQ(stored("alice")->encode(), expected.encode()); // all zero but the name, not enabled

    // Duplicates are refused, letter case counts, and an empty answer or Cancel ends.
    m_ui.clearCalls();
    // The repeated "alice" is refused with one message. The later "Alice" is stored because the
    // check is case sensitive, and neither the empty answer nor Cancel adds a record.
    createUser("alice");
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Sorry, name must be unique."});
    createUser("Alice");
    createUser("");
    m_ui.answerPrompt(std::nullopt);
    users().createNew();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "alice", "Alice"}));

    // A name is stored exactly or not at all: 40 bytes fit, 41 are refused.
    m_ui.clearCalls();
    // 41 bytes is one over the name limit. The record count stays at 3 and exactly one message
    // names the limit.
    createUser(std::string(41, 'n'));
    EXPECT_EQ(storedNames().size(), 3u);
    ASSERT_EQ(m_ui.messageTexts().size(), 1u);
    EXPECT_NE(m_ui.messageTexts()[0].find("at most 40 bytes"), std::string::npos) << m_ui.messageTexts()[0];
    // Exactly 40 bytes is accepted and becomes the last stored name.
    createUser(std::string(40, 'n'));
    EXPECT_EQ(storedNames().back(), std::string(40, 'n'));
}

// What a record cannot hold exactly is refused at the editor, for every field
// a person types: the record keeps what it had and the file is not written.
TEST_F(UserEditorTest, TextThatAFieldCannotHoldExactlyIsRefused)
{
    createUser("bob");
    selectUser("bob");
    ASSERT_TRUE(users().setPassword("pw"));
    ASSERT_TRUE(users().setEncryptionKey("key"));
    ASSERT_TRUE(users().setHomeDirectory("/srv/bob"));
    users().save();
    // This is a snapshot of the working file after the valid values were saved. The second save
    // below must reproduce it byte for byte, which shows that no refused text reached the record.
    const std::string file = readFile("vesk2users.tmp");

    struct Case {
        const char* field;
        std::string text;
        const char* why;
    };
    // 1 slash plus 82 letters makes 83 bytes, 3 over the 80-byte limit of the home and access-path
    // fields.
    const std::string tooLong80 = "/" + std::string(82, 'd'); // 83 bytes
    const Case cases[] = {
        {"password", std::string(41, 'p'), "at most 40 bytes"},
        {"password", "pw\r\nDELE x", "control characters"},
        {"key", std::string(81, 'k'), "at most 80 bytes"},
        {"key", "k\x1b[2J", "control characters"},
        {"home", tooLong80, "at most 80 bytes"},
        {"home", "/srv/\xC2\x9B" "31m", "control characters"}, // U+009B, the C1 escape introducer
        {"home", "/srv/\tx", "control characters"},
        {"home", std::string("/srv/\0x", 7), "control characters"},
    };
    for (const Case& c : cases) {
        m_ui.clearCalls();
        const std::string field = c.field;
        // Each case goes to the setter for its field. Each refusal must return false and show
        // exactly one message naming the reason.
        const bool stored = field == "password" ? users().setPassword(c.text)
                            : field == "key"    ? users().setEncryptionKey(c.text)
                                                : users().setHomeDirectory(c.text);
        EXPECT_FALSE(stored) << c.field << ": " << c.text;
        ASSERT_EQ(m_ui.messageTexts().size(), 1u) << c.field;
        EXPECT_NE(m_ui.messageTexts()[0].find(c.why), std::string::npos) << m_ui.messageTexts()[0];
    }
    EXPECT_EQ(users().password(), "pw");
    EXPECT_EQ(users().encryptionKey(), "key");
    EXPECT_EQ(users().homeDirectory(), "/srv/bob");
    users().save();
    EXPECT_EQ(readFile("vesk2users.tmp"), file);

    // The 83-character access path that was stored cut to 80 with every right.
    m_ui.answerFolder(tooLong80);
    // Bob has no access entries, so an empty list proves the 83-byte folder was refused. "/" plus
    // 79 letters, 80 bytes, is then accepted.
    users().addAccessEntry();
    EXPECT_TRUE(users().accessPaths().empty());
    m_ui.answerFolder("/" + std::string(79, 'd'));
    users().addAccessEntry();
    EXPECT_EQ(users().accessPaths(), std::vector<std::string>{"/" + std::string(79, 'd')});

    // Names: new, clone and rename alike.
    const std::string badNames[] = {"eve\n", "\x1b[31mroot", std::string(41, 'x'), "tab\tname"};
    // Each bad name is offered to create, clone and rename in turn. Bob stays selected, so clone
    // and rename do ask, and every queued answer is used up as TearDown requires.
    for (const std::string& name : badNames) {
        createUser(name);
        m_ui.answerPrompt(name);
        users().cloneSelected();
        m_ui.answerPrompt(name);
        users().renameSelected();
    }
    // None of the twelve attempts stored a record or renamed bob.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "bob"}));
    EXPECT_EQ(users().nameField(), "bob");
}

TEST_F(UserEditorTest, NewUserWithoutAWorkingFileCreatesIt)
{
    // With the working file gone, createNew starts a new one that holds only the new user. The
    // sample record is not carried over.
    std::filesystem::remove(path("vesk2users.tmp"));
    createUser("solo");
    EXPECT_EQ(storedNames(), std::vector<std::string>{"solo"});
    EXPECT_EQ(users().names(), std::vector<std::string>{"solo"});
}

TEST_F(UserEditorTest, AnonymousInAnyCaseAsksFirst)
{
    // The No answer is queued for the confirmation the name triggers. The name matches "anonymous"
    // whatever its letter case.
    m_ui.answerMessage(UiAnswer::No);
    createUser("AnonyMous");
    ASSERT_EQ(m_ui.callsOf("message").size(), 1u);
    EXPECT_EQ(m_ui.messageTexts()[0], "A set password will NOT be required for user AnonyMous, but if you like you can "
                                      "still assign a key.  Continue account creation?");
    EXPECT_EQ(storedNames(), std::vector<std::string>{"SampleUser"});
    // Declining leaves no record behind and does not mark the editor changed.
    EXPECT_FALSE(users().isChanged());

    m_ui.answerMessage(UiAnswer::Yes);
    createUser("anonymous");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "anonymous"}));
}

TEST_F(UserEditorTest, CloneCopiesTheSelectedUserWithoutSecrets)
{
    // Without a selection there is nothing to clone.
    users().cloneSelected();
    // No prompt was shown, since nothing was selected.
    EXPECT_TRUE(m_ui.calls().empty());

    selectUser("SampleUser");
    // These are buffer edits. The clone below flushes them first, which is why the original reads
    // back as enabled.
    users().setEnabled(true);
    users().setSuperUser(true);
    m_ui.answerPrompt("Copy");
    users().cloneSelected();
    EXPECT_EQ(m_ui.callsOf("prompt").at(0).caption, "Clone User");
    EXPECT_EQ(m_ui.callsOf("prompt").at(0).text, "Choose a new username");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "Copy"}));

    UserRecord original = *stored("SampleUser"); // flushed before the clone
    UserRecord copy = *stored("Copy");
    EXPECT_TRUE(original.Enabled);
    EXPECT_EQ(copy.Password.text(), "");
    EXPECT_EQ(copy.EncryptionKey.text(), "");
    EXPECT_FALSE(copy.Enabled);
    // SuperUser, home, access and groups are copied. Password, key and Enabled start out cleared.
    EXPECT_TRUE(copy.SuperUser);
    EXPECT_EQ(copy.HomeDirectory.text(), "/tmp");
    EXPECT_EQ(entryBytes(copy.Access[0]), entryBytes(original.Access[0]));
    EXPECT_EQ(copy.Groups[0].text(), "SampleGroup");
    EXPECT_TRUE(users().isChanged());
    EXPECT_EQ(users().nameField(), "SampleUser"); // still editing the original

    // A duplicate clone name gives the one message checked below, while an empty answer ends the
    // clone silently.
    m_ui.answerPrompt("Copy");
    users().cloneSelected();
    m_ui.answerPrompt("");
    users().cloneSelected();
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Name already exists - try again."});
    EXPECT_EQ(storedNames().size(), 2u);
}

TEST_F(UserEditorTest, RenameChangesTheFirstRecordAndTheBufferFollows)
{
    createUser("bob");
    selectUser("bob");
    m_ui.answerPrompt("robert");
    users().renameSelected();
    EXPECT_EQ(m_ui.callsOf("prompt").back().caption, "Rename User");
    EXPECT_EQ(m_ui.callsOf("prompt").back().text, "Choose a new username");
    // Renaming keeps the record's position, so index 1 stays selected and the buffer shows the new
    // name.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "robert"}));
    EXPECT_EQ(users().nameField(), "robert");
    EXPECT_EQ(users().selectedIndex(), 1u);

    // Edits made after the rename reach the renamed record.
    users().setPassword("after rename");
    // Selecting another user flushes the buffer, and the flush reaches the record now called
    // robert.
    selectUser("SampleUser");
    EXPECT_EQ(stored("robert")->Password.text(), "after rename");

    // Renaming onto an existing name is accepted; lookups then find the first.
    m_ui.answerPrompt("robert");
    // SampleUser, at index 0, is renamed onto "robert". Duplicates are stored, find returns the
    // first record, and that record still holds the old SampleUser password.
    users().renameSelected();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"robert", "robert"}));
    EXPECT_EQ(stored("robert")->Password.text(), "PlainOrdinaryWords");
    EXPECT_EQ(users().selectedIndex(), 0u);

    m_ui.answerPrompt("");
    // An empty answer leaves both names as they are.
    users().renameSelected();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"robert", "robert"}));
}

TEST_F(UserEditorTest, DeleteRemovesEveryRecordOfTheSelectedName)
{
    createUser("a");
    createUser("b");
    selectUser("b");
    m_ui.answerPrompt("a");
    // Renaming b to "a" leaves two records with that name. Deleting while either is selected must
    // remove both.
    users().renameSelected(); // now two records named "a"
    createUser("c");
    selectUser("a");
    users().deleteSelected();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "c"}));
    EXPECT_EQ(users().names(), storedNames());
    EXPECT_EQ(users().nameField(), "<-- Select from the list on the left");
    // A delete leaves no leftover "vesk2users.tmp.tmp" file beside the working file.
    EXPECT_FALSE(std::filesystem::exists(path("vesk2users.tmp.tmp")));
    EXPECT_TRUE(users().isChanged());
    // Nothing selected: nothing deleted, no question asked.
    users().deleteSelected();
    // With the selection cleared by the delete, a second delete changes nothing.
    EXPECT_EQ(storedNames().size(), 2u);
    EXPECT_TRUE(m_ui.messageTexts().empty());
}

TEST_F(UserEditorTest, FieldEditsAreFlushedOnTheNextAction)
{
    selectUser("SampleUser");
    ASSERT_TRUE(users().setPassword(std::string(40, 'p')));
    ASSERT_TRUE(users().setEncryptionKey(std::string(80, 'k')));
    // "/home/" (6 bytes), 72 letters and the 2-byte é together make exactly 80 bytes. The field's
    // limit is counted in bytes, not characters.
    ASSERT_TRUE(users().setHomeDirectory("/home/" + std::string(72, 'h') + "\xC3\xA9")); // 80 bytes
    EXPECT_EQ(users().password(), std::string(40, 'p'));
    EXPECT_EQ(users().encryptionKey().size(), 80u);
    EXPECT_TRUE(users().isChanged());
    EXPECT_EQ(stored("SampleUser")->Password.text(), "PlainOrdinaryWords"); // not flushed yet

    // createNew flushes the SampleUser buffer before it prompts, so the stored record now has all
    // three values.
    createUser("other"); // every list action flushes first
    UserRecord u = *stored("SampleUser");
    EXPECT_EQ(u.Password.text(), std::string(40, 'p'));
    EXPECT_EQ(u.EncryptionKey.text(), std::string(80, 'k'));
    EXPECT_EQ(u.HomeDirectory.text(), "/home/" + std::string(72, 'h') + "\xC3\xA9");

    // A shortened password leaves stale filler in the file, which reads as nothing.
    selectUser("SampleUser");
    // Selecting "other" flushes "short" over the 40-byte password written above.
    users().setPassword("short");
    selectUser("other");
    const std::string file = readFile("vesk2users.tmp");
    // At offset 41 the file holds a count byte of 5, the 5 new letters, and 35 'p's left over from
    // the old value. That is 41 bytes, and the count makes the reader ignore the filler.
    EXPECT_EQ(file.substr(41, 41), "\x05short" + std::string(35, 'p'));
    EXPECT_EQ(stored("SampleUser")->Password.text(), "short");

    m_ui.answerFolder("/srv/home");
    // The browse action takes its text from the folder dialog answer, without any typed input.
    users().browseHomeDirectory();
    EXPECT_EQ(users().homeDirectory(), "/srv/home");
    EXPECT_EQ(m_ui.callsOf("folder").size(), 1u);
}

TEST_F(UserEditorTest, SaveAndDiscardCoverEveryUser)
{
    createUser("kept");
    users().save();
    EXPECT_FALSE(users().isChanged());
    // Saving clears the changed flag, and the saved file is then identical to the working file.
    EXPECT_EQ(readFile("vesk2users.dat"), readFile("vesk2users.tmp"));

    // Created, renamed, deleted and edited since the save: Discard undoes it all.
    createUser("fresh");
    selectUser("kept");
    users().setPassword("changed");
    m_ui.answerPrompt("renamed");
    users().renameSelected();
    selectUser("SampleUser");
    users().deleteSelected();
    // Discard returns the working data to the last save. The creation, password change, rename and
    // delete since then are all undone.
    users().discard();
    EXPECT_FALSE(users().isChanged());
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleUser", "kept"}));
    EXPECT_EQ(users().names(), storedNames());
    // The password is empty because "kept" was saved with none. The unsaved "changed" is gone.
    EXPECT_EQ(stored("kept")->Password.text(), "");
    EXPECT_EQ(users().nameField(), "<-- Select from the list on the left");

    // Save flushes the buffer before it copies.
    selectUser("kept");
    users().setPassword("saved password");
    // Save writes the pending buffer to the working file before copying it, so the saved file has
    // the new password.
    users().save();
    UserStore& store = m_editor->store().users();
    EXPECT_EQ(store.find(NameString("kept"))->Password.text(), "saved password");
    EXPECT_EQ(readFile("vesk2users.dat"), readFile("vesk2users.tmp"));
}

TEST_F(UserEditorTest, DisabledFlagIsKeptThroughSaveAndRestart)
{
    selectUser("SampleUser");
    users().setEnabled(true);
    users().save();
    // Turning the flag back off after the save is a pending change, so shutDown has something to
    // write.
    users().setEnabled(false);
    EXPECT_TRUE(users().isChanged());
    m_editor->shutDown(); // saves what is marked changed
    // This byte of the saved file must read zero once the cleared flag has been written.
    EXPECT_EQ(readFile("vesk2users.dat")[3717], 0);

    // A second editor over the same directory starts from the files alone, so the flag must have
    // survived on disk.
    AccountEditor again(dir(), m_ui);
    again.startUp();
    again.users().select(0);
    EXPECT_FALSE(again.users().enabled());
}

TEST_F(UserEditorTest, AccessEntriesAddSelectSetAndRemove)
{
    selectUser("SampleUser");
    for (const char* folder : {"/a", "/b", "/c"}) {
        m_ui.answerFolder(std::string(folder));
        users().addAccessEntry();
    }
    EXPECT_EQ(users().accessPaths(), (std::vector<std::string>{"/tmp", "/a", "/b", "/c"}));
    // Adding clears the entry selection, so the rights checkboxes are off and show nothing.
    EXPECT_FALSE(users().rightsEnabled()); // nothing selected after an add
    EXPECT_EQ(users().shownRights(), (std::array<bool, 7>{}));
    users().setRight(Right::Delete, true); // ignored without a selection
    EXPECT_EQ(users().shownRights(), (std::array<bool, 7>{}));

    // Index 2 is "/b" and index 3 is "/c". The rights set on one entry must not leak into the
    // other when the selection switches back.
    users().selectAccessEntry(2);
    users().setRight(Right::Rename, true);
    users().setRight(Right::Create, true);
    users().selectAccessEntry(3);
    users().setRight(Right::Inheritable, true);
    users().selectAccessEntry(2);
    EXPECT_EQ(users().shownRights(), (std::array<bool, 7>{false, false, false, true, false, false, true}));

    // Removing "/a" moves the later entries up and zeroes the freed slot.
    users().selectAccessEntry(1);
    // Index 1 is "/a". "/b" and "/c" move to indexes 1 and 2, each keeping its own rights.
    users().removeAccessEntry();
    EXPECT_EQ(users().accessPaths(), (std::vector<std::string>{"/tmp", "/b", "/c"}));
    const AccessList& access = users().buffer().Access;
    EXPECT_TRUE(access[1].Rename && access[1].Create);
    EXPECT_TRUE(access[2].Inheritable);
    // The slot freed at index 3 must hold all zero bytes, 88 of them for one entry.
    EXPECT_EQ(entryBytes(access[3]), std::string(88, '\0'));
    EXPECT_FALSE(users().rightsEnabled());

    // A cancelled folder dialog adds nothing.
    m_ui.answerFolder(std::nullopt);
    // A nullopt answer stands for Cancel, and nothing is added.
    users().addAccessEntry();
    EXPECT_EQ(users().accessPaths().size(), 3u);
}

TEST_F(UserEditorTest, RemovalsMarkTheEditorChanged)
{
    selectUser("SampleUser");
    ASSERT_FALSE(users().isChanged());
    users().selectAccessEntry(0);
    // Removing the sample's only access entry marks the editor changed, even though no field was
    // typed into.
    users().removeAccessEntry();
    EXPECT_TRUE(users().accessPaths().empty());
    EXPECT_TRUE(users().isChanged());

    users().save();
    // Saving first clears the flag, so the membership removal is seen to set it again on its own.
    users().removeMemberships({0});
    EXPECT_TRUE(users().memberships().empty());
    EXPECT_TRUE(users().isChanged());
}

TEST_F(UserEditorTest, AtMostThirtyTwoAccessEntries)
{
    selectUser("SampleUser");
    // i runs from 2 to 32, adding 31 folders to the existing "/tmp" for exactly 32 entries.
    for (int i = 2; i <= 32; ++i) {
        m_ui.answerFolder("/dir" + std::to_string(i));
        users().addAccessEntry();
    }
    EXPECT_EQ(users().accessPaths().size(), 32u);
    EXPECT_TRUE(m_ui.messageTexts().empty());
    // No folder answer is queued, so the limit must be checked before the dialog would be shown.
    users().addAccessEntry(); // refused before any folder is asked for
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Sorry, no more than 32 access entries are allowed."});
    EXPECT_EQ(users().accessPaths().size(), 32u);
    EXPECT_EQ(users().accessPaths().back(), "/dir32");
}

TEST_F(UserEditorTest, MembershipsFromTheGroupSelector)
{
    GroupEditor& groups = m_editor->groups();
    for (const char* name : {"g1", "g2", "g3"}) {
        m_ui.answerPrompt(std::string(name));
        groups.createNew();
    }
    selectUser("SampleUser");
    // The choices list the stored groups in order. Index 0 is already a membership and is not
    // added twice.
    m_ui.answerChooseMany(std::vector<std::size_t>{0, 2, 3}); // SampleGroup (already in), g2, g3
    users().addMemberships();
    const auto selector = m_ui.callsOf("chooseMany");
    ASSERT_EQ(selector.size(), 1u);
    EXPECT_EQ(selector[0].caption, "Group Selector");
    EXPECT_EQ(selector[0].choices, (std::vector<std::string>{"SampleGroup", "g1", "g2", "g3"}));
    EXPECT_EQ(users().memberships(), (std::vector<std::string>{"SampleGroup", "g2", "g3"}));
    EXPECT_TRUE(users().isChanged());

    // Cancel adds nothing.
    m_ui.answerChooseMany(std::nullopt);
    users().addMemberships();
    EXPECT_EQ(users().memberships().size(), 3u);

    // Removal closes the gaps: the slots are rewritten in list order.
    users().removeMemberships({0, 1});
    EXPECT_EQ(users().memberships(), std::vector<std::string>{"g3"});
    const auto& slots = users().buffer().Groups;
    EXPECT_EQ(slots[0].text(), "g3");
    EXPECT_EQ(slots[1].bytes(), NameString().bytes());
    EXPECT_EQ(slots[2].bytes(), NameString().bytes());
}

TEST_F(UserEditorTest, AtMostSixteenMemberships)
{
    GroupEditor& groups = m_editor->groups();
    std::vector<std::size_t> all;
    for (int i = 1; i <= 17; ++i) {
        m_ui.answerPrompt("group" + std::to_string(i));
        groups.createNew();
    }
    // Indexes 0 to 17 cover SampleGroup and all 17 new groups, 18 choices in all.
    for (std::size_t i = 0; i < 18; ++i)
        all.push_back(i);
    selectUser("SampleUser");
    m_ui.answerChooseMany(all);
    users().addMemberships();
    std::vector<std::string> have = users().memberships();
    ASSERT_EQ(have.size(), 16u);
    EXPECT_EQ(have.front(), "SampleGroup");
    // SampleGroup plus group1 to group15 reach the 16-group limit. group16 and group17 are refused
    // with a single message.
    EXPECT_EQ(have.back(), "group15");
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Sorry, a user can belong to no more than 16 groups."});
}

TEST_F(UserEditorTest, SuperUserWarning)
{
    const std::string warning =
        "Warning - enabling SuperUser access will give the user access to all your filesystems with the same "
        "rights as your windows/network user.  Do you really want to do this?  (P.S. You can turn this message "
        "off in your settings screen)";
    selectUser("SampleUser");
    users().setShowSuperUserWarnings(true);

    m_ui.answerMessage(UiAnswer::No);
    // Answering No to the warning leaves SuperUser off and the editor unchanged.
    users().setSuperUser(true);
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{warning});
    EXPECT_FALSE(users().superUser());
    EXPECT_FALSE(users().isChanged());

    m_ui.answerMessage(UiAnswer::Yes);
    users().setSuperUser(true);
    EXPECT_TRUE(users().superUser());
    EXPECT_TRUE(users().isChanged());

    // Taking SuperUser away asks nothing and is saved like any change.
    users().save();
    // Clearing SuperUser shows no warning, and the message count stays at the 2 warnings above.
    users().setSuperUser(false);
    EXPECT_TRUE(users().isChanged());
    EXPECT_EQ(m_ui.messageTexts().size(), 2u);

    users().setShowSuperUserWarnings(false);
    users().save();
    // With warnings turned off again, enabling SuperUser asks nothing and applies at once.
    users().setSuperUser(true);
    EXPECT_TRUE(users().superUser());
    EXPECT_EQ(m_ui.messageTexts().size(), 2u);
    EXPECT_TRUE(users().isChanged());
}

TEST_F(UserEditorTest, FailedWritesAreReportedAndSaveStaysToBeDone)
{
    selectUser("SampleUser");
    users().setPassword("new");
    const std::string before = readFile("vesk2users.tmp");
    // A directory with contents at "vesk2users.tmp.new" blocks the write of the working file, as
    // the expectations below show.
    std::filesystem::create_directories(path("vesk2users.tmp.new/blocked"));
    // Selecting the same user still flushes the buffer. The failure leaves the working file
    // untouched and gives one message naming it.
    selectUser("SampleUser"); // the flush fails
    EXPECT_EQ(readFile("vesk2users.tmp"), before);
    ASSERT_EQ(m_ui.messageTexts().size(), 1u);
    EXPECT_NE(m_ui.messageTexts()[0].find("vesk2users.tmp"), std::string::npos);
    std::filesystem::remove_all(path("vesk2users.tmp.new"));

    users().setPassword("new");
    // Here the save's write to "vesk2users.dat" is blocked in the same way. The editor stays
    // changed and no saved file appears.
    std::filesystem::create_directories(path("vesk2users.dat.new/blocked"));
    users().save();
    EXPECT_TRUE(users().isChanged());
    EXPECT_FALSE(std::filesystem::exists(path("vesk2users.dat")));
    std::filesystem::remove_all(path("vesk2users.dat.new"));
    // Once the block is removed, shutDown performs the save that was still pending.
    m_editor->shutDown();
    EXPECT_FALSE(users().isChanged());
    EXPECT_EQ(readFile("vesk2users.dat"), readFile("vesk2users.tmp"));
}

// Switching to another user, or creating one, while the buffer cannot reach
// the working file would lose the edits: the editor says why and stays.
TEST_F(UserEditorTest, AFailedFlushKeepsTheRecordAndItsEdits)
{
    createUser("other");
    selectUser("SampleUser");
    ASSERT_TRUE(users().setPassword("kept"));
    std::filesystem::create_directories(path("vesk2users.tmp.new/blocked"));

    // select returns false when its flush fails. The buffer, the name field and the edit all stay
    // as they were.
    EXPECT_FALSE(users().select(1));
    EXPECT_EQ(users().nameField(), "SampleUser");
    EXPECT_EQ(users().password(), "kept");
    EXPECT_EQ(m_ui.messageTexts().size(), 1u);
    // createNew is refused for the same reason before any prompt, and adds a second message.
    users().createNew(); // asks nothing: the scripted Ui would fail an unscripted prompt
    EXPECT_EQ(users().nameField(), "SampleUser");
    EXPECT_EQ(m_ui.messageTexts().size(), 2u);
    EXPECT_EQ(m_ui.callsOf("prompt").size(), 1u); // the one of createUser above

    std::filesystem::remove_all(path("vesk2users.tmp.new"));
    // With the block gone the switch succeeds, and its flush stores "kept".
    EXPECT_TRUE(users().select(1));
    EXPECT_EQ(users().nameField(), "other");
    EXPECT_EQ(stored("SampleUser")->Password.text(), "kept");
}

// Refresh shows what another program wrote to the working file, unless the
// person has edits of their own, which stay.
TEST_F(UserEditorTest, RefreshReadsTheRecordAgainUnlessTheEditorIsChanged)
{
    selectUser("SampleUser");
    ASSERT_FALSE(users().isChanged());
    test::ScriptedUi otherUi;
    // A second editor with its own Ui over the same directory acts as the outside program.
    // reloadList fills its list without startUp.
    AccountEditor other(dir(), otherUi);
    other.users().reloadList();
    other.users().select(0);
    ASSERT_TRUE(other.users().setPassword("fromOutside"));
    otherUi.answerPrompt("newcomer");
    other.users().createNew(); // flushes SampleUser first

    EXPECT_EQ(users().password(), "PlainOrdinaryWords");
    // The first editor has no pending changes, so refreshing reloads both the list and the
    // selected record.
    users().reloadFromFiles();
    EXPECT_EQ(users().names(), (std::vector<std::string>{"SampleUser", "newcomer"}));
    EXPECT_EQ(users().password(), "fromOutside");
    EXPECT_TRUE(users().rightsEnabled()); // the first entry stays selected

    // This pending edit makes the editor changed, so the next refresh must keep "mine" rather than
    // take "again".
    ASSERT_TRUE(users().setPassword("mine"));
    other.users().select(0);
    ASSERT_TRUE(other.users().setPassword("again"));
    ASSERT_TRUE(other.users().flush());
    users().reloadFromFiles();
    EXPECT_EQ(users().password(), "mine");

    // A record that went away leaves nothing selected.
    users().save();
    // The save clears the changed flag, so the refresh after this delete reads the files again.
    other.users().select(0);
    other.users().deleteSelected();
    users().reloadFromFiles();
    EXPECT_EQ(users().names(), std::vector<std::string>{"newcomer"});
    EXPECT_EQ(users().nameField(), "<-- Select from the list on the left");
}

} // namespace
} // namespace vesk2::admin
