#pragma once

#include "Models/LcrData.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <memory>
#include <vector>

namespace Velmora::Views {

// The records grid's rows: a read-only view over one query's list of records. Cells are turned
// into text only when the view asks for them, and sorting reorders an index permutation, so a
// list of a million records costs no more than the list itself plus four bytes a row.
class LcrDataTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Rows = std::shared_ptr<const std::vector<Models::LcrData>>;

    static constexpr int kColumnCount = 15;
    static constexpr int kValueColumn = 12;
    static constexpr int kParaColumn = 13;
    static constexpr int kTimeColumn = 14;
    static bool IsSortable(int column) { return column >= kValueColumn && column <= kTimeColumn; }

    explicit LcrDataTableModel(QObject* parent = nullptr);

    // Replaces the whole list; the rows show in the list's order again.
    void SetRows(Rows rows);
    const Rows& GetRows() const { return _rows; }
    const Models::LcrData& RecordAt(int row) const;

    void SetHeaderText(int column, const QString& text);

    // The text of one cell, as the grid shows it.
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Sorts by the stored main or secondary number (overloads last in either direction) or by
    // the stored instant of the reading, stably from the list's order; other columns are not sortable and leave the order
    // as it is.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    int RecordIndex(int row) const { return _order.empty() ? row : _order[size_t(row)]; }
    std::vector<int> SortedOrder(int column, Qt::SortOrder order) const;

    Rows _rows;
    std::vector<int> _order;  // row -> record index; empty while in the list's order
    QStringList _headers;
};

} // namespace Velmora::Views
