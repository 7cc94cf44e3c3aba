#pragma once

#include "Command.h"
#include "ObservableProperty.h"

#include <QHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <functional>

namespace Velmora::ViewModels {

class ViewModelBase;

// Registers one observable property's accessors with its view model, so that views can bind
// to it by name.
struct PropertyRegistration {
    PropertyRegistration(ViewModelBase* owner, const char* name, std::function<QVariant()> get,
                         std::function<void(const QVariant&)> set);
};

// The base of every view model: observable properties and the English captions.
//
// Properties may be set from any thread. A setter that changes the value raises PropertyChanging,
// stores the value and raises PropertyChanged(name, value), on the setting thread, all under one
// lock: the getter sees the new value at once, and receivers connected with a queued connection
// (the views, on the UI thread) get every change, with its value, in the order the changes were
// made across all threads.
class ViewModelBase : public QObject {
    Q_OBJECT
public:
    explicit ViewModelBase(QObject* parent = nullptr);
    ~ViewModelBase() override;

    // Generic access by property name, for bindings. Invalid QVariant / false for an unknown name.
    QVariant GetPropertyValue(const QString& name) const;
    bool SetPropertyValue(const QString& name, const QVariant& value);
    bool HasProperty(const QString& name) const;

signals:
    void PropertyChanging(const QString& name);
    void PropertyChanged(const QString& name, const QVariant& value);

protected:
    template <typename T>
    bool SetField(T& field, const T& value, const char* name)
    {
        QMutexLocker lock(&_propertyMutex);
        if (field == value)
            return false;
        const QString propertyName = QString::fromLatin1(name);
        emit PropertyChanging(propertyName);
        field = value;
        emit PropertyChanged(propertyName, QVariant::fromValue(value));
        return true;
    }

    // A text property that only grows: the piece is appended in place (no copy of the whole
    // text while no notification still holds it), with the same notifications as SetField.
    void AppendField(QString& field, const QString& piece, const char* name)
    {
        QMutexLocker lock(&_propertyMutex);
        if (piece.isEmpty())
            return;
        const QString propertyName = QString::fromLatin1(name);
        emit PropertyChanging(propertyName);
        field.append(piece);
        emit PropertyChanged(propertyName, QVariant::fromValue(field));
    }

    template <typename T>
    T GetField(const T& field) const
    {
        QMutexLocker lock(&_propertyMutex);
        return field;
    }

    mutable QRecursiveMutex _propertyMutex;

private:
    friend struct PropertyRegistration;
    struct Accessors {
        std::function<QVariant()> get;
        std::function<void(const QVariant&)> set;
    };
    QHash<QString, Accessors> _accessors;

public:
    // Captions, in declaration order.
    VM_PROPERTY(QString, LangFunctions, QStringLiteral("Functions"))
    VM_PROPERTY(QString, LangParameters, QStringLiteral("Parameters"))
    VM_PROPERTY(QString, LangModel, QStringLiteral("Model"))
    VM_PROPERTY(QString, LangFrequency, QStringLiteral("Frequency"))
    VM_PROPERTY(QString, LangLevel, QStringLiteral("Level"))
    VM_PROPERTY(QString, LangBias, QStringLiteral("Bias"))
    VM_PROPERTY(QString, LangSpeed, QStringLiteral("Speed"))
    VM_PROPERTY(QString, LangRange, QStringLiteral("Range"))
    VM_PROPERTY(QString, LangOutput, QStringLiteral("Output"))
    VM_PROPERTY(QString, LangComparison, QStringLiteral("Comparison"))
    VM_PROPERTY(QString, LangNominal, QStringLiteral("Nominal"))
    VM_PROPERTY(QString, LangTolerance, QStringLiteral("Tolerance"))
    VM_PROPERTY(QString, LangRefresh, QStringLiteral("Refresh"))
    VM_PROPERTY(QString, LangResistor, QStringLiteral("Resistor"))
    VM_PROPERTY(QString, LangCapacitor, QStringLiteral("Capacitor"))
    VM_PROPERTY(QString, LangInductor, QStringLiteral("Inductor"))
    VM_PROPERTY(QString, LangImpedance, QStringLiteral("Impedance"))
    VM_PROPERTY(QString, LangElectrolyze, QStringLiteral("Electrolyze"))
    VM_PROPERTY(QString, LangVoltage, QStringLiteral("Voltage"))
    VM_PROPERTY(QString, LangLoss, QStringLiteral("Loss"))
    VM_PROPERTY(QString, LangQuality, QStringLiteral("Quality"))
    VM_PROPERTY(QString, LangReactance, QStringLiteral("Reactance"))
    VM_PROPERTY(QString, LangPhase, QStringLiteral("Phase"))
    VM_PROPERTY(QString, LangDateTime, QStringLiteral("DataTime"))
    VM_PROPERTY(QString, LangMeasureTime, QStringLiteral("Measure time"))
    VM_PROPERTY(QString, LangTips, QStringLiteral("This Change Cannot Be Reversed"))
    VM_PROPERTY(QString, LangConfirmDelete, QStringLiteral("Confirm to Delete this Data？"))
    VM_PROPERTY(QString, LangSaveFile, QStringLiteral("SaveFile"))
    VM_PROPERTY(QString, LangSelect, QStringLiteral("Select"))
    VM_PROPERTY(QString, LangOpen, QStringLiteral("Open"))
    VM_PROPERTY(QString, LangClose, QStringLiteral("Close"))
    VM_PROPERTY(QString, LangExport, QStringLiteral("Export"))
    VM_PROPERTY(QString, LangExporting, QStringLiteral("Exporting"))
    VM_PROPERTY(QString, LangValue, QStringLiteral("Value"))
    VM_PROPERTY(QString, LangPara, QStringLiteral("Para"))
    VM_PROPERTY(QString, LangTipSavedPath, QStringLiteral("Please select the save path first"))
};

} // namespace Velmora::ViewModels
