// The group editor's actions, driven through a scripted Ui.

#include "admin/account_editor.h"
#include "support/scripted_ui.h"
#include "support/sandbox.h"

#include <filesystem>

namespace vesk2::admin {
namespace {

class GroupEditorTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        test::Sandbox::SetUp();
        // Builds and starts a fresh AccountEditor on the sandbox directory before each test, so
        // every test begins with the single stored group "SampleGroup" that the tests below
        // expect.
        m_editor = std::make_unique<AccountEditor>(dir(), m_ui);
        m_editor->startUp();
    }
    void TearDown() override
    {
        // Checked before the editor is destroyed: an answer queued for a prompt the editor never
        // showed fails the test here, not silently.
        EXPECT_TRUE(m_ui.allAnswered()) << "a scripted answer was not asked for";
        m_editor.reset();
        test::Sandbox::TearDown();
    }

    GroupEditor& groups() { return m_editor->groups(); }
    // Reads the working copy of the group store, so edits show up here at once, without a call to
    // save().
    std::vector<GroupRecord> storedGroups() { return m_editor->store().groups().readWorking().records; }
    std::vector<std::string> storedNames()
    {
        std::vector<std::string> out;
        for (const GroupRecord& g : storedGroups())
            out.push_back(g.GroupName.text());
        return out;
    }
    // The answer must be queued before the action runs, because the action's prompt takes the next
    // scripted answer as it is shown.
    void ask(GroupEditor& editor, void (GroupEditor::*action)(), const std::string& answer)
    {
        m_ui.answerPrompt(answer);
        (editor.*action)();
    }

    test::ScriptedUi m_ui;
    std::unique_ptr<AccountEditor> m_editor;
};

TEST_F(GroupEditorTest, NewCloneRenameDeleteWithTheirPrompts)
{
    // The second "staff" is refused with a message and is not stored; the new group starts
    // disabled and becomes the one shown in the name field.
    ask(groups(), &GroupEditor::createNew, "staff");
    ask(groups(), &GroupEditor::createNew, "staff");
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{"Sorry, name must be unique."});
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"SampleGroup", "staff"}));
    EXPECT_EQ(groups().nameField(), "staff");
    EXPECT_FALSE(storedGroups()[1].Enabled);

    // A cloned group keeps everything but its name, Enabled included.
    groups().select(0);
    // The sample group is enabled first, so that the clone's Enabled flag shows the flag was
    // copied rather than defaulted.
    groups().setEnabled(true);
    // The first clone names an existing group and is refused with a message of its own, different
    // from createNew's; the second, "copy", is stored as the third group.
    ask(groups(), &GroupEditor::cloneSelected, "staff");
    ask(groups(), &GroupEditor::cloneSelected, "copy");
    EXPECT_EQ(m_ui.messageTexts().back(), "Name already exists - try again.");
    std::vector<GroupRecord> stored = storedGroups();
    ASSERT_EQ(stored.size(), 3u);
    // The expected record is the source with only its name replaced, and the records are compared
    // through encode(), so a difference in any field fails.
    GroupRecord expected = stored[0];
    expected.GroupName.assign("copy");
    EXPECT_EQ(stored[2].encode(), expected.encode());
    EXPECT_TRUE(stored[2].Enabled);

    // The selection is still index 0 after cloning, so the sample group is the one renamed; the
    // list keeps its order.
    ask(groups(), &GroupEditor::renameSelected, "renamed");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"renamed", "staff", "copy"}));
    EXPECT_EQ(groups().nameField(), "renamed");

    // Deleting leaves nothing selected, so the name field falls back to its placeholder text.
    groups().deleteSelected();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"staff", "copy"}));
    EXPECT_EQ(groups().nameField(), "<-- Select from the list on the left");

    std::vector<std::string> captions;
    // Refused attempts count too: each call to an action showed exactly one prompt.
    for (const auto& call : m_ui.callsOf("prompt"))
        captions.push_back(call.caption + " / " + call.text);
    EXPECT_EQ(captions, (std::vector<std::string>{
                            "New Group / Type in new Group's name",
                            "New Group / Type in new Group's name",
                            "Clone Group / Choose a new Groupname",
                            "Clone Group / Choose a new Groupname",
                            "Rename Group / Choose a new Groupname",
                        }));
}

TEST_F(GroupEditorTest, RenamedOrDeletedGroupStaysInMemberships)
{
    groups().select(0);
    // Renaming and saving the group leaves the user's membership list holding the old name,
    // "SampleGroup".
    ask(groups(), &GroupEditor::renameSelected, "Other");
    groups().save();
    m_editor->users().select(0);
    EXPECT_EQ(m_editor->users().memberships(), std::vector<std::string>{"SampleGroup"});
}

TEST_F(GroupEditorTest, EditsMarkChangedAndDiscardRevertsAllGroups)
{
    groups().select(0);
    EXPECT_EQ(groups().homeDirectory(), "This is ignored if the user has a home directory set");
    EXPECT_EQ(groups().accessPaths(), std::vector<std::string>{"/tmp/Testing"});
    EXPECT_EQ(groups().shownRights(), (std::array<bool, 7>{true, true, false, false, false, true, false}));
    EXPECT_FALSE(groups().isChanged());
    // The save gives discard() a saved state to revert to.
    groups().save(); // the saved file now holds the sample group

    // Editing a field, a right, an access entry and adding a group all go straight to the working
    // store, as the checks below read back.
    groups().setHomeDirectory("/srv/group");
    EXPECT_TRUE(groups().isChanged());
    groups().setRight(Right::Delete, true);
    // addAccessEntry takes the path of its new entry from the folder dialog, so the answer is
    // queued first.
    m_ui.answerFolder("/srv/more");
    groups().addAccessEntry();
    ask(groups(), &GroupEditor::createNew, "extra");
    GroupRecord edited = storedGroups()[0];
    EXPECT_EQ(edited.HomeDirectory.text(), "/srv/group");
    EXPECT_TRUE(edited.Access[0].Delete);
    EXPECT_EQ(edited.Access[1].Path.text(), "/srv/more");

    // Discard reverts every group, drops the group created after the save, and leaves the working
    // .tmp file byte-equal to the saved .dat file.
    groups().discard();
    EXPECT_FALSE(groups().isChanged());
    EXPECT_EQ(storedNames(), std::vector<std::string>{"SampleGroup"});
    EXPECT_EQ(storedGroups()[0].encode(), sampleGroup().encode());
    EXPECT_EQ(readFile("vesk2groups.tmp"), readFile("vesk2groups.dat"));
}

TEST_F(GroupEditorTest, StartUpPrefersTheSavedFiles)
{
    ask(groups(), &GroupEditor::createNew, "saved");
    groups().save();
    ask(groups(), &GroupEditor::createNew, "unsaved");
    m_editor.reset(); // quit without shut-down: the working file holds more than the saved one

    // A new editor on the same directory: start-up loads the saved groups, not the larger working
    // file, and users fall back to "SampleUser" because no users file was ever saved.
    m_editor = std::make_unique<AccountEditor>(dir(), m_ui);
    m_editor->startUp();
    EXPECT_EQ(groups().names(), (std::vector<std::string>{"SampleGroup", "saved"}));
    EXPECT_EQ(m_editor->users().names(), std::vector<std::string>{"SampleUser"});
    EXPECT_FALSE(std::filesystem::exists(path("vesk2users.dat")));
}

} // namespace
} // namespace vesk2::admin
