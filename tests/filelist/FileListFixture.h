#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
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

// The folder list the scan gives for the tree, relative to it.
inline QStringList TreeFolders()
{
    return {QStringLiteral("/"),      QStringLiteral("/.dotdir/"),   QStringLiteral("/alpha/"),
            QStringLiteral("/zeta/"), QStringLiteral("/alpha/sub/"), QStringLiteral("/zeta/deep/")};
}

inline QStringList Prefixed(const QString& prefix, const QStringList& relative)
{
    QStringList out;
    for (const QString& r : relative)
        out << prefix + r;
    return out;
}

} // namespace FileListFixture
