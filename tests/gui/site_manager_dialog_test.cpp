// The site manager window over its model and a store in the sandbox: sites
// made, edited and saved with the window's own widgets, Connect, and the
// field rules as the widgets show them. Questions are answered in Qt's own
// dialogs (QtUi).

#include "gui/site_manager_dialog.h"

#include "gui/qt_ui.h"
#include "modal_helper.h"
#include "support/sandbox.h"

#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace vesk2::gui {
namespace {

using sites::SiteField;
using sites::SiteFlag;
using test::whenModal;

// The file each test starts from holds one site, Work, with a key and mandatory encryption. The
// list therefore opens with one row, and a typed "work" clashes with it when letter case is
// ignored.
constexpr const char* kSites = "[Work]\n"
                               "Address=127.0.0.1\n"
                               "Port=2121\n"
                               "Username=alice\n"
                               "Password=pw\n"
                               "EncryptionKey=shared key\n"
                               "EncryptionMandatory=1\n";

class SiteManagerDialogTest : public test::Sandbox {
protected:
    // Each test starts from the same store file, written before the store is built so that the
    // store's first read finds Work. The model is built over that store, and the dialog is built
    // over the model.
    void SetUp() override
    {
        test::Sandbox::SetUp();
        writeFile(sites::kSiteStoreFile, kSites);
        m_store = std::make_unique<sites::SiteStore>(sites::siteStorePath(dir()), dir());
        m_model = std::make_unique<sites::SiteManager>(*m_store, dir(), m_settings, m_ui);
        m_dialog = std::make_unique<SiteManagerDialog>(*m_model);
        // Set once the dialog exists, so m_ui's question dialogs take the dialog as their parent
        // widget.
        m_ui.setParentWidget(m_dialog.get());
    }
    void TearDown() override
    {
        // The dialog goes first, while the model and store it refers to still exist. The members
        // below then die in reverse order of declaration: model, store, m_ui, m_settings.
        m_dialog.reset();
        test::Sandbox::TearDown();
    }

    // Widgets are found by object name, which is the key in the field's or flag's info entry. The
    // result is null when no child has that name.
    QLineEdit* edit(SiteField field) const
    {
        return m_dialog->findChild<QLineEdit*>(QString::fromLatin1(sites::siteFieldInfo(field).key));
    }
    QCheckBox* box(SiteFlag flag) const
    {
        return m_dialog->findChild<QCheckBox*>(QString::fromLatin1(sites::siteFlagInfo(flag).key));
    }
    QPushButton* button(const char* name) const { return m_dialog->findChild<QPushButton*>(QString::fromLatin1(name)); }
    QListView* list() const { return m_dialog->findChild<QListView*>(QStringLiteral("siteList")); }
    // Clicks the centre of the row's rectangle inside the viewport, so the selection goes through
    // the view's own mouse handling, as a person's click would.
    void clickRow(int row) const
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualRect(list()->model()->index(row, 0)).center());
    }
    // A click on the box's indicator (a wide box's middle may lie beyond its text).
    static void tick(QCheckBox* box)
    {
        // initFrom copies the box's state, rectangle and direction, so subElementRect places the
        // indicator where this style draws it.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    }
    static void replaceText(QLineEdit* field, const char* text)
    {
        // Selecting everything first makes the typed text replace any starting value instead of
        // adding to it.
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Answers the next name prompt with `name`.
    static void answerName(const char* name)
    {
        // Armed before whatever opens the prompt, as every use in this file does. The text is
        // typed into the prompt's line edit, and Return accepts it.
        whenModal<QInputDialog>([name](QInputDialog* prompt) {
            QTest::keyClicks(prompt->findChild<QLineEdit*>(), name);
            QTest::keyClick(prompt->findChild<QLineEdit*>(), Qt::Key_Return);
        });
    }

    // Declared before the owned objects, so the settings and m_ui outlive the model that is handed
    // them.
    settings::Settings m_settings;
    QtUi m_ui;
    std::unique_ptr<sites::SiteStore> m_store;
    std::unique_ptr<sites::SiteManager> m_model;
    std::unique_ptr<SiteManagerDialog> m_dialog;
};

// The handlers form a chain. The dialog handler arms the prompt handler before clicking New. The
// prompt handler types "work" and arms the error handler before accepting. The error handler arms
// a second prompt answer, "Home", before pressing OK, so the prompt that asks again is met.
TEST_F(SiteManagerDialogTest, ANewSiteTypedIntoTheEditorIsSavedToTheStore)
{
    QString promptTitle;
    QString refusal;
    whenModal<SiteManagerDialog>([&](SiteManagerDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Site Manager"));
        // A name the list has (letter case ignored) is refused; OK asks again.
        whenModal<QInputDialog>([&](QInputDialog* prompt) {
            promptTitle = prompt->windowTitle();
            QTest::keyClicks(prompt->findChild<QLineEdit*>(), "work");
            whenModal<QMessageBox>([&](QMessageBox* error) {
                refusal = error->text();
                answerName("Home");
                QTest::mouseClick(error->button(QMessageBox::Ok), Qt::LeftButton);
            });
            // Accepting a taken name brings up the refusal box that the handler armed above
            // catches.
            prompt->accept();
        });
        QTest::mouseClick(button("New"), Qt::LeftButton);

        // Work from the file stays in row 0, and Home is added after it as row 1 and selected.
        ASSERT_EQ(list()->model()->rowCount(), 2);
        EXPECT_EQ(list()->model()->index(1, 0).data().toString(), QStringLiteral("Home"));
        EXPECT_TRUE(list()->selectionModel()->isSelected(list()->model()->index(1, 0)));
        EXPECT_EQ(dialog->focusWidget(), edit(SiteField::Address)) << "New asks for the host field";

        QTest::keyClicks(edit(SiteField::Address), "ftp.example.net");
        // Port, UserName and DefaultRemoteDir go through replaceText so that any starting text is
        // overwritten. Address, Password, the key and the SOCKS fields are typed straight in.
        replaceText(edit(SiteField::Port), "2121");
        replaceText(edit(SiteField::UserName), "bob");
        QTest::keyClicks(edit(SiteField::Password), "secret");
        EXPECT_EQ(edit(SiteField::Password)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit(SiteField::EncryptionKey)->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(box(SiteFlag::EncryptionMandatory)->isEnabled());
        QTest::keyClicks(edit(SiteField::EncryptionKey), "k3y");
        ASSERT_TRUE(box(SiteFlag::EncryptionMandatory)->isEnabled());
        // tick clicks each indicator. Below, EncryptionMandatory and Passive end true, NoSocks
        // ends false after its click, and NoRSA is true without one, so a new site's starting
        // flags decide these results.
        tick(box(SiteFlag::EncryptionMandatory));
        tick(box(SiteFlag::Passive));
        tick(box(SiteFlag::NoSocks));
        replaceText(edit(SiteField::DefaultRemoteDir), "/pub");
        QTest::keyClicks(edit(SiteField::SocksServer), "127.0.0.1");
        QTest::keyClicks(edit(SiteField::SocksPort), "1080");
        EXPECT_TRUE(button("Connect")->isEnabled());

        // Save writes Home to the store. Exit then closes without Connect, which is why
        // connectResult is empty below.
        QTest::mouseClick(button("Save"), Qt::LeftButton);
        QTest::mouseClick(button("Exit"), Qt::LeftButton);
    });
    // Returns once Exit has closed the dialog, after every handler armed above has run.
    m_dialog->showModal();

    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(promptTitle, QStringLiteral("Add a Site"));
    EXPECT_EQ(refusal, QString::fromLatin1(sites::kSiteNameNotUniqueText));
    EXPECT_EQ(m_model->connectResult(), "");

    // A second store reads the file afresh, so these checks see what was written. names() lists
    // Work first and Home second.
    sites::SiteStore reread(sites::siteStorePath(dir()), dir());
    EXPECT_EQ(reread.names(), (std::vector<std::string>{"Work", "Home"}));
    const std::optional<sites::SiteRecord> home = reread.load("Home");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->Address, "ftp.example.net");
    EXPECT_EQ(home->Port, "2121");
    EXPECT_EQ(home->UserName, "bob");
    EXPECT_EQ(home->Password, "secret");
    EXPECT_EQ(home->EncryptionKey, "k3y");
    EXPECT_TRUE(home->EncryptionMandatory);
    EXPECT_TRUE(home->Passive);
    EXPECT_FALSE(home->NoSocks);
    EXPECT_TRUE(home->NoRSA);
    EXPECT_EQ(home->DefaultRemoteDir, "/pub");
    EXPECT_EQ(home->SocksServer, "127.0.0.1");
    EXPECT_EQ(home->SocksPort, "1080");
    // On disk the user name is stored under the key "Username".
    EXPECT_NE(readFile(sites::kSiteStoreFile).find("Username=bob\n"), std::string::npos);
}

TEST_F(SiteManagerDialogTest, ConnectSavesTheSelectedSiteSetsConnectResultAndCloses)
{
    whenModal<SiteManagerDialog>([&](SiteManagerDialog*) {
        // No row is selected before the click, so neither button can act.
        EXPECT_FALSE(button("Connect")->isEnabled()) << "nothing selected yet";
        EXPECT_FALSE(button("Delete")->isEnabled());
        clickRow(0);
        EXPECT_EQ(edit(SiteField::Address)->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(edit(SiteField::UserName)->text(), QStringLiteral("alice"));
        EXPECT_EQ(edit(SiteField::EncryptionKey)->text(), QStringLiteral("shared key"));
        EXPECT_TRUE(box(SiteFlag::EncryptionMandatory)->isChecked());
        EXPECT_TRUE(button("Connect")->isEnabled());
        EXPECT_TRUE(button("Delete")->isEnabled());

        // Emptying the key clears and disables "Encryption mandatory".
        edit(SiteField::EncryptionKey)->selectAll();
        // Delete removes the selected text, leaving the key empty.
        QTest::keyClick(edit(SiteField::EncryptionKey), Qt::Key_Delete);
        EXPECT_FALSE(box(SiteFlag::EncryptionMandatory)->isChecked());
        EXPECT_FALSE(box(SiteFlag::EncryptionMandatory)->isEnabled());
        // An empty user name disables Connect until one is typed.
        edit(SiteField::UserName)->selectAll();
        QTest::keyClick(edit(SiteField::UserName), Qt::Key_Delete);
        EXPECT_FALSE(button("Connect")->isEnabled());
        QTest::keyClicks(edit(SiteField::UserName), "carol");
        ASSERT_TRUE(button("Connect")->isEnabled());
        // Connect stores the edited Work record, sets connectResult and closes. The checks after
        // showModal read both the model and m_store.
        QTest::mouseClick(button("Connect"), Qt::LeftButton);
    });
    m_dialog->showModal();

    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_model->connectResult(), sites::kConnectResultConnect);
    EXPECT_EQ(m_model->currentSite().UserName, "carol");
    const std::optional<sites::SiteRecord> work = m_store->load("Work");
    ASSERT_TRUE(work);
    EXPECT_EQ(work->UserName, "carol");
    EXPECT_EQ(work->EncryptionKey, "");
    EXPECT_FALSE(work->EncryptionMandatory);

    // Opened again and closed with Exit: the earlier Connect is forgotten.
    whenModal<SiteManagerDialog>([&](SiteManagerDialog*) { QTest::mouseClick(button("Exit"), Qt::LeftButton); });
    m_dialog->showModal();
    EXPECT_EQ(m_model->connectResult(), "");
}

TEST_F(SiteManagerDialogTest, AcceleratorsFocusTheirFieldsDeleteEmptiesTheListAndHelpFollowsItsFile)
{
    whenModal<SiteManagerDialog>([&](SiteManagerDialog* dialog) {
        // The captions' accelerators reach their fields.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        for (const auto& [key, field] : {std::pair{Qt::Key_W, SiteField::Password},
                                         std::pair{Qt::Key_H, SiteField::Address},
                                         std::pair{Qt::Key_T, SiteField::Port},
                                         std::pair{Qt::Key_E, SiteField::EncryptionKey}}) {
            QTest::keyClick(dialog, key, Qt::AltModifier);
            // The streamed caption names the field whose accelerator failed.
            EXPECT_EQ(QApplication::focusWidget(), edit(field)) << sites::siteFieldInfo(field).caption;
        }
        clickRow(0);
        // Work is the only site, so deleting it empties the list, clears the editors and disables
        // Delete.
        QTest::mouseClick(button("Delete"), Qt::LeftButton);
        EXPECT_EQ(list()->model()->rowCount(), 0);
        EXPECT_EQ(edit(SiteField::Address)->text(), QString());
        EXPECT_FALSE(button("Delete")->isEnabled());
        // reject closes without Connect. The deletion has already reached the store, as the check
        // after showModal shows.
        dialog->reject();
    });
    m_dialog->showModal();
    EXPECT_EQ(m_store->names(), std::vector<std::string>{});

    QAction* help = nullptr;
    // The action is found by its text. If several actions share that text, the last one found is
    // kept.
    for (QAction* action : m_dialog->findChildren<QAction*>())
        if (action->text() == QStringLiteral("Site Manager Help"))
            help = action;
    ASSERT_NE(help, nullptr);
    // The spy is made before the trigger. Its single signal argument must be the help topic
    // constant.
    QSignalSpy asked(m_dialog.get(), &SiteManagerDialog::helpRequested);
    m_dialog->setHelpAvailable(false);
    EXPECT_FALSE(help->isEnabled());
    m_dialog->setHelpAvailable(true);
    help->trigger();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toInt(), kSiteManagerHelpTopic);
}

} // namespace
} // namespace vesk2::gui
