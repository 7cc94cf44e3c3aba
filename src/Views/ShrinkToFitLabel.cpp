/*
 * ShownFont measures the text in the label's own font against the width of the contents rect. If
 * the text fits, the own font is kept. Otherwise a smaller pixel size is estimated in proportion
 * and then adjusted by measuring again. paintEvent leaves drawing to QLabel while the font is
 * unchanged and draws the text itself in the smaller font otherwise.
 */
#include "ShrinkToFitLabel.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace Velmora::Views {

namespace {

// Width the text needs in `font`: its advance, widened by any ink that reaches past either end.
qreal neededWidth(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.boundingRect(text);
    // Ink that starts left of the origin widens the result: an advance of 100 with ink from -3 to
    // 102 needs 105.
    return std::max(metrics.horizontalAdvance(text), ink.right()) - std::min<qreal>(0, ink.left());
}

QFont withPixelSize(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

} // namespace

ShrinkToFitLabel::ShrinkToFitLabel(QWidget* parent) : QLabel(parent) {}

QFont ShrinkToFitLabel::ShownFont() const
{
    const QFont own = font();
    const QString shown = text();
    const qreal room = contentsRect().width();
    const qreal needed = neededWidth(own, shown);
    if (shown.isEmpty() || needed <= room)
        return own;
    // A font set in points reports pixelSize() as -1, so QFontInfo gives the pixel size actually
    // used.
    const int size = own.pixelSize() > 0 ? own.pixelSize() : QFontInfo(own).pixelSize();
    // Widths grow about in proportion to the size; the loops settle what hinting changes, either way.
    int pixels = std::max(1, static_cast<int>(std::floor(size * room / needed)));
    // Stops at 1 pixel even if the text still does not fit.
    while (pixels > 1 && neededWidth(withPixelSize(own, pixels), shown) > room)
        --pixels;
    // Stays below the own size, which is already known not to fit.
    while (pixels + 1 < size && neededWidth(withPixelSize(own, pixels + 1), shown) <= room)
        ++pixels;
    return withPixelSize(own, pixels);
}

QSize ShrinkToFitLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ShrinkToFitLabel::paintEvent(QPaintEvent* event)
{
    const QFont shown = ShownFont();
    if (shown == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(shown);
    // Uses the label's palette, enabled state and alignment, mirrored for right-to-left layouts.
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), text(), foregroundRole());
}

} // namespace Velmora::Views
