#pragma once

#include <QString>

// Helpers shared by the tests.
namespace TestSupport
{

// The build's program folder (the executable, the unzip module, pictures, Samples/, x/).
QString ProgramFolder();
// Writes a file with the given bytes, creating its folders; returns the path.
QString WriteFile(const QString& path, const QByteArray& bytes);
// Points the program's helpers at the build's program folder and empties the settings store.
void FreshStart();

} // namespace TestSupport
