#pragma once
// The server monitor's connection list as a Qt table: one row per logged-in
// session, in the monitor's seven columns. The table keeps a copy of the rows
// it shows and, at sync(), compares it with the monitor's: only rows that
// came, went or whose texts changed are signalled, so a page with many
// sessions transferring repaints only the rows that moved.

#include "admin/server_monitor.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

namespace vesk2::gui {

class SessionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `rows` is the monitor's row list (ServerMonitor::rows()); it must
    // outlive the table. Rows are matched by their session slot and ID.
    explicit SessionTableModel(const std::vector<admin::ConnectionRow>& rows, QObject* parent = nullptr);

    // Brings the table up to the monitor's rows now, signalling only the
    // differences. Returns the number of rows whose texts changed in place.
    int sync();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    static bool sameTexts(const admin::ConnectionRow& a, const admin::ConnectionRow& b);
    bool sameSequence() const;

    const std::vector<admin::ConnectionRow>& m_source;
    std::vector<admin::ConnectionRow> m_shown;
};

// Sorts the connection list by any column, numbers by their value ("900"
// before "10000", "9.50 Kb/sec" before "10.00 Kb/sec") and text as the
// locale orders it.
class SessionSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SessionSortModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace vesk2::gui
