#pragma once

#include <QDateTime>
#include <QWidget>
#include <optional>

class QCheckBox;
class QDateTimeEdit;

namespace Velmora::Views {

// A date-and-time picker that can also hold no value. The check box sets and clears the value;
// while it is clear the field is empty and cannot be edited. Checking it starts from the current
// time, to the second.
class OptionalDateTimeEdit : public QWidget {
    Q_OBJECT
public:
    explicit OptionalDateTimeEdit(QWidget* parent = nullptr);

    std::optional<QDateTime> value() const;
    void setValue(const std::optional<QDateTime>& value);

    QCheckBox* checkBox() const { return _check; }
    QDateTimeEdit* editor() const { return _edit; }

signals:
    void valueChanged(const std::optional<QDateTime>& value);

private:
    void showValue(const std::optional<QDateTime>& value);
    void emitIfChanged();

    QCheckBox* _check;
    QDateTimeEdit* _edit;
    std::optional<QDateTime> _last;
    bool _updating = false;
};

} // namespace Velmora::Views
