#pragma once
// The server administration page: the user and group editors, the IP list
// with its mode, the virtual directories, the permanent links and the message
// files, each on a tab of its own. It draws the workstation's account editor,
// server lists and settings, and hands every command to their models (the
// list commands to an admin::ListEditor it owns over the running server's
// tables). A tab whose editor holds unsaved changes is marked with "*".
//
// The main window calls reload() for Refresh (F5) while this page is shown.

#include "admin/list_editor.h"
#include "app/workstation.h"
#include "gui/main_actions.h"

#include <QWidget>

class QTabWidget;

namespace vesk2::gui {

class GroupEditorPanel;
class MessageFilesPanel;
class ServerListPanel;
class UserEditorPanel;

class AdministrationPage : public QWidget {
    Q_OBJECT
public:
    AdministrationPage(app::Workstation& workstation, const MainActions& actions, QWidget* parent = nullptr);
    ~AdministrationPage() override;

    // Refresh: the user and group lists read again from their working files
    // (the records shown too, unless they hold unsaved edits), and the server
    // lists whose files changed on disk read again, keeping the edits made here.
    void reload();
    // Draws every tab from the models as they are now.
    void refresh();

    QTabWidget* tabs() const { return m_tabs; }
    UserEditorPanel* users() const { return m_users; }
    GroupEditorPanel* groups() const { return m_groups; }
    ServerListPanel* ipList() const { return m_ipList; }
    ServerListPanel* virtualDirs() const { return m_virtualDirs; }
    ServerListPanel* permanentLinks() const { return m_links; }
    MessageFilesPanel* messages() const { return m_messages; }

protected:
    // Settings and lists may have changed while another page was shown.
    void showEvent(QShowEvent* event) override;

private:
    void markTab(QWidget* tab, const QString& caption, bool changed);

    app::Workstation& m_ws;
    admin::ListEditor m_listEditor;
    QTabWidget* m_tabs = nullptr;
    UserEditorPanel* m_users = nullptr;
    GroupEditorPanel* m_groups = nullptr;
    ServerListPanel* m_ipList = nullptr;
    ServerListPanel* m_virtualDirs = nullptr;
    ServerListPanel* m_links = nullptr;
    MessageFilesPanel* m_messages = nullptr;
};

} // namespace vesk2::gui
