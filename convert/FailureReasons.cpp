/*
 * Turns the converter's last output line into plain words through FailureTable.
 */
#include "convert/FailureReasons.h"

namespace FailureReasons
{

QString PlainReason(const QString& lastLine)
{
    return QString::fromUtf8(FailureTable::Reason(lastLine.toStdString()));
}

} // namespace FailureReasons
