#include "job/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CreatePrivateFile(const char* path, int access)
{
    return CreatePrivateFileAt(AT_FDCWD, path, access);
}

int CreatePrivateFileAt(int dirfd, const char* name, int access)
{
    const int fd = ::openat(dirfd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The umask may have taken bits off the mode given to open. A file system without modes
    // (FAT, exFAT) refuses any: the file is written all the same. The file is new and ours, so
    // EPERM is such a refusal too.
    if (::fchmod(fd, 0600) != 0 && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(dirfd, name, 0);
        errno = error;
        return -1;
    }
    return fd;
}
