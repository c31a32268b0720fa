/*
 * The site manager window's implementation: a list of site names beside a grid of fields, check
 * boxes and a security choice, a row of command buttons, and File, Edit, Help and list pop-up
 * menus built from the same command table. Every edit, click, selection or command calls one
 * method of sites::SiteManager and then refresh(), which copies the model's rows, selection,
 * texts, flags, enabled states and focus request back into the widgets. While refresh() writes,
 * m_refreshing is set, so signals raised by its own writes return early instead of calling the
 * model again.
 */
#include "gui/site_manager_dialog.h"

#include "gui/theme_icon.h"

#include <QAbstractListModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace vesk2::gui {

using sites::SiteField;
using sites::SiteFlag;

namespace {

// Used wherever the model's std::string values are shown in a widget.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Captions and icons of one command. kCommands holds one row per Command and is read by index, so
// its seven rows must stay in the enum's order, cmdNew through cmdExit.
struct CommandInfo {
    const char* objectName;
    const char* button;   // the button's caption
    const char* menu;     // the File menu's caption
    const char* popup;    // the list's pop-up caption; nullptr: not there
    const char* icon;
    // Passed to themeIcon together with icon.
    QStyle::StandardPixmap fallback;
};

// By Command. Accelerators of the buttons are distinct from the fields' and the menus'.
constexpr CommandInfo kCommands[] = {
    {"New", "&New", "New &Site", "New", "document-new", QStyle::SP_FileIcon},
    {"Clone", "C&lone", "&Clone Site", "Clone", "edit-copy", QStyle::SP_FileDialogNewFolder},
    {"Rename", "&Rename", "&Rename Site", "Rename", "edit-rename", QStyle::SP_FileDialogDetailedView},
    {"Delete", "&Delete", "&Delete Site", "Delete", "edit-delete", QStyle::SP_TrashIcon},
    {"Save", "&Save", "&Save Site", nullptr, "document-save", QStyle::SP_DialogSaveButton},
    {"Connect", "&Connect", "Co&nnect", nullptr, "network-connect", QStyle::SP_DialogOkButton},
    {"Exit", "E&xit", "E&xit", nullptr, "window-close", QStyle::SP_DialogCloseButton},
};

} // namespace

// The site names of the model, one row each.
class SiteListModel : public QAbstractListModel {
public:
    // The icon is fetched once here and returned for every row's decoration.
    explicit SiteListModel(QObject* parent) : QAbstractListModel(parent)
    {
        m_icon = themeIcon("network-server", QStyle::SP_DriveNetIcon);
    }

    // Takes the model's rows; a change resets the view (and its selection).
    bool setRows(const std::vector<std::string>& rows)
    {
        // Equal rows return without a reset. refresh() runs after every edit, so an unchanged name
        // list keeps the view's selection and scroll position. A real reset clears the selection,
        // and refresh() then selects the model's row again.
        if (rows == m_rows)
            return false;
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return true;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Guards against an index past the rows, e.g. one kept by a view across a change.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // The tool tip gives the same name, so a name cut short by eliding can still be read
        // whole.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return qs(m_rows[static_cast<std::size_t>(index.row())]);
        if (role == Qt::DecorationRole)
            return m_icon;
        return {};
    }

private:
    std::vector<std::string> m_rows;
    QIcon m_icon;
};

// The steps run in order. buildEditor styles m_siteName, which is therefore created in the
// initializer list. buildMenus reads the buttons' icons, so buildButtons runs first. refresh()
// comes last and fills every widget from the model.
SiteManagerDialog::SiteManagerDialog(sites::SiteManager& model, QWidget* parent)
    : QDialog(parent), m_model(model), m_rows(new SiteListModel(this)), m_list(new QListView(this)),
      m_siteName(new QLabel(this))
{
    setWindowTitle(QString::fromLatin1(sites::kSiteManagerCaption));
    setSizeGripEnabled(true);

    m_list->setObjectName(QStringLiteral("siteList"));
    m_list->setModel(m_rows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A long name ends in "..." and shows whole in its tool tip.
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // About 22 average characters wide, so short names stay readable when the splitter is dragged.
    m_list->setMinimumWidth(m_list->fontMetrics().averageCharWidth() * 22);
    // The selection model exists only after setModel, so this connection must follow it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    connect(m_list, &QListView::customContextMenuRequested, this, &SiteManagerDialog::showListMenu);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(m_list);
    split->addWidget(buildEditor());
    // Extra width is split one part to the list and three to the editor.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addWidget(buildButtons());
    // The menu bar sits above the layout's contents.
    layout->setMenuBar(buildMenus());
    refresh();
}

SiteManagerDialog::~SiteManagerDialog() = default;

QWidget* SiteManagerDialog::buildEditor()
{
    auto* editor = new QWidget(this);
    for (const sites::SiteFieldInfo& info : sites::siteFields()) {
        auto* edit = new QLineEdit(editor);
        edit->setObjectName(QString::fromLatin1(info.key));
        const SiteField field = info.field;
        // textEdited fires only for the person's typing, never for setText, so refresh() writing a
        // field does not call back into the model.
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { textEdited(field, text); });
        // Slots are indexed by SiteField value, so every field's value must be below the 11 slots
        // of m_edits.
        m_edits[static_cast<std::size_t>(field)] = edit;
    }
    for (const sites::SiteFlagInfo& info : sites::siteFlags()) {
        auto* box = new QCheckBox(QString::fromLatin1(info.caption), editor);
        box->setObjectName(QString::fromLatin1(info.key));
        const SiteFlag flag = info.flag;
        // clicked, not toggled: setChecked in refresh() raises no call into the model.
        connect(box, &QCheckBox::clicked, this, [this, flag](bool on) { flagClicked(flag, on); });
        m_flags[static_cast<std::size_t>(flag)] = box;
    }
    const auto edit = [this](SiteField field) { return m_edits[static_cast<std::size_t>(field)]; };
    const auto flag = [this](SiteFlag f) { return m_flags[static_cast<std::size_t>(f)]; };
    // Holds edit by reference, so this lambda is only used inside this function.
    const auto caption = [editor, &edit](SiteField field) {
        auto* label = new QLabel(QString::fromLatin1(sites::siteFieldInfo(field).caption), editor);
        label->setBuddy(edit(field));
        return label;
    };

    // Ports hold five digits: wide enough for them, no wider.
    for (SiteField port : {SiteField::Port, SiteField::SocksPort}) {
        const QFontMetrics metrics = edit(port)->fontMetrics();
        // The width of seven zeros plus two line heights at least and four at most. That leaves
        // room for five digits and the frame.
        edit(port)->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000000")) + 2 * metrics.height());
        edit(port)->setMaximumWidth(metrics.horizontalAdvance(QStringLiteral("0000000")) + 4 * metrics.height());
    }

    auto* browse = new QPushButton(QStringLiteral("..."), editor);
    browse->setObjectName(QStringLiteral("Browse"));
    browse->setToolTip(QString::fromLatin1(sites::kBrowseLocalDirCaption));
    browse->setAutoDefault(false);
    browse->setMaximumWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) +
                            3 * browse->fontMetrics().height());
    connect(browse, &QPushButton::clicked, this, [this] {
        // The model runs the chooser and may change DefaultLocalDir. The redraw then shows the new
        // text.
        m_model.browseLocalDir();
        refresh();
    });
    auto* local = new QHBoxLayout;
    local->addWidget(edit(SiteField::DefaultLocalDir), 1);
    local->addWidget(browse);

    QFont bold = m_siteName->font();
    bold.setBold(true);
    m_siteName->setFont(bold);
    m_siteName->setObjectName(QStringLiteral("siteName"));
    // A name containing markup characters is shown as typed.
    m_siteName->setTextFormat(Qt::PlainText);

    auto* line = new QFrame(editor);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    // Columns: caption, field, second caption, short field.
    auto* grid = new QGridLayout(editor);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // The site name spans all four columns of the first row.
    grid->addWidget(m_siteName, row++, 0, 1, 4);
    grid->addWidget(caption(SiteField::Address), row, 0);
    grid->addWidget(edit(SiteField::Address), row, 1);
    grid->addWidget(caption(SiteField::Port), row, 2);
    grid->addWidget(edit(SiteField::Port), row++, 3);
    m_security = new QComboBox(editor);
    m_security->setObjectName(QStringLiteral("Security"));
    for (const char* choice : sites::kSiteSecurityChoices)
        m_security->addItem(QString::fromLatin1(choice));
    // activated fires only on the person's choice, not on setCurrentIndex in refresh(). The item
    // index is cast to SiteSecurity, so kSiteSecurityChoices must list choices in that enum's
    // order.
    connect(m_security, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing)
            return;
        m_model.setSecurity(static_cast<sites::SiteSecurity>(index));
        refresh();
    });
    auto* securityCaption = new QLabel(QString::fromLatin1(sites::kSiteSecurityCaption), editor);
    securityCaption->setBuddy(m_security);
    grid->addWidget(securityCaption, row, 0);
    grid->addWidget(m_security, row++, 1, 1, 3);
    for (SiteField field : {SiteField::UserName, SiteField::Password, SiteField::EncryptionKey}) {
        grid->addWidget(caption(field), row, 0);
        grid->addWidget(edit(field), row++, 1, 1, 3);
    }
    grid->addWidget(flag(SiteFlag::EncryptionMandatory), row++, 1, 1, 3);
    grid->addWidget(flag(SiteFlag::Passive), row++, 1, 1, 3);
    grid->addWidget(caption(SiteField::DefaultLocalDir), row, 0);
    grid->addLayout(local, row++, 1, 1, 3);
    grid->addWidget(caption(SiteField::DefaultRemoteDir), row, 0);
    grid->addWidget(edit(SiteField::DefaultRemoteDir), row++, 1, 1, 3);
    grid->addWidget(flag(SiteFlag::NoRSA), row++, 1, 1, 3);
    grid->addWidget(line, row++, 0, 1, 4);
    grid->addWidget(caption(SiteField::SocksServer), row, 0);
    grid->addWidget(edit(SiteField::SocksServer), row, 1);
    grid->addWidget(caption(SiteField::SocksPort), row, 2);
    grid->addWidget(edit(SiteField::SocksPort), row++, 3);
    for (SiteField field : {SiteField::SocksUsername, SiteField::SocksPassword}) {
        grid->addWidget(caption(field), row, 0);
        grid->addWidget(edit(field), row++, 1, 1, 3);
    }
    grid->addWidget(flag(SiteFlag::NoSocks), row++, 1, 1, 3);
    // The empty row below the last one takes spare height, keeping the fields at the top.
    grid->setRowStretch(row, 1);
    return editor;
}

QWidget* SiteManagerDialog::buildButtons()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Buttons follow kCommands' order. A stretch before Save puts New to Delete on the left and
    // Save, Connect and Exit on the right.
    for (int i = 0; i < cmdCount; ++i) {
        const CommandInfo& info = kCommands[i];
        auto* button = new QPushButton(themeIcon(info.icon, info.fallback), QString::fromLatin1(info.button), bar);
        button->setObjectName(QString::fromLatin1(info.objectName));
        // Enter in a field connects; no other button takes it.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { run(static_cast<Command>(i)); });
        m_buttons[static_cast<std::size_t>(i)] = button;
        if (i == cmdSave)
            row->addStretch(1);
        row->addWidget(button);
    }
    // Enter in any field presses Connect, since every button has auto-default off.
    m_buttons[cmdConnect]->setDefault(true);
    return bar;
}

QMenuBar* SiteManagerDialog::buildMenus()
{
    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    m_listMenu = new QMenu(this);
    for (int i = 0; i < cmdCount; ++i) {
        const CommandInfo& info = kCommands[i];
        // Reuses the button's icon, which requires buildButtons to have run.
        QAction* action = file->addAction(m_buttons[static_cast<std::size_t>(i)]->icon(),
                                          QString::fromLatin1(info.menu));
        connect(action, &QAction::triggered, this, [this, i] { run(static_cast<Command>(i)); });
        m_actions[static_cast<std::size_t>(i)] = action;
        // A separator after Delete and after Connect groups the menu as New–Delete, Save–Connect,
        // Exit.
        if (i == cmdDelete || i == cmdConnect)
            file->addSeparator();
        // Only New, Clone, Rename and Delete have a pop-up caption.
        if (info.popup) {
            QAction* popup = m_listMenu->addAction(action->icon(), QString::fromLatin1(info.popup));
            connect(popup, &QAction::triggered, this, [this, i] { run(static_cast<Command>(i)); });
            // refresh() enables only m_actions. Each pop-up entry copies its File action's state
            // whenever that action changes.
            connect(action, &QAction::changed, popup, [action, popup] { popup->setEnabled(action->isEnabled()); });
        }
    }
    // Shortcuts go on the menu actions only; the buttons carry accelerators.
    m_actions[cmdNew]->setShortcut(QKeySequence::New);
    m_actions[cmdSave]->setShortcut(QKeySequence::Save);

    QMenu* edit = bar->addMenu(QStringLiteral("Ed&it"));
    const struct {
        const char* caption;
        const char* icon;
        QKeySequence::StandardKey key;
        void (*call)(QLineEdit&);
    } edits[] = {
        {"Cu&t", "edit-cut", QKeySequence::Cut, [](QLineEdit& e) { e.cut(); }},
        {"&Copy", "edit-copy", QKeySequence::Copy, [](QLineEdit& e) { e.copy(); }},
        {"&Paste", "edit-paste", QKeySequence::Paste, [](QLineEdit& e) { e.paste(); }},
    };
    for (const auto& e : edits) {
        QAction* action = edit->addAction(QIcon::fromTheme(QString::fromLatin1(e.icon)), QString::fromLatin1(e.caption));
        // Shown for the person; the focused field handles the keys itself.
        action->setShortcut(e.key);
        action->setShortcutContext(Qt::WidgetShortcut);
        // The function pointer is copied because edits is a local array gone after this function
        // returns.
        auto call = e.call;
        connect(action, &QAction::triggered, this, [this, call] { editFocused(call); });
    }

    QMenu* help = bar->addMenu(QStringLiteral("Hel&p"));
    m_siteHelp = help->addAction(themeIcon("help-contents", QStyle::SP_DialogHelpButton),
                                 QStringLiteral("Site Manager Help"));
    m_siteHelp->setShortcut(QKeySequence::HelpContents);
    m_mainHelp = help->addAction(QStringLiteral("Main Help"));
    // The topic numbers are the constants declared with the class.
    connect(m_siteHelp, &QAction::triggered, this, [this] { emit helpRequested(kSiteManagerHelpTopic); });
    connect(m_mainHelp, &QAction::triggered, this, [this] { emit helpRequested(kHelpContentsTopic); });
    return bar;
}

void SiteManagerDialog::showModal()
{
    // An earlier connect result is cleared, then the model reopens and reads its list afresh. The
    // window is redrawn before exec() blocks until it closes.
    m_model.clearConnectResult();
    m_model.open();
    refresh();
    exec();
}

void SiteManagerDialog::setHelpAvailable(bool available)
{
    // Both help entries share one state.
    m_siteHelp->setEnabled(available);
    m_mainHelp->setEnabled(available);
}

void SiteManagerDialog::run(Command command)
{
    switch (command) {
    case cmdNew: m_model.newSite(); break;
    case cmdClone: m_model.cloneSite(); break;
    case cmdRename: m_model.renameSite(); break;
    case cmdDelete: m_model.deleteSite(); break;
    case cmdSave: m_model.saveSite(); break;
    case cmdConnect: m_model.connect(); break;
    case cmdExit: m_model.exit(); break;
    // cmdCount is no command; listing it covers every enumerator.
    case cmdCount: break;
    }
    // The redraw follows every command, whatever the model did.
    refresh();
    // When the model asks to close and the window is shown, accept() closes it through done().
    if (m_model.closeRequested() && isVisible())
        accept();
}

void SiteManagerDialog::done(int result)
{
    // accept(), reject(), Escape and the title bar's close all reach done(), so the model hears of
    // every close.
    m_model.windowClosing();
    QDialog::done(result);
}

void SiteManagerDialog::textEdited(SiteField field, const QString& text)
{
    // Writes by refresh() must not be sent back to the model.
    if (m_refreshing)
        return;
    // A refused text is shown by the model; the redraw puts the field's text back.
    m_model.setText(field, text.toStdString());
    refresh();
}

void SiteManagerDialog::flagClicked(SiteFlag flag, bool on)
{
    if (m_refreshing)
        return;
    m_model.setFlag(flag, on);
    refresh();
}

void SiteManagerDialog::selectionChanged()
{
    if (m_refreshing)
        return;
    // With single selection there is at most one row. An empty selection clears the model's as
    // well.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        m_model.clearSelection();
    else
        m_model.selectRow(static_cast<std::size_t>(rows.front().row()));
    refresh();
}

// The request's point is in viewport coordinates, hence the viewport's mapping.
void SiteManagerDialog::showListMenu(const QPoint& at) { m_listMenu->popup(m_list->viewport()->mapToGlobal(at)); }

void SiteManagerDialog::editFocused(void (*call)(QLineEdit&))
{
    // Does nothing when the focus is not on a line edit, e.g. on a button or the list.
    if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()))
        call(*edit);
}

void SiteManagerDialog::refresh()
{
    // Set for the whole redraw; no return below skips the reset at the end.
    m_refreshing = true;
    // A reset here clears the view's selection; the lines below restore it from the model.
    m_rows->setRows(m_model.rows());
    QItemSelectionModel* selection = m_list->selectionModel();
    if (const std::optional<std::size_t> row = m_model.selectedRow()) {
        const QModelIndex index = m_rows->index(static_cast<int>(*row));
        // Selecting only when needed avoids scrolling on every redraw. The selectionChanged this
        // raises returns early because m_refreshing is set.
        if (!selection->isSelected(index)) {
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            m_list->scrollTo(index);
        }
    } else if (selection->hasSelection()) {
        selection->clearSelection();
    }

    m_siteName->setText(qs(m_model.siteName()));
    for (const sites::SiteFieldInfo& info : sites::siteFields()) {
        QLineEdit* edit = m_edits[static_cast<std::size_t>(info.field)];
        // Secret fields show bullets while the model masks passwords.
        edit->setEchoMode(info.secret && m_model.passwordsMasked() ? QLineEdit::Password : QLineEdit::Normal);
        const QString text = qs(m_model.text(info.field));
        // setText moves the cursor to the end and clears undo. Writing only a changed text keeps
        // the caret where the person is typing.
        if (edit->text() != text)
            edit->setText(text);
    }
    for (const sites::SiteFlagInfo& info : sites::siteFlags()) {
        QCheckBox* box = m_flags[static_cast<std::size_t>(info.flag)];
        box->setChecked(m_model.flag(info.flag));
        box->setEnabled(m_model.flagEnabled(info.flag));
    }

    // The combo index is the SiteSecurity value, matching the cast in the activated handler.
    m_security->setCurrentIndex(static_cast<int>(m_model.security()));

    const bool selected = m_model.selectedRow().has_value();
    // Clone, Rename and Delete act on the selected site, so they are disabled without one.
    for (Command needsRow : {cmdClone, cmdRename, cmdDelete}) {
        m_buttons[needsRow]->setEnabled(selected);
        m_actions[needsRow]->setEnabled(selected);
    }
    m_buttons[cmdConnect]->setEnabled(m_model.connectEnabled());
    m_actions[cmdConnect]->setEnabled(m_model.connectEnabled());

    // The request is taken once. Focusing the field and selecting all lets the next keystroke
    // replace its text.
    if (const std::optional<SiteField> focus = m_model.takeFocusRequest()) {
        QLineEdit* edit = m_edits[static_cast<std::size_t>(*focus)];
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
    // Cleared at the end so later edits reach the model again.
    m_refreshing = false;
}

} // namespace vesk2::gui
