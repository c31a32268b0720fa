/*
 * Extends the shared record editor panel with a user's password, encryption key, SuperUser flag
 * and group memberships, all read from and written to admin::UserEditor. Edits in the two text
 * fields go through typed and commitField with store callbacks that return whether the editor
 * accepted the text. Text the editor refused counts as pending through isRefused. The base class
 * drives refreshOwnFields, commitOwnFields and dropOwnPending. Each box or button action changes
 * the editor first and then calls refresh, so the widgets always show the editor's state rather
 * than their own.
 */
#include "gui/user_editor_panel.h"

#include "gui/rows_view.h"
#include "gui/theme_icon.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk2::gui {

UserEditorPanel::UserEditorPanel(admin::UserEditor& users, const settings::Settings& settings, QWidget* parent)
    : RecordEditorPanel(std::make_unique<RecordEditorAdapter<admin::UserRecord>>(users),
                        {QStringLiteral("User Name"), QStringLiteral("User Name:"),
                         QStringLiteral("Account &Enabled")},
                        parent),
      m_users(users),
      m_settings(settings),
      m_password(new QLineEdit(this)),
      m_key(new QLineEdit(this)),
      m_superUser(new QCheckBox(QStringLiteral("Super&User"), this)),
      m_memberships(nullptr),
      m_addMembership(nullptr),
      m_removeMembership(nullptr)
{
    m_password->setObjectName(QStringLiteral("password"));
    m_key->setObjectName(QStringLiteral("encryptionKey"));
    m_key->setToolTip(QStringLiteral("The key text of encrypted sessions with this user; empty: none"));
    m_superUser->setObjectName(QStringLiteral("superUser"));
    m_superUser->setToolTip(QStringLiteral("Every right on every directory"));
    // The field positions put the password and the key after the name, matching the tab order set
    // below.
    insertField(1, QStringLiteral("&Password:"), m_password);
    insertField(2, QStringLiteral("&Key:"), m_key);
    flagsLayout()->insertWidget(1, m_superUser);

    auto* box = new QGroupBox(QStringLiteral("Group Memberships"), this);
    auto* boxLayout = new QHBoxLayout(box);
    m_memberships = new RowsView({QStringLiteral("Group Name")}, true, box);
    m_memberships->setObjectName(QStringLiteral("memberships"));
    boxLayout->addWidget(m_memberships, 1);
    auto* buttons = new QVBoxLayout;
    m_addMembership = new QPushButton(themeIcon("list-add", QStyle::SP_FileDialogNewFolder),
                                      QStringLiteral("&Join Groups..."), box);
    m_removeMembership =
        new QPushButton(themeIcon("list-remove", QStyle::SP_TrashIcon), QStringLiteral("&Leave Groups"), box);
    // With autoDefault off, neither button becomes the default button that Enter presses while
    // focus is in a field of this panel.
    m_addMembership->setAutoDefault(false);
    m_removeMembership->setAutoDefault(false);
    buttons->addWidget(m_addMembership);
    buttons->addWidget(m_removeMembership);
    buttons->addStretch(1);
    boxLayout->addLayout(buttons);
    detailsLayout()->addWidget(box);

    // The secrets come right after the name, SuperUser after Enabled.
    setTabOrder(nameField(), m_password);
    setTabOrder(m_password, m_key);
    setTabOrder(enabledBox(), m_superUser);

    connect(m_password, &QLineEdit::textEdited, this,
            [this] { typed(m_password, [this](const std::string& text) { return storePassword(text); }); });
    connect(m_key, &QLineEdit::textEdited, this,
            [this] { typed(m_key, [this](const std::string& text) { return storeKey(text); }); });
    connect(m_superUser, &QCheckBox::clicked, this, [this](bool checked) {
        // The warning setting is copied into the editor just before every change, so a setting
        // changed since the last click already applies to this one.
        m_users.setShowSuperUserWarnings(m_settings.ShowSuperUserWarnings);
        m_users.setSuperUser(checked);
        refresh();
    });
    connect(m_addMembership, &QPushButton::clicked, this, [this] {
        m_users.addMemberships();
        refresh();
    });
    connect(m_removeMembership, &QPushButton::clicked, this, [this] {
        m_users.removeMemberships(m_memberships->selectedRows());
        refresh();
    });
    // Delete in the list clicks the Leave button, so it takes the same path as a mouse click; a
    // disabled button ignores click(), so Delete does nothing without a selection.
    connect(m_memberships, &RowsView::deletePressed, m_removeMembership, &QPushButton::click);
    connect(m_memberships, &RowsView::rowsChosen, this,
            [this] { m_removeMembership->setEnabled(!m_memberships->selectedRows().empty()); });
    refresh();
}

void UserEditorPanel::refreshOwnFields()
{
    // The editor decides the masking: the setting is pushed into it, and the echo mode follows
    // passwordsMasked() rather than the setting itself.
    m_users.setMaskPasswords(m_settings.MaskPasswords);
    const QLineEdit::EchoMode echo = m_users.passwordsMasked() ? QLineEdit::Password : QLineEdit::Normal;
    m_password->setEchoMode(echo);
    m_key->setEchoMode(echo);
    showText(m_password, m_users.password());
    showText(m_key, m_users.encryptionKey());
    // Without a record, every own field still shows the editor's values but cannot be used.
    const bool record = hasRecord();
    m_password->setEnabled(record);
    m_key->setEnabled(record);
    m_superUser->setChecked(m_users.superUser());
    m_superUser->setEnabled(record);

    std::vector<QStringList> rows;
    for (const std::string& name : m_users.memberships())
        rows.push_back({QString::fromStdString(name)});
    // Unchanged rows keep their selection; new rows start without one.
    m_memberships->setRows(std::move(rows));
    m_memberships->setEnabled(record);
    m_addMembership->setEnabled(record);
    // Leaving groups needs both a record and at least one selected row. The check runs after
    // setRows, so it sees the selection that survived the update.
    m_removeMembership->setEnabled(record && !m_memberships->selectedRows().empty());
}

bool UserEditorPanel::commitOwnFields()
{
    // && stops at the first refusal: a refused password leaves the key uncommitted and the whole
    // commit returns false.
    return commitField(m_password, [this](const std::string& text) { return storePassword(text); }) &&
           commitField(m_key, [this](const std::string& text) { return storeKey(text); });
}

void UserEditorPanel::dropOwnPending()
{
    // Refused text in both fields is forgotten, so hasOwnPending reports nothing after this.
    forgetRefused(m_password);
    forgetRefused(m_key);
}

} // namespace vesk2::gui
