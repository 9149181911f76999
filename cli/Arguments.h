#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CommandLine
{

// The program's arguments as texts, the program name first, decoded as file names are. A byte
// that is not part of valid UTF-8 is carried as 0xdc00 plus the byte (as Python's
// "surrogateescape"), so that no two arguments read alike and NativeName gives the bytes back.
QStringList Arguments(int argc, char** argv);
QString DecodedArgument(const QByteArray& bytes);
// The bytes of a name as the file system has them, escaped bytes included.
QByteArray NativeName(const QString& name);
// Whether the name holds bytes that are not valid UTF-8.
bool HoldsUndecodable(const QString& name);
// Whether the character at i is a byte carried as DecodedArgument does (0xdc80 to 0xdcff), not
// the second half of a character beyond U+FFFF.
bool IsEscapedByteAt(const QString& text, qsizetype i);

} // namespace CommandLine
