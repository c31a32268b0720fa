/*
 * Builds the administration page's tabs over the workstation's server stack: a user editor, a
 * group editor, three list panels that share one owned admin::ListEditor, and a message-files
 * panel. Every tab redraws together through refresh(), which runs when the page is shown and on
 * each tab switch. reload() re-reads the account editors and changed list files before redrawing.
 * The user and group editors report unsaved edits through a signal that adds or removes the " *"
 * mark on their tab caption.
 */
#include "gui/administration_page.h"

#include "gui/group_editor_panel.h"
#include "gui/server_lists_panel.h"
#include "gui/theme_icon.h"
#include "gui/user_editor_panel.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk2::gui {

namespace {
// These captions are shared by addTab and markTab, so the " *" mark is always added to, and
// stripped back to, the same text. The "&" marks the keyboard mnemonic.
const QString kUsersCaption = QStringLiteral("&Users");
const QString kGroupsCaption = QStringLiteral("&Groups");
} // namespace

// The actions are not used here. The open callback keeps a reference to the workstation's desktop,
// so that desktop must outlive m_listEditor and therefore this page.
AdministrationPage::AdministrationPage(app::Workstation& workstation, const MainActions& /*actions*/,
                                       QWidget* parent)
    : QWidget(parent),
      m_ws(workstation),
      m_listEditor(
          workstation.serverSide().lists(), workstation.serverSide().server().VirtualDirs,
          workstation.serverSide().server().PermanentLinks, workstation.options(), workstation.ui(),
          [&desktop = workstation.desktop()](const std::string& path) { desktop.openWithDefault(path); },
          workstation.programDir())
{
    app::ServerStack& server = m_ws.serverSide();
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("administrationTabs"));
    // Every panel is parented to m_tabs, so Qt deletes it with the tab widget; the member pointers
    // only observe.
    m_users = new UserEditorPanel(server.accounts().users(), m_ws.options(), m_tabs);
    m_groups = new GroupEditorPanel(server.accounts().groups(), m_tabs);
    // The three list panels share m_listEditor and the same server lists; only the kind decides
    // which table each one shows.
    m_ipList = new ServerListPanel(admin::ServerListKind::IpList, m_listEditor, server.lists(), m_ws.options(), m_tabs);
    m_virtualDirs =
        new ServerListPanel(admin::ServerListKind::VirtualDirs, m_listEditor, server.lists(), m_ws.options(), m_tabs);
    m_links = new ServerListPanel(admin::ServerListKind::PermanentLinks, m_listEditor, server.lists(), m_ws.options(),
                                  m_tabs);
    m_messages = new MessageFilesPanel(m_listEditor, m_ws.options(), m_tabs);

    m_tabs->addTab(m_users, themeIcon("system-users", QStyle::SP_DirHomeIcon), kUsersCaption);
    m_tabs->addTab(m_groups, themeIcon("system-users", QStyle::SP_DirLinkIcon), kGroupsCaption);
    m_tabs->addTab(m_ipList, themeIcon("network-wired", QStyle::SP_DriveNetIcon), QStringLiteral("&IP Rules"));
    m_tabs->addTab(m_virtualDirs, themeIcon("folder-remote", QStyle::SP_DirIcon), QStringLiteral("&Virtual Directories"));
    m_tabs->addTab(m_links, themeIcon("emblem-symbolic-link", QStyle::SP_FileLinkIcon), QStringLiteral("Permanent &Links"));
    m_tabs->addTab(m_messages, themeIcon("mail-message", QStyle::SP_FileDialogContentsView), QStringLiteral("&Messages"));

    // Only the user and group editors report a changed state, so only their tabs ever carry the
    // mark.
    connect(m_users, &RecordEditorPanel::changedStateChanged, this,
            [this](bool changed) { markTab(m_users, kUsersCaption, changed); });
    connect(m_groups, &RecordEditorPanel::changedStateChanged, this,
            [this](bool changed) { markTab(m_groups, kGroupsCaption, changed); });
    // A group made, renamed or deleted is offered to the users at once.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { refresh(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
}

AdministrationPage::~AdministrationPage() = default;

void AdministrationPage::markTab(QWidget* tab, const QString& caption, bool changed)
{
    // For example, changed=true turns "&Users" into "&Users *" with the tooltip; false restores
    // "&Users" and clears the tooltip.
    m_tabs->setTabText(m_tabs->indexOf(tab), changed ? caption + QStringLiteral(" *") : caption);
    m_tabs->setTabToolTip(m_tabs->indexOf(tab), changed ? QStringLiteral("Changed since the last Save") : QString());
}

void AdministrationPage::refresh()
{
    m_users->refresh();
    m_groups->refresh();
    m_ipList->refresh();
    m_virtualDirs->refresh();
    m_links->refresh();
    m_messages->refresh();
}

void AdministrationPage::reload()
{
    // The editors and lists are re-read first, and refresh() comes last, so every tab is drawn
    // from the reloaded models.
    m_users->reload();
    m_groups->reload();
    m_ws.serverSide().reloadListsIfChanged();
    refresh();
}

void AdministrationPage::showEvent(QShowEvent* event)
{
    // The tabs are redrawn before the base handler, so the page never appears with stale contents.
    refresh();
    QWidget::showEvent(event);
}

} // namespace vesk2::gui
