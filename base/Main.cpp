#include "base/Main.h"

#include "base/FileRows.h"
#include "base/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Main
{

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString DesktopFolderPath()
{
    // Many installs have no desktop folder; a first run should still propose one that exists.
    QString folder;
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::HomeLocation}) {
        folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            break;
    }
    if (folder.isEmpty())
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    return folder.endsWith(Separator) ? folder : folder + Separator;
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {
    };
    return ::stat(Native(path).constData(), &info) == 0;
}

void RemoveFile(const QString& path)
{
    if (::unlink(Native(path).constData()) == 0)
        return;
    try {
        ForceDeleteFile(path);
    } catch (const RuntimeError&) {
        // Nothing is reported either way.
    }
}

void ForceDeleteFile(const QString& path)
{
    const QByteArray native = Native(path);
    struct stat info {
    };
    if (::lstat(native.constData(), &info) != 0)
        ::RaiseErrno(errno, path);
    // A read-only file goes too: make it writable first (links have no mode of their own).
    if (!S_ISLNK(info.st_mode))
        ::chmod(native.constData(), (info.st_mode & 07777) | S_IWUSR);
    if (::unlink(native.constData()) != 0)
        ::RaiseErrno(errno, path);
}

QString FileNameFromPath(const QString& path)
{
    const qsizetype at = path.lastIndexOf(Separator);
    return at < 0 ? path : path.mid(at + 1);
}

QString FolderFromPath(const QString& path)
{
    const qsizetype at = path.lastIndexOf(Separator);
    return at < 0 ? QString() : path.left(at + 1);
}

QString StripExtension(const QString& name)
{
    if (name.isEmpty())
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in the first place is not an extension.
    if (dot >= 1)
        return name.left(dot);
    return name;
}

void WriteBytesToFile(const QByteArray& bytes, const QString& path)
{
    if (FileExists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        Raise(ErrorNumber::PathFileAccess, file.errorString() + QStringLiteral(": ") + path);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        file.remove();
        Raise(ErrorNumber::PathFileAccess, error + QStringLiteral(": ") + path);
    }
    file.close();
}

void DeleteFolderTree(const QString& folder)
{
    if (!IsFolderTrue(folder))
        return;
    QByteArray native = Native(folder);
    // The status of "link/" is that of what the link names.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    // A link to a folder counts as a folder for IsFolder; remove the link, not what it names.
    struct stat self {
    };
    if (::lstat(native.constData(), &self) == 0 && S_ISLNK(self.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    ::chmod(native.constData(), (self.st_mode & 07777) | S_IRWXU);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        ::RaiseErrno(errno, folder);
    // The whole listing is collected before any entry is touched.
    QStringList entries;
    const QString prefix = folder.endsWith(Separator) ? folder : folder + Separator;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.append(prefix + QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    for (const QString& entry : std::as_const(entries)) {
        struct stat info {
        };
        if (::lstat(Native(entry).constData(), &info) != 0)
            continue; // vanished meanwhile
        if (S_ISDIR(info.st_mode))
            DeleteFolderTree(entry);
        else
            RemoveFile(entry); // a symbolic link is removed itself, never followed
    }
    RemoveFolder(folder);
}

void RemoveFolder(const QString& folder)
{
    ::rmdir(Native(folder).constData());
}

std::optional<bool> IsFolder(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {
    };
    if (::stat(Native(path).constData(), &info) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}

QString CollapseBackslashes(const QString& path)
{
    auto collapsePairs = [](QStringView text) {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            out.append(text[i]);
            if (text[i] == Separator && i + 1 < text.size() && text[i + 1] == Separator)
                ++i; // one pass, no overlap: three become two, four become two
        }
        return out;
    };
    if (!path.startsWith(Separator))
        return collapsePairs(path);
    qsizetype from = 1;
    while (from < path.size() && path[from] == Separator)
        ++from;
    // No network paths here: the leading run becomes exactly one separator.
    return Separator + collapsePairs(QStringView(path).mid(from));
}

bool ListContains(const FileRows& rows, const QString& text)
{
    bool found = false;
    const int count = rows.RowCount();
    for (int i = 1; i <= count; ++i) {
        if (rows.RowText(i) == text)
            found = true;
    }
    return found;
}

} // namespace Main
