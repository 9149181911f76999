/*
 * Gathers the books to convert from the paths in order, letting AddFolder::AddPaths walk each one.
 * For each book found inside a named folder, it records that book's folder relative to the named
 * one. Files that could not be listed are told once through the dialogs at the end and counted.
 * When any of them had bad names, each named folder is walked again for their raw bytes.
 */
#include "cli/CollectBooks.h"

#include "base/BookFormats.h"
#include "base/Dialogs.h"
#include "base/FileRows.h"
#include "scan/AddFolder.h"

#include <QDir>
#include <QFileInfo>

namespace
{

const QString ApplicationTitle = QStringLiteral("Tavrel Converter");

} // namespace

namespace CommandLine
{

Books CollectBooks(const QStringList& paths, const QStringList& extensions, Dialogs& dialogs)
{
    const QString pattern = BookFormats::Pattern(extensions);
    RowList rows;
    AddFolder::Unlisted unlisted;
    Books books;
    for (const QString& path : paths) {
        // Rows added by this path start at from, so only they get this path's subfolder.
        const qsizetype from = rows.rows.size();
        AddFolder::AddPaths(rows, {path}, pattern, dialogs, &unlisted);
        const bool folder = QFileInfo(path).isDir();
        for (qsizetype i = from; i < rows.rows.size(); ++i) {
            const QString& book = rows.rows[i];
            QString subfolder;
            if (folder) {
                // A book directly in the named folder gives "."; both that and a path leading out
                // of the folder are cleared to "".
                subfolder = QDir(path).relativeFilePath(QFileInfo(book).path());
                // "..extra" and "..." are folders of the tree; only ".." itself leads out.
                if (subfolder == QLatin1String(".") || subfolder == QLatin1String("..") ||
                    subfolder.startsWith(QLatin1String("../")))
                    subfolder.clear();
            }
            books.found.append({book, subfolder});
        }
    }
    AddFolder::TellUnlisted(unlisted, dialogs, ApplicationTitle);
    books.unlisted = unlisted.total();
    if (unlisted.badNames > 0) {
        for (const QString& path : paths) {
            if (QFileInfo(path).isDir())
                books.badNames << AddFolder::UnnamableFiles(path, pattern);
        }
    }
    return books;
}

} // namespace CommandLine
