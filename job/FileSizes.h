#pragma once

// The sizes of the files below a folder, links never followed: how much a warm converter's
// temporary folder holds, and whether a converter has reached the size of file this user may
// write (ulimit -f; past it writes fail with EFBIG, as the supervisor ignores SIGXFSZ, and a
// converter stalls or fails without saying why). Plain C++, for the job supervisor.
#include <string>
#include <sys/resource.h>

namespace FileSizes
{

// The bytes of all the files below the folder; 0 for a folder that can't be read.
long long Total(const std::string& folder);

// Whether a file below the folder is at least limit bytes long.
bool Reached(const std::string& folder, rlim_t limit);

// Whether a file below the folder has reached this process's file size limit; false without one.
bool AtLimit(const std::string& folder);

} // namespace FileSizes
