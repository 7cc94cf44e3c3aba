#include "DataBase.h"

#include "Config.h"
#include "Data.h"
#include "DataBaseConnection.h"
#include "LcrDataRowReader.h"
#include "LcrDataTable.h"
#include "NumberText.h"
#include "RawStatement.h"
#include "RowRuns.h"
#include "RunningDeletes.h"
#include "StructuredLog.h"

#include <QHash>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <optional>

// The store's read side: the filter map, its conditions as SQL, listing, streaming, deleting and
// emptying rows, and the value bounds the operator types.
namespace Velmora::Models {

namespace {

using DataBaseConnection::RequireLayout;

struct FilterMap {
    std::mutex mutex;
    QMap<QString, QString> map;
};

// Lives from the first use of the class to the end of the process (never destroyed: tasks may
// still read it during static teardown).
FilterMap& filterMap()
{
    static auto* m = new FilterMap;
    return *m;
}

DataBase& requireStore()
{
    DataBase* store = DataBase::Existing();
    if (!store)
        throw DataBaseError("the record store has not been opened");
    return *store;
}

struct Prefix {
    QChar unit;
    QChar prefix;
    int steps;  // powers of 1000
};

constexpr QChar kOhm(u'\u03A9');

const Prefix kPrefixes[] = {
    {kOhm, u'm', -1}, {kOhm, u'k', 1}, {kOhm, u'M', 2}, {kOhm, u'G', 3},
    {u'F', u'p', -4}, {u'F', u'n', -3}, {u'F', u'u', -2}, {u'F', u'm', -1},
    {u'H', u'n', -3}, {u'H', u'u', -2}, {u'H', u'm', -1},
};

// The number that a nominal-list code stands for: its display name read as a value bound, which
// scales as a stored nominal of the same text does, so the two compare equal to the bit. None
// for a code that the list does not hold.
std::optional<double> nominalOfCode(const QString& code)
{
    double number = 0.0;
    const QString name = Data::GetNameByKey(QStringLiteral("Std"), QString(), code);
    if (name.isEmpty() || !DataBase::ParseMainSecSQL(name, number))
        return std::nullopt;
    return number;
}

} // namespace

// --- the filter ------------------------------------------------------------------------------

void DataBase::SetQuery(const QString& name, const QString& val)
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    f.map.insert(name, val);
}

QMap<QString, QString> DataBase::QueryCmd()
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    return f.map;
}

QMap<QString, QString> DataBase::SetQueries(const QMap<QString, QString>& entries)
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    f.map.insert(entries);
    return f.map;
}

std::string DataBase::Filter::Sql(const std::string& head, const char* andAlso) const
{
    // The filter joins its own conditions with AND alone, so none needs parentheses.
    std::string sql = head;
    if (!Where.isEmpty())
        sql += " " + Where.toStdString();
    if (andAlso)
        sql += (Where.isEmpty() ? " WHERE " : " AND ") + std::string(andAlso);
    return sql;
}

DataBase::Filter DataBase::runQuery(const QMap<QString, QString>& cmd)
{
    static const QHash<QString, QString> listColumns = {
        {QStringLiteral("Module"), QStringLiteral("Module")},
        {QStringLiteral("Args"), QStringLiteral("Args")},
        {QStringLiteral("Model"), QStringLiteral("Model")},
        {QStringLiteral("Cycle"), QStringLiteral("Cycle")},
        {QStringLiteral("Bias"), QStringLiteral("Bias")},
        {QStringLiteral("Speed"), QStringLiteral("Speed")},
        {QStringLiteral("Range"), QStringLiteral("Range_val")},
        {QStringLiteral("Result"), QStringLiteral("Result")},
        {QStringLiteral("Compare"), QStringLiteral("Compare")},
        {QStringLiteral("Std"), QStringLiteral("Std")},
        {QStringLiteral("DianPing"), QStringLiteral("DianPing")},
    };
    struct Bound {
        const char* key;
        const char* condition;
    };
    static const Bound bounds[] = {
        {"minMainVal", "\"MainStdValue\" >= ?"},
        {"maxMainVal", "\"MainStdValue\" < ?"},
        {"minSecVal", "\"SecStdValue\" >= ?"},
        {"maxSecVal", "\"SecStdValue\" < ?"},
    };

    QStringList conditions;
    Filter filter;
    for (auto it = cmd.cbegin(); it != cmd.cend(); ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        StructuredLog::Information(QStringLiteral("key==%1,value=%2").arg(key, value));

        if (auto column = listColumns.constFind(key); column != listColumns.cend()) {
            if (value.isEmpty())
                continue;
            // A nominal is stored as the meter's text ("100.00e-9"), the list's code is "100":
            // compare the numbers.
            if (key == QLatin1String("Std")) {
                if (const auto nominal = nominalOfCode(value)) {
                    conditions << QStringLiteral("\"StdStdValue\" = ?");
                    filter.Bindings << QVariant(*nominal);
                    continue;
                }
            }
            conditions << QStringLiteral("\"%1\" = ?").arg(column.value());
            filter.Bindings << QVariant(value);
            continue;
        }
        const bool start = key == QLatin1String("StartTime");
        if (start || key == QLatin1String("EndTime")) {
            // Any 64-bit seconds, as DateLine holds them: a picked time restricts whatever its
            // value, after 2038-01-19 as at or before 1970-01-01 (only an empty box sets none).
            if (const auto seconds = NumberText::ParseInt64(value)) {
                StructuredLog::Information((start ? QStringLiteral("stime=%1") : QStringLiteral("endtime=%1"))
                                               .arg(*seconds));
                conditions << (start ? QStringLiteral("\"DateLine\" >= ?") : QStringLiteral("\"DateLine\" < ?"));
                filter.Bindings << QVariant(*seconds);
            }
            continue;
        }
        for (const Bound& bound : bounds) {
            if (key != QLatin1String(bound.key))
                continue;
            double number = 0.0;
            if (ParseMainSecSQL(value, number)) {
                conditions << QString::fromLatin1(bound.condition);
                filter.Bindings << QVariant(number);
            }
            break;
        }
    }
    if (!conditions.isEmpty())
        filter.Where = QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    return filter;
}

// --- query, delete, empty --------------------------------------------------------------------

std::vector<LcrData> DataBase::Query(int /*page*/, int /*size*/, const QMap<QString, QString>& queryCmd,
                                     const std::function<bool()>& stopped)
{
    std::vector<LcrData> rows;
    LcrDataRowReader reader;
    const bool whole = QueryEach(
        LcrDataTable::SelectColumns(),
        [&](qint64 count) {
            rows.reserve(size_t(count));  // one list of the final size: no copy while it grows
            return true;
        },
        [&](sqlite3_stmt* row) {
            rows.emplace_back();
            reader.Read(row, rows.back());
        },
        queryCmd, stopped);
    if (!whole)
        return {};
    return rows;
}

bool DataBase::QueryEach(const std::string& columns, const std::function<bool(qint64)>& counted,
                         const std::function<void(sqlite3_stmt*)>& row, const QMap<QString, QString>& queryCmd,
                         const std::function<bool()>& stopped)
{
    const QString file = requireStore().FilePath();
    const Filter filter = runQuery(queryCmd);
    try {
        SQLite::Database db = DataBaseConnection::Open(file);
        RequireLayout(db, file);
        RowRuns runs(db, filter, stopped);
        if (!runs.Count())
            return false;
        StructuredLog::Information(QStringLiteral("query %1").arg(runs.Total()));
        return counted(runs.Total()) && runs.Read(columns, row);
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

bool DataBase::Delete(const QMap<QString, QString>& queryCmd)
{
    const QString file = requireStore().FilePath();
    const Filter filter = runQuery(queryCmd);
    try {
        SQLite::Database db = DataBaseConnection::Open(file);
        // The layout checked is the layout the rows are deleted from.
        SQLite::Transaction change(db, SQLite::TransactionBehavior::IMMEDIATE);
        RequireLayout(db, file);
        RawStatement remove(db, filter.Sql("DELETE FROM \"LcrData\""));
        remove.Bind(filter.Bindings);
        remove.Step();
        const bool deleted = sqlite3_changes(db.getHandle()) > 0;
        const RunningDeletes::Commit commit;
        if (!commit)
            return false;  // the program has ended without it: rolled back, every row kept
        change.commit();
        return deleted;
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

void DataBase::SetRunRows(qint64 rows) { RowRuns::SetRunRows(rows); }

void DataBase::TrunCate()
{
    const QString file = requireStore().FilePath();
    try {
        SQLite::Database db = DataBaseConnection::Open(file);
        RequireLayout(db, file);
        db.exec("DELETE FROM \"LcrData\"");
        try {
            SQLite::Statement reset(db, "UPDATE sqlite_sequence SET seq = 0 WHERE name = ?");
            reset.bind(1, "LcrData");
            reset.exec();
        } catch (const SQLite::Exception&) {
            // The rows are gone; a counter that cannot be reset only keeps numbering on.
        }
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

// --- value bounds ----------------------------------------------------------------------------

bool DataBase::ParseMain(const QString& str, QString& outUnit, QString& lj, QString& fval, double& ret)
{
    outUnit = QStringLiteral("");
    lj = QStringLiteral("");
    fval = QStringLiteral("");
    ret = 0.0;
    if (str.isEmpty())
        return false;
    if (str.toLower() == QLatin1String("ol")) {
        fval = QStringLiteral("OL");
        ret = Config::OL;
        return true;
    }
    if (str.size() == 1)
        return false;

    QChar unit = str.back().toUpper();
    if (unit == u'R')
        unit = kOhm;
    if (unit != kOhm && unit != u'F' && unit != u'H')
        return false;

    const QChar candidate = str.at(str.size() - 2);
    const Prefix* prefix = nullptr;
    QString numberText;
    if (candidate >= u'0' && candidate <= u'9') {
        numberText = str.left(str.size() - 1);
    } else {
        for (const Prefix& p : kPrefixes) {
            if (p.unit == unit && p.prefix == candidate)
                prefix = &p;
        }
        if (!prefix)
            return false;
        numberText = str.left(str.size() - 2);
    }

    const auto number = NumberText::ParseDouble(numberText);
    if (!number)
        return false;

    // Scaled in the steps of a stored reading, so a bound and a reading of the same text are equal.
    ret = NumberText::ScaleByThousands(*number, prefix ? prefix->steps : 0);
    outUnit = QString(unit);
    lj = prefix ? QString(prefix->prefix) : QStringLiteral("");
    fval = numberText + lj + outUnit;
    StructuredLog::Information(QStringLiteral("src=%1,unit=%2,lj=%3").arg(str, outUnit, lj));
    return true;
}

bool DataBase::ParseMainSecVal(const QString& str, QString& outResult)
{
    QString unit, lj;
    double ret = 0.0;
    return ParseMain(str, unit, lj, outResult, ret);
}

bool DataBase::ParseMainSecSQL(const QString& str, double& val)
{
    QString unit, lj, fval;
    return ParseMain(str, unit, lj, fval, val);
}

} // namespace Velmora::Models

