/*
 * Presents a shared, immutable list of LcrData records as a 15-column read-only table, formatting
 * each cell only when asked, through the DataViewWindowViewModel converters. Every row lookup goes
 * through RecordIndex, which maps a view row to a record via the _order permutation. SetRows
 * empties that permutation. sort fills it from SortedOrder and moves the persistent indexes, so
 * selections follow their records. Only columns 12 to 14 sort. Headers start empty except "ID" and
 * are changed through SetHeaderText.
 */
#include "LcrDataTableModel.h"

#include "Models/Config.h"
#include "ViewModels/DataViewWindowViewModel.h"

#include <algorithm>
#include <cmath>

namespace Velmora::Views {

using VM = ViewModels::DataViewWindowViewModel;

LcrDataTableModel::LcrDataTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Fills all 15 header slots first, so _headers[column] is valid for every column SetHeaderText
    // or headerData may touch.
    for (int i = 0; i < kColumnCount; ++i)
        _headers << QString();
    _headers[0] = QStringLiteral("ID");
}

void LcrDataTableModel::SetRows(Rows rows)
{
    beginResetModel();
    _rows = std::move(rows);
    _order.clear();
    // shrink_to_fit gives back the permutation's memory (four bytes a row), not just its length.
    _order.shrink_to_fit();
    endResetModel();
}

const Models::LcrData& LcrDataTableModel::RecordAt(int row) const
{
    // There is no bounds check: the row must be below rowCount and a list must be set.
    return (*_rows)[size_t(RecordIndex(row))];
}

void LcrDataTableModel::SetHeaderText(int column, const QString& text)
{
    // An unchanged text emits nothing, so views do not redraw the header for nothing.
    if (column < 0 || column >= kColumnCount || _headers[column] == text)
        return;
    _headers[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int LcrDataTableModel::rowCount(const QModelIndex& parent) const
{
    // A null list counts as an empty table; a valid parent gets 0 because the table is flat.
    return parent.isValid() || !_rows ? 0 : int(_rows->size());
}

int LcrDataTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QString LcrDataTableModel::CellText(int row, int column) const
{
    const Models::LcrData& r = RecordAt(row);
    switch (column) {
    case 0: return QString::number(r.Id);
    case 1: return VM::ModuleConverter(r.DetModule);
    case 2: return VM::ArgsConverter(r.Args);
    case 3: return VM::ModelConverter(r.Model);
    case 4: return VM::SpeedConverter(r.Speed);
    case 5: return VM::RangeConverter(r.Range);
    case 6: return VM::CycleConverter(r.Cycle);
    case 7: return VM::DianPingConverter(r.DianPing);
    case 8: return VM::BiasConverter(r.Bias);
    case 9: return VM::CompareConverter(r.Compare);
    case 10: return r.show_std;
    case 11: return VM::RongXianConverter(r.RongXian);
    case 12: return VM::MainConverter(r.show_main);
    case 13: return VM::SecConverter(r.show_sec);
    case 14: return VM::DateTimeConverter(r.CurDateTime.toDateTime());
    default: return QString();
    }
}

QVariant LcrDataTableModel::data(const QModelIndex& index, int role) const
{
    // Guards against a null list and rows past the end; a column past 14 still reaches CellText
    // and gets its empty default.
    if (role != Qt::DisplayRole || !index.isValid() || !_rows || index.row() >= rowCount())
        return QVariant();
    return CellText(index.row(), index.column());
}

QVariant LcrDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return QVariant();
    return _headers[section];
}

Qt::ItemFlags LcrDataTableModel::flags(const QModelIndex& index) const
{
    // There is no editable flag, so views cannot start editing a cell.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

namespace {

// Sorting a million rows touches each record once to copy its key next to its index; the sort
// itself then runs over compact items instead of jumping between records. Equal keys keep the
// list's order (the index breaks ties), in either direction.
template <typename Key>
struct Item {
    Key key;
    int index;
};

template <typename Key>
void sortItems(std::vector<Item<Key>>& items, Qt::SortOrder order)
{
    using I = Item<Key>;
    if (order == Qt::AscendingOrder)
        std::sort(items.begin(), items.end(), [](const I& a, const I& b) {
            // Ascending by key; equal keys fall back to ascending index. For keys 5@2, 5@0, 3@1
            // the order is 3@1, 5@0, 5@2.
            return a.key < b.key || (!(b.key < a.key) && a.index < b.index);
        });
    else
        std::sort(items.begin(), items.end(), [](const I& a, const I& b) {
            // Only the key comparison is reversed; the index tie-break stays ascending. So equal
            // keys keep the list's order when descending too: 5@0 still comes before 5@2.
            return b.key < a.key || (!(a.key < b.key) && a.index < b.index);
        });
}

// An overload is no number to rank: it goes last in either direction, in the list's order.
bool isOverload(double value)
{
    // Taking out NaN as well keeps the < comparisons in sortItems a strict weak ordering, which
    // std::sort needs.
    return value == Models::Config::OL || std::isnan(value);
}

} // namespace

std::vector<int> LcrDataTableModel::SortedOrder(int column, Qt::SortOrder order) const
{
    // Callers must have checked for a null list; sort does this before calling.
    const auto& rows = *_rows;
    std::vector<int> result;
    result.reserve(rows.size());
    // Sorts on the integer millisecond instant, not on the formatted date text, so ties and order
    // do not depend on display formatting.
    if (column == kTimeColumn) {
        // By the instant each reading was made, as the row reader takes it from the stored instant.
        std::vector<Item<qint64>> items(rows.size());
        // Each record is read once here; after this the sort touches only the compact items.
        for (size_t i = 0; i < rows.size(); ++i)
            items[i] = {rows[i].CurDateTime.utcMsecs, int(i)};
        sortItems(items, order);
        for (const auto& item : items)
            result.push_back(item.index);
        return result;
    }

    // The stored numbers, in base units, not the shown texts: "2.0nF" ranks below "100.12nF".
    const double Models::LcrData::*value =
        column == kValueColumn ? &Models::LcrData::MainStdValue : &Models::LcrData::SecStdValue;
    std::vector<Item<double>> items;
    items.reserve(rows.size());
    std::vector<int> overloads;
    // Column 12 reads MainStdValue; any other column reaching this point (13) reads SecStdValue.
    for (size_t i = 0; i < rows.size(); ++i) {
        const double v = rows[i].*value;
        if (isOverload(v))
            overloads.push_back(int(i));
        else
            items.push_back({v, int(i)});
    }
    sortItems(items, order);
    for (const auto& item : items)
        result.push_back(item.index);
    // Overloads are appended in list order, whatever the direction. For values [OL, 2, 1]:
    // ascending gives [2, 1, 0], descending gives [1, 2, 0].
    result.insert(result.end(), overloads.begin(), overloads.end());
    return result;
}

void LcrDataTableModel::sort(int column, Qt::SortOrder order)
{
    // An unsortable column or an empty or null list returns before any layout signal, so views see
    // no change at all.
    if (!IsSortable(column) || !_rows || _rows->empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are turned into record indexes while the old _order still applies; after
    // the swap, those rows would point at other records.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> records;
    records.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        records.push_back(RecordIndex(index.row()));

    _order = SortedOrder(column, order);

    if (!before.isEmpty()) {
        // Inverts the new permutation: rowOf[record] = row. For _order [2, 1, 0], rowOf is [2, 1,
        // 0], so an index on record 0 moves to row 2.
        std::vector<int> rowOf(_order.size());
        for (size_t row = 0; row < _order.size(); ++row)
            rowOf[size_t(_order[row])] = int(row);
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            after.push_back(index(rowOf[size_t(records[size_t(i)])], before[i].column()));
        changePersistentIndexList(before, after);
    }
    // This pairs with the layoutAboutToBeChanged above; views re-read every row through the new
    // _order.
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace Velmora::Views
