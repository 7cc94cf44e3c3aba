/*
 * Static helpers that write Qt style sheets and place top-level windows. AddOwnStyle is the core:
 * it appends a rule scoped to the widget's object name, so each call adds to the widget's sheet
 * rather than replacing it. SetFontSize, SetBackground and SetForeground wrap it. The two centring
 * helpers move a window's frame so its centre lands on the screen's available area or on the
 * owner's frame.
 */
#include "WindowStyle.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <atomic>

namespace Velmora::Views {

void WindowStyle::SetWindowSheet(QWidget* window, const QString& name, const QString& rules)
{
    window->setObjectName(name);
    // A plain QWidget paints a style-sheet background only with this attribute.
    window->setAttribute(Qt::WA_StyledBackground, true);
    window->setStyleSheet(rules);
}

void WindowStyle::SetStyleClass(QWidget* widget, const QString& styleClass)
{
    // A dynamic property matched by [class~="..."] selectors; a second call replaces the first
    // class.
    widget->setProperty("class", styleClass);
}

void WindowStyle::AddOwnStyle(QWidget* widget, const QString& declarations, const QString& states)
{
    // Gives unnamed widgets distinct names styled1, styled2 and so on, so each rule stays scoped
    // to one widget.
    static std::atomic<int> counter{0};
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("styled%1").arg(++counter));
    // A plain QWidget paints a style-sheet background only with this attribute.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // Appends, for example, "#ok:enabled:!hover { background-color: #008000; }". At equal
    // specificity the later rule wins, so a second SetBackground overrides the first.
    widget->setStyleSheet(widget->styleSheet() +
                          QStringLiteral("#%1%2 { %3 }\n").arg(widget->objectName(), states, declarations));
}

void WindowStyle::SetFontSize(QWidget* widget, int pixels)
{
    AddOwnStyle(widget, QStringLiteral("font-size: %1px;").arg(pixels));
}

void WindowStyle::SetBackground(QWidget* widget, const QString& colour)
{
    AddOwnStyle(widget, QStringLiteral("background-color: %1;").arg(colour));
}

void WindowStyle::SetForeground(QWidget* widget, const QString& colour)
{
    AddOwnStyle(widget, QStringLiteral("color: %1;").arg(colour));
}

void WindowStyle::CenterOnScreen(QWidget* window)
{
    // Falls back to the primary screen; with no screen at all, the window is not moved.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // frameGeometry includes the window frame; moveCenter keeps its size.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void WindowStyle::CenterOnOwner(QWidget* window, const QWidget* owner)
{
    if (!owner) {
        CenterOnScreen(window);
        return;
    }
    QRect frame = window->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    window->move(frame.topLeft());
}

} // namespace Velmora::Views
