#pragma once

#include <QString>

class QWidget;

namespace Velmora::Views {

// Small helpers for the windows' looks. A window carries its style rules in its own style sheet
// (they reach its controls only); a control's own values go into the control's own sheet, which
// takes precedence over the window's rules, as a value set on a control itself should.
class WindowStyle {
public:
    WindowStyle() = delete;

    // Names a window and gives it its style rules; `rules` may address the window as #name.
    static void SetWindowSheet(QWidget* window, const QString& name, const QString& rules);

    // Marks a control with a style class, for rules such as QPushButton[class~="name"].
    static void SetStyleClass(QWidget* widget, const QString& styleClass);

    // Adds declarations ("font-size: 18px; color: #A0A0A0") to the control's own sheet, scoped to
    // the control alone (not its children); `states` narrows them, e.g. ":enabled:!hover".
    // Gives the control an object name if it has none.
    static void AddOwnStyle(QWidget* widget, const QString& declarations, const QString& states = QString());

    // Shorthands over AddOwnStyle.
    static void SetFontSize(QWidget* widget, int pixels);
    static void SetBackground(QWidget* widget, const QString& colour);
    static void SetForeground(QWidget* widget, const QString& colour);

    // Places a top-level window: centred on the screen it is on (the primary one before it is
    // shown), or centred on its owner's frame.
    static void CenterOnScreen(QWidget* window);
    static void CenterOnOwner(QWidget* window, const QWidget* owner);
};

} // namespace Velmora::Views
