/*
 * Shows a TGroupSelector as a multi-selection list. GroupListModel holds a copy of the selector's
 * names, and the dialog copies the selector's selected rows into the view's selection model and
 * back. OK and Cancel go straight to the selector. The dialog closes itself in refresh() once the
 * selector reports it is no longer visible. The shared m_refreshing flag stops the two directions
 * of selection sync from feeding each other.
 */
#include "gui/group_selector_dialog.h"

#include "gui/theme_icon.h"

#include <QAbstractListModel>
#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace vesk2::gui {

// The model's names, one row each, with the group icon.
class GroupListModel : public QAbstractListModel {
public:
    explicit GroupListModel(QObject* parent) : QAbstractListModel(parent)
    {
        m_icon = themeIcon("system-users", QStyle::SP_DirIcon);
    }

    // Takes the model's names; a change resets the view (and its selection).
    void setNames(const std::vector<std::string>& names)
    {
        // Equal names skip the reset, so a redraw with an unchanged list neither resets the view
        // nor clears its selection.
        if (names == m_names)
            return;
        beginResetModel();
        m_names = names;
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(m_names.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(m_names[static_cast<std::size_t>(index.row())]);
        if (role == Qt::DecorationRole)
            return m_icon;
        return {};
    }

private:
    std::vector<std::string> m_names;
    QIcon m_icon;
};

GroupSelectorDialog::GroupSelectorDialog(dialogs::TGroupSelector& selector, QWidget* parent)
    : QDialog(parent), m_selector(selector), m_rows(new GroupListModel(this)), m_list(new QListView(this))
{
    setWindowTitle(QString::fromLatin1(dialogs::kGroupSelectorCaption));
    setMinimumSize(dialogs::kGroupSelectorMinWidth, dialogs::kGroupSelectorMinHeight);
    setSizeGripEnabled(true);

    m_list->setObjectName(QStringLiteral("groups"));
    m_list->setModel(m_rows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    // Every selection change reaches selectionChanged(), whether the person makes it or select()
    // in refresh() does; the m_refreshing guard there drops the second kind.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QString::fromLatin1(dialogs::kGroupSelectorOk), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromLatin1(dialogs::kGroupSelectorCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // The buttons do not close the dialog themselves; closing happens in refresh() once the
    // selector reports it is no longer visible.
    connect(ok, &QPushButton::clicked, this, [this] { m_selector.ok(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_selector.cancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);

    // OnChanged is cleared in the destructor, so the selector does not call into a destroyed
    // dialog.
    m_selector.OnChanged = [this] { refresh(); };
    refresh();
}

GroupSelectorDialog::~GroupSelectorDialog() { m_selector.OnChanged = nullptr; }

void GroupSelectorDialog::runModal()
{
    m_selector.show();
    // exec() runs only if the selector reports itself visible after show().
    if (m_selector.visible())
        exec();
}

void GroupSelectorDialog::reject()
{
    // While the selector is open, Esc and the window close go through cancel(), and the dialog
    // then closes via refresh(); otherwise the plain QDialog reject applies.
    if (m_selector.visible())
        m_selector.cancel();
    else
        QDialog::reject();
}

void GroupSelectorDialog::selectionChanged()
{
    if (m_refreshing)
        return;
    // Every row is handed over before the model's redraw comes back.
    m_refreshing = true;
    const QItemSelectionModel* selection = m_list->selectionModel();
    // Every row's state is pushed, not only the changed ones, so the selector gets the view's
    // whole selection.
    for (int row = 0; row < m_rows->rowCount(); ++row)
        m_selector.setSelected(static_cast<std::size_t>(row), selection->isSelected(m_rows->index(row)));
    m_refreshing = false;
    // The redraw after the flag drops reapplies the selector's selectedRows(), so the view shows
    // whatever selection the selector kept.
    refresh();
}

void GroupSelectorDialog::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    // Names are set before the selection is built, so the indexes refer to the current rows.
    m_rows->setNames(m_selector.names());
    QItemSelection wanted;
    for (std::size_t row : m_selector.selectedRows()) {
        const QModelIndex index = m_rows->index(static_cast<int>(row));
        wanted.select(index, index);
    }
    // Comparing first avoids a select() that would raise selectionChanged with nothing changed.
    if (m_list->selectionModel()->selection() != wanted)
        m_list->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    m_refreshing = false;

    // The isVisible check keeps done() from running when the selector hides while the dialog is
    // not shown.
    if (!m_selector.visible() && isVisible())
        done(QDialog::Accepted);
}

} // namespace vesk2::gui
