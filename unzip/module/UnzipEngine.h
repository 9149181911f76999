#pragma once

// The unzip module's work, kept apart from its exported entry points so that the fuzz target can
// link it directly.

#include "unzip/UnzipRecords.h"

#include <string_view>

namespace UnzipEngine
{

// Lists, tests or extracts the archive named in the options; returns an UnzipStatus value.
// Include names are matched exactly (case as the options say), exclude names as patterns.
// Callbacks run on the calling thread only; extraction itself may use more threads.
int32_t Run(int32_t includeCount, const NameList* include, int32_t excludeCount,
            const NameList* exclude, const UnzipOptions* options, const UnzipCallbacks* callbacks);

void FillVersion(UnzipVersionInfo* info);

// Exclude patterns: "*" (any run, "/" included), "?" (one character), "[...]" (a class, "!" or "^"
// negates, "a-z" ranges). A pattern also matches a name equal to it.
bool NameMatches(std::string_view pattern, std::string_view name, bool caseSensitive);

inline constexpr uint8_t VersionMajor = 1;
inline constexpr uint8_t VersionMinor = 0;
inline constexpr uint8_t VersionRevision = 0;

} // namespace UnzipEngine
