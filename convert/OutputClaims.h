#pragma once

#include <QHash>
#include <QString>
#include <optional>

// The PDF names a run has given out so far, so that no book's PDF takes another's place and no
// book is replaced by its own PDF. Names and books are compared as the file system sees them:
// a PDF by its folder's device and inode plus its file name, a book by its device and inode, so
// that links and other spellings of one path count as that path.
class OutputClaims
{
public:
    // The reasons a row is refused.
    static QString SamePdfName(const QString& output);
    static const QString ReplacesBook;

    // Claims the output for the book, in list order: nothing when the row may be converted,
    // else why not. The first book to claim a PDF name keeps it; the same book may claim it
    // again.
    std::optional<QString> claim(const QString& input, const QString& output);

private:
    // Who holds a PDF name: the book's identity.
    QHash<QString, QString> m_claimed;
};
