#pragma once

// The day's log files as tests read them.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace Velmora::Tests {

// Each line of a day's log as "LVL message" ("INF Application starting up"); a line that is not an
// event of the log's form as "? " and the line.
inline QStringList DaysLogMessages(const QStringList& lines)
{
    static const QRegularExpression event(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d \[(DBG|INF|ERR)\] (.*)$)"));
    QStringList messages;
    for (const QString& line : lines) {
        const auto m = event.match(line);
        messages << (m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : QStringLiteral("? ") + line);
    }
    return messages;
}

// The messages of every day's log under `workDir`/logs, file after file in the order of their names.
inline QStringList DaysLogMessages(const QString& workDir)
{
    QStringList lines;
    const QDir logs(workDir + QStringLiteral("/logs"));
    for (const QString& name : logs.entryList({QStringLiteral("run*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return DaysLogMessages(lines);
}

// `needles` appear in `haystack` in this order.
inline ::testing::AssertionResult InOrder(const QStringList& haystack, const QStringList& needles)
{
    qsizetype at = 0;
    for (const QString& needle : needles) {
        at = haystack.indexOf(needle, at);
        if (at < 0)
            return ::testing::AssertionFailure() << "missing or out of order: " << needle.toStdString() << "\nin:\n"
                                                 << haystack.join(QLatin1Char('\n')).toStdString();
        ++at;
    }
    return ::testing::AssertionSuccess();
}

} // namespace Velmora::Tests
