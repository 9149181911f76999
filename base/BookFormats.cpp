/*
 * Builds one static list of the book formats from the lines of BookFormatList.h on first use, and
 * derives the extension list, the per-file lookup and the filter patterns from it; ForFile returns
 * a pointer into that list, which lives until the program ends.
 */
#include "base/BookFormats.h"

#include "base/Main.h"

namespace BookFormats
{

QString Format::pattern() const
{
    return QStringLiteral("*.") + extension;
}

const QList<Format>& All()
{
// Each line of the list expands to one Format initialiser, and the macro is undefined right after
// so that it does not reach other code.
#define TAVREL_BOOK_FORMAT(extension, mimeType, book)                                              \
    Format{QStringLiteral(extension), QStringLiteral(mimeType), QStringLiteral(book)},
    static const QList<Format> formats = {
#include "base/BookFormatList.h"
    };
#undef TAVREL_BOOK_FORMAT
    return formats;
}

QStringList Extensions()
{
    QStringList extensions;
    for (const Format& format : All())
        extensions << format.extension;
    return extensions;
}

const Format* ForFile(const QString& path)
{
    const QString name = Main::FileNameFromPath(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The name is taken after the last separator, so a dot in a folder does not count; no dot, or
    // one in the first place (".mobi"), means no extension, while "book.AZW3" gives dot 4 and
    // matches "azw3".
    if (dot <= 0)
        return nullptr;
    const QStringView extension = QStringView(name).mid(dot + 1);
    for (const Format& format : All()) {
        if (extension.compare(format.extension, Qt::CaseInsensitive) == 0)
            return &format;
    }
    return nullptr;
}

QString Pattern(const QStringList& extensions)
{
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    // {"mobi", "azw3"} gives "*.mobi;*.azw3"; an empty list gives "".
    return patterns.join(QChar(PatternSeparator));
}

} // namespace BookFormats
