#pragma once

#include "convert/FailureTable.h"

#include <QString>

// Plain words for the causes of a failed conversion that the converter's output tells apart.
namespace FailureReasons
{

inline const QString ProtectedByDrm = QString::fromUtf8(FailureTable::ProtectedByDrm);
inline const QString OutOfMemory = QString::fromUtf8(FailureTable::OutOfMemory);
inline const QString NotMobiOrDamaged = QString::fromUtf8(FailureTable::NotMobiOrDamaged);
inline const QString Stopped = QString::fromUtf8(FailureTable::Stopped);
inline const QString FileTooLarge = QString::fromUtf8(FailureTable::FileTooLarge);

// The plain reason for the last line the converter printed; "" when its cause is not known.
QString PlainReason(const QString& lastLine);

} // namespace FailureReasons
