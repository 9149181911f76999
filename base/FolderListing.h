#pragma once

// Reading a folder's names through descriptors, so that nothing on the way can be swapped once
// its parent is open.
#include <dirent.h>

// Opens the folder at name below the one held open as parentFd for readdir(), never through a
// link at name; "." gives that folder itself, read from its start without moving the holder's
// place. Null, with errno set, when it can't. closedir() closes it.
DIR* OpenListingAt(int parentFd, const char* name);
