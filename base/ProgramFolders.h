#pragma once

#include <QString>

// The two folders relative names depend on: the program's own and the one it was started from.

// The folder of the running program (the executable's folder), without a trailing separator.
QString ProgramFolder();
// Tests point the program folder at the build's program folder.
void SetProgramFolder(const QString& folder);

// The folder the program was started from. Relative names the user typed or set (Text1, TEMP)
// are taken against it, even after the run made the program folder current. Until it is set,
// the current folder.
QString StartFolder();
// Set once at program start, before anything changes the current folder; tests set their own.
void SetStartFolder(const QString& folder);
// The path made absolute against the start folder; "" stays "".
QString FromStartFolder(const QString& path);
