#pragma once

// Entry names: the patterns that pick them, and the parts they stand for below the extraction
// folder.

#include "unzip/UnzipRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UnzipModule
{

using Parts = std::vector<std::string>;

// Backslashes as slashes: archives made on Windows may use either.
std::string Normalized(std::string name);

// The names of one list, each remembered once it picked an entry.
struct Patterns {
    std::vector<std::string> names;
    std::vector<bool> used;
    // Names that stand only for themselves: no wildcards.
    bool exact = false;

    Patterns(int32_t count, const NameList* list, bool exactNames);
    // True when any name picks this one; marks those that do.
    bool Any(const std::string& name, bool caseSensitive);
};

// An entry name as parts below the extraction folder; unsafe names are refused.
struct EntryPath {
    Parts parts;
    bool folder = false;
    const char* refusal = nullptr;
};

EntryPath SplitName(const std::string& name);

// The first count parts joined by "/".
std::string Join(const Parts& parts, size_t count);

} // namespace UnzipModule
