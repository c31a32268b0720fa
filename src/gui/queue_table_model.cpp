/*
 * Shows the entries of a TTransferQueue as a table whose columns come from client::kQueueColumns,
 * and turns drops of remote rows or local items into signals for whoever fills the queue. The
 * model keeps only a row count: reload() resets it from the queue, so the owner calls reload()
 * after entries are added or removed, while data() reads each entry from the queue at the moment
 * it is asked.
 */
#include "gui/queue_table_model.h"

#include "gui/file_icons.h"
#include "gui/remote_table_model.h"

#include <QFont>
#include <QMimeData>

namespace vesk2::gui {

// The row count is taken once here; later changes to the queue show only after reload().
QueueTableModel::QueueTableModel(client::TTransferQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue), m_rows(static_cast<int>(queue.entries().size()))
{
}

void QueueTableModel::reload()
{
    beginResetModel();
    // A full reset makes every view drop its indexes, since entries may have been added or removed
    // anywhere in the queue.
    m_rows = static_cast<int>(m_queue.entries().size());
    endResetModel();
}

int QueueTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int QueueTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(client::kQueueColumns.size());
}

QVariant QueueTableModel::data(const QModelIndex& index, int role) const
{
    // Guards against a queue that shrank before reload() was called, when m_rows still counts rows
    // that are gone.
    if (!index.isValid() || index.row() >= static_cast<int>(m_queue.entries().size()))
        return {};
    const client::QueueEntry& entry = m_queue.entries()[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        // Column n shows fields[n], so column 0 is Local and column 6 is Status.
        const std::string* fields[] = {&entry.Local,      &entry.LocalSize, &entry.Direction, &entry.Remote,
                                       &entry.RemoteSize, &entry.Host,      &entry.Status};
        return QString::fromStdString(*fields[index.column()]);
    }
    if (role == Qt::DecorationRole && index.column() == 0)
        return entry.kind == client::qkDirectory ? folderIcon() : fileIcon();
    // Any entry whose status differs from kStatusQueued is drawn bold in every column.
    if (role == Qt::FontRole && entry.Status != client::kStatusQueued) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The two size columns are right-aligned and the direction column centered.
    if (role == Qt::TextAlignmentRole && (index.column() == 1 || index.column() == 4))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::TextAlignmentRole && index.column() == 2)
        return Qt::AlignCenter;
    return {};
}

QVariant QueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(client::kQueueColumns.size()))
        return QString::fromLatin1(client::kQueueColumns[static_cast<std::size_t>(section)]);
    return {};
}

Qt::ItemFlags QueueTableModel::flags(const QModelIndex& index) const
{
    // An invalid index gets its flags from the base class plus the drop flag, so the empty area of
    // the view accepts drops too.
    return QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
}

QStringList QueueTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kRemoteRowsMime), QString::fromLatin1(kLocalItemsMime)};
}

bool QueueTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // A null payload, or one with neither of the two formats, is refused.
    return data && (data->hasFormat(QString::fromLatin1(kRemoteRowsMime)) ||
                    data->hasFormat(QString::fromLatin1(kLocalItemsMime)));
}

bool QueueTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // Remote rows win when both formats are present; row, column and parent are ignored. Local
    // items arrive as UTF-8 text with one name per line, and empty lines are skipped.
    if (data->hasFormat(QString::fromLatin1(kRemoteRowsMime)))
        emit remoteRowsDropped();
    else
        emit localItemsDropped(QString::fromUtf8(data->data(QString::fromLatin1(kLocalItemsMime)))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return true;
}

} // namespace vesk2::gui
