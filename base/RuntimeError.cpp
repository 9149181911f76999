/*
 * Turns errno values into the program's error numbers and the system's texts, and raises them as a
 * RuntimeError.
 */
#include "base/RuntimeError.h"

#include <cerrno>
#include <cstring>

int ErrnoNumber(int error, Sought sought)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ErrorNumber::PermissionDenied;
    case ENOENT:
        return sought == Sought::File ? ErrorNumber::FileNotFound : ErrorNumber::PathNotFound;
    case ENOTDIR:
        return ErrorNumber::PathNotFound;
    default:
        return ErrorNumber::PathFileAccess;
    }
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void RaiseErrno(int error, const QString& path)
{
    // This uses Sought::Path, so a missing file raised here reports 76, not 53.
    Raise(ErrnoNumber(error), ErrnoText(error) + QStringLiteral(": ") + path);
}
