#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

// Helpers shared by the tests.
namespace TestSupport
{

// The build's program folder (the executable, the unzip module, pictures, Samples/, x/).
QString ProgramFolder();
// Writes a file with the given bytes, creating its folders; returns the path.
QString WriteFile(const QString& path, const QByteArray& bytes);
// The whole file; empty when it can't be read.
QByteArray ReadFile(const QString& path);

// The arguments of every process on the machine, by process id, the program first. A process
// that ends meanwhile, or a zombie, is left out.
QHash<qint64, QList<QByteArray>> ProcessArguments();
// The environment of a program started with no display, deploying into the given TEMP: a
// window would need the X platform asked for here and fail loudly without its display.
QProcessEnvironment NoDisplayEnvironment(const QString& temp);

// Points the program's helpers at the build's program folder and empties the settings store.
void FreshStart();

// The control with this object name inside the window. A missing name ends the test run at
// once with the name, so a renamed control can't make a test pass by finding nothing.
template <typename T> T* Control(const QObject& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("No control named %s of the expected type in %s", name,
               qPrintable(window.objectName()));
    return found;
}

} // namespace TestSupport
