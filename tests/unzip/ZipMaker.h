#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Builds small archives for the tests with libzip.
struct ZipItem {
    enum Kind { File, Folder, Link };
    QByteArray name;
    QByteArray data; // a link's target for Link
    Kind kind = File;
    quint32 mode = 0; // permission bits stored as the Unix mode; 0 stores none
    bool store = false;
    quint16 encryption = 0; // ZIP_EM_*
    QByteArray password;
    QDateTime mtime;

    static ZipItem file(const QByteArray& name, const QByteArray& data)
    {
        ZipItem item;
        item.name = name;
        item.data = data;
        return item;
    }
    static ZipItem folder(const QByteArray& name)
    {
        ZipItem item;
        item.name = name;
        item.kind = Folder;
        return item;
    }
};

// Writes the archive; returns an error text, empty on success.
QString MakeZip(const QString& path, const QList<ZipItem>& items);

QByteArray ReadFile(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

// Every file, folder and link below the folder (links not followed), relative, sorted; folders
// end in "/".
QStringList TreeOf(const QString& folder);
