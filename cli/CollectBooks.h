#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class Dialogs;

namespace CommandLine
{

// A book to convert, and the folder it was found in relative to the folder named ("" for a
// book at the top of a named folder or named itself).
struct Book {
    QString path;
    QString subfolder;
};
struct Books {
    QList<Book> found;
    // The files the walks met but could not name (a name that is not valid text, a path too
    // long); each has been told.
    int unlisted = 0;
    // Those of them whose names are not valid UTF-8, as the file system has them.
    QList<QByteArray> badNames;
    // Books and folders named whose names are not valid UTF-8 (absolute, their bytes carried
    // as DecodedArgument does): each fails alone.
    QStringList undecodable;
};
// The books to convert: files as they are, folders walked for "*." + each extension as
// "Add All MOBI File(s) In Folder" walks them.
Books CollectBooks(const QStringList& paths, const QStringList& extensions, Dialogs& dialogs);

} // namespace CommandLine
