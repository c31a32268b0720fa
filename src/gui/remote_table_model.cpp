/*
 * Presents the rows of a client::RemotePane as a three-column Qt table and turns drag and drop
 * into pane-level signals. The model keeps no copy of the rows: data() reads m_pane.rows() on
 * every call, while m_rows caches only the count that rowCount() reports. reload() must therefore
 * run after the pane's rows change, or the view keeps the old count. A drag out carries only a
 * fixed marker under kRemoteRowsMime. A drop is accepted only under kLocalItemsMime, and its
 * newline-separated names go out through localItemsDropped.
 */
#include "gui/remote_table_model.h"

#include "gui/file_icons.h"

#include <QMimeData>

namespace vesk2::gui {

namespace {
const char* const kColumns[] = {"Name", "Size", "Modified"};
}

RemoteTableModel::RemoteTableModel(client::RemotePane& pane, QObject* parent)
    : QAbstractTableModel(parent), m_pane(pane), m_rows(static_cast<int>(pane.rows().size()))
{
}

void RemoteTableModel::reload()
{
    // The count changes between the reset calls, so the view drops every index it holds and asks
    // rowCount and data afresh; changing m_rows outside them would leave the view with a stale
    // count.
    beginResetModel();
    m_rows = static_cast<int>(m_pane.rows().size());
    endResetModel();
}

int RemoteTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int RemoteTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant RemoteTableModel::data(const QModelIndex& index, int role) const
{
    // The check uses the pane's live size, not m_rows, so a row that vanished before reload()
    // gives an empty value instead of an out-of-range read.
    if (!index.isValid() || index.row() >= static_cast<int>(m_pane.rows().size()))
        return {};
    const client::RemoteRow& row = m_pane.rows()[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            return QString::fromStdString(row.name);
        // Columns after the name read row.details in order: column 1 is details[0], column 2 is
        // details[1]. A row with only one detail shows an empty third cell.
        const auto detail = static_cast<std::size_t>(index.column() - 1);
        return detail < row.details.size() ? QString::fromStdString(row.details[detail]) : QString();
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // Only directories and links get their own icon; every other kind falls to the file icon.
        switch (row.icon) {
        case client::riDirectory: return folderIcon();
        case client::riLink: return linkIcon();
        default: return fileIcon();
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant RemoteTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
        return QString::fromLatin1(kColumns[section]);
    return {};
}

Qt::ItemFlags RemoteTableModel::flags(const QModelIndex& index) const
{
    // The invalid index gets the drop flag too, so a drop on the empty space below the rows is
    // accepted; only real rows can be dragged.
    const Qt::ItemFlags base = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QStringList RemoteTableModel::mimeTypes() const { return {QString::fromLatin1(kLocalItemsMime)}; }

// The indexes are ignored: the payload only says that remote rows are being dragged. Qt's drag
// machinery takes ownership of the returned object.
QMimeData* RemoteTableModel::mimeData(const QModelIndexList&) const
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRemoteRowsMime), QByteArray("selection"));
    return data;
}

bool RemoteTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // Accepts any action and any drop position; only the format decides.
    return data && data->hasFormat(QString::fromLatin1(kLocalItemsMime));
}

bool RemoteTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // The payload is read as UTF-8 and split on newlines with empty parts dropped, so "a\n\nb\n"
    // yields {"a", "b"}. The drop's row and parent play no part.
    const QString names = QString::fromUtf8(data->data(QString::fromLatin1(kLocalItemsMime)));
    emit localItemsDropped(names.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return true;
}

} // namespace vesk2::gui
