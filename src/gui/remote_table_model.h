#pragma once
// The remote pane's rows as a Qt table: Name, Size, Modified. The order is
// the pane model's own (a header click reorders it there); the view only
// shows it. Drags carry the fact that remote rows are dragged; what they are
// is the pane's selection.

#include "client/remote_pane.h"

#include <QAbstractTableModel>

namespace vesk2::gui {

inline constexpr char kRemoteRowsMime[] = "application/x-vesk2-remote-rows";
inline constexpr char kLocalItemsMime[] = "application/x-vesk2-local-items";

class RemoteTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RemoteTableModel(client::RemotePane& pane, QObject* parent = nullptr);

    // The pane's rows changed: the view shows them again.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // Local items were dropped on the pane.
    void localItemsDropped(const QStringList& names);

private:
    client::RemotePane& m_pane;
    int m_rows = 0;
};

} // namespace vesk2::gui
