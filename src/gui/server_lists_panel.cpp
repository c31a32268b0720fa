/*
 * Builds the administration widgets for the server's editable lists and its message files.
 * ServerListPanel shows one list, chosen by ServerListKind, in a multi-select RowsView with Add,
 * Delete and Clear buttons; the IP list also gets an Allow/Deny pair. MessageFilesPanel shows a
 * read-only path field with Choose and Edit buttons for each of three message kinds. Neither panel
 * keeps its own copy of the data: each button hands its action to admin::ListEditor, or the IP
 * mode to the settings, and then calls refresh(). refresh() redraws from admin::ServerLists and
 * settings::Settings. The tables kListTexts and kMessageTexts supply the captions, tips and
 * explanations.
 */
#include "gui/server_lists_panel.h"

#include "admin/ip_rules.h"
#include "gui/rows_view.h"
#include "gui/theme_icon.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vesk2::gui {

using admin::MessageKind;
using admin::ServerListKind;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Captions, tip and explanation for one list kind; the constructor builds one column or two
// depending on whether columns[1] is null.
struct ListTexts {
    ServerListKind kind;
    const char* columns[2]; // the second is null for one column
    const char* addCaption;
    const char* addTip;
    const char* explanation;
};

constexpr ListTexts kListTexts[] = {
    {ServerListKind::IpList,
     {"IP Address/Range", nullptr},
     "&Add Address...",
     "A full address or its leading part, optionally ending in *; no host names",
     "Every new connection is checked against this list before it is greeted."},
    {ServerListKind::VirtualDirs,
     {"Directory Path", "Virtual Map"},
     "&Add Directory...",
     "Choose a directory, then the name clients see it under",
     "A directory that clients reach under another name."},
    {ServerListKind::PermanentLinks,
     {"Directory Path", "Link Name"},
     "&Add Link...",
     "Choose a directory, then the link's name",
     "A directory reachable by its name from anywhere, shown in every listing."},
};

// A linear search over the table; a kind that is not listed falls back to the IP list's texts
// instead of failing.
const ListTexts& textsOf(ServerListKind kind)
{
    for (const ListTexts& texts : kListTexts)
        if (texts.kind == kind)
            return texts;
    return kListTexts[0];
}

// Auto-default is off, so a button that has the focus inside a dialog does not become the default
// one that Enter presses.
QPushButton* makeButton(const QIcon& icon, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(icon, caption, parent);
    button->setAutoDefault(false);
    return button;
}

struct MessageTexts {
    MessageKind kind;
    const char* label;
};

// The & marks each label's mnemonic, which moves the focus to the label's buddy.
constexpr MessageTexts kMessageTexts[] = {
    {MessageKind::Connect, "Co&nnect Message:"},
    {MessageKind::Login, "Lo&gin Message:"},
    {MessageKind::Logout, "Logo&ut Message:"},
};

} // namespace

ServerListPanel::ServerListPanel(ServerListKind kind, admin::ListEditor& editor, admin::ServerLists& lists,
                                 settings::Settings& settings, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_editor(editor), m_lists(lists), m_settings(settings)
{
    const ListTexts& texts = textsOf(kind);
    QStringList columns{QString::fromLatin1(texts.columns[0])};
    if (texts.columns[1])
        columns << QString::fromLatin1(texts.columns[1]);
    // Multi-select, so Delete can remove several entries in one call.
    m_list = new RowsView(columns, true, this);
    m_list->setObjectName(QStringLiteral("serverList"));
    m_add = makeButton(themeIcon("list-add", QStyle::SP_FileDialogNewFolder), QString::fromLatin1(texts.addCaption),
                       this);
    m_add->setToolTip(QString::fromLatin1(texts.addTip));
    m_delete = makeButton(themeIcon("list-remove", QStyle::SP_TrashIcon), QStringLiteral("Dele&te"), this);
    m_delete->setToolTip(QStringLiteral("Remove the selected entries"));
    m_clear = makeButton(themeIcon("edit-clear-all", QStyle::SP_DialogResetButton), QStringLiteral("Clea&r List"),
                         this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* explanation = new QLabel(QString::fromLatin1(texts.explanation), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    // Only the IP list gets the mode box; on the other lists m_allow and m_deny stay null, which
    // refresh() tests before touching them.
    if (kind == ServerListKind::IpList) {
        auto* mode = new QGroupBox(QStringLiteral("The list holds the addresses that"), this);
        auto* modeLayout = new QVBoxLayout(mode);
        m_allow = new QRadioButton(QStringLiteral("Allo&w: may connect (all others are refused)"), mode);
        m_deny = new QRadioButton(QStringLiteral("De&ny: may not connect (all others are admitted)"), mode);
        m_allow->setObjectName(QStringLiteral("allow"));
        m_deny->setObjectName(QStringLiteral("deny"));
        // The group keeps the two buttons mutually exclusive.
        auto* group = new QButtonGroup(mode);
        group->addButton(m_allow);
        group->addButton(m_deny);
        modeLayout->addWidget(m_allow);
        modeLayout->addWidget(m_deny);
        layout->addWidget(mode);
        // clicked fires only on the person's click, never on setChecked, so refresh() setting the
        // buttons does not loop back here.
        connect(m_allow, &QRadioButton::clicked, this, [this] {
            m_settings.setAllow(true);
            // refresh() reads the mode back through ipListMode, so the buttons show what the
            // settings hold, not just what was clicked.
            refresh();
        });
        connect(m_deny, &QRadioButton::clicked, this, [this] {
            m_settings.setDeny(true);
            refresh();
        });
    }

    auto* body = new QHBoxLayout;
    body->addWidget(m_list, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_clear);
    buttons->addStretch(1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    // Each kind goes to its own editor call; the panel redraws afterwards whatever the editor did.
    connect(m_add, &QPushButton::clicked, this, [this] {
        switch (m_kind) {
        case ServerListKind::IpList:
            m_editor.addIpEntry();
            break;
        case ServerListKind::VirtualDirs:
            m_editor.addVirtualDirectory();
            break;
        case ServerListKind::PermanentLinks:
            m_editor.addPermanentLink();
            break;
        }
        refresh();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        // selectedRows gives positions in the stored list's order whatever the view's sort, which
        // is what the editor takes. The selection is cleared afterwards so that no stale positions
        // stay selected once the rows shift.
        m_editor.deleteSelected(m_kind, m_list->selectedRows());
        m_list->selectRows({});
        refresh();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_editor.clearList(m_kind);
        refresh();
    });
    // Delete is enabled exactly while something is selected.
    connect(m_list, &RowsView::rowsChosen, this, [this] { m_delete->setEnabled(!m_list->selectedRows().empty()); });
    // The Del key goes through the same button click, so it takes the same path as a mouse click;
    // QAbstractButton::click() does nothing while the button is disabled.
    connect(m_list, &RowsView::deletePressed, m_delete, &QPushButton::click);
    // Fills the list and sets the buttons' enabled state before the panel is first shown.
    refresh();
}

// One row per entry, in stored order; RowsView treats these positions as the core's row numbers.
std::vector<QStringList> ServerListPanel::rows() const
{
    std::vector<QStringList> rows;
    switch (m_kind) {
    case ServerListKind::IpList:
        for (const std::string& entry : m_lists.ipList().entries())
            rows.push_back({qs(entry)});
        break;
    case ServerListKind::VirtualDirs:
        for (const auto& entry : m_lists.virtualDirs().entries())
            rows.push_back({qs(entry.DirectoryPath), qs(entry.VirtualMap)});
        break;
    case ServerListKind::PermanentLinks:
        for (const auto& entry : m_lists.permanentLinks().entries())
            rows.push_back({qs(entry.DirectoryPath), qs(entry.LinkName)});
        break;
    }
    return rows;
}

void ServerListPanel::refresh()
{
    m_list->setRows(rows());
    // setRows raises no rowsChosen, so the Delete state is set here from whatever selection
    // survived.
    m_delete->setEnabled(!m_list->selectedRows().empty());
    // Clear List is enabled only while the list has at least one row.
    m_clear->setEnabled(m_list->rowTotal() > 0);
    if (m_allow) {
        // Both radio buttons come from one reading of the mode, so exactly one is checked.
        const bool deny = admin::ipListMode(m_settings) == admin::IpListMode::Deny;
        m_allow->setChecked(!deny);
        m_deny->setChecked(deny);
    }
}

MessageFilesPanel::MessageFilesPanel(admin::ListEditor& editor, settings::Settings& settings, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_settings(settings)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* explanation = new QLabel(QStringLiteral("Text files whose lines go to clients before the greeting, "
                                                  "the login reply and the goodbye."),
                                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto* grid = new QGridLayout;
    int line = 0;
    for (const MessageTexts& texts : kMessageTexts) {
        // Each row sits at the index of its kind's numeric value, which must be below three, the
        // array's size. pathField and the other lookups find it by kind, whatever order the table
        // has.
        Row& row = m_rows[index(texts.kind)];
        row.kind = texts.kind;
        row.path = new QLineEdit(this);
        row.path->setReadOnly(true);
        row.path->setPlaceholderText(QStringLiteral("(none)"));
        row.choose = makeButton(themeIcon("document-open", QStyle::SP_DialogOpenButton), QStringLiteral("Choose..."),
                                this);
        row.choose->setToolTip(QStringLiteral("Use an existing text file"));
        row.edit = makeButton(themeIcon("document-edit", QStyle::SP_FileDialogContentsView), QStringLiteral("Edit"),
                              this);
        row.edit->setToolTip(QStringLiteral("Open the file in the desktop's editor (without one, create it first)"));
        auto* label = new QLabel(QString::fromLatin1(texts.label), this);
        // The path field is read-only, so the label's mnemonic focuses the Choose button instead.
        label->setBuddy(row.choose);
        grid->addWidget(label, line, 0);
        grid->addWidget(row.path, line, 1);
        grid->addWidget(row.choose, line, 2);
        grid->addWidget(row.edit, line, 3);
        // The kind is copied out of the table entry so that each lambda captures its own value.
        const MessageKind kind = texts.kind;
        connect(row.choose, &QPushButton::clicked, this, [this, kind] {
            m_editor.chooseMessageFile(kind);
            refresh();
        });
        connect(row.edit, &QPushButton::clicked, this, [this, kind] {
            m_editor.editMessageFile(kind);
            refresh();
        });
        ++line;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    refresh();
}

void MessageFilesPanel::refresh()
{
    for (Row& row : m_rows) {
        // An empty option leaves the field empty, and its placeholder shows "(none)".
        const QString path = qs(admin::messageOption(m_settings, row.kind));
        // The text is set only when it differs, so a redraw with the same path keeps the field's
        // cursor and scroll position.
        if (row.path->text() != path)
            row.path->setText(path);
        row.path->setToolTip(path);
    }
}

} // namespace vesk2::gui
