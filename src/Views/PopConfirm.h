#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace Velmora::Views {

// A small confirmation pop-up shown under the control that asks for it: a header, a line of
// content and the buttons "Cancel" and "OK". Clicking outside closes it like "Cancel" without
// running anything.
class PopConfirm : public QFrame {
    Q_OBJECT
public:
    explicit PopConfirm(QWidget* parent);

    void SetHeader(const QString& text);
    void SetContent(const QString& text);
    void ShowUnder(QWidget* anchor);

    QPushButton* OkButton() const { return _ok; }
    QPushButton* CancelButton() const { return _cancel; }

signals:
    void Confirmed();
    void Cancelled();

private:
    QLabel* _header;
    QLabel* _content;
    QPushButton* _cancel;
    QPushButton* _ok;
};

} // namespace Velmora::Views
