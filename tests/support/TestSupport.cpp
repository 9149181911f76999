#include "TestSupport.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport
{

QString ProgramFolder()
{
    return QStringLiteral(TAVREL_PROGRAM_DIR);
}

QString WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHash<qint64, QList<QByteArray>> ProcessArguments()
{
    QHash<qint64, QList<QByteArray>> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QByteArray line = ReadFile(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (line.isEmpty())
            continue;
        // Each argument ends with a NUL.
        if (line.endsWith('\0'))
            line.chop(1);
        processes.insert(pid, line.split('\0'));
    }
    return processes;
}

QProcessEnvironment NoDisplayEnvironment(const QString& temp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TEMP"), temp);
    return env;
}

void FreshStart()
{
    ::SetProgramFolder(ProgramFolder());
    Settings::ClearAll();
}

} // namespace TestSupport
