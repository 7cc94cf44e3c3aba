/*
 * Backs the nominal-and-tolerance dialog. The constructor loads the last saved nominal, tolerance
 * and unit from Data and offers the units for the current selector. ButtonOnClick checks the
 * entries, writes them back to Data, queues one serial "set" request and closes the dialog. Every
 * path that ends the dialog goes through CloseExport, which only posts a CloseWindowMessage naming
 * this view model.
 */
#include "StdRongXianWindowViewModel.h"

#include "Models/CloseWindowMessage.h"
#include "Models/Data.h"
#include "Models/SerialDataVo.h"
#include "Models/SerialTask.h"
#include "Platform/MessageBox.h"
#include "Platform/Messenger.h"

#include <QHash>
#include <QRegularExpression>

namespace Velmora::ViewModels {

using Models::Data;

StdRongXianWindowViewModel::StdRongXianWindowViewModel(QObject* parent) : ViewModelBase(parent)
{
    SetStdName(Data::StdName.get());
    SetRongXianName(Data::RongXianName.get());
    const QString selector = Data::Selector.get();
    // With no selector the unit list keeps its initial shared empty list.
    if (!selector.isEmpty())
        SetUnitNameArr(selectUnix(selector));
    SetStdUnitName(Data::StdUnitName.get());
}

std::shared_ptr<const QStringList> StdRongXianWindowViewModel::EmptyUnits()
{
    // One list serves the whole program. UnitNameArr compares pointers, so assigning this list
    // again raises no change, while each list from selectUnix is new and always does.
    static const auto empty = std::make_shared<const QStringList>();
    return empty;
}

std::shared_ptr<const QStringList> StdRongXianWindowViewModel::selectUnix(const QString& type)
{
    // U+03A9, the Greek capital omega, used here as the ohm sign.
    static const QChar ohm(0x03A9);
    if (type == QLatin1String("C"))
        return std::make_shared<const QStringList>(
            QStringList{QStringLiteral("pF"), QStringLiteral("nF"), QStringLiteral("uF"),
                        QStringLiteral("mF"), QStringLiteral("F")});
    if (type == QLatin1String("R"))
        return std::make_shared<const QStringList>(
            QStringList{QStringLiteral("m") + ohm, QString(ohm), QStringLiteral("k") + ohm,
                        QStringLiteral("M") + ohm});
    if (type == QLatin1String("L"))
        return std::make_shared<const QStringList>(QStringList{
            QStringLiteral("nH"), QStringLiteral("uH"), QStringLiteral("mH"), QStringLiteral("H")});
    // Any other selector, including a lowercase letter, gets no units.
    return EmptyUnits();
}

QString StdRongXianWindowViewModel::ScaleSuffix(const QString& unit)
{
    static const QChar ohm(0x03A9);
    // The base units (nF, uH and the bare ohm) have no entry, so they scale by the empty suffix.
    static const QHash<QString, QString> suffixes{
        {QStringLiteral("pF"), QStringLiteral("e-3")},       {QStringLiteral("uF"), QStringLiteral("e3")},
        {QStringLiteral("mF"), QStringLiteral("e6")},        {QStringLiteral("F"), QStringLiteral("e9")},
        {QStringLiteral("nH"), QStringLiteral("e-3")},       {QStringLiteral("mH"), QStringLiteral("e3")},
        {QStringLiteral("H"), QStringLiteral("e6")},         {QStringLiteral("m") + ohm, QStringLiteral("e-3")},
        {QStringLiteral("k") + ohm, QStringLiteral("e3")},   {QStringLiteral("M") + ohm, QStringLiteral("e6")},
    };
    // Example: "4.7" in "uF" becomes "4.7e3", that is 4700 nF. An unknown unit also yields the
    // empty suffix.
    return suffixes.value(unit, QStringLiteral(""));
}

void StdRongXianWindowViewModel::ButtonOnClick(const QVariant&)
{
    // Without a selector nothing is stored or sent, and the dialog closes.
    if (Data::Selector.get().isEmpty()) {
        CloseExport(QVariant());
        return;
    }
    const QString stdName = StdName();
    const QString rongXianName = RongXianName();
    const QString unit = StdUnitName();
    // Checked before the empty-field case, so a missing unit is reported even when both fields are
    // empty; the dialog stays open.
    if (unit.isEmpty()) {
        Platform::MessageBox::Show(QStringLiteral("请选择 标称 单位"));
        return;
    }
    // When both fields are empty the dialog closes without touching Data, so the last stored
    // nominal and tolerance remain.
    if (stdName.isEmpty() && rongXianName.isEmpty()) {
        CloseExport(QVariant());
        return;
    }
    // Any run of characters other than digits and dots rejects a field, so signs, spaces and
    // exponents such as "1e3" are refused.
    static const QRegularExpression notNumber(QStringLiteral("[^0-9\\.]+"));
    if (!stdName.isEmpty() && stdName.contains(notNumber)) {
        Platform::MessageBox::Show(QStringLiteral("标称 只能填写数值"));
        return;
    }
    if (!rongXianName.isEmpty() && rongXianName.contains(notNumber)) {
        Platform::MessageBox::Show(QStringLiteral("容限 只能填写数值"));
        return;
    }

    // Stored only after every check has passed; the next dialog opens with these values.
    Data::StdName = stdName;
    Data::RongXianName = rongXianName;
    Data::StdUnitName = unit;

    // Example: nominal "4.7", unit "uF" and tolerance "5" give "<Std command> 4.7e3;<RongXian
    // command> 5", with the command words taken from Data::GetCmd.
    const QString command = QStringLiteral("%1 %2%3;%4 %5")
                                .arg(Data::GetCmd(QStringLiteral("Std")), stdName, ScaleSuffix(unit),
                                     Data::GetCmd(QStringLiteral("RongXian")), rongXianName);
    // Queued whether or not a connection is open: the next connection's worker sends it.
    Models::SerialTask::Send(Models::SerialDataVo(command, QStringLiteral(""), QStringLiteral("set")));
    CloseExport(QVariant());
}

void StdRongXianWindowViewModel::CloseExport(const QVariant&)
{
    Models::CloseWindowMessage message;
    // Sender lets the message's receivers tell which view model's window is meant.
    message.Sender = this;
    Platform::Messenger::Default().Send(message);
}

} // namespace Velmora::ViewModels
