#pragma once

// A new file only this user can read or write. Plain C++.

// Creates PATH with mode 0600 whatever the umask, close-on-exec, and open for ACCESS (O_WRONLY
// or O_RDWR). Never through a link and never over an existing file: a name already taken, link
// or not, fails with EEXIST. The descriptor, or -1 with errno set and nothing left behind.
int CreatePrivateFile(const char* path, int access);

// The same, for NAME in the folder held open as DIRFD: nothing on the way to the folder can be
// swapped once it is open.
int CreatePrivateFileAt(int dirfd, const char* name, int access);
