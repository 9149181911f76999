#include "convert/RunFolder.h"

#include "base/FolderListing.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "convert/Deployment.h"
#include "job/JobProtocol.h"
#include "job/PrivateFile.h"
#include "job/WriteAll.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A run folder without a lock file is one whose run was cut short right after mkdtemp; a
// younger one may be a run that is just being made.
constexpr qint64 LocklessGraceSeconds = 60;
constexpr int LinkLimit = 40;
constexpr const char* JobFolderPrefix = "job-";

using Main::Native;

[[noreturn]] void Refuse(const QString& base, const QString& where, const QString& why)
{
    const QString reason = where.isEmpty() ? why : where + QStringLiteral(": ") + why;
    Raise(ErrorNumber::PathFileAccess,
          QStringLiteral("Temporary folder refused (") + reason + QStringLiteral("): ") + base);
}

// Owned by root or us, and nobody else can rename or replace what is in it.
void CheckFolder(const QString& base, const QString& folder, const struct stat& info)
{
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        Refuse(base, folder, QStringLiteral("owned by another user"));
    if (info.st_mode & S_ISVTX)
        return;
    if (info.st_mode & S_IWOTH)
        Refuse(base, folder, QStringLiteral("writable by others"));
    if (info.st_mode & S_IWGRP)
        Refuse(base, folder, QStringLiteral("writable by the group"));
}

QString Join(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The link's own text, not resolved; "" when it can't be read.
QString ReadLink(const QString& link)
{
    QByteArray buffer(PATH_MAX + 1, '\0');
    const ssize_t size = ::readlink(Native(link).constData(), buffer.data(), PATH_MAX);
    buffer.truncate(size < 0 ? 0 : size);
    return QFile::decodeName(buffer);
}

QString Parent(const QString& folder)
{
    const qsizetype at = folder.lastIndexOf(QLatin1Char('/'));
    return at <= 0 ? QStringLiteral("/") : folder.left(at);
}

// A new folder named after the pattern ("...XXXXXX"), mode 0700 whatever the umask: mkdtemp's
// mode is cut by the umask like any other, so it is set outright. Fails naming where.
QString MakeUniqueFolder(const QString& pattern, const QString& where)
{
    QByteArray name = Native(pattern);
    if (!::mkdtemp(name.data()))
        RaiseErrno(errno, where);
    if (::chmod(name.constData(), 0700) != 0) {
        const int error = errno;
        ::rmdir(name.constData());
        RaiseErrno(error, QFile::decodeName(name));
    }
    return QFile::decodeName(name);
}

// mkdtemp's six letters and digits after the prefix, and nothing more.
bool MadeName(const char* name, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0 || std::strlen(name) != length + 6)
        return false;
    for (const char* c = name + length; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    }
    return true;
}

// Whether the folder holds nothing but what a run puts there, all of it this user's: the
// lock, the converter's archive (whole or being written) and tree, the supervisors' log and
// the jobs' folders.
bool HoldsOnlyARun(int parentFd, const char* name)
{
    DIR* dir = OpenListingAt(parentFd, name);
    if (!dir)
        return false;
    bool ours = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
            continue;
        struct stat info {
        };
        if (::fstatat(::dirfd(dir), entryName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            info.st_uid != ::geteuid()) {
            ours = false;
            break;
        }
        const QString named = QFile::decodeName(entryName);
        const bool file =
            S_ISREG(info.st_mode) &&
            (named == QLatin1String(RunFolder::LockName) || named == Deployment::ArchiveName ||
             named == Deployment::ArchivePartName ||
             named == QLatin1String(JobProtocol::RunLogName));
        // A job's folder is made private, whatever the umask.
        const bool folder =
            S_ISDIR(info.st_mode) &&
            (named == Deployment::TreeName ||
             (MadeName(entryName, JobFolderPrefix) && (info.st_mode & 07777) == 0700));
        if (!file && !folder) {
            ours = false;
            break;
        }
    }
    ::closedir(dir);
    return ours;
}

// Whether the open lock file signs the folder of that name as a run's.
bool SignedAsRun(int lock, const QByteArray& folderName, qint64 now)
{
    char buffer[512] = {};
    const ssize_t size = ::pread(lock, buffer, sizeof buffer - 1, 0);
    if (size <= 0)
        return false;
    const QByteArray content(buffer, size);
    const QByteArray expected = RunFolder::LockSignature(folderName, 0);
    const qsizetype at = expected.lastIndexOf(' ') + 1;
    if (!content.startsWith(expected.left(at)) || !content.endsWith('\n'))
        return false;
    const QByteArray started = content.mid(at, content.size() - at - 1);
    bool number = false;
    const qint64 seconds = started.toLongLong(&number);
    return number && seconds > 0 && seconds <= now &&
           content == RunFolder::LockSignature(folderName, seconds);
}

} // namespace

RunFolder::~RunFolder()
{
    try {
        remove();
    } catch (const RuntimeError&) {
        // A later run removes what is left.
    }
}

QString RunFolder::BasePath()
{
    // Not XDG_RUNTIME_DIR: that is a small folder in memory, and the converters' work files for
    // big illustrated books, times the jobs, outgrow it.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return FromStartFolder(qEnvironmentVariable(name));
    }
    return QStringLiteral("/tmp");
}

QString RunFolder::CheckBase(const QString& base)
{
    if (base.isEmpty())
        Refuse(base, {}, QStringLiteral("no folder named"));
    const QString absolute = FromStartFolder(base);
    // The folder asked for is named once, in the message's end.
    const QString asked = QDir::cleanPath(absolute);
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    struct stat info {
    };
    if (::lstat("/", &info) != 0)
        RaiseErrno(errno, QStringLiteral("/"));
    CheckFolder(base, current, info);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = Parent(current);
            continue;
        }
        const QString next = Join(current, name);
        if (::lstat(Native(next).constData(), &info) != 0)
            Refuse(base, next, QString::fromLocal8Bit(std::strerror(errno)));
        if (S_ISLNK(info.st_mode)) {
            // The link lies in a folder already checked; where it leads is checked in turn.
            if (++links > LinkLimit)
                Refuse(base, next, QStringLiteral("too many links"));
            const QString target = ReadLink(next);
            if (target.isEmpty())
                Refuse(base, next, QStringLiteral("a link that can't be read"));
            pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (target.startsWith(QLatin1Char('/')))
                current = QStringLiteral("/");
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            Refuse(base, next == asked ? QString() : next, QStringLiteral("not a folder"));
        CheckFolder(base, next == asked ? QString() : next, info);
        current = next;
    }
    return current;
}

std::unique_ptr<RunFolder> RunFolder::Create(const QString& base)
{
    const QString resolved = CheckBase(base);
    RemoveLeftovers(resolved);

    const QString path = MakeUniqueFolder(
        Join(resolved, QLatin1String(Prefix) + QStringLiteral("XXXXXX")), resolved);
    auto fail = [&](int error) {
        ::rmdir(Native(path).constData());
        RaiseErrno(error, path);
    };
    const int lock =
        CreatePrivateFile(Native(Join(path, QLatin1String(LockName))).constData(), O_RDWR);
    if (lock < 0)
        fail(errno);
    // Locked before it is signed: a sweep that finds it unsigned leaves it alone.
    const QByteArray signature = LockSignature(QFile::encodeName(Main::FileNameFromPath(path)),
                                               QDateTime::currentSecsSinceEpoch());
    if (::flock(lock, LOCK_EX) != 0 ||
        !WriteAll(lock, signature.constData(), std::size_t(signature.size()))) {
        const int error = errno;
        ::close(lock);
        ::unlink(Native(Join(path, QLatin1String(LockName))).constData());
        fail(error);
    }
    return std::unique_ptr<RunFolder>(new RunFolder(path, lock));
}

void RunFolder::RemoveLeftovers(const QString& resolvedBase)
{
    const int base = ::open(Native(resolvedBase).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return;
    DIR* dir = OpenListingAt(base, ".");
    QList<QByteArray> candidates;
    while (dir) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        if (MadeName(entry->d_name, Prefix))
            candidates << QByteArray(entry->d_name);
    }
    if (dir)
        ::closedir(dir);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Only what a run made: its name, mode and contents, this user's, and no live run's.
    for (const QByteArray& name : std::as_const(candidates)) {
        struct stat info {
        };
        if (::fstatat(base, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
            !HoldsOnlyARun(base, name.constData()))
            continue;
        const QString candidate = Join(resolvedBase, QFile::decodeName(name));
        const int lock = ::open(Native(Join(candidate, QLatin1String(LockName))).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (lock < 0) {
            // Nothing proves an unsigned folder a run's; only an empty one (a run cut short
            // right after making it) goes, and rmdir takes nothing else.
            if (errno == ENOENT && now - info.st_mtime > LocklessGraceSeconds)
                ::unlinkat(base, name.constData(), AT_REMOVEDIR);
            continue;
        }
        // Held while the run, or any converter it started, is alive; signed by the run that
        // made the folder.
        struct stat lockInfo {
        };
        if (::fstat(lock, &lockInfo) == 0 && S_ISREG(lockInfo.st_mode) &&
            lockInfo.st_uid == ::geteuid() && ::flock(lock, LOCK_EX | LOCK_NB) == 0 &&
            SignedAsRun(lock, name, now))
            Main::DeleteFolderTree(candidate);
        ::close(lock);
    }
    ::close(base);
}

QByteArray RunFolder::LockSignature(const QByteArray& folderName, qint64 started)
{
    return "tavrel-converter run folder " + folderName + " started " + QByteArray::number(started) +
           '\n';
}

QString RunFolder::filePath(const QString& name) const
{
    return Join(m_path, name);
}

QString RunFolder::makeJobFolder() const
{
    return MakeUniqueFolder(filePath(QLatin1String(JobFolderPrefix) + QStringLiteral("XXXXXX")),
                            m_path);
}

void RunFolder::remove()
{
    if (m_path.isEmpty())
        return;
    const QString path = m_path;
    m_path.clear();
    Main::DeleteFolderTree(path);
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

void RunFolder::leave()
{
    m_path.clear();
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

void RunFolder::MakeFolder(const QString& path, unsigned mode)
{
    const QByteArray native = Native(path);
    if (::mkdir(native.constData(), mode) != 0 || ::chmod(native.constData(), mode) != 0)
        RaiseErrno(errno, path);
}
