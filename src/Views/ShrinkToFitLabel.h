#pragma once

#include <QFont>
#include <QLabel>

namespace Velmora::Views {

// A label of a reading band: it keeps the size its layout gives it and its own font while its
// text fits in it, and draws the text in a smaller size of that font while it does not, so a wide
// reading is shown whole instead of cut at an edge.
class ShrinkToFitLabel : public QLabel {
    Q_OBJECT
public:
    explicit ShrinkToFitLabel(QWidget* parent = nullptr);

    // The font the text is drawn with: the label's own, or the largest smaller pixel size of it
    // in which the text fits the label's contents.
    QFont ShownFont() const;

    // No minimum width: a narrower label draws its text smaller.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Velmora::Views
