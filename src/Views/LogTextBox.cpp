/*
 * Keeps a read-only, wrapping text box in step with a log string that only grows. It remembers how
 * many characters the box already holds, appends only the new tail, and refills the box only when
 * the string gets shorter.
 */
#include "LogTextBox.h"

#include <QScrollBar>
#include <QTextCursor>

namespace Velmora::Views {

LogTextBox::LogTextBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Undo and redo are turned off.
    setUndoRedoEnabled(false);  // an undo stack would keep every piece twice
}

void LogTextBox::ShowText(const QString& whole)
{
    // A shorter text, or an empty box, is refilled completely. A text of equal length changes
    // nothing, even if its characters differ.
    if (whole.size() < _shown || _shown == 0) {
        setPlainText(whole);
    } else if (whole.size() > _shown) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        // With 10 characters shown and a whole of 15, this inserts the last 5 at the end.
        end.insertText(whole.mid(_shown));
    }
    _shown = whole.size();
}

void LogTextBox::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
}

} // namespace Velmora::Views
