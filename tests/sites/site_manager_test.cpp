// The site manager's commands, messages and field rules, driven through a
// scripted Ui against a store in the sandbox.

#include "sites/site_manager.h"

#include "sites/old_site_list.h"
#include "support/sandbox.h"
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vesk2::sites {
namespace {

namespace fs = std::filesystem;
using platform::UiAnswer;
using platform::UiButtons;

// Drives SiteManager through its commands with a ScriptedUi that answers prompts, message boxes
// and folder pickers from queued answers and records every call, against a SiteStore whose file is
// rewritten in the sandbox before each test. The fixture seeds two sections, opens the manager
// with no row selected, and in TearDown checks that every queued answer was asked for. A command
// that skips a dialog therefore fails as surely as one that asks an unexpected question. Home
// carries a password, key and Passive flag; Work has only an address, so loading it shows the
// defaults.
constexpr const char* kSites = "[Home]\n"
                               "Address=home.example.org\n"
                               "Username=me\n"
                               "Password=secret\n"
                               "EncryptionKey=k3y\n"
                               "Passive=1\n"
                               "\n"
                               "[Work]\n"
                               "Address=work.example.org\n";

// Tests change m_settings and queue m_ui answers after the manager is built, and the masking test
// shows the manager sees such later changes.
class SiteManagerTest : public test::Sandbox {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because writeFile, dir() and path() come from the sandbox.
        test::Sandbox::SetUp();
        writeFile(kSiteStoreFile, kSites);
        // The home directory given here becomes the default local directory of a loaded site, as
        // the Work test checks.
        m_store = std::make_unique<SiteStore>(siteStorePath(dir()), "/home/tester");
        m_manager = std::make_unique<SiteManager>(*m_store, dir(), m_settings, m_ui);
        m_manager->open();
    }
    void TearDown() override
    {
        // An answer left in the queue means a command never showed the dialog the test expected.
        EXPECT_TRUE(m_ui.allAnswered()) << "a scripted answer was not asked for";
        test::Sandbox::TearDown();
    }

    SiteManager& manager() { return *m_manager; }
    std::string stored() const { return readFile(kSiteStoreFile); }
    // Looks the row up by exact text and selects it by its index, so "Work" selects row 1;
    // ASSERT_NE only leaves this helper, but the failure is still recorded.
    void select(const std::string& name)
    {
        const auto& rows = manager().rows();
        auto it = std::find(rows.begin(), rows.end(), name);
        ASSERT_NE(it, rows.end()) << name;
        manager().selectRow(static_cast<std::size_t>(it - rows.begin()));
    }

    settings::Settings m_settings;
    test::ScriptedUi m_ui;
    // m_manager is declared after m_store, so it is destroyed first and never outlives the store
    // it was given.
    std::unique_ptr<SiteStore> m_store;
    std::unique_ptr<SiteManager> m_manager;
};

TEST_F(SiteManagerTest, OpeningListsTheSitesAndSelectingOneLoadsIt)
{
    EXPECT_EQ(manager().rows(), (std::vector<std::string>{"Home", "Work"}));
    // Opening lists the rows but selects none, so Connect stays off and the editor is empty.
    EXPECT_FALSE(manager().selectedRow());
    EXPECT_FALSE(manager().connectEnabled());
    EXPECT_EQ(manager().siteName(), "") << "nothing loaded yet";

    select("Work");
    EXPECT_TRUE(manager().connectEnabled());
    // Selecting a row loads the whole record the store gives for that name.
    EXPECT_EQ(manager().currentSite(), *m_store->load("Work"));
    EXPECT_EQ(manager().text(SiteField::UserName), "anonymous");
    EXPECT_EQ(manager().text(SiteField::DefaultLocalDir), "/home/tester");

    // Opening again: Connect disabled, no row selected, the editor as it was.
    manager().open();
    EXPECT_FALSE(manager().connectEnabled());
    EXPECT_FALSE(manager().selectedRow());
    EXPECT_EQ(manager().siteName(), "Work");
    EXPECT_TRUE(m_ui.calls().empty());
}

TEST_F(SiteManagerTest, SecretFieldsAreMaskedWhileMaskPasswordsIsOn)
{
    select("Home");
    struct Case {
        bool mask;
        const char* password;
        const char* key;
        const char* address;
    };
    // Two passes, masked then plain: the masked text has one star per character, so the six-letter
    // password shows six stars and the three-letter key three. The address is never masked, and
    // text() always returns the real value.
    for (const Case c : {Case{true, "******", "***", "home.example.org"}, Case{false, "secret", "k3y", "home.example.org"}}) {
        m_settings.MaskPasswords = c.mask;
        // open() is what reads MaskPasswords, so it runs again after each change.
        manager().open();
        EXPECT_EQ(manager().passwordsMasked(), c.mask);
        EXPECT_EQ(manager().shownText(SiteField::Password), c.password);
        EXPECT_EQ(manager().shownText(SiteField::EncryptionKey), c.key);
        EXPECT_EQ(manager().shownText(SiteField::Address), c.address);
        EXPECT_EQ(manager().text(SiteField::Password), "secret");
    }
}

TEST_F(SiteManagerTest, NewStartsAsACopyOfTheEditorAndIsWrittenByTheNextSaveSite)
{
    select("Home");
    // This edit is unsaved when New starts, so it shows whether New saves first.
    manager().setText(SiteField::Address, "changed.example.org");
    m_ui.answerPrompt("Lab");
    // New saves the current site, asks for a name, then appends a row that keeps the editor's
    // values under the new name.
    manager().newSite();

    const auto prompts = m_ui.callsOf("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, "Add a Site");
    EXPECT_EQ(prompts[0].text, "Enter Site Name");
    EXPECT_EQ(prompts[0].initial, "");
    EXPECT_EQ(manager().rows(), (std::vector<std::string>{"Home", "Work", "Lab"}));
    EXPECT_EQ(manager().selectedRow(), 2u);
    EXPECT_EQ(manager().siteName(), "Lab");
    EXPECT_EQ(manager().text(SiteField::Password), "secret");
    // The focus request is handed out once: the second take finds none.
    EXPECT_EQ(manager().takeFocusRequest(), SiteField::Address);
    EXPECT_FALSE(manager().takeFocusRequest());
    // SaveSite ran before New: Home has the edit; Lab is not written yet.
    EXPECT_EQ(m_store->load("Home")->Address, "changed.example.org");
    EXPECT_FALSE(m_store->load("Lab"));

    // Exit runs SaveSite, which now writes Lab for the first time, as a copy of Home under the new
    // name.
    manager().exit();
    EXPECT_TRUE(manager().closeRequested());
    EXPECT_EQ(manager().connectResult(), "");
    SiteRecord lab = *m_store->load("Home");
    lab.Name = "Lab";
    EXPECT_EQ(m_store->load("Lab"), lab);
}

TEST_F(SiteManagerTest, TheNamePromptRefusesTakenAndUnusableNames)
{
    select("Home");
    // Home is saved beforehand so the stored snapshot already holds it, and any later change to
    // the file would come from naming alone.
    ASSERT_TRUE(manager().saveSite()); // as New saves it each time
    const std::string before = stored();
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> answers;
        std::vector<UiAnswer> boxes; // OK: prompt again; Cancel: end the command
        std::vector<std::string> texts;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> unchanged = {"Home", "Work"};
    // Each case queues its prompt answers and its answers to the refusal box. OK asks for a name
    // again, Cancel ends the command. For instance, "WORK" is refused because names compare
    // without regard to letter case, OK re-prompts, and "Lab" is accepted as the third row.
    const Case cases[] = {
        {"cancelled prompt", {std::nullopt}, {}, {}, unchanged},
        {"empty answer", {""}, {}, {}, unchanged},
        {"a listed name in other letters, then Cancel", {"home"}, {UiAnswer::Cancel}, {kSiteNameNotUniqueText},
         unchanged},
        {"a listed name, then OK and a new one", {"WORK", "Lab"}, {UiAnswer::Ok}, {kSiteNameNotUniqueText},
         {"Home", "Work", "Lab"}},
        {"brackets", {"[x]"}, {UiAnswer::Cancel}, {"Sorry, a site name cannot hold \"[\" or \"]\"."}, unchanged},
        {"blanks at an end", {" x"}, {UiAnswer::Cancel}, {"Sorry, a site name cannot start or end with a blank."},
         unchanged},
        {"a control character", {"a\tb"}, {UiAnswer::Cancel},
         {"Sorry, a site name cannot hold control characters (line breaks, tabs, escape sequences)."}, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // open() rebuilds the rows from the store, so the unsaved Lab of an earlier case is gone
        // before the next case starts.
        manager().open();
        select("Home");
        m_ui.clearCalls();
        for (const auto& a : c.answers)
            m_ui.answerPrompt(a);
        for (UiAnswer a : c.boxes)
            m_ui.answerMessage(a);
        manager().newSite();
        const auto boxes = m_ui.callsOf("message");
        ASSERT_EQ(boxes.size(), c.texts.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].text, c.texts[i]);
            EXPECT_EQ(boxes[i].buttons, UiButtons::OkCancel);
        }
        EXPECT_EQ(manager().rows(), c.rows);
        // Only the accepted case ends with three rows, and there the editor carries the new name.
        EXPECT_EQ(manager().siteName(), c.rows.size() == 3 ? "Lab" : "Home");
        // New writes nothing of its own: the new site waits for the next SaveSite.
        EXPECT_EQ(stored(), before) << "a name alone writes nothing";
    }
}

TEST_F(SiteManagerTest, CloneCopiesTheSelectedSiteAndSelectsTheCopy)
{
    select("Home");
    // The port edit reaching the copy shows that Clone saves before copying in the store.
    manager().setText(SiteField::Port, "2121");
    m_ui.answerPrompt("Copy");
    manager().cloneSite();
    EXPECT_EQ(m_ui.callsOf("prompt").at(0).caption, "Clone Selected Site");
    EXPECT_EQ(m_ui.callsOf("prompt").at(0).text, "Enter New Site Name");
    EXPECT_EQ(manager().rows(), (std::vector<std::string>{"Home", "Work", "Copy"}));
    EXPECT_EQ(manager().selectedRow(), 2u);
    EXPECT_EQ(manager().siteName(), "Copy");
    // The copy is loaded from the store after copying, so the edit and the stored key and flag all
    // appear.
    EXPECT_EQ(manager().text(SiteField::Port), "2121") << "SaveSite ran first, and the copy is loaded";
    EXPECT_EQ(manager().text(SiteField::EncryptionKey), "k3y");
    EXPECT_TRUE(manager().flag(SiteFlag::Passive));
    EXPECT_TRUE(manager().connectEnabled());
    SiteRecord copy = *m_store->load("Home");
    copy.Name = "Copy";
    EXPECT_EQ(m_store->load("Copy"), copy);
}

TEST_F(SiteManagerTest, RenameRefusesTheSameNameInOtherLettersAndMovesTheSite)
{
    select("Home");
    // "home" differs from "Home" only in letter case and is still refused as not unique; Cancel
    // leaves the site where it was.
    m_ui.answerPrompt("home");
    m_ui.answerMessage(UiAnswer::Cancel);
    manager().renameSite();
    EXPECT_EQ(m_ui.messageTexts(), std::vector<std::string>{kSiteNameNotUniqueText});
    EXPECT_EQ(manager().rows(), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_TRUE(m_store->find("Home"));

    const SiteRecord home = *m_store->load("Home");
    m_ui.answerPrompt("Cottage");
    manager().renameSite();
    EXPECT_EQ(m_ui.callsOf("prompt").back().caption, "Rename Selected Site");
    // The manager's list keeps the row in place, while the store moves the section to the end of
    // the file.
    EXPECT_EQ(manager().rows(), (std::vector<std::string>{"Cottage", "Work"})) << "the row keeps its place";
    EXPECT_EQ(manager().siteName(), "Cottage");
    EXPECT_EQ(m_store->names(), (std::vector<std::string>{"Work", "Cottage"})) << "the section moves to the end";
    SiteRecord moved = home;
    moved.Name = "Cottage";
    EXPECT_EQ(m_store->load("Cottage"), moved);
}

TEST_F(SiteManagerTest, CommandsThatNeedASelectedSiteDoNothingWithoutOne)
{
    const std::string before = stored();
    // With no row selected these commands show no dialog and write nothing; closing the window
    // saves only when a site is selected.
    manager().cloneSite();
    manager().renameSite();
    manager().deleteSite();
    manager().windowClosing();
    EXPECT_TRUE(m_ui.calls().empty());
    EXPECT_EQ(manager().rows().size(), 2u);
    EXPECT_EQ(stored(), before);
}

TEST_F(SiteManagerTest, DeleteErasesTheSiteAndClearsTheEditorWithoutAsking)
{
    select("Home");
    // Delete erases the section without a confirmation box, then empties every field and flag and
    // the site name.
    manager().deleteSite();
    EXPECT_TRUE(m_ui.calls().empty());
    EXPECT_EQ(manager().rows(), std::vector<std::string>{"Work"});
    EXPECT_FALSE(manager().selectedRow());
    EXPECT_EQ(m_store->names(), std::vector<std::string>{"Work"});
    for (const SiteFieldInfo& f : siteFields())
        EXPECT_EQ(manager().text(f.field), "") << f.key;
    for (const SiteFlagInfo& f : siteFlags())
        EXPECT_FALSE(manager().flag(f.flag)) << f.key;
    EXPECT_EQ(manager().siteName(), "");
    // Connect goes off because the cleared host fails the Connect rule.
    EXPECT_FALSE(manager().connectEnabled()) << "emptying the host disabled Connect";

    // SaveSite without a site name writes nothing.
    const std::string before = stored();
    // With no site name SaveSite writes nothing, yet the close still goes ahead.
    manager().exit();
    EXPECT_TRUE(manager().closeRequested());
    EXPECT_EQ(stored(), before);
}

TEST_F(SiteManagerTest, ConnectAndClosingSaveTheEditedSite)
{
    select("Work");
    manager().setText(SiteField::UserName, "bob");
    // Connect saves the edit, sets the result "CONNECT" and asks the window to close.
    manager().connect();
    EXPECT_EQ(manager().connectResult(), "CONNECT");
    EXPECT_TRUE(manager().closeRequested());
    EXPECT_EQ(m_store->load("Work")->UserName, "bob");

    // The result is cleared so the closing check below sees only what windowClosing sets.
    manager().clearConnectResult();
    manager().open();
    select("Work");
    manager().setText(SiteField::UserName, "carol");
    manager().windowClosing();
    EXPECT_EQ(m_store->load("Work")->UserName, "carol") << "closing with a selected site saves it";
    EXPECT_EQ(manager().connectResult(), "");
    // The saved section lists Username straight after Address, in the order the store writes its
    // keys.
    EXPECT_NE(stored().find("[Work]\nAddress=work.example.org\nUsername=carol\n"), std::string::npos) << stored();
}

TEST_F(SiteManagerTest, ConnectIsEnabledByTheFieldRules)
{
    struct Step {
        SiteField field;
        const char* text;
        bool enabled;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Connect is on only while host, user name and port are all non-empty, and it is worked out
    // again only when a field that applies the rule really changes. In the first case the password
    // edit re-runs the rule while the port is still empty, so Connect stays off until the port is
    // "21". The SOCKS port field applies a looser rule, host and port only. It turns Connect on
    // with an empty user name, and off again once the host is emptied.
    const Case cases[] = {
        {"host, user name and port",
         {{SiteField::Address, "", false}, {SiteField::Address, "h", true}, {SiteField::UserName, "", false},
          {SiteField::UserName, "u", true}, {SiteField::Port, "", false}, {SiteField::Password, "p", false},
          {SiteField::Port, "21", true}}},
        {"the password field applies the rule without being part of it",
         {{SiteField::Password, "", true}}},
        {"the SOCKS port field needs host and port only",
         {{SiteField::UserName, "", false}, {SiteField::SocksPort, "1080", true}, {SiteField::Address, "", false},
          {SiteField::SocksPort, "1081", false}}},
        {"other fields leave it", {{SiteField::Address, "", false}, {SiteField::SocksServer, "s", false},
                                   {SiteField::DefaultRemoteDir, "/x", false}}},
        {"an unchanged text is no change", {{SiteField::UserName, "", false}, {SiteField::Port, "21", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Selecting Home again reloads it from the store, undoing the previous case's edits, as
        // the ASSERT checks.
        select("Home"); // host, user name and port filled; Connect enabled
        ASSERT_TRUE(manager().connectEnabled());
        for (const Step& s : c.steps) {
            EXPECT_TRUE(manager().setText(s.field, s.text));
            EXPECT_EQ(manager().connectEnabled(), s.enabled) << siteFieldInfo(s.field).key << "=" << s.text;
        }
    }
    // None of these texts is refused, so no message box appears.
    EXPECT_TRUE(m_ui.calls().empty());
}

TEST_F(SiteManagerTest, EncryptionMandatoryNeedsAKeyAndTheKeyHoldsFiftySixBytes)
{
    select("Work");
    // The Mandatory box is disabled while the key is empty, and setFlag on a disabled box fails
    // and leaves it clear.
    EXPECT_FALSE(manager().flagEnabled(SiteFlag::EncryptionMandatory));
    EXPECT_FALSE(manager().setFlag(SiteFlag::EncryptionMandatory, true));
    EXPECT_FALSE(manager().flag(SiteFlag::EncryptionMandatory));

    EXPECT_TRUE(manager().setText(SiteField::EncryptionKey, std::string(56, 'k')));
    EXPECT_TRUE(manager().flagEnabled(SiteFlag::EncryptionMandatory));
    EXPECT_TRUE(manager().setFlag(SiteFlag::EncryptionMandatory, true));
    EXPECT_TRUE(manager().flag(SiteFlag::EncryptionMandatory));

    // A 57-byte key is refused with a message naming both lengths; the stored 56-byte key and the
    // ticked box stay.
    EXPECT_FALSE(manager().setText(SiteField::EncryptionKey, std::string(57, 'k')));
    EXPECT_EQ(m_ui.messageTexts(),
              std::vector<std::string>{"Sorry, the encryption key can be at most 56 bytes long; this one has 57."});
    EXPECT_EQ(manager().text(SiteField::EncryptionKey), std::string(56, 'k')) << "the field keeps its text";
    EXPECT_TRUE(manager().flag(SiteFlag::EncryptionMandatory));

    // Emptying the key both clears and disables the Mandatory box; other flags stay enabled.
    EXPECT_TRUE(manager().setText(SiteField::EncryptionKey, ""));
    EXPECT_FALSE(manager().flag(SiteFlag::EncryptionMandatory)) << "emptying the key clears the box";
    EXPECT_FALSE(manager().flagEnabled(SiteFlag::EncryptionMandatory));
    EXPECT_TRUE(manager().flagEnabled(SiteFlag::Passive));
}

TEST_F(SiteManagerTest, TextThatAFieldCannotHoldIsRefused)
{
    select("Work");
    struct Case {
        SiteField field;
        std::string text;
        const char* message;
    };
    // Each text is refused with one message and the field keeps its old text. Ports must parse as
    // 1 to 65535, so "21a", "65536" and "0" all fail, and control characters are refused in the
    // password and the host.
    const Case cases[] = {
        {SiteField::Port, "21a", "Sorry, the port must be a number from 1 to 65535."},
        {SiteField::Port, "65536", "Sorry, the port must be a number from 1 to 65535."},
        {SiteField::SocksPort, "0", "Sorry, the SOCKS port must be a number from 1 to 65535."},
        {SiteField::Password, "a\nb", "Sorry, the password cannot hold control characters"},
        {SiteField::Address, "h\x1b[2J", "Sorry, the host address cannot hold control characters"},
    };
    for (const Case& c : cases) {
        const std::string before = manager().text(c.field);
        m_ui.clearCalls();
        EXPECT_FALSE(manager().setText(c.field, c.text));
        ASSERT_EQ(m_ui.messageTexts().size(), 1u);
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the expected text.
        EXPECT_EQ(m_ui.messageTexts()[0].rfind(c.message, 0), 0u) << m_ui.messageTexts()[0];
        EXPECT_EQ(manager().text(c.field), before);
    }
    // 65535 is the top of the range, and an empty SOCKS port is accepted although "0" is not.
    EXPECT_TRUE(manager().setText(SiteField::Port, "65535"));
    EXPECT_TRUE(manager().setText(SiteField::SocksPort, ""));
}

TEST_F(SiteManagerTest, TheFolderBrowseStartsAtTheLocalDirectoryAndFillsIt)
{
    select("Work");
    m_ui.answerFolder(std::string("/srv/downloads"));
    // The picker opens at the field's current text, and the chosen folder replaces it; a cancelled
    // pick leaves the field as it was.
    manager().browseLocalDir();
    m_ui.answerFolder(std::nullopt);
    manager().browseLocalDir();
    const auto folders = m_ui.callsOf("folder");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].initial, "/home/tester");
    EXPECT_EQ(folders[1].initial, "/srv/downloads");
    EXPECT_EQ(manager().text(SiteField::DefaultLocalDir), "/srv/downloads") << "cancel keeps the field";
}

TEST_F(SiteManagerTest, AFailedWriteIsShownAndKeepsTheWindowOpen)
{
    select("Work");
    manager().setText(SiteField::UserName, "bob");
    fs::remove(path(kSiteStoreFile));
    // A directory at the store's path cannot be read as a file, so the save inside Connect fails.
    fs::create_directories(path(kSiteStoreFile)); // cannot be read, so it is never overwritten
    manager().connect();
    ASSERT_EQ(m_ui.messageTexts().size(), 1u);
    EXPECT_NE(m_ui.messageTexts()[0].find("cannot be read"), std::string::npos) << m_ui.messageTexts()[0];
    // The failed save is shown, the window stays open, no connect result is set and the edit is
    // kept.
    EXPECT_FALSE(manager().closeRequested());
    EXPECT_EQ(manager().connectResult(), "");
    EXPECT_EQ(manager().text(SiteField::UserName), "bob");

    // New runs SaveSite first and stops when it fails, before prompting; an unscripted prompt
    // would have failed the test.
    manager().newSite(); // an unscripted prompt would fail the test
    EXPECT_EQ(m_ui.callsOf("prompt").size(), 0u) << "New stops when SaveSite failed";
    m_ui.answerPrompt(std::nullopt);
    // With the editor cleared there is no site name, so SaveSite writes nothing and succeeds, and
    // New goes on to the prompt.
    manager().clearSiteEditor(); // nothing to save now
    manager().newSite();
    EXPECT_EQ(m_ui.callsOf("prompt").size(), 1u);
}

TEST_F(SiteManagerTest, OpeningConvertsAnOldSiteListIntoAMissingStore)
{
    fs::remove(path(kSiteStoreFile));
    // One old-format record is built byte by byte. The test checks only that open() lists its
    // name, that the old file is left at the size asserted below, and that no dialog is shown.
    std::string record(320, '\0');
    record[0] = 3;
    record.replace(1, 3, "Old");
    record[41] = 1;
    record[42] = 'h';
    writeFile(kOldSiteListFile, record);
    manager().open();
    EXPECT_EQ(manager().rows(), std::vector<std::string>{"Old"});
    EXPECT_EQ(readFile(kOldSiteListFile).size(), 496u);
    EXPECT_TRUE(m_ui.calls().empty());
}

} // namespace
} // namespace vesk2::sites
