#pragma once
// The transfer queue as a Qt table with its seven columns; the entry under
// way is shown in bold. Remote rows and local items may be dropped here.

#include "client/transfer_queue.h"

#include <QAbstractTableModel>

namespace vesk2::gui {

class QueueTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit QueueTableModel(client::TTransferQueue& queue, QObject* parent = nullptr);

    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    void remoteRowsDropped();
    void localItemsDropped(const QStringList& names);

private:
    client::TTransferQueue& m_queue;
    int m_rows = 0;
};

} // namespace vesk2::gui
