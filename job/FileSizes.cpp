/*
 * Walks a folder tree with lstat, so links are sized as links and never entered, and hands each
 * file's size to a callback that can stop the walk. Total sums every size, Reached stops at the
 * first file at or past a limit, and AtLimit uses this process's RLIMIT_FSIZE soft limit.
 */
#include "job/FileSizes.h"

#include <dirent.h>
#include <functional>
#include <sys/stat.h>

namespace FileSizes
{

namespace
{

// Hands each file's size below the folder to onFile until it returns false; false then.
bool EachFile(const std::string& folder, const std::function<bool(off_t)>& onFile)
{
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened is passed over, not treated as a stop, so the walk goes on.
    if (!dir)
        return true;
    bool goOn = true;
    while (goOn) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat info {
        };
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        // A false from a subfolder stops this folder too, and so on up to the top call.
        goOn = S_ISDIR(info.st_mode) ? EachFile(path, onFile) : onFile(info.st_size);
    }
    ::closedir(dir);
    return goOn;
}

} // namespace

long long Total(const std::string& folder)
{
    long long total = 0;
    EachFile(folder, [&total](off_t size) {
        total += size;
        return true;
    });
    return total;
}

bool Reached(const std::string& folder, rlim_t limit)
{
    // With a limit of 1000, a 1000-byte file makes the callback return false, so the walk stops
    // and Reached is true.
    return !EachFile(folder, [limit](off_t size) { return static_cast<rlim_t>(size) < limit; });
}

bool AtLimit(const std::string& folder)
{
    rlimit size{};
    return ::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY &&
           Reached(folder, size.rlim_cur);
}

} // namespace FileSizes
