/*
 * A Qt::Popup frame holding a header, a content line and the Cancel and OK buttons. The buttons
 * only emit Confirmed or Cancelled; the caller decides what to run and when to hide the pop-up.
 * ShowUnder sizes the frame to its content, centres it under the anchor, clamps it to the anchor's
 * screen and then shows it.
 */
#include "PopConfirm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace Velmora::Views {

// The Qt::Popup flag makes a click outside the frame close it without either signal being emitted.
PopConfirm::PopConfirm(QWidget* parent)
    : QFrame(parent, Qt::Popup),
      _header(new QLabel(this)),
      _content(new QLabel(this)),
      _cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      _ok(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("PopConfirm"));
    setFrameShape(QFrame::StyledPanel);
    _header->setObjectName(QStringLiteral("PopConfirmHeader"));
    _content->setObjectName(QStringLiteral("PopConfirmContent"));
    _cancel->setObjectName(QStringLiteral("PopConfirmCancel"));
    _ok->setObjectName(QStringLiteral("PopConfirmOk"));
    // As the default button, OK is triggered by Enter.
    _ok->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(_header);
    layout->addWidget(_content);
    layout->addLayout(buttons);

    connect(_ok, &QPushButton::clicked, this, &PopConfirm::Confirmed);
    connect(_cancel, &QPushButton::clicked, this, &PopConfirm::Cancelled);
}

void PopConfirm::SetHeader(const QString& text) { _header->setText(text); }

void PopConfirm::SetContent(const QString& text) { _content->setText(text); }

void PopConfirm::ShowUnder(QWidget* anchor)
{
    // Runs first so that width() and height() below are the fitted size.
    adjustSize();
    // Centred under the anchor, kept on the anchor's screen.
    QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    QPoint topLeft(below.x() - width() / 2, below.y() + 2);
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Example: area x 0..1919 and width 200; a topLeft.x of 1800 is clamped to 1719. qMax
        // keeps the upper bound at or above the lower one when the pop-up is wider than the area.
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - width())));
        topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() - height())));
    }
    move(topLeft);
    show();
    raise();
}

} // namespace Velmora::Views
