#pragma once

#include "LcrData.h"

#include <SQLiteCpp/Statement.h>
#include <array>
#include <string>

namespace Velmora::Models {

// The layout of table "LcrData" in "data.db": one row per reading, the columns in the record's
// field order, every one NOT NULL. The statements name every column; values are always bound.
class LcrDataTable {
public:
    LcrDataTable() = delete;

    struct Column {
        const char* Name;
        const char* Type;
    };
    static constexpr int kColumnCount = 28;
    static const std::array<Column, kColumnCount>& Columns();

    static const std::string& CreateSql();
    // Every column but Id, with one placeholder each.
    static const std::string& InsertSql();
    // Every column, Id first, in table order, as a SELECT names them.
    static const std::string& SelectColumns();

    // Binds a record to InsertSql's placeholders. A null text is stored as the empty text (the
    // columns are NOT NULL); CurDateTime as its clock-time text.
    static void BindInsert(SQLite::Statement& insert, const LcrData& record);
};

} // namespace Velmora::Models
