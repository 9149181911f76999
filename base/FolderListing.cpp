/*
 * Opens a folder for listing through a descriptor relative to its parent.
 */
#include "base/FolderListing.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

DIR* OpenListingAt(int parentFd, const char* name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // close() may overwrite errno, so fdopendir's error is saved and put back for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}
