#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The names the folder scan can use, and the pattern it matches them with.
namespace AddFolder
{

// True for a name the scan can't use: a code below 32, "?", a code from 127 to 159.
bool HasOddCharacters(const QString& name);
// The same for a raw name from the file system; a name that is not valid UTF-8 is odd too.
bool HasOddCharacters(QByteArrayView rawName);

// Wildcard match without regard to case: "*" any run, "?" any one character. "*.*" matches
// every name, with or without a dot. Several patterns joined by ";" ("*.mobi;*.azw3") match a
// name that any of them matches.
bool MatchesPattern(QStringView name, QStringView pattern);

} // namespace AddFolder
