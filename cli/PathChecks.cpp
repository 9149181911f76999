/*
 * Turns the paths named on the command line into absolute, cleaned ones, drops and reports those
 * that name nothing, and checks that an output folder exists, is a folder and can take new files.
 */
#include "cli/PathChecks.h"

#include "base/ProgramFolders.h"
#include "cli/StandardStreams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace CommandLine
{

QStringList AbsolutePaths(const QStringList& paths)
{
    QStringList absolute;
    for (const QString& p : paths)
        absolute << QDir::cleanPath(FromStartFolder(p));
    return absolute;
}

QStringList MissingPaths(const QStringList& paths)
{
    QStringList missing;
    for (const QString& p : paths) {
        if (!QFileInfo::exists(p))
            missing << p;
    }
    return missing;
}

QStringList ExistingPaths(const QStringList& paths)
{
    QStringList existing = AbsolutePaths(paths);
    for (const QString& missing : MissingPaths(existing)) {
        PrintError(QStringLiteral("no such file or folder: ") + missing);
        // removeAll drops every copy, yet a missing path given twice is listed twice by
        // MissingPaths, so it is reported twice.
        existing.removeAll(missing);
    }
    return existing;
}

std::optional<QString> OutputFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the output folder does not exist: ") + folder;
    if (!info.isDir())
        return QStringLiteral("the output folder is not a folder: ") + folder;
    // Writing adds entries and searching reaches them; access() checks both against the real user
    // and group IDs.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the output folder is not writable: ") + folder;
    return std::nullopt;
}

} // namespace CommandLine
