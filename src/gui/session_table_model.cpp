/*
 * Keeps its own copy of the monitor's connection rows and, in sync(), walks that copy and the
 * monitor's list together by slot. It signals each removal, each insertion and the changed column
 * span of each row, and resets the whole model when the merge still leaves the copy out of step
 * with the monitor. data() and headerData() read only the copy and connectionColumns().
 * SessionSortModel compares cells by their leading number when both have one, puts numbers before
 * words, and otherwise compares case-folded text in locale order.
 */
#include "gui/session_table_model.h"

#include <optional>

namespace vesk2::gui {

namespace {

// The column numbers that field() and the loops in sameTexts() and sync() use, from colID to
// colSpeed; any other number reaches Speed through field()'s default.
enum Column { colID, colUserName, colIPAddress, colAction, colFileLocation, colProgress, colSpeed };

const std::string& field(const admin::ConnectionRow& row, int column)
{
    switch (column) {
    case colID: return row.ID;
    case colUserName: return row.UserName;
    case colIPAddress: return row.IPAddress;
    case colAction: return row.Action;
    case colFileLocation: return row.FileLocation;
    case colProgress: return row.Progress;
    default: return row.Speed;
    }
}

// The number a cell starts with ("2048 (complete)", "1.00 Kb/sec"), if any.
std::optional<double> leadingNumber(const QString& text)
{
    // Only digits and dots count, so "-5" or " 7" give no number; "2048 (complete)" stops at index
    // 4 and gives 2048.
    qsizetype end = 0;
    while (end < text.size() && (text[end].isDigit() || text[end] == QLatin1Char('.')))
        ++end;
    if (end == 0)
        return std::nullopt;
    bool ok = false;
    const double value = text.left(end).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

SessionTableModel::SessionTableModel(const std::vector<admin::ConnectionRow>& rows, QObject* parent)
    : QAbstractTableModel(parent), m_source(rows), m_shown(rows)
{
}

bool SessionTableModel::sameTexts(const admin::ConnectionRow& a, const admin::ConnectionRow& b)
{
    for (int column = colID; column <= colSpeed; ++column)
        if (field(a, column) != field(b, column))
            return false;
    return true;
}

bool SessionTableModel::sameSequence() const
{
    // Only positions, slots and IDs are compared, not texts; sync() has already brought the texts
    // over.
    if (m_shown.size() != m_source.size())
        return false;
    for (std::size_t i = 0; i < m_shown.size(); ++i)
        if (m_shown[i].Slot != m_source[i].Slot || m_shown[i].ID != m_source[i].ID)
            return false;
    return true;
}

int SessionTableModel::sync()
{
    // The monitor lists its rows in slot order, so the two lists merge like
    // sorted sequences: a slot only on our side went, one only on the
    // monitor's came, one on both sides may have new texts. A slot that
    // another session took over (another ID) is a row that went and one that
    // came, so a selection never passes from one person to the next.
    int changed = 0;
    std::size_t i = 0; // in m_shown
    std::size_t j = 0; // in m_source
    while (i < m_shown.size() || j < m_source.size()) {
        const bool sourceLeft = j < m_source.size();
        const bool shownLeft = i < m_shown.size();
        // Remove the shown row when the monitor has run out, when its slot is lower, or when the
        // slot now holds another ID. With shown slots 1,2,4 and monitor slots 1,3,4, slot 2 is
        // removed here and slot 3 is inserted at the same index on the next pass.
        if (shownLeft && (!sourceLeft || m_shown[i].Slot < m_source[j].Slot ||
                          (m_shown[i].Slot == m_source[j].Slot && m_shown[i].ID != m_source[j].ID))) {
            const int row = static_cast<int>(i);
            beginRemoveRows({}, row, row);
            m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
            continue;
        }
        // Insert at i and step past the new row on both sides.
        if (!shownLeft || m_shown[i].Slot > m_source[j].Slot) {
            const int row = static_cast<int>(i);
            beginInsertRows({}, row, row);
            m_shown.insert(m_shown.begin() + static_cast<std::ptrdiff_t>(i), m_source[j]);
            endInsertRows();
            ++i;
            ++j;
            continue;
        }
        if (!sameTexts(m_shown[i], m_source[j])) {
            // Start the range inverted so that min and max narrow it to the changed columns; if
            // Action and Progress changed, columns 3 to 5 are signalled, including the unchanged
            // column between them.
            int first = colSpeed;
            int last = colID;
            for (int column = colID; column <= colSpeed; ++column) {
                if (field(m_shown[i], column) != field(m_source[j], column)) {
                    first = std::min(first, column);
                    last = std::max(last, column);
                }
            }
            // Copied before dataChanged so that views reading the cell get the new text.
            m_shown[i] = m_source[j];
            const int row = static_cast<int>(i);
            emit dataChanged(index(row, first), index(row, last), {Qt::DisplayRole});
            ++changed;
        }
        ++i;
        ++j;
    }
    // Rows out of slot order cannot be merged; then the table starts afresh.
    if (!sameSequence()) {
        beginResetModel();
        m_shown = m_source;
        endResetModel();
    }
    return changed;
}

int SessionTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int SessionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(admin::connectionColumns().size());
}

QVariant SessionTableModel::data(const QModelIndex& index, int role) const
{
    // Rows past the copy's end give an empty value rather than an out-of-range read.
    if (!index.isValid() || index.row() >= static_cast<int>(m_shown.size()))
        return {};
    const admin::ConnectionRow& row = m_shown[static_cast<std::size_t>(index.row())];
    // The tooltip carries the same full text as the cell.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(field(row, index.column()));
    if (role == Qt::TextAlignmentRole &&
        (index.column() == colID || index.column() == colProgress || index.column() == colSpeed))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SessionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const auto& columns = admin::connectionColumns();
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(columns.size()))
        return QString::fromLatin1(columns[static_cast<std::size_t>(section)]);
    return {};
}

SessionSortModel::SessionSortModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool SessionSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString a = left.data(Qt::DisplayRole).toString();
    const QString b = right.data(Qt::DisplayRole).toString();
    const std::optional<double> x = leadingNumber(a);
    const std::optional<double> y = leadingNumber(b);
    // Equal numbers fall through, so "2048" and "2048 (complete)" are ordered as text.
    if (x && y && *x != *y)
        return *x < *y;
    if (x.has_value() != y.has_value())
        return x.has_value(); // numbers before words ("Success", "Denied")
    // Case folding is done here as well, because this override does not use the proxy's
    // sortCaseSensitivity setting.
    return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) < 0;
}

} // namespace vesk2::gui
