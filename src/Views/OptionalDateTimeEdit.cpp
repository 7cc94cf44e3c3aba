/*
 * A check box and a date-time field together hold a date-time that may be absent. showValue pushes
 * a value into both controls with _updating set, so the controls' own signals are ignored while it
 * runs. Edits made by the user go through emitIfChanged, which compares value() with _last and
 * emits valueChanged only when the value really changed. setValue refreshes _last without
 * emitting, so values set from code stay silent.
 */
#include "OptionalDateTimeEdit.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>

namespace Velmora::Views {

namespace {
// While the check box is clear the field rests at its minimum and shows no text there.
const QDateTime& emptyMark()
{
    // Local midnight of 1970-01-01 is both the field's minimum and its empty state, because a
    // QDateTimeEdit resting at its minimum shows the special value text instead of a date.
    static const QDateTime mark(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::LocalTime);
    return mark;
}
} // namespace

OptionalDateTimeEdit::OptionalDateTimeEdit(QWidget* parent)
    : QWidget(parent), _check(new QCheckBox(this)), _edit(new QDateTimeEdit(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    _check->setObjectName(QStringLiteral("PickerCheck"));
    _check->setToolTip(tr("Use this time bound"));
    _edit->setObjectName(QStringLiteral("PickerEdit"));
    _edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    _edit->setCalendarPopup(true);
    _edit->setTimeSpec(Qt::LocalTime);
    _edit->setMinimumDateTime(emptyMark());
    layout->addWidget(_check);
    layout->addWidget(_edit, 1);
    // Starts empty; _last is also nullopt, so the first check of the box counts as a change.
    showValue(std::nullopt);

    connect(_check, &QCheckBox::toggled, this, [this](bool on) {
        if (_updating)
            return;
        if (on) {
            QDateTime now = QDateTime::currentDateTime();
            // Drops the milliseconds so the value matches the shown format: 14:05:07.842 becomes
            // 14:05:07.
            now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
            showValue(now);
        } else {
            showValue(std::nullopt);
        }
        // Needed here because showValue ran with _updating set, so the field's own dateTimeChanged
        // was ignored.
        emitIfChanged();
    });
    connect(_edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!_updating)
            emitIfChanged();
    });
}

std::optional<QDateTime> OptionalDateTimeEdit::value() const
{
    if (!_check->isChecked())
        return std::nullopt;
    return _edit->dateTime();
}

void OptionalDateTimeEdit::setValue(const std::optional<QDateTime>& value)
{
    showValue(value);
    // Taking _last from what is now shown means the next user edit is compared with this value.
    _last = this->value();
}

void OptionalDateTimeEdit::showValue(const std::optional<QDateTime>& value)
{
    _updating = true;
    _check->setChecked(value.has_value());
    _edit->setEnabled(value.has_value());
    // A time picked at the minimum is a time like any other and shows as one.
    _edit->setSpecialValueText(value ? QString() : QStringLiteral(" "));
    // Converted to local time because the field works in Qt::LocalTime.
    _edit->setDateTime(value ? value->toLocalTime() : emptyMark());
    _updating = false;
}

void OptionalDateTimeEdit::emitIfChanged()
{
    const std::optional<QDateTime> now = value();
    if (now == _last)
        return;
    _last = now;
    emit valueChanged(now);
}

} // namespace Velmora::Views
