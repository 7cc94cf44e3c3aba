#include "LcrDataTableModel.h"

#include "ViewModels/DataViewWindowViewModel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string_view>

namespace Velmora::Views {

using VM = ViewModels::DataViewWindowViewModel;

LcrDataTableModel::LcrDataTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    for (int i = 0; i < kColumnCount; ++i)
        _headers << QString();
    _headers[0] = QStringLiteral("ID");
}

void LcrDataTableModel::SetRows(Rows rows)
{
    beginResetModel();
    _rows = std::move(rows);
    _order.clear();
    _order.shrink_to_fit();
    endResetModel();
}

const Models::LcrData& LcrDataTableModel::RecordAt(int row) const
{
    return (*_rows)[size_t(RecordIndex(row))];
}

void LcrDataTableModel::SetHeaderText(int column, const QString& text)
{
    if (column < 0 || column >= kColumnCount || _headers[column] == text)
        return;
    _headers[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int LcrDataTableModel::rowCount(const QModelIndex& parent) const
{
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
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

namespace {

// Sorting a million rows touches each record once to copy its key next to its index; the sort
// itself then runs over compact items instead of jumping between records. Equal keys keep the
// list's order (the index breaks ties), in either direction.
struct TimeItem {
    qint64 key;
    int index;
};

struct TextItem {
    std::array<char, 15> prefix;  // the first 15 UTF-8 bytes, zero-padded (texts hold no NUL)
    bool longer;                  // the text goes on beyond the prefix
    int index;
};

template <typename Item, typename Less>
std::vector<int> sortItems(std::vector<Item>& items, Qt::SortOrder order, Less keyLess)
{
    if (order == Qt::AscendingOrder)
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            return keyLess(a, b) || (!keyLess(b, a) && a.index < b.index);
        });
    else
        std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            return keyLess(b, a) || (!keyLess(a, b) && a.index < b.index);
        });
    std::vector<int> result(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        result[i] = items[i].index;
    return result;
}

} // namespace

std::vector<int> LcrDataTableModel::SortedOrder(int column, Qt::SortOrder order) const
{
    const auto& rows = *_rows;
    if (column == kTimeColumn) {
        std::vector<TimeItem> items(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            items[i] = {rows[i].CurDateTime.utcMsecs, int(i)};
        return sortItems(items, order, [](const TimeItem& a, const TimeItem& b) { return a.key < b.key; });
    }

    // The texts as shown (the overload text "0LH" shows as "0L"), compared code point by code
    // point: UTF-8 byte order is code point order.
    auto shown = [&](int index) {
        const Models::ShortText& text = column == kValueColumn ? rows[size_t(index)].show_main
                                                               : rows[size_t(index)].show_sec;
        const std::string_view view = text.utf8();
        return view == "0LH" ? std::string_view("0L") : view;
    };
    std::vector<TextItem> items(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string_view view = shown(int(i));
        TextItem& item = items[i];
        item.prefix.fill(0);
        std::memcpy(item.prefix.data(), view.data(), std::min(view.size(), item.prefix.size()));
        item.longer = view.size() > item.prefix.size();
        item.index = int(i);
    }
    return sortItems(items, order, [&](const TextItem& a, const TextItem& b) {
        const int c = std::memcmp(a.prefix.data(), b.prefix.data(), a.prefix.size());
        if (c != 0 || (!a.longer && !b.longer))
            return c < 0;
        return shown(a.index) < shown(b.index);
    });
}

void LcrDataTableModel::sort(int column, Qt::SortOrder order)
{
    if (!IsSortable(column) || !_rows || _rows->empty())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> records;
    records.reserve(size_t(before.size()));
    for (const QModelIndex& index : before)
        records.push_back(RecordIndex(index.row()));

    _order = SortedOrder(column, order);

    if (!before.isEmpty()) {
        std::vector<int> rowOf(_order.size());
        for (size_t row = 0; row < _order.size(); ++row)
            rowOf[size_t(_order[row])] = int(row);
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            after.push_back(index(rowOf[size_t(records[size_t(i)])], before[i].column()));
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace Velmora::Views
