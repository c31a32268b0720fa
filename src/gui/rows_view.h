#pragma once
// A list of the administration page: rows of text that a model of the core
// holds (user names, access entries, IP entries, ...), shown in columns that
// sort when their header is clicked. Sorting happens in the view only: every
// row number that goes in or out here is the row's position in the core's
// list, which is what the core's actions take. Until a header is clicked the
// rows stand in the core's own order.

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>

#include <optional>
#include <vector>

class QSortFilterProxyModel;

namespace vesk2::gui {

// The rows as the core's list has them.
class TextRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TextRowsModel(QStringList headers, QObject* parent = nullptr);

    // Replaces the rows; nothing happens when they are the same.
    void setRows(std::vector<QStringList> rows);
    const std::vector<QStringList>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    std::vector<QStringList> m_rows;
};

class RowsView : public QTreeView {
    Q_OBJECT
public:
    // `many`: several rows may be selected at once.
    RowsView(const QStringList& headers, bool many, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Shows these rows; the selection is what selectRows() sets afterwards.
    void setRows(std::vector<QStringList> rows);
    std::size_t rowTotal() const { return m_rows->rows().size(); }

    // The selected rows (positions in the core's list), in list order.
    std::vector<std::size_t> selectedRows() const;
    // Selects exactly these rows without raising rowsChosen().
    void selectRows(const std::vector<std::size_t>& rows);
    void selectRow(std::optional<std::size_t> row);
    // The text in a cell, by the core's row.
    QString text(std::size_t row, int column = 0) const;
    // The view's own index of the core's row (for tests that click it).
    QModelIndex viewIndex(std::size_t row, int column = 0) const;

signals:
    // The person changed the selection.
    void rowsChosen();
    // Del was pressed in the list: the panel's delete command for its selection.
    void deletePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Del belongs to the list while it has the focus, not to the window's
    // Delete command for the client's files.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int contentWidth() const;
    void fitColumns();

    TextRowsModel* m_rows;
    QSortFilterProxyModel* m_sorted;
    bool m_applying = false;
};

} // namespace vesk2::gui
