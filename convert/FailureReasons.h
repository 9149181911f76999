#pragma once

#include <QString>

// Plain words for the causes of a failed conversion that the converter's output tells apart.
namespace FailureReasons
{

inline const QString ProtectedByDrm = QStringLiteral("protected by DRM");
inline const QString OutOfMemory = QStringLiteral("the converter ran out of memory");
inline const QString NotMobiOrDamaged = QStringLiteral("not a MOBI book or damaged");
inline const QString Stopped = QStringLiteral("the converter was stopped");
inline const QString FileTooLarge = QStringLiteral("file too large");

// The plain reason for the last line the converter printed; "" when its cause is not known.
QString PlainReason(const QString& lastLine);

} // namespace FailureReasons
