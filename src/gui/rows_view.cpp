/*
 * Shows rows of text in a sortable tree view, while every row number that crosses its interface
 * stays the row's position in the source list. TextRowsModel holds the rows in the order they were
 * given. RowsView puts a QSortFilterProxyModel between that model and the view, so sorting
 * reorders only the proxy. selectedRows, selectRows, viewIndex and text translate through
 * mapToSource and mapFromSource. The m_applying flag is raised around changes the code makes
 * itself, so only the person's changes raise rowsChosen. Column widths follow their content, and
 * the last column stretches only while all of it fits the viewport.
 */
#include "gui/rows_view.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace vesk2::gui {

TextRowsModel::TextRowsModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers))
{
}

void TextRowsModel::setRows(std::vector<QStringList> rows)
{
    // When the rows are equal the reset is skipped, which keeps the selection, the current index
    // and the scroll position when the same data arrives again.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int TextRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    // QStringList::value gives an empty string for a column the row lacks, so short rows show
    // blank cells. The same text serves as the tooltip.
    return m_rows[static_cast<std::size_t>(index.row())].value(index.column());
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_headers.value(section);
}

RowsView::RowsView(const QStringList& headers, bool many, QWidget* parent)
    : QTreeView(parent), m_rows(new TextRowsModel(headers, this)), m_sorted(new QSortFilterProxyModel(this))
{
    m_sorted->setSourceModel(m_rows);
    // Header clicks sort case-insensitively, so "bob" and "Bob" sit together.
    m_sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    setModel(m_sorted);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(many ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // The core's order until the person clicks a header.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sorting is enabled only after the indicator is set to -1, so the proxy starts in source
    // order.
    setSortingEnabled(true);
    header()->setSectionsMovable(false);
    // Every column as wide as its widest text; the last one takes the room
    // that is left (see fitColumns), and a long path scrolls instead of being cut.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // However short its texts, no column gets narrower than about six average characters.
    header()->setMinimumSectionSize(fontMetrics().averageCharWidth() * 6);
    setTextElideMode(Qt::ElideNone);

    // Changes made inside setRows or selectRows happen while m_applying is set and are not
    // reported.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_applying)
            emit rowsChosen();
    });
}

int RowsView::contentWidth() const
{
    int width = 0;
    for (int column = 0; column < m_sorted->columnCount(); ++column)
        width += std::max(sizeHintForColumn(column), header()->sectionSizeHint(column));
    return width;
}

void RowsView::fitColumns()
{
    // A stretched last column would be cut to the view's width: it only
    // stretches while everything fits.
    header()->setStretchLastSection(contentWidth() <= viewport()->width());
}

void RowsView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    // Runs after the base class has resized the viewport, because fitColumns compares against the
    // new width.
    fitColumns();
}

bool RowsView::event(QEvent* event)
{
    // Accepting the ShortcutOverride for Delete makes Qt deliver the key to keyPressEvent instead
    // of firing a window shortcut on the same key.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        event->accept();
        return true;
    }
    return QTreeView::event(event);
}

void RowsView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete)) {
        // With nothing selected, Delete is swallowed without a signal and never reaches the base
        // class.
        if (!selectedRows().empty())
            emit deletePressed();
        return;
    }
    QTreeView::keyPressEvent(event);
}

QSize RowsView::sizeHint() const
{
    // Wide enough for the texts, up to 40 characters or so.
    const int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width() + contentWidth();
    // The width is capped at 48 average characters: with a 7-pixel character that is 336 pixels,
    // however much contentWidth asks for.
    return {std::min(width, fontMetrics().averageCharWidth() * 48), QTreeView::sizeHint().height()};
}

void RowsView::setRows(std::vector<QStringList> rows)
{
    m_applying = true;
    m_rows->setRows(std::move(rows));
    m_applying = false;
    // Column fitting runs after the new texts are in, since contentWidth measures them.
    fitColumns();
}

std::vector<std::size_t> RowsView::selectedRows() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(m_sorted->mapToSource(index).row()));
    // Sorting returns source positions in list order whatever the view's sort: rows shown as 5
    // then 2 come back as {2, 5}.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QModelIndex RowsView::viewIndex(std::size_t row, int column) const
{
    return m_sorted->mapFromSource(m_rows->index(static_cast<int>(row), column));
}

void RowsView::selectRows(const std::vector<std::size_t>& rows)
{
    // A call with the already selected rows, in ascending order, does nothing. Any other order
    // just applies the same selection again.
    if (selectedRows() == rows)
        return;
    m_applying = true;
    QItemSelection selection;
    for (std::size_t row : rows)
        if (row < m_rows->rows().size())
            selection.select(viewIndex(row, 0), viewIndex(row, m_rows->columnCount() - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty() && rows.front() < m_rows->rows().size()) {
        // The first requested row becomes current without touching the selection and is scrolled
        // into view. If that first row is out of range, neither happens, even when later rows were
        // selected.
        selectionModel()->setCurrentIndex(viewIndex(rows.front()), QItemSelectionModel::NoUpdate);
        scrollTo(viewIndex(rows.front()));
    }
    m_applying = false;
}

void RowsView::selectRow(std::optional<std::size_t> row)
{
    selectRows(row ? std::vector<std::size_t>{*row} : std::vector<std::size_t>{});
}

QString RowsView::text(std::size_t row, int column) const
{
    // A row past the end gives an empty string rather than an out-of-range read.
    if (row >= m_rows->rows().size())
        return {};
    return m_rows->rows()[row].value(column);
}

} // namespace vesk2::gui
