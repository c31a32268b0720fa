/*
 * Presents LocalPaneModel's items as a Qt table without copying them: each data() call reads the
 * pane's items by row, and only the row count is cached, which reload() renews. A long listing
 * shows four columns and a short listing only the name. Type texts come from the MIME database by
 * file suffix and are cached per suffix. Dragging out packs names and file URLs. A drop accepts
 * only remote-row data and just emits remoteRowsDropped.
 */
#include "gui/local_table_model.h"

#include "gui/file_icons.h"
#include "gui/remote_table_model.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <chrono>

namespace vesk2::gui {

namespace {
const char* const kColumns[] = {"Name", "Size", "Type", "Modified"};
}

LocalTableModel::LocalTableModel(client::LocalPaneModel& pane, QObject* parent)
    : QAbstractTableModel(parent), m_pane(pane), m_rows(static_cast<int>(pane.items().size()))
{
}

void LocalTableModel::reload()
{
    // A full reset, because the rows and, through LongListing, the column count may both have
    // changed.
    beginResetModel();
    m_rows = static_cast<int>(m_pane.items().size());
    endResetModel();
}

int LocalTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }
int LocalTableModel::columnCount(const QModelIndex& parent) const
{
    // LongListing is read live from the pane: with it off only the Name column exists.
    return parent.isValid() ? 0 : (m_pane.LongListing ? 4 : 1);
}

QString LocalTableModel::typeText(const client::LocalItem& item) const
{
    if (item.isDirectory)
        return QStringLiteral("Folder");
    // The key is the lower-cased suffix, so "Notes.TXT" and "a.txt" share the entry "txt".
    const QString suffix = QFileInfo(QString::fromStdString(item.name)).suffix().toLower();
    auto found = m_typeBySuffix.find(suffix);
    if (found == m_typeBySuffix.end()) {
        // One database serves every call; matching by extension alone avoids opening the file.
        static const QMimeDatabase mimes;
        const QString comment = mimes.mimeTypeForFile(QString::fromStdString(item.name), QMimeDatabase::MatchExtension)
                                    .comment();
        // The comment is cached whatever it is, so each suffix is looked up in the database once.
        found = m_typeBySuffix.insert(suffix, comment);
    }
    return *found;
}

QVariant LocalTableModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the pane's live item count, which may differ from the cached
    // m_rows until reload().
    if (!index.isValid() || index.row() >= static_cast<int>(m_pane.items().size()))
        return {};
    const client::LocalItem& item = m_pane.items()[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0: return QString::fromStdString(item.name);
        // Folders show an empty size; files use the locale's size format, e.g. 1536 bytes as "1.50
        // KiB".
        case 1: return item.isDirectory ? QString() : QLocale().formattedDataSize(item.size);
        case 2: return typeText(item);
        case 3: {
            // The time point becomes milliseconds since its epoch for QDateTime.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(item.modified.time_since_epoch());
            return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms.count()), QLocale::ShortFormat);
        }
        default: return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == 1 && !item.isDirectory)
        return QLocale().toString(static_cast<qlonglong>(item.size)) + QStringLiteral(" bytes");
    if (role == Qt::DecorationRole && index.column() == 0)
        return item.isDirectory ? folderIcon() : fileIcon();
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant LocalTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
        return QString::fromLatin1(kColumns[section]);
    return {};
}

Qt::ItemFlags LocalTableModel::flags(const QModelIndex& index) const
{
    // Every index accepts drops, the empty space included; only real cells can be dragged.
    const Qt::ItemFlags base = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

// Only remote rows are named as an accepted drop format.
QStringList LocalTableModel::mimeTypes() const { return {QString::fromLatin1(kRemoteRowsMime)}; }

QMimeData* LocalTableModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList names;
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        // Only column 0 counts, so a row selected across four cells is packed once.
        if (index.column() != 0 || index.row() >= static_cast<int>(m_pane.items().size()))
            continue;
        const std::string& name = m_pane.items()[static_cast<std::size_t>(index.row())].name;
        names << QString::fromStdString(name);
        urls << QUrl::fromLocalFile(QString::fromStdString(client::joinLocalPath(m_pane.folder(), name)));
    }
    auto* data = new QMimeData;
    // Names go one per line under the local-items type; the URLs give other applications the full
    // local paths.
    data->setData(QString::fromLatin1(kLocalItemsMime), names.join(QLatin1Char('\n')).toUtf8());
    data->setUrls(urls);
    return data;
}

bool LocalTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // A null payload or any other format is refused; the action, row and parent do not matter.
    return data && data->hasFormat(QString::fromLatin1(kRemoteRowsMime));
}

bool LocalTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // The drop brings no data into this model; listeners are only told that remote rows arrived.
    emit remoteRowsDropped();
    return true;
}

} // namespace vesk2::gui
