#pragma once

#include "ConcurrentQueue.h"

#include <QString>
#include <memory>

namespace Velmora::Models {

// The on-screen run log: pieces of text waiting for the main window's log box. A control byte
// other than the line feed that ends a line shows escaped (ControlText).
class Logs {
public:
    static std::shared_ptr<Logs> Instance();
    static ConcurrentQueue<QString>& getQueue();

    static void AddInfo(const QString& message);
    static void AddDebug(const QString& message);
    static void AddResult(const QString& result);
    static void Adding(const QString& btStr);

    ConcurrentQueue<QString> queue;

private:
    static void Add(const QString& message, const QString& level);
    static std::shared_ptr<Logs> Current();
};

} // namespace Velmora::Models
