#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The book formats the program takes (BookFormatList.h): the file dialog's choice of Kindle
// books, the folder walks' default pattern and the names a failure's reason uses.
namespace BookFormats
{

struct Format {
    QString extension; // without the dot, in lower case
    QString mimeType;
    QString book; // "an AZW3 book"

    // "*.azw3"
    QString pattern() const;
};

// Every format, in the list's order (MOBI first).
const QList<Format>& All();
// The extensions of every format: mobi, azw3, azw, prc.
QStringList Extensions();
// The format of a file by its last extension in any case; nullptr for any other file.
const Format* ForFile(const QString& path);

// One pattern text for several: "*.mobi;*.azw3", as the folder walks and the file dialog's
// filter take it.
inline constexpr char16_t PatternSeparator = u';';
// The pattern text for the files of these extensions; "*" gives "*.*", every file.
QString Pattern(const QStringList& extensions);

} // namespace BookFormats
