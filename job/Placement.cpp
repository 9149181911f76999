/*
 * Puts a finished PDF into a held output folder and clears away what killed runs left there.
 * OutputPlace tries an unnamed O_TMPFILE file in prepare(). place() copies the source in, fsyncs
 * it, links it under a random hidden name through /proc/self/fd, then renames that name over the
 * final one, so the final name is only given to a file already copied and synced. Where unnamed
 * files are refused, CreateHiddenFile makes the hidden name at once and holds an exclusive flock
 * on it. RemoveLeftovers skips any hidden file whose lock is held, so only files no run holds are
 * removed.
 */
#include "job/Placement.h"

#include "job/JobProtocol.h"
#include "job/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Placement
{

namespace
{

// The pattern's run of six X marks, found at RandomAt, is where each random name puts its letters
// and what IsHiddenName checks.
const std::string Pattern = JobProtocol::TemporaryOutput;
const std::size_t RandomAt = Pattern.find("XXXXXX");
constexpr std::size_t RandomLength = 6;
// sizeof Letters - 1 leaves out the terminating NUL, so a byte taken modulo 62 picks a letter or
// digit.
const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name still names the open file.
bool Names(int folder, const std::string& name, int fd)
{
    struct stat named {
    };
    struct stat open {
    };
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && SameFile(named, open);
}

// Whether the file's start shows it one of ours: a PDF being placed, a report being written
// (each as far as it got), or a probe left empty.
bool MadeHere(int fd)
{
    char head[8] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0)
        return false;
    const std::string start(head, static_cast<std::size_t>(got));
    for (const std::string& mark : {std::string("%PDF-"), std::string("{\"book\":")}) {
        // Only as much as was read is compared, so a file cut short still counts. An empty file
        // compares zero bytes and matches, and one holding just "%PD" matches the PDF mark.
        const std::size_t length = std::min(start.size(), mark.size());
        if (start.compare(0, length, mark, 0, length) == 0)
            return true;
    }
    return false;
}

} // namespace

int CreateHiddenFile(int folder, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = RandomHiddenName();
        const int fd = ::openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            name.clear();
            return -1;
        }
        // Another run's sweep may have taken it between the two steps: then a new name.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && Names(folder, name, fd))
            return fd;
        ::close(fd);
    }
    name.clear();
    // Each of the 100 names was taken or lost to a sweep; the result is reported as EEXIST, with
    // name left empty.
    errno = EEXIST;
    return -1;
}

namespace
{

// Read and write bits only: a PDF is never run, whatever the book's bits (FAT sticks give
// every file 0755). Its owner may always read and annotate it; group and others get no more
// than the book gave them, cut by the umask.
mode_t FileMode(mode_t bookMode)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask is read by setting it and putting it straight back. A book of 0755 under umask 022
    // gives 0600 | (0755 & 0066 & ~022) = 0644. A FAT book of 0777 under umask 077 gives 0600.
    return 0600 | (bookMode & 0066 & ~mask);
}

} // namespace

bool IsHiddenName(const std::string& name)
{
    if (name.size() != Pattern.size() || name.compare(0, RandomAt, Pattern, 0, RandomAt) != 0 ||
        name.compare(RandomAt + RandomLength, std::string::npos, Pattern, RandomAt + RandomLength,
                     std::string::npos) != 0)
        return false;
    for (std::size_t i = RandomAt; i < RandomAt + RandomLength; ++i) {
        if (!std::strchr(Letters, name[i]) || name[i] == '\0')
            return false;
    }
    return true;
}

std::string RandomHiddenName()
{
    unsigned char bytes[RandomLength] = {};
    // When getrandom does not fill all six bytes, they come from the process id and the monotonic
    // clock, shifted five bits further for each byte. A clash is met by the callers' EEXIST
    // retries.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long seed = static_cast<unsigned long>(::getpid()) ^
                                   static_cast<unsigned long>(now.tv_nsec) ^
                                   static_cast<unsigned long>(now.tv_sec);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = Pattern;
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        name[RandomAt + i] = Letters[bytes[i] % (sizeof Letters - 1)];
    return name;
}

namespace
{

// A link refused as a folder is told as a link, not as "not a directory".
int Refused(int folder, const char* name, int error)
{
    struct stat info {
    };
    // O_DIRECTORY with O_NOFOLLOW can report a link at the last name as ENOTDIR. An lstat of the
    // name tells a link apart, and the error then becomes ELOOP.
    if (error == ENOTDIR && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
        error = ELOOP;
    errno = error;
    return -1;
}

} // namespace

int HoldFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? fd : Refused(AT_FDCWD, path.c_str(), errno);
}

int HoldBelow(int folder, const std::string& relative, bool make, std::vector<std::string>* made)
{
    // Works on a duplicate so that the caller's descriptor is never closed. Each step closes the
    // folder it came from, and close's errno is not let over the open's.
    int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    std::size_t from = 0;
    while (current >= 0 && from < relative.size()) {
        std::size_t end = relative.find('/', from);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(from, end - from);
        from = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            ::close(current);
            errno = EINVAL;
            return -1;
        }
        // With make set, an existing folder (EEXIST) is just opened, and any other mkdir failure
        // ends the walk. Each folder made is recorded by its path so far, e.g. "a/b" for the
        // second name of "a/b/c".
        if (make && ::mkdirat(current, name.c_str(), 0777) == 0) {
            if (made)
                made->push_back(relative.substr(0, end));
        } else if (make && errno != EEXIST) {
            const int error = errno;
            ::close(current);
            errno = error;
            return -1;
        }
        int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            next = Refused(current, name.c_str(), errno);
        const int error = errno;
        ::close(current);
        errno = error;
        current = next;
    }
    return current;
}

bool StillAt(int folder, const std::string& path)
{
    struct stat held {
    };
    struct stat there {
    };
    // An st_nlink of 0 means the held folder was removed. stat follows links at path, so a link
    // there to the held folder still matches.
    return ::fstat(folder, &held) == 0 && held.st_nlink > 0 && ::stat(path.c_str(), &there) == 0 &&
           SameFile(held, there);
}

bool FoldsCase(int folder)
{
    std::string name;
    const int fd = CreateHiddenFile(folder, 0600, name);
    if (fd < 0)
        return false;
    // Every letter of the name the other way round: the random part holds both cases.
    std::string swapped = name;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    struct stat info {
    };
    const bool folds = ::fstatat(folder, swapped.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(folder, name.c_str(), 0);
    ::close(fd);
    return folds;
}

int RemoveLeftovers(int folder)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a second
    // descriptor of the folder is opened for it and the caller's stays open.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return 0;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsHiddenName(name))
            continue;
        // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the S_ISREG test then
        // passes it over.
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The tests stop at the first false one. Only a regular file of this effective user, with
        // its lock free, its name still leading to it and a start that looks like ours, is
        // unlinked.
        struct stat info {
        };
        // A live run holds its lock until the name is gone.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && Names(folder, name, fd) && MadeHere(fd) &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

std::string CheckProduced(int fd)
{
    struct stat info {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return JobProtocol::NoPdfWritten;
    char head[5] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, "%PDF-", sizeof head) != 0)
        return JobProtocol::DamagedPdf;
    // The end marker is sought in at most the last 1024 bytes. A 300-byte file is read whole from
    // offset 0; for a 5000-byte one, bytes 3976 to 4999 are read.
    const off_t tailSize = info.st_size < 1024 ? info.st_size : 1024;
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (::pread(fd, tail.data(), tail.size(), info.st_size - tailSize) != tailSize ||
        tail.find("%%EOF") == std::string::npos)
        return JobProtocol::DamagedPdf;
    return {};
}

std::string PlacingProblem(int error, bool naming)
{
    return std::string(naming ? "the PDF could not be put in place: "
                              : "the PDF could not be written in the output folder: ") +
           std::strerror(error);
}

OutputPlace::OutputPlace(int folder, std::string finalName, mode_t bookMode)
    : m_folder(folder), m_mode(FileMode(bookMode)), m_finalName(std::move(finalName))
{
}

OutputPlace::~OutputPlace()
{
    // A hidden name still set means place() did not finish, so it is unlinked. An unnamed file
    // that was never linked goes away when it is closed.
    if (!m_hidden.empty())
        ::unlinkat(m_folder, m_hidden.c_str(), 0);
    if (m_file >= 0)
        ::close(m_file);
}

int OutputPlace::prepare()
{
    m_file = ::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, m_mode);
    if (m_file >= 0) {
        m_unnamed = true;
        // Set outright: a umask that takes the owner's bits would take them too.
        ::fchmod(m_file, m_mode);
        ::flock(m_file, LOCK_EX | LOCK_NB);
        return 0;
    }
    // Some file systems have no unnamed files; a hidden one is made when the PDF is ready.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        return ::faccessat(m_folder, ".", W_OK, AT_EACCESS) == 0 ? 0 : errno;
    return errno;
}

int OutputPlace::makeHidden()
{
    m_file = CreateHiddenFile(m_folder, m_mode, m_hidden);
    if (m_file < 0)
        return errno;
    // A file system without modes (FAT) refuses; the PDF is written all the same.
    ::fchmod(m_file, m_mode);
    return 0;
}

int OutputPlace::place(int source)
{
    if (m_file < 0) {
        if (const int error = makeHidden(); error != 0)
            return error;
    }
    if (::lseek(source, 0, SEEK_SET) != 0 || !CopyAll(source, m_file) || ::fsync(m_file) != 0) {
        // Some file systems (FUSE FAT) refuse a write with another word when they are full.
        const int error = errno;
        struct statvfs space {
        };
        struct stat whole {
        };
        struct stat written {
        };
        // A failure not already reported as out of space becomes ENOSPC when the free space is
        // less than what is still to be written. With a 10 MB source, 4 MB written and 2 MB free,
        // 2 MB < 6 MB gives ENOSPC.
        if (error != ENOSPC && error != EDQUOT && error != EFBIG &&
            ::fstatvfs(m_file, &space) == 0 && ::fstat(source, &whole) == 0 &&
            ::fstat(m_file, &written) == 0 &&
            static_cast<unsigned long long>(space.f_bavail) * space.f_frsize <
                static_cast<unsigned long long>(whole.st_size - written.st_size))
            return ENOSPC;
        return error;
    }
    m_naming = true;
    if (m_hidden.empty()) {
        // AT_SYMLINK_FOLLOW makes linkat link the file that the /proc entry leads to, not the
        // entry itself. Only a taken name (EEXIST) tries again.
        const std::string self = "/proc/self/fd/" + std::to_string(m_file);
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            m_hidden = RandomHiddenName();
            linked = ::linkat(AT_FDCWD, self.c_str(), m_folder, m_hidden.c_str(),
                              AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST)
                break;
        }
        if (!linked) {
            const int error = errno;
            m_hidden.clear();
            return error;
        }
    }
    // rename replaces any file already at the final name in one step, so a reader sees either the
    // old file or the whole new one.
    if (::renameat(m_folder, m_hidden.c_str(), m_folder, m_finalName.c_str()) != 0)
        return errno;
    // Cleared so that the destructor does not unlink what is now the final name; the folder's
    // fsync keeps the new name across a crash.
    m_hidden.clear();
    ::fsync(m_folder);
    return 0;
}

} // namespace Placement
