// The label of a reading band: laid out narrower than its text, it draws the text whole in the
// largest smaller size that fits.

#include "App.h"
#include "Views/ShrinkToFitLabel.h"
#include "WaitWithEvents.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>

using Velmora::Tests::WaitWithEvents;
using Velmora::Views::ShrinkToFitLabel;

namespace {

// The width `text` covers in `font`: its advance, widened by any ink past either end.
qreal widthOf(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.boundingRect(text);
    return std::max(metrics.horizontalAdvance(text), ink.right()) - std::min<qreal>(0, ink.left());
}

QFont sized(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// A window holding the label alone in a layout, as a band holds it, made `width` wide: the label
// gets the room the layout gives it, however wide its text is.
TEST(ShrinkToFitLabel, TextIsDrawnWholeInTheLargestSizeThatFitsTheRoomTheLayoutGives)
{
    const QFont before = QApplication::font();
    Velmora::App::SetUpFont();  // the program's own font
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new ShrinkToFitLabel(&window);
    label->setFont(sized(label->font(), 80));
    layout->addWidget(label);
    window.show();

    for (const QString& text : {QStringLiteral("-1234.56"), QStringLiteral("99.961"), QStringLiteral("OL")}) {
        label->setText(text);
        const qreal full = widthOf(label->font(), text);
        for (int width = 24; width <= int(full) + 40; ++width) {
            SCOPED_TRACE(QStringLiteral("%1 in %2 px").arg(text).arg(width).toStdString());
            window.resize(width, 120);
            ASSERT_TRUE(WaitWithEvents([&] { return window.width() == width && label->width() == width; }))
                << "the window is " << window.width() << " px and the label " << label->width() << " px wide";
            const qreal room = label->contentsRect().width();
            const QFont shown = label->ShownFont();
            EXPECT_LE(widthOf(shown, text), room) << shown.pixelSize() << " px";
            if (full <= room) {
                EXPECT_EQ(shown, label->font());
            } else {
                EXPECT_LT(shown.pixelSize(), 80);
                if (shown.pixelSize() > 1) {
                    EXPECT_GT(widthOf(sized(shown, shown.pixelSize() + 1), text), room)
                        << shown.pixelSize() + 1 << " px would fit as well";
                }
            }
        }
    }
    QApplication::setFont(before);
}

} // namespace
