/*
 * Builds the editor panel of names, record fields and access rights, and routes every click and
 * typed change to the RecordEditorPort before redrawing. The widgets never hold the data: each
 * handler calls the port, then refresh() redraws names, fields, access rows and rights from the
 * port, and refreshState() sets Save and Discard. A refused text lives only in its QLineEdit,
 * flagged by a dynamic property and a warning action. commitPending() offers that text again
 * before list actions and name changes, and skips the action while it is still refused. Subclasses
 * join in through refreshOwnFields, commitOwnFields, dropOwnPending and hasOwnPending.
 */
#include "gui/record_editor_panel.h"

#include "gui/rows_view.h"
#include "gui/theme_icon.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk2::gui {

namespace {

// Dynamic property on a QLineEdit that marks its text as refused; isRefused() reads it back as
// false when it was never set.
constexpr char kRefusedProperty[] = "vesk2Refused";
// Object name of the warning action, so markRefused() finds the action it added before instead of
// adding another.
constexpr char kRefusedMarkName[] = "refusedMark";

// One right with its check box caption and the letter rightsText() writes when that right is set.
struct RightBox {
    admin::Right right;
    const char* caption;
    char letter;
};

// In the stored order of the flags; the letters are those of `vesk2 user show`.
// The boxes are reached with Tab: their letters would take the mnemonics of
// the commands around them.
constexpr RightBox kRightBoxes[admin::kRightCount] = {
    {admin::Right::Read, "Read", 'R'},     {admin::Right::List, "List", 'L'},
    {admin::Right::Write, "Write", 'W'},   {admin::Right::Rename, "Rename", 'N'},
    {admin::Right::Delete, "Delete", 'D'}, {admin::Right::Inheritable, "Inheritable", 'I'},
    {admin::Right::Create, "Create", 'C'},
};

// One character per right in kRightBoxes order: an entry with Read, List and Inheritable set gives
// "RL---I-".
QString rightsText(const admin::AccessEntry& entry)
{
    QString text;
    for (const RightBox& box : kRightBoxes)
        text += entry.right(box.right) ? QLatin1Char(box.letter) : QLatin1Char('-');
    return text;
}

// setAutoDefault(false) keeps the button from becoming the default that Enter presses when the
// panel sits in a dialog.
QPushButton* makeButton(const QString& caption, const QIcon& icon, QWidget* parent)
{
    auto* button = new QPushButton(icon, caption, parent);
    button->setAutoDefault(false);
    return button;
}

} // namespace

RecordEditorPanel::RecordEditorPanel(std::unique_ptr<RecordEditorPort> port, const RecordPanelTexts& texts,
                                     QWidget* parent)
    : QWidget(parent), m_port(std::move(port))
{
    // The widgets must exist before connectWidgets() runs; nothing is drawn from the port until
    // the first refresh().
    buildWidgets(texts);
    connectWidgets();
}

RecordEditorPanel::~RecordEditorPanel() = default;

void RecordEditorPanel::buildWidgets(const RecordPanelTexts& texts)
{
    // The names and the list actions.
    auto* listSide = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_names = new RowsView({texts.nameColumn}, false, listSide);
    m_names->setObjectName(QStringLiteral("names"));
    listLayout->addWidget(m_names, 1);
    // Two columns of three rows: New and Clone, Rename and Delete, Save and Discard.
    auto* commands = new QGridLayout;
    m_new = makeButton(QStringLiteral("&New"), themeIcon("list-add", QStyle::SP_FileIcon), listSide);
    m_clone = makeButton(QStringLiteral("Cl&one"), themeIcon("edit-copy", QStyle::SP_FileLinkIcon), listSide);
    m_rename = makeButton(QStringLiteral("Rena&me"), themeIcon("edit-rename", QStyle::SP_FileDialogDetailedView),
                          listSide);
    m_delete = makeButton(QStringLiteral("Dele&te"), themeIcon("edit-delete", QStyle::SP_TrashIcon), listSide);
    m_save = makeButton(QStringLiteral("&Save"), themeIcon("document-save", QStyle::SP_DialogSaveButton), listSide);
    m_discard = makeButton(QStringLiteral("Disc&ard"), themeIcon("document-revert", QStyle::SP_DialogResetButton),
                           listSide);
    m_save->setToolTip(QStringLiteral("Keep every change of this list for the next start"));
    m_discard->setToolTip(QStringLiteral("Go back to the list as it was last saved (every record)"));
    commands->addWidget(m_new, 0, 0);
    commands->addWidget(m_clone, 0, 1);
    commands->addWidget(m_rename, 1, 0);
    commands->addWidget(m_delete, 1, 1);
    commands->addWidget(m_save, 2, 0);
    commands->addWidget(m_discard, 2, 1);
    listLayout->addLayout(commands);

    // The record.
    m_recordSide = new QWidget(this);
    auto* recordLayout = new QVBoxLayout(m_recordSide);
    recordLayout->setContentsMargins(0, 0, 0, 0);
    m_form = new QFormLayout;
    m_form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_nameField = new QLineEdit(m_recordSide);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    // The name can't be typed here; refresh() fills it from the port.
    m_nameField->setReadOnly(true);
    m_form->addRow(texts.nameLabel, m_nameField);
    m_home = new QLineEdit(m_recordSide);
    m_home->setObjectName(QStringLiteral("homeDirectory"));
    m_browseHome = makeButton(QStringLiteral("&Browse..."), themeIcon("folder-open", QStyle::SP_DirOpenIcon),
                              m_recordSide);
    m_browseHome->setToolTip(QStringLiteral("Choose the home directory"));
    auto* homeRow = new QHBoxLayout;
    homeRow->addWidget(m_home, 1);
    homeRow->addWidget(m_browseHome);
    auto* homeLabel = new QLabel(QStringLiteral("Home Di&rectory:"), m_recordSide);
    // The buddy lets the label's mnemonic move the focus to the home field.
    homeLabel->setBuddy(m_home);
    m_form->addRow(homeLabel, homeRow);
    recordLayout->addLayout(m_form);

    // Enabled sits at the start of this row; subclasses add their own boxes through flagsLayout().
    m_flags = new QHBoxLayout;
    m_enabled = new QCheckBox(texts.enabledCaption, m_recordSide);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_flags->addWidget(m_enabled);
    m_flags->addStretch(1);
    recordLayout->addLayout(m_flags);

    m_accessBox = new QGroupBox(QStringLiteral("Access"), m_recordSide);
    auto* accessLayout = new QHBoxLayout(m_accessBox);
    auto* entriesSide = new QVBoxLayout;
    // Rights first, as `vesk2 user show` lists them: the path may be long.
    m_access = new RowsView({QStringLiteral("Rights"), QStringLiteral("Directory")}, false, m_accessBox);
    m_access->setObjectName(QStringLiteral("access"));
    entriesSide->addWidget(m_access, 1);
    auto* entryButtons = new QHBoxLayout;
    m_addAccess = makeButton(QStringLiteral("Add Director&y..."), themeIcon("folder-new", QStyle::SP_FileDialogNewFolder),
                             m_accessBox);
    m_removeAccess = makeButton(QStringLiteral("Remo&ve Directory"), themeIcon("list-remove", QStyle::SP_TrashIcon),
                                m_accessBox);
    entryButtons->addWidget(m_addAccess);
    entryButtons->addWidget(m_removeAccess);
    entryButtons->addStretch(1);
    entriesSide->addLayout(entryButtons);
    accessLayout->addLayout(entriesSide, 1);
    auto* rightsBox = new QGroupBox(QStringLiteral("Rights"), m_accessBox);
    auto* rightsLayout = new QVBoxLayout(rightsBox);
    // One box per right in kRightBoxes order, so index i of m_rights, of kRightBoxes and of
    // shownRights() names the same right.
    for (std::size_t i = 0; i < admin::kRightCount; ++i) {
        m_rights[i] = new QCheckBox(QString::fromLatin1(kRightBoxes[i].caption), rightsBox);
        m_rights[i]->setObjectName(QStringLiteral("right") + QString::number(i));
        rightsLayout->addWidget(m_rights[i]);
    }
    rightsLayout->addStretch(1);
    accessLayout->addWidget(rightsBox);
    // The stretch factors give the access box two shares of spare height and m_details one.
    recordLayout->addWidget(m_accessBox, 2);

    m_details = new QVBoxLayout;
    recordLayout->addLayout(m_details, 1);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(listSide);
    split->addWidget(m_recordSide);
    // The record side gets three times the list side's share of extra width, and neither side can
    // be collapsed to nothing.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(split);
}

void RecordEditorPanel::connectWidgets()
{
    // Each list command goes through listAction(), so a refused text is offered again first.
    connect(m_names, &RowsView::rowsChosen, this, &RecordEditorPanel::nameChosen);
    connect(m_new, &QPushButton::clicked, this, [this] { listAction([this] { m_port->createNew(); }); });
    connect(m_clone, &QPushButton::clicked, this, [this] { listAction([this] { m_port->cloneSelected(); }); });
    connect(m_rename, &QPushButton::clicked, this, [this] { listAction([this] { m_port->renameSelected(); }); });
    connect(m_delete, &QPushButton::clicked, this, [this] { listAction([this] { m_port->deleteSelected(); }); });
    connect(m_save, &QPushButton::clicked, this, [this] { listAction([this] { m_port->save(); }); });
    // Unlike the other list commands, Discard skips listAction(), so a refused text can't block
    // it.
    connect(m_discard, &QPushButton::clicked, this, [this] {
        // Discard goes back to the saved file: the texts typed since go too.
        dropPending();
        m_port->discard();
        refresh();
    });
    // textEdited fires only for the user's edits, not for setText() in showText(), so a redraw
    // never stores text back into the editor.
    connect(m_home, &QLineEdit::textEdited, this,
            [this] { typed(m_home, [this](const std::string& text) { return m_port->setHomeDirectory(text); }); });
    connect(m_browseHome, &QPushButton::clicked, this, [this] {
        // The refused mark is cleared only when browsing really changed the directory; a cancelled
        // browse keeps the typed text and its mark.
        const std::string before = m_port->homeDirectory();
        m_port->browseHomeDirectory();
        if (m_port->homeDirectory() != before)
            forgetRefused(m_home);
        refresh();
    });
    // clicked fires only for the user's clicks, not for setChecked() in refresh(), so a redraw
    // doesn't call setEnabled() again.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool checked) {
        m_port->setEnabled(checked);
        refresh();
    });
    connect(m_access, &RowsView::rowsChosen, this, &RecordEditorPanel::accessChosen);
    // The Delete key acts like clicking the button, and click() does nothing on a disabled button,
    // so the key follows the button's state.
    connect(m_names, &RowsView::deletePressed, m_delete, &QPushButton::click);
    connect(m_access, &RowsView::deletePressed, m_removeAccess, &QPushButton::click);
    connect(m_addAccess, &QPushButton::clicked, this, [this] {
        m_port->addAccessEntry();
        refresh();
    });
    connect(m_removeAccess, &QPushButton::clicked, this, [this] {
        m_port->removeAccessEntry();
        refresh();
    });
    for (std::size_t i = 0; i < admin::kRightCount; ++i)
        connect(m_rights[i], &QCheckBox::clicked, this, [this, i](bool checked) {
            m_port->setRight(kRightBoxes[i].right, checked);
            refresh();
        });
}

template <class Action>
void RecordEditorPanel::listAction(Action action)
{
    // A still-refused text blocks the action, but refresh() still runs so the mark and the Save
    // state are drawn again.
    if (commitPending())
        action();
    refresh();
}

void RecordEditorPanel::nameChosen()
{
    const std::vector<std::size_t> rows = m_names->selectedRows();
    // Choosing the row already selected, or several rows, only redraws; a blocked commit also
    // keeps the old record.
    if (rows.size() == 1 && rows.front() != m_port->selectedIndex() && commitPending())
        m_port->select(rows.front());
    // A refused select keeps the record it had: the list shows that one again.
    refresh();
}

void RecordEditorPanel::accessChosen()
{
    const std::vector<std::size_t> rows = m_access->selectedRows();
    // Only a single row is passed on; any other selection is redrawn to the editor's own choice.
    if (rows.size() == 1)
        m_port->selectAccessEntry(rows.front());
    refresh();
}

bool RecordEditorPanel::commitPending()
{
    // The home field is offered first; with && the subclass fields are offered only after it was
    // accepted.
    return commitField(m_home, [this](const std::string& text) { return m_port->setHomeDirectory(text); }) &&
           commitOwnFields();
}

void RecordEditorPanel::dropPending()
{
    forgetRefused(m_home);
    dropOwnPending();
}

void RecordEditorPanel::reload()
{
    // Marked fields keep their typed text through the reload, since showText() leaves them alone.
    m_port->reloadFromFiles();
    refresh();
}

// A refused text counts as a change, so Save and Discard stay enabled while it waits.
bool RecordEditorPanel::isChanged() const { return m_port->isChanged() || isRefused(m_home) || hasOwnPending(); }

void RecordEditorPanel::insertField(int row, const QString& label, QWidget* field)
{
    auto* caption = new QLabel(label, m_recordSide);
    caption->setBuddy(field);
    m_form->insertRow(row, caption, field);
}

void RecordEditorPanel::markRefused(QLineEdit* field, bool refused)
{
    // The property is written on every call; the warning action is created the first time a
    // refusal is marked and after that only shown or hidden.
    field->setProperty(kRefusedProperty, refused);
    auto* mark = field->findChild<QAction*>(QString::fromLatin1(kRefusedMarkName));
    if (!mark && refused) {
        mark = field->addAction(themeIcon("dialog-warning", QStyle::SP_MessageBoxWarning), QLineEdit::TrailingPosition);
        mark->setObjectName(QString::fromLatin1(kRefusedMarkName));
        mark->setToolTip(QStringLiteral("Not stored: this text does not fit the field"));
    }
    if (mark)
        mark->setVisible(refused);
}

bool RecordEditorPanel::isRefused(const QLineEdit* field) { return field->property(kRefusedProperty).toBool(); }

void RecordEditorPanel::showText(QLineEdit* field, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    // A refused field keeps what the user typed; the comparison avoids a setText() that would move
    // the cursor when the text is unchanged.
    if (!isRefused(field) && field->text() != shown)
        field->setText(shown);
}

void RecordEditorPanel::refreshState()
{
    const bool changed = isChanged();
    m_save->setEnabled(changed);
    m_discard->setEnabled(changed);
    QFont font = m_save->font();
    font.setBold(changed);
    m_save->setFont(font);
    // The signal fires only when the state flips; m_lastChanged starts false, so the first refresh
    // with no changes emits nothing.
    if (changed != m_lastChanged) {
        m_lastChanged = changed;
        emit changedStateChanged(changed);
    }
}

void RecordEditorPanel::refresh()
{
    std::vector<QStringList> names;
    for (const std::string& name : m_port->names())
        names.push_back({QString::fromStdString(name)});
    m_names->setRows(std::move(names));
    // The list keeps room for its names (they scroll beyond 32 characters or so).
    m_names->setMinimumWidth(std::clamp(m_names->sizeHint().width(), fontMetrics().averageCharWidth() * 16,
                                        fontMetrics().averageCharWidth() * 38));
    // The selection always follows the editor, so a refused select snaps back to the old row here.
    m_names->selectRow(m_port->selectedIndex());
    const bool selected = m_port->selectedIndex().has_value();
    m_clone->setEnabled(selected);
    m_rename->setEnabled(selected);
    m_delete->setEnabled(selected);

    // Without a record the fields are disabled but still show what the port returns.
    const bool record = m_port->hasRecord();
    m_nameField->setText(QString::fromStdString(m_port->nameField()));
    showText(m_home, m_port->homeDirectory());
    m_home->setEnabled(record);
    m_browseHome->setEnabled(record);
    m_enabled->setChecked(m_port->enabled());
    m_enabled->setEnabled(record);

    std::vector<QStringList> entries;
    for (const admin::AccessEntry& entry : m_port->accessEntries())
        entries.push_back({rightsText(entry), QString::fromStdString(entry.Path.text())});
    m_access->setRows(std::move(entries));
    m_access->selectRow(m_port->selectedAccessEntry());
    m_accessBox->setEnabled(record);
    m_removeAccess->setEnabled(m_port->selectedAccessEntry().has_value());
    // The boxes show what the port reports for the access entry and can be clicked only while
    // rightsEnabled() is true.
    const auto rights = m_port->shownRights();
    for (std::size_t i = 0; i < admin::kRightCount; ++i) {
        m_rights[i]->setChecked(rights[i]);
        m_rights[i]->setEnabled(m_port->rightsEnabled());
    }
    // Subclass fields are drawn before refreshState(), which reads hasOwnPending() through
    // isChanged().
    refreshOwnFields();
    refreshState();
}

} // namespace vesk2::gui
