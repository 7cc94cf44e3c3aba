#pragma once

#include <QPlainTextEdit>

namespace Velmora::Views {

// The run-log box: read-only, wrapping, showing a text that only grows. Each change adds just
// the new tail at the end, so an append costs the same after a long session as at the start.
class LogTextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogTextBox(QWidget* parent = nullptr);

    // Shows `whole`, the entire log text. When it extends the text shown so far, only the new
    // part is inserted; otherwise (a shorter text) the box is refilled.
    void ShowText(const QString& whole);

    // Vertical offset to the bottom, horizontal to the start.
    void ScrollToEnd();

private:
    qsizetype _shown = 0;  // characters of the log text already in the box
};

} // namespace Velmora::Views
