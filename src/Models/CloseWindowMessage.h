#pragma once

#include <QObject>
#include <QPointer>

namespace Velmora::Models {

// Asks the window whose view model is Sender to close itself. Sender is weak.
class CloseWindowMessage {
public:
    CloseWindowMessage() = default;
    QPointer<QObject> Sender;
};

} // namespace Velmora::Models
