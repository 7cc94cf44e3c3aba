#pragma once

// Reads an XLSX workbook back through openpyxl (the system Python), for the export tests.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace Velmora::TestSupport {

struct XlsxCell {
    QString type;  // openpyxl's data_type: "n" number, "s" text; empty when the cell is absent
    QJsonValue value;
};

struct XlsxBook {
    bool ok = false;
    QString error;
    QStringList sheets;
    int maxRow = 0;
    QJsonObject cells;  // "A1" -> [type, value], first sheet, only cells with a value

    XlsxCell cell(const QString& ref) const
    {
        const QJsonArray c = cells.value(ref).toArray();
        if (c.isEmpty())
            return {};
        return {c.at(0).toString(), c.at(1)};
    }
    QString text(const QString& ref) const { return cell(ref).value.toString(); }
};

inline XlsxBook ReadXlsx(const QString& path)
{
    static const char* script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            cells[c.coordinate] = [c.data_type, c.value]
print(json.dumps({"sheets": wb.sheetnames, "maxRow": ws.max_row, "cells": cells}))
)";
    XlsxBook book;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        book.error = QString::fromUtf8(python.readAllStandardError());
        return book;
    }
    const QJsonObject root = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (const auto& s : root.value(QStringLiteral("sheets")).toArray())
        book.sheets << s.toString();
    book.maxRow = root.value(QStringLiteral("maxRow")).toInt();
    book.cells = root.value(QStringLiteral("cells")).toObject();
    book.ok = true;
    return book;
}

// The worksheet part of a workbook as stored, byte for byte; empty when it cannot be read.
inline QByteArray ReadSheetXml(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile; "
                                 "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml'))"),
                  path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return python.readAllStandardOutput();
}

} // namespace Velmora::TestSupport
