/*
 * Gives the tests helpers to write and read whole files, to snapshot the arguments of the
 * machine's processes, to build an environment for starting the program without a display, and to
 * reset program state. FreshStart points the program's helpers at the build's program folder and
 * clears the stored settings.
 */
#include "TestSupport.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/Settings.h"
#include "job/ProcessTable.h"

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
    // The folders are made first, so writing below ones that don't exist yet works; a file that
    // can't be opened is left unwritten, yet the path is still returned.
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
    for (long pid : ProcessTable::Pids()) {
        const std::vector<std::string> arguments = ProcessTable::Arguments(pid);
        if (arguments.empty())
            continue;
        // operator[] creates the entry only after the empty check, so a process with no arguments
        // gets no entry at all.
        QList<QByteArray>& list = processes[pid];
        for (const std::string& argument : arguments)
            list << QByteArray::fromStdString(argument);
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
