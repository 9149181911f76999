/*
 * Keeps two folder overrides in file-local strings; each getter falls back to the executable's
 * folder or the current folder while its override is empty, so setting "" restores that fallback.
 */
#include "base/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>

namespace
{

QString g_programFolder;
QString g_startFolder;

} // namespace

QString ProgramFolder()
{
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolder(const QString& folder)
{
    g_programFolder = folder;
}

QString StartFolder()
{
    if (!g_startFolder.isEmpty())
        return g_startFolder;
    return QDir::currentPath();
}

void SetStartFolder(const QString& folder)
{
    g_startFolder = folder;
}

QString FromStartFolder(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    // With start folder "/home/u", "out" becomes "/home/u/out".
    return QDir(StartFolder()).absoluteFilePath(path);
}
