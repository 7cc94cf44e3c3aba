#pragma once

#include "Code.h"
#include "ShortText.h"
#include "ZonedTime.h"

#include <QString>

namespace Velmora::Models {

class ShowVO;

// One stored reading. Texts that repeat are interned Codes; texts that differ per reading are
// ShortTexts: a row costs a few hundred bytes, so a million rows fit in memory. A new record has
// every text null, every number 0 and CurDateTime at the zero date-time.
class LcrData {
public:
    qint64 Id = 0;
    Code Module;
    Code DetModule;
    Code Cycle;
    Code Speed;
    Code Compare;
    Code Args;
    Code DianPing;
    Code Range;
    Code Std;
    Code Selector;
    Code Model;
    Code DetModel;
    Code Bias;
    Code Result;
    Code RongXian;
    ShortText MainVal;
    ShortText SecVal;
    double MainStdValue = 0.0;
    double SecStdValue = 0.0;
    double StdStdValue = 0.0;
    qint64 DateLine = 0;
    Code show_std;
    ShortText show_main;
    ShortText show_sec;
    Code show_main_unit;
    Code show_sec_unit;
    ZonedTime CurDateTime;

    void SaveMainValue(const QString& val, const QString& unit);
    void SaveSecValue(const QString& val, const QString& unit);
    void SaveStdValue(const ShowVO& stdObj);
    void SaveKey(const QString& name, const QString& val);
    void setDataKey(const QString& name, const QString& val);
    static double Comput(const QString& val, const QString& unit);
    void SaveArgs();
};

} // namespace Velmora::Models
