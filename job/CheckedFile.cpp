/*
 * Opens a file recorded earlier by device and inode, but only while its path still leads to that
 * same regular file owned by the effective user.
 */
#include "job/CheckedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenChecked(const CheckedFile& file, bool& replaced)
{
    replaced = false;
    // With O_NOFOLLOW, a link put at the path makes the open fail, returning -1 with replaced left
    // false.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat info {
    };
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    // The checks run on the open descriptor, so the file checked is the one returned.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_dev != file.device ||
        info.st_ino != file.inode) {
        replaced = true;
        ::close(fd);
        return -1;
    }
    return fd;
}
