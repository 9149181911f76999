/*
 * Keeps a copy of each failed book's converter log in a folder per run, below the state folder's
 * program folder. On the first keep, openRunFolder makes or checks owner-only folders, prunes old
 * runs and creates the run folder, named by its start time. keep copies the log into a hidden part
 * file, links it under the book's name and drops the part name. The destructor closes the
 * descriptors and removes the run folder when no log was kept.
 */
#include "convert/KeptLogs.h"

#include "base/FolderListing.h"
#include "base/RuntimeError.h"
#include "convert/RunFolder.h"
#include "job/PrivateFile.h"
#include "job/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString RunNameFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
const QRegularExpression
    RunNamePattern(QStringLiteral(R"(^(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)(-\d+)?$)"));

// A folder below the one held open, made 0700 when missing; only ours, and writable by no one
// else, is used.
int OpenOwnFolderAt(int parentFd, const char* name)
{
    // EEXIST is accepted so an existing folder is reused, but only after the checks below.
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        return -1;
    // O_NOFOLLOW refuses a symbolic link in the folder's place.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {
    };
    // A mode of 0755 passes; 0775 or 0757 fails on the 022 mask.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes a run's folder: the logs in it, then the folder. Nothing is followed.
void RemoveRunFolderAt(int parentFd, const char* name)
{
    DIR* dir = OpenListingAt(parentFd, name);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView entryName(entry->d_name);
        // Entries are unlinked relative to the listing's own descriptor, so no path is followed.
        if (entryName == "." || entryName == "..")
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// The log's name for a book, cut so that it stays within the system's limit for a name.
QByteArray LogName(const QString& bookName, int copy)
{
    // Copy 1 gives ".log", copy 3 gives " (3).log".
    const QByteArray suffix =
        (copy > 1 ? QStringLiteral(" (%1)").arg(copy).toUtf8() : QByteArray()) + ".log";
    QString stem = bookName;
    // The stem loses one UTF-16 unit at a time until its encoded bytes plus the suffix fit
    // NAME_MAX.
    while (!stem.isEmpty() && QFile::encodeName(stem).size() + suffix.size() > NAME_MAX)
        stem.chop(1);
    return QFile::encodeName(stem) + suffix;
}

// $XDG_STATE_HOME, or ~/.local/state; a relative one is to be ignored.
QString StateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An empty or relative XDG_STATE_HOME falls back to ~/.local/state, as the XDG base directory
    // rules say.
    return QDir::cleanPath(state.startsWith(QLatin1Char('/'))
                               ? state
                               : QDir::homePath() + QStringLiteral("/.local/state"));
}

} // namespace

KeptLogs::KeptLogs(QDateTime started) : m_started(std::move(started)) {}

KeptLogs::~KeptLogs()
{
    if (m_runFd >= 0)
        ::close(m_runFd);
    // A run whose logs could not be kept (a full disk) leaves no empty folder.
    if (m_logsFd >= 0) {
        // The removal with AT_REMOVEDIR succeeds only on an empty folder, so any file left there
        // keeps it.
        if (m_kept == 0)
            ::unlinkat(m_logsFd, QFile::encodeName(m_runName).constData(), AT_REMOVEDIR);
        ::close(m_logsFd);
    }
}

QString KeptLogs::Folder()
{
    return StateFolder() + QStringLiteral("/tavrel-converter/logs");
}

QString KeptLogs::RunName(const QDateTime& started)
{
    return started.toLocalTime().toString(RunNameFormat);
}

bool KeptLogs::openRunFolder()
{
    // Tried once: later calls get the first outcome, so a failed open is not retried during the
    // run.
    if (m_tried)
        return m_runFd >= 0;
    m_tried = true;
    const QString state = StateFolder();
    if (!QDir().mkpath(state))
        return false;
    QString resolved;
    try {
        resolved = RunFolder::CheckBase(state);
    } catch (const RuntimeError&) {
        return false;
    }
    const int stateFd =
        ::open(QFile::encodeName(resolved).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stateFd < 0)
        return false;
    const int programFd = OpenOwnFolderAt(stateFd, "tavrel-converter");
    ::close(stateFd);
    if (programFd < 0)
        return false;
    const int logsFd = OpenOwnFolderAt(programFd, "logs");
    ::close(programFd);
    if (logsFd < 0)
        return false;
    // Old runs are pruned before this run's folder is made, so the new folder is never among them.
    Prune(logsFd, QDateTime::currentDateTime());
    // Runs started in the same second (parallel jobs) get folders of their own.
    const QString name = RunName(m_started);
    // Tries name, name-2 and so on up to name-999; EEXIST moves on, and any other error gives up.
    for (int n = 1; n < 1000 && m_runFd < 0; ++n) {
        const QString tried = n == 1 ? name : name + QStringLiteral("-%1").arg(n);
        const QByteArray native = QFile::encodeName(tried);
        if (::mkdirat(logsFd, native.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        m_runFd =
            ::openat(logsFd, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_runFd >= 0) {
            m_runPath = resolved + QStringLiteral("/tavrel-converter/logs/") + tried;
            m_runName = tried;
        }
        // After mkdirat succeeds the loop ends, even if openat failed.
        break;
    }
    // The logs folder stays open only with a run folder, for the destructor's removal.
    if (m_runFd >= 0)
        m_logsFd = logsFd;
    else
        ::close(logsFd);
    return m_runFd >= 0;
}

QString KeptLogs::keep(const QString& bookName, const QString& logPath)
{
    if (bookName.isEmpty() || logPath.isEmpty() || !openRunFolder())
        return {};
    const int source =
        ::open(QFile::encodeName(logPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return {};
    // For example ".4100-2.part" for a process with pid 4100 keeping its second log: hidden, and
    // new for each call.
    const QByteArray part = QStringLiteral(".%1-%2.part").arg(::getpid()).arg(++m_written).toUtf8();
    const int target = CreatePrivateFileAt(m_runFd, part.constData(), O_WRONLY);
    if (target < 0) {
        ::close(source);
        return {};
    }
    const bool copied = CopyAll(source, target);
    ::close(source);
    // A failed close counts as a failed copy, since a write error can surface there.
    const bool closed = ::close(target) == 0;
    QString kept;
    if (copied && closed) {
        // Linked under its name only when whole, and never over another book's log.
        // Numbered on from the last copy of the name, however many there are.
        int& copy = m_copies[bookName];
        // linkat never replaces a name: "Book.log" taken gives EEXIST and then "Book (2).log".
        // m_copies keeps the last number, so the next log of that book starts there. Any other
        // error leaves the log unkept, and the part name is removed either way.
        for (copy = std::max(copy, 1); copy < INT_MAX; ++copy) {
            const QByteArray name = LogName(bookName, copy);
            if (::linkat(m_runFd, part.constData(), m_runFd, name.constData(), 0) == 0) {
                kept = m_runPath + QLatin1Char('/') + QFile::decodeName(name);
                ++m_kept;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    ::unlinkat(m_runFd, part.constData(), 0);
    return kept;
}

void KeptLogs::Prune(int logsFd, const QDateTime& now, int days)
{
    DIR* dir = OpenListingAt(logsFd, ".");
    if (!dir)
        return;
    // The cutoff is now minus the days.
    const QDateTime oldest = now.addDays(-days);
    QList<QByteArray> old;
    while (const dirent* entry = ::readdir(dir)) {
        const QRegularExpressionMatch match =
            RunNamePattern.match(QString::fromUtf8(entry->d_name));
        if (!match.hasMatch())
            continue;
        // A suffixed name is dated by its first capture, read as local time, as RunName writes it;
        // an entry that doesn't match is left alone.
        const QDateTime started = QDateTime::fromString(match.captured(1), RunNameFormat);
        if (started.isValid() && started < oldest)
            old << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    // Removed after the listing is closed, so the folder isn't changed while it is read.
    for (const QByteArray& name : std::as_const(old))
        RemoveRunFolderAt(logsFd, name.constData());
}
