#pragma once
// The site manager window: the list of site names on the left, the editor of
// one site on the right, the commands below and in its menus. It draws
// sites::SiteManager and hands every edit, click and selection to it; the
// model decides (field rules, name prompts, what is written), this window
// only redraws after each call.
//
// The main window creates it once and shows it with showModal() from its Site
// Manager command; afterwards the model's connectResult() tells whether
// Connect closed it. Questions and messages go through the model's Ui.

#include "sites/site_manager.h"

#include <QDialog>

#include <array>
#include <cstddef>

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMenuBar;
class QPushButton;

namespace vesk2::gui {

class SiteListModel;

// The help topics the window asks for (see helpRequested).
inline constexpr int kSiteManagerHelpTopic = 110;
inline constexpr int kHelpContentsTopic = 0;

class SiteManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit SiteManagerDialog(sites::SiteManager& model, QWidget* parent = nullptr);
    ~SiteManagerDialog() override;

    // Opens the window modally (the model's open(): the list read afresh, no
    // row selected, Connect disabled) and returns when it has closed. An
    // earlier ConnectResult is cleared first.
    void showModal();

    // "Site Manager Help" and "Main Help" are enabled only while the help
    // file is there.
    void setHelpAvailable(bool available);

    // Draws the model again; called after every call into it.
    void refresh();

signals:
    // The person asked for help: kSiteManagerHelpTopic or kHelpContentsTopic.
    void helpRequested(int topic);

protected:
    void done(int result) override;

private:
    enum Command { cmdNew, cmdClone, cmdRename, cmdDelete, cmdSave, cmdConnect, cmdExit, cmdCount };

    QWidget* buildEditor();
    QWidget* buildButtons();
    QMenuBar* buildMenus();
    void run(Command command);
    void textEdited(sites::SiteField field, const QString& text);
    void flagClicked(sites::SiteFlag flag, bool on);
    void selectionChanged();
    void showListMenu(const QPoint& at);
    // Cut, Copy and Paste act on the focused field.
    void editFocused(void (*call)(QLineEdit&));

    sites::SiteManager& m_model;
    SiteListModel* m_rows;
    QListView* m_list;
    QLabel* m_siteName;
    std::array<QLineEdit*, 11> m_edits{};
    std::array<QCheckBox*, 4> m_flags{};
    QComboBox* m_security = nullptr;
    std::array<QPushButton*, cmdCount> m_buttons{};
    std::array<QAction*, cmdCount> m_actions{};
    QAction* m_siteHelp = nullptr;
    QAction* m_mainHelp = nullptr;
    QMenu* m_listMenu = nullptr;
    bool m_refreshing = false;
};

} // namespace vesk2::gui
