/*
 * Fills each repainted region with the colour fixed at construction.
 */
#include "ColourPanel.h"

#include <QPaintEvent>
#include <QPainter>

namespace Velmora::Views {

ColourPanel::ColourPanel(QWidget* parent, const QColor& colour) : QWidget(parent), _colour(colour)
{
    // The fill covers every exposed pixel, so Qt skips erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void ColourPanel::paintEvent(QPaintEvent* event)
{
    QPainter(this).fillRect(event->rect(), _colour);
}

} // namespace Velmora::Views
