/*
 * Describes the LcrData table once, as an ordered list of column names and SQL types, and builds
 * the CREATE, INSERT and column-list SQL from it on first use, each kept in a function-local
 * static. The order is shared by position with BindInsert's parameters and with
 * LcrDataRowReader::Read, so a column added or moved here must be moved in both.
 */
#include "LcrDataTable.h"

#include "ClockTimeText.h"

namespace Velmora::Models {

const std::array<LcrDataTable::Column, LcrDataTable::kColumnCount>& LcrDataTable::Columns()
{
    // The Range member is stored in the column "Range_val"; every other name matches its member.
    static const std::array<Column, kColumnCount> columns{{
        {"Id", "integer"},
        {"Module", "varchar(255)"},
        {"DetModule", "varchar(255)"},
        {"Cycle", "varchar(255)"},
        {"Speed", "varchar(255)"},
        {"Compare", "varchar(255)"},
        {"Args", "varchar(255)"},
        {"DianPing", "varchar(255)"},
        {"Range_val", "varchar(255)"},
        {"Std", "varchar(255)"},
        {"Selector", "varchar(255)"},
        {"Model", "varchar(255)"},
        {"DetModel", "varchar(255)"},
        {"Bias", "varchar(255)"},
        {"Result", "varchar(255)"},
        {"RongXian", "varchar(255)"},
        {"MainVal", "varchar(255)"},
        {"SecVal", "varchar(255)"},
        {"MainStdValue", "real"},
        {"SecStdValue", "real"},
        {"StdStdValue", "real"},
        {"DateLine", "bigint"},
        {"show_std", "varchar(255)"},
        {"show_main", "varchar(255)"},
        {"show_sec", "varchar(255)"},
        {"show_main_unit", "varchar(255)"},
        {"show_sec_unit", "varchar(255)"},
        {"CurDateTime", "datetime"},
    }};
    return columns;
}

const std::string& LcrDataTable::CreateSql()
{
    static const std::string sql = [] {
        // IF NOT EXISTS leaves an existing table as it is, including its columns.
        std::string s = "CREATE TABLE IF NOT EXISTS \"LcrData\"(";
        bool first = true;
        for (const auto& c : Columns()) {
            if (!first)
                s += ",";
            first = false;
            s += "\"";
            s += c.Name;
            s += "\" ";
            s += c.Type;
            s += " NOT NULL";
            // Only Id gets " PRIMARY KEY AUTOINCREMENT", giving "\"Id\" integer NOT NULL PRIMARY
            // KEY AUTOINCREMENT"; as an integer primary key it is the rowid, and AUTOINCREMENT
            // keeps SQLite from reusing ids of deleted rows.
            if (std::string_view(c.Name) == "Id")
                s += " PRIMARY KEY AUTOINCREMENT";
        }
        s += ")";
        return s;
    }();
    return sql;
}

const std::string& LcrDataTable::InsertSql()
{
    static const std::string sql = [] {
        std::string names, marks;
        for (const auto& c : Columns()) {
            // Id is left out so SQLite assigns it: 27 names and 27 '?' marks, the count BindInsert
            // binds.
            if (std::string_view(c.Name) == "Id")
                continue;
            if (!names.empty()) {
                names += ",";
                marks += ",";
            }
            names += "\"";
            names += c.Name;
            names += "\"";
            marks += "?";
        }
        return "INSERT INTO \"LcrData\"(" + names + ") VALUES(" + marks + ")";
    }();
    return sql;
}

const std::string& LcrDataTable::SelectColumns()
{
    static const std::string names = [] {
        std::string list;
        for (const auto& c : Columns()) {
            if (!list.empty())
                list += ",";
            list += "\"";
            list += c.Name;
            list += "\"";
        }
        return list;
    }();
    return names;
}

namespace {
std::string utf8(const Code& code)
{
    // The columns are NOT NULL, so a null text must go in as the empty string rather than as SQL
    // NULL.
    return QString(code).toUtf8().toStdString();  // null -> ""
}

std::string utf8(const ShortText& text)
{
    return std::string(text.utf8());  // null -> ""
}
} // namespace

void LcrDataTable::BindInsert(SQLite::Statement& insert, const LcrData& r)
{
    // Parameters count from 1 and follow InsertSql's order, Columns without Id: 1 is Module, 21 is
    // DateLine, 27 is CurDateTime.
    int i = 1;
    insert.bind(i++, utf8(r.Module));
    insert.bind(i++, utf8(r.DetModule));
    insert.bind(i++, utf8(r.Cycle));
    insert.bind(i++, utf8(r.Speed));
    insert.bind(i++, utf8(r.Compare));
    insert.bind(i++, utf8(r.Args));
    insert.bind(i++, utf8(r.DianPing));
    insert.bind(i++, utf8(r.Range));
    insert.bind(i++, utf8(r.Std));
    insert.bind(i++, utf8(r.Selector));
    insert.bind(i++, utf8(r.Model));
    insert.bind(i++, utf8(r.DetModel));
    insert.bind(i++, utf8(r.Bias));
    insert.bind(i++, utf8(r.Result));
    insert.bind(i++, utf8(r.RongXian));
    insert.bind(i++, utf8(r.MainVal));
    insert.bind(i++, utf8(r.SecVal));
    insert.bind(i++, r.MainStdValue);
    insert.bind(i++, r.SecStdValue);
    insert.bind(i++, r.StdStdValue);
    insert.bind(i++, int64_t(r.DateLine));
    insert.bind(i++, utf8(r.show_std));
    insert.bind(i++, utf8(r.show_main));
    insert.bind(i++, utf8(r.show_sec));
    insert.bind(i++, utf8(r.show_main_unit));
    insert.bind(i++, utf8(r.show_sec_unit));
    // Only the clock text is stored; LcrDataRowReader::ReadTime recovers the offset from it and
    // DateLine.
    insert.bind(i++, ClockTimeText::Format(r.CurDateTime));
}

} // namespace Velmora::Models
