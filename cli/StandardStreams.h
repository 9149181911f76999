#pragma once

#include <QString>

namespace CommandLine
{

// A closed standard output or error never stops the program: missing ones are opened on
// /dev/null, and a write to a closed pipe fails instead of ending the program.
void GuardStandardStreams();

// Writes a text to the standard error as it is.
void WriteError(const QString& text);
// Writes one line to the standard error, after the program's name.
void PrintError(const QString& line);
// Writes a text to the standard output as it is.
void PrintOut(const QString& text);

} // namespace CommandLine
