#pragma once

// The converter's last lines whose cause is known, in plain words. Plain C++: the job
// supervisor judges a warm converter's failures by it, the program names failures by it
// (Conversion).
#include <string>

namespace FailureTable
{

inline constexpr const char* ProtectedByDrm = "protected by DRM";
inline constexpr const char* OutOfMemory = "the converter ran out of memory";
inline constexpr const char* NotMobiOrDamaged = "not a MOBI book or damaged";
inline constexpr const char* NoReader = "calibre cannot read this kind of file";
inline constexpr const char* Stopped = "the converter was stopped";
inline constexpr const char* FileTooLarge = "file too large";

// The plain reason for the last line the converter printed; "" when its cause is not known.
const char* Reason(const std::string& lastLine);
// True for a reason that lies in the book itself, so that any converter fails it alike.
bool IsTheBooks(const std::string& reason);

// The line without the book's path or file name: a book named "Out of memory.mobi" did not run
// out of memory.
std::string WithoutBookName(std::string line, const std::string& input);

} // namespace FailureTable
