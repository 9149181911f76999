#pragma once

// A file the program checked after deploying it (the launcher, the worker script): it is run
// only while the name still leads to exactly that file. Plain C++, for the job supervisor.
#include <string>
#include <sys/types.h>

struct CheckedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens the checked file for running it, without close-on-exec (a script is read by its
// interpreter through it). -1 when it can't be opened, with replaced set when the name now
// leads to another file.
int OpenChecked(const CheckedFile& file, bool& replaced);
