#pragma once
// The user half of the administration page: the shared record fields plus
// the password, the key, SuperUser and the group memberships. The password
// and key fields are masked while the MaskPasswords setting is on; the
// SuperUser warning follows ShowSuperUserWarnings. Both are read from the
// settings at every use, so a change in the settings applies at once.

#include "admin/user_editor.h"
#include "gui/record_editor_panel.h"
#include "settings/settings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vesk2::gui {

class UserEditorPanel : public RecordEditorPanel {
    Q_OBJECT
public:
    UserEditorPanel(admin::UserEditor& users, const settings::Settings& settings, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* keyField() const { return m_key; }
    QCheckBox* superUserBox() const { return m_superUser; }
    RowsView* membershipList() const { return m_memberships; }
    QPushButton* addMembershipButton() const { return m_addMembership; }
    QPushButton* removeMembershipButton() const { return m_removeMembership; }

protected:
    void refreshOwnFields() override;
    bool commitOwnFields() override;
    void dropOwnPending() override;
    bool hasOwnPending() const override { return isRefused(m_password) || isRefused(m_key); }

private:
    bool storePassword(const std::string& text) { return m_users.setPassword(text); }
    bool storeKey(const std::string& text) { return m_users.setEncryptionKey(text); }

    admin::UserEditor& m_users;
    const settings::Settings& m_settings;
    QLineEdit* m_password;
    QLineEdit* m_key;
    QCheckBox* m_superUser;
    RowsView* m_memberships;
    QPushButton* m_addMembership;
    QPushButton* m_removeMembership;
};

} // namespace vesk2::gui
