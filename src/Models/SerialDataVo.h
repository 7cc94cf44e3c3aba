#pragma once

#include <QString>

namespace Velmora::Models {

// One request for the serial worker and, once answered, its reply.
class SerialDataVo {
public:
    SerialDataVo() = default;
    SerialDataVo(QString cmd, QString funcName, QString operation)
        : ScpiCmd(std::move(cmd)), FuncName(std::move(funcName)), Operation(std::move(operation))
    {
    }

    QString ScpiCmd;
    QString FuncName;
    QString Operation;
    QString Type = QStringLiteral("");
    QString Value = QStringLiteral("");
    QString SecType = QStringLiteral("");
    QString Model = QStringLiteral("");
};

} // namespace Velmora::Models
