#pragma once

#include <QColor>
#include <QWidget>

namespace Velmora::Views {

// A panel that paints itself in one colour. Its colour stays its own: unlike a palette, nothing
// of it reaches the controls it holds or the dialogs they open.
class ColourPanel : public QWidget {
    Q_OBJECT
public:
    ColourPanel(QWidget* parent, const QColor& colour);

    QColor Colour() const { return _colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
};

} // namespace Velmora::Views
