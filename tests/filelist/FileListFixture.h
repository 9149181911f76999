#pragma once

#include "TestSupport.h"
#include "base/FileRows.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A small tree for the folder walks, made fresh under a temporary folder:
//
//   tree/  a.mobi  B.MOBI  notes.txt  ~lock.mobi  .hidden.mobi  .ro.mobi (read-only)
//          link.mobi -> a.mobi   dangling.mobi -> missing
//          alpha/  a1.mobi  a2.txt  sub/ s.mobi
//          zeta/   z1.mobi  deep/ d.mobi
//          .dotdir/  h.mobi                 (a hidden folder is walked)
//          linkdir -> alpha                 (a link to a folder is never walked)
//          odd<newline>name/ x.mobi  why?/ q.mobi  bad<0xff>/ b.mobi   (odd names: skipped)
namespace FileListFixture
{

inline void Write(const QString& path, const QByteArray& bytes = "book")
{
    TestSupport::WriteFile(path, bytes);
}

inline QString MakeTree(const QString& base)
{
    const QString t = base + QStringLiteral("/tree");
    QDir().mkpath(t);
    for (const char* name :
         {"a.mobi", "B.MOBI", "notes.txt", "~lock.mobi", ".hidden.mobi", ".ro.mobi",
          "alpha/a1.mobi", "alpha/a2.txt", "alpha/sub/s.mobi", "zeta/z1.mobi", "zeta/deep/d.mobi",
          ".dotdir/h.mobi", "odd\nname/x.mobi", "why?/q.mobi"})
        Write(t + QLatin1Char('/') + QString::fromUtf8(name));
    QFile::setPermissions(t + QStringLiteral("/.ro.mobi"), QFile::ReadOwner | QFile::ReadGroup);
    QFile::link(t + QStringLiteral("/a.mobi"), t + QStringLiteral("/link.mobi"));
    QFile::link(t + QStringLiteral("/missing"), t + QStringLiteral("/dangling.mobi"));
    QFile::link(t + QStringLiteral("/alpha"), t + QStringLiteral("/linkdir"));
    // A folder name that is not valid UTF-8.
    const QByteArray bad = QFile::encodeName(t) + QByteArray("/bad\xff");
    ::mkdir(bad.constData(), 0755);
    const int fd = ::open(QByteArray(bad + "/b.mobi").constData(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0)
        ::close(fd);
    return t;
}

// Names that are not valid UTF-8 can't be removed by QDir; this removes them by their bytes.
inline void RemoveRawNames(const QString& tree)
{
    const QByteArray bad = QFile::encodeName(tree) + QByteArray("/bad\xff");
    ::unlink(QByteArray(bad + "/b.mobi").constData());
    ::rmdir(bad.constData());
}

// Removes a folder with everything below it by descriptors, so that names that are not valid
// UTF-8 and paths beyond the system's limit go too.
inline void RemoveRawTree(int parentFd, const char* name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            while (const dirent* item = ::readdir(dir)) {
                const QByteArray entry(item->d_name);
                if (entry == "." || entry == "..")
                    continue;
                if (::unlinkat(fd, item->d_name, 0) != 0)
                    RemoveRawTree(fd, item->d_name);
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

inline void RemoveRawTree(const QString& folder)
{
    RemoveRawTree(AT_FDCWD, QFile::encodeName(folder).constData());
}

// Creates a file by its raw name below a folder given by its raw path.
inline void WriteRaw(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0)
        ::close(fd);
}

// A chain of folders with 200-character names below base, deeper than the system's path limit,
// with "x.mobi" in each; returns the files' paths. Made through descriptors, as the paths get
// too long to name.
inline QStringList MakeLongChain(const QString& base)
{
    QDir().mkpath(base);
    QStringList files;
    const QByteArray name(200, 'd');
    QString path = base;
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && QFile::encodeName(path).size() < PATH_MAX + 400) {
        ::mkdirat(fd, name.constData(), 0755);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += QLatin1Char('/') + QString::fromLatin1(name);
        const int file = ::openat(fd, "x.mobi", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (file >= 0)
            ::close(file);
        files << path + QStringLiteral("/x.mobi");
    }
    if (fd >= 0)
        ::close(fd);
    return files;
}

// The folder list the scan gives for the tree, relative to it.
inline QStringList TreeFolders()
{
    return {QStringLiteral("/"),      QStringLiteral("/.dotdir/"),   QStringLiteral("/alpha/"),
            QStringLiteral("/zeta/"), QStringLiteral("/alpha/sub/"), QStringLiteral("/zeta/deep/")};
}

// What the list says after a walk that met files it could not name.
inline const QString OneBadName =
    QStringLiteral("1 file could not be added to the list.\r\r"
                   "1 has a name, or lies in a folder with a name, that is not valid UTF-8.");

// The rows' texts in order.
inline QStringList Rows(const FileRows& list)
{
    QStringList rows;
    for (int i = 1; i <= list.RowCount(); ++i)
        rows << list.RowText(i);
    return rows;
}

inline QStringList Prefixed(const QString& prefix, const QStringList& relative)
{
    QStringList out;
    for (const QString& r : relative)
        out << prefix + r;
    return out;
}

} // namespace FileListFixture
