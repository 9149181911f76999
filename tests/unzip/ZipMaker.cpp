/*
 * Builds zip archives for the tests with libzip, and reads back files and folder trees. MakeZip
 * adds each item, then sets its Unix mode, storage method, encryption and time in that order; any
 * failure discards the archive and returns a text naming the item, while an empty string means the
 * archive was written.
 */
#include "ZipMaker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <zip.h>

QString MakeZip(const QString& path, const QList<ZipItem>& items)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return QStringLiteral("cannot create ") + path;
    // The text is built before zip_discard, since zip_strerror reads from the handle that discard
    // frees.
    auto fail = [za](const QByteArray& name) {
        const QString text =
            QString::fromUtf8(name) + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return text;
    };
    for (const ZipItem& item : items) {
        zip_int64_t index = -1;
        if (item.kind == ZipItem::Folder) {
            index = zip_dir_add(za, item.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // With freep 0, libzip doesn't take the bytes and reads them only at zip_close, so the
            // items must stay alive until then; the caller's list does.
            zip_source_t* source = zip_source_buffer(
                za, item.data.constData(), static_cast<zip_uint64_t>(item.data.size()), 0);
            if (!source)
                return fail(item.name);
            index = zip_file_add(za, item.name.constData(), source, ZIP_FL_ENC_UTF_8);
            // A source that zip_file_add refused is still the caller's to free.
            if (index < 0) {
                zip_source_free(source);
                return fail(item.name);
            }
        }
        // Catches a failing zip_dir_add; file failures have returned already.
        if (index < 0)
            return fail(item.name);
        const auto i = static_cast<zip_uint64_t>(index);
        quint32 mode = item.mode;
        // A link always gets the link type with all permission bits; otherwise type bits are added
        // only when a mode was given. Example: a file with mode 0644 stores 0100644, shifted into
        // the upper 16 bits of the external attributes.
        if (item.kind == ZipItem::Link)
            mode = S_IFLNK | 0777;
        else if (mode && item.kind == ZipItem::File)
            mode |= S_IFREG;
        else if (mode)
            mode |= S_IFDIR;
        if (mode && zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            return fail(item.name);
        if (item.store && zip_set_file_compression(za, i, ZIP_CM_STORE, 0) != 0)
            return fail(item.name);
        if (item.encryption &&
            zip_file_set_encryption(za, i, item.encryption, item.password.constData()) != 0)
            return fail(item.name);
        if (item.mtime.isValid() &&
            zip_file_set_mtime(za, i, static_cast<time_t>(item.mtime.toSecsSinceEpoch()), 0) != 0)
            return fail(item.name);
    }
    if (zip_close(za) != 0)
        return fail("closing");
    return {};
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QStringList TreeOf(const QString& folder)
{
    QStringList tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString relative = base.relativeFilePath(info.filePath());
        // A link to a folder gets no "/", so links are listed but never followed into.
        if (info.isDir() && !info.isSymLink())
            relative += QLatin1Char('/');
        tree.append(relative);
    }
    // Sorted, since QDirIterator's order is not defined.
    tree.sort();
    return tree;
}
