#pragma once

#include "LockedText.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Velmora::Models {

// The instrument's parameter vocabulary. Static only; filled once by InitData at start-up and
// read-only afterwards, except the four nominal texts, which are whole-value guarded.
class Data {
public:
    Data() = delete;

    static LockedText StdName;
    static LockedText RongXianName;
    static LockedText Selector;
    static LockedText StdUnitName;

    static QMap<QString, QStringList> DataName;
    static QMap<QString, int> DataCur;
    static QMap<QString, QString> DataCmd;
    static QMap<QString, QStringList> DataKey;
    static QMap<QString, QString> MainUnitArr;
    static QMap<QString, QString> SecUnitArr;

    static const QList<QPair<QString, QString>> MainUnitStr;
    static const QStringList PsArr;
    static const QStringList UnitArr;
    static const QStringList Keys;
    static const QStringList KeysArr;

    static void InitData();
    static int GetCur(const QString& name);
    static QString GetName(const QString& name);
    static QString GetNameByKey(const QString& name, const QString& det, const QString& key);
    static QStringList GetListByName(const QString& name);
    static QStringList GetAllName(const QString& name);
    static QStringList GetAllKey(const QString& name);
    static QString GetCmd(const QString& name);
    static QString GetMainUnit(const QString& key);
    static QString GetSecUnit(const QString& key);
    static bool CheckModule(const QString& name);

    // Index into UnitArr for a decimal exponent: (e + 15) / 3, truncating toward zero.
    // May lie outside 0..8; callers treat that as their failure case.
    static int PrefixIndex(int exponent) { return (exponent + 15) / 3; }
    static bool PrefixIndexValid(int index) { return index >= 0 && index < 9; }
};

} // namespace Velmora::Models
