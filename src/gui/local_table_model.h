#pragma once
// The local pane's folder as a Qt table: Name, Size, Type, Modified, folders
// first, in the order the pane model keeps (the Sorting menu changes it).
// Local items drag out by name; remote rows may be dropped here.

#include "client/local_pane.h"

#include <QAbstractTableModel>
#include <QHash>

namespace vesk2::gui {

class LocalTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LocalTableModel(client::LocalPaneModel& pane, QObject* parent = nullptr);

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
    void remoteRowsDropped();

private:
    QString typeText(const client::LocalItem& item) const;

    client::LocalPaneModel& m_pane;
    int m_rows = 0;
    mutable QHash<QString, QString> m_typeBySuffix;
};

} // namespace vesk2::gui
