#pragma once

#include "ViewModelBase.h"

#include <QStringList>
#include <memory>

namespace Velmora::ViewModels {

// The nominal and tolerance dialog: edits the comparator's nominal value (number and unit) and
// tolerance, checks them, stores them in Data and queues one "set" request carrying both.
class StdRongXianWindowViewModel : public ViewModelBase {
    Q_OBJECT

    VM_PROPERTY(QString, StdName, QStringLiteral(""))
    VM_PROPERTY(QString, RongXianName, QStringLiteral(""))
    // Compared by identity: a new list object is a change.
    VM_PROPERTY(std::shared_ptr<const QStringList>, UnitNameArr, EmptyUnits())
    VM_PROPERTY(QString, StdUnitName, QStringLiteral(""))

    VM_COMMAND(ButtonOnClickCommand, ButtonOnClick)
    VM_COMMAND(CloseExportCommand, CloseExport)

public:
    explicit StdRongXianWindowViewModel(QObject* parent = nullptr);

    // The units offered for the nominal's symbol: a new list for "C", "R" and "L", the shared
    // empty list for anything else.
    static std::shared_ptr<const QStringList> selectUnix(const QString& type);

    // The suffix that scales a nominal given in `unit` to the instrument's base (nF, uH, ohm).
    static QString ScaleSuffix(const QString& unit);

    void ButtonOnClick(const QVariant& sender);
    void CloseExport(const QVariant& sender);

private:
    static std::shared_ptr<const QStringList> EmptyUnits();
};

} // namespace Velmora::ViewModels
