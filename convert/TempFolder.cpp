/*
 * Picks and vets the folder a run deploys the converter into. Path tries TEMP, then
 * XDG_RUNTIME_DIR, then a per-user folder under /tmp that it makes first; whichever it picks, it
 * passes through Check before returning it. Check raises an error naming the folder unless the
 * name itself is a real folder of this effective user that group and others can't write.
 */
#include "convert/TempFolder.h"

#include "base/Main.h"
#include "base/RuntimeError.h"

#include <QFile>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

[[noreturn]] void Refuse(const QString& folder, const QString& why)
{
    Raise(ErrorNumber::PathFileAccess,
          QStringLiteral("Temporary folder refused (") + why + QStringLiteral("): ") + folder);
}

QString UserName()
{
    // A missing or empty account name falls back to the numeric id, so the fallback folder stays
    // per user, e.g. "/tmp/tavrel-1000".
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QFile::decodeName(entry->pw_name);
    return QString::number(::geteuid());
}

} // namespace

namespace TempFolder
{

QString UserFallbackFolder()
{
    return QStringLiteral("/tmp/tavrel-") + UserName();
}

void Check(const QString& folder)
{
    // lstat on "name/" would follow a link, so the check looks at the name itself.
    QString name = folder;
    // "/tmp//" becomes "/tmp", while a lone "/" is kept rather than chopped to an empty name.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    struct stat info {
    };
    // An empty folder name is reported as ENOENT without calling lstat.
    if (name.isEmpty() || ::lstat(QFile::encodeName(name).constData(), &info) != 0)
        Main::RaiseErrno(name.isEmpty() ? ENOENT : errno, folder);
    if (S_ISLNK(info.st_mode))
        Refuse(folder, QStringLiteral("a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        Refuse(folder, QStringLiteral("not a folder"));
    // Only the effective user's own folders pass, so a root-owned /tmp itself is refused, which is
    // why the fallback is a subfolder.
    if (info.st_uid != ::geteuid())
        Refuse(folder, QStringLiteral("owned by another user"));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        Refuse(folder, QStringLiteral("writable by others"));
}

QString Path()
{
    QString folder;
    if (!qEnvironmentVariableIsEmpty("TEMP")) {
        folder = qEnvironmentVariable("TEMP");
    } else if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    } else {
        folder = UserFallbackFolder();
        // An existing entry of that name is left alone; the check below judges it.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            Main::RaiseErrno(errno, folder);
    }
    Check(folder);
    return folder;
}

} // namespace TempFolder
