#pragma once

// Header-only: the benches include it without linking the test support library.

#include "Models/LcrData.h"

namespace Velmora::Tests {

// A record with the settings every stored test and bench reading shares (a C measurement with a
// 100 nF nominal and 10 % tolerance); callers fill in what varies.
inline Models::LcrData SampleRecord()
{
    Models::LcrData r;
    r.Speed = QStringLiteral("FAST");
    r.Args = QStringLiteral("X");
    r.Range = QStringLiteral("AUTO");
    r.Std = QStringLiteral("100.00e-9");
    r.Selector = QStringLiteral("C");
    r.Model = QStringLiteral("SER");
    r.DetModel = QStringLiteral("SER");
    r.Bias = QStringLiteral("0");
    r.RongXian = QStringLiteral("10");
    r.StdStdValue = 100.0 / 1000 / 1000 / 1000;  // "100.00e-9" as stored, in steps of 1000
    r.show_std = QStringLiteral("100.00nF");
    r.show_sec_unit = QStringLiteral("X");
    return r;
}

} // namespace Velmora::Tests
