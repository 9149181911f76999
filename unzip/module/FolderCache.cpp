/*
 * Opens the folder that a list of parts names below the root, one part at a time with openat and
 * never following a symbolic link, and can create missing parts. The last folder opened is kept
 * under its joined parts as a key, so consecutive entries in one folder reuse the descriptor.
 * Failures are sorted into a link, a non-folder or another problem, which FolderMessage and
 * FolderStatus turn into a message and a status. MakeFolders creates a plain path with mkdir.
 */
#include "unzip/module/FolderCache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace UnzipModule
{

int FolderCache::Open(const Parts& parts, size_t count, bool create, FolderProblem& problem,
                      std::string& detail)
{
    const std::string key = Join(parts, count);
    // The returned descriptor belongs to the cache and stays valid only until the next Open with
    // another key.
    if (m_fd.get() >= 0 && key == m_key)
        return m_fd.get();
    // Dropped first, so a failed open leaves nothing cached.
    m_fd.Reset();
    // Walking from a duplicate means closing each step never closes the root; count 0 returns that
    // duplicate under the key "".
    Fd current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        problem = FolderProblem::Other;
        detail = Errno(errno);
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        int fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // A folder made elsewhere in between is accepted and opened below.
            if (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST) {
                problem = FolderProblem::Other;
                detail = Join(parts, i + 1) + ": " + Errno(errno);
                return -1;
            }
            fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int error = errno;
            struct stat st {
            };
            detail = Join(parts, i + 1);
            // Checked without following the link, so a link to a folder is reported as Link rather
            // than opened.
            if (::fstatat(current.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                problem = FolderProblem::Link;
            } else if (error == ENOTDIR) {
                problem = FolderProblem::NotFolder;
            } else {
                problem = FolderProblem::Other;
                detail += ": " + Errno(error);
            }
            return -1;
        }
        current = Fd(fd);
    }
    m_key = key;
    m_fd = std::move(current);
    problem = FolderProblem::None;
    return m_fd.get();
}

Message FolderMessage(FolderProblem problem, const std::string& name, const std::string& detail)
{
    switch (problem) {
    case FolderProblem::Link:
        return {true, "skipped: " + name + ": the symbolic link " + detail + " is on its path"};
    case FolderProblem::NotFolder:
        return {true, "error: " + name + ": " + detail + " is not a folder"};
    default:
        return {true, "error: " + name + ": " + detail};
    }
}

int32_t FolderStatus(FolderProblem problem)
{
    // Only a link is a warning; every other problem is an error.
    return problem == FolderProblem::Link ? UnzipStatus::Warning : UnzipStatus::Error;
}

bool MakeFolders(const std::string& path)
{
    std::string prefix;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        prefix = path.substr(0, end);
        // The empty prefix from a leading '/' is skipped, and an existing prefix is accepted.
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        start = end + 1;
    }
    struct stat st {
    };
    // Confirms that the whole path is a folder, because mkdir also reports EEXIST for a file of
    // that name.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace UnzipModule
