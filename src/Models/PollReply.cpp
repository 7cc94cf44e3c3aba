#include "PollReply.h"

#include "Data.h"

namespace Velmora::Models {

namespace {
constexpr int kFunctionField = 2;
// From a reading's function code to its circuit and speed settings.
constexpr int kToCircuit = 3;
constexpr int kToSpeed = 5;

bool isCode(const char* key, const QString& text)
{
    const auto codes = Data::DataKey.constFind(QString::fromLatin1(key));
    return codes != Data::DataKey.constEnd() && codes->contains(text);
}
} // namespace

bool PollReply::IsReading(const QStringList& fields)
{
    return fields.size() >= AcceptedFields && Data::CheckModule(fields[kFunctionField]);
}

bool PollReply::IsReading(const QString& line)
{
    // Most lines that are not readings (status lines, acknowledgements, noise) are told by their
    // commas alone, without splitting them.
    if (line.count(QLatin1Char(',')) < FewestOwnFields - 1)
        return false;
    return IsReading((line + QStringLiteral(",,,")).split(QLatin1Char(',')));
}

int PollReply::SecondReadingAt(const QStringList& fields)
{
    // A first reading of the fewest fields puts the second one's function code here; a single
    // reading's own fields there are its tolerance, result and whatever a longer reply adds.
    constexpr int earliest = FewestOwnFields - 1 + kFunctionField;
    for (qsizetype at = earliest; at + kToSpeed < fields.size(); ++at) {
        if (Data::CheckModule(fields[at]) && isCode("Model", fields[at + kToCircuit]) &&
            isCode("Speed", fields[at + kToSpeed]))
            return int(at);
    }
    return -1;
}

} // namespace Velmora::Models
