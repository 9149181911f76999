#pragma once

// What the job supervisor (tavrel-job, beside the program) and the program that starts it
// agree on. Plain C++: the supervisor has no Qt.
namespace JobProtocol
{

inline constexpr const char* ProgramName = "tavrel-job";

// The supervisor's arguments, in this order, after its own name.
enum Argument {
    LockDescriptor = 1, // the run's lock, inherited open; kept open for the converter too
    StatusFile,         // where the outcome is written when the job ends
    Device,             // the converter's device and inode as checked after deployment
    Inode,
    Converter,   // the converter's path
    Input,       // the book, absolute
    FinalOutput, // the PDF, absolute; the converter writes a hidden name beside it
    ArgumentCount
};

// The first word of the status file's first line; a number follows it, and the second line is
// a text for the user (may be empty).
inline constexpr const char* Converted = "converted"; // 0; the PDF is in place
inline constexpr const char* Exited = "exited";       // the converter's non-zero exit code
inline constexpr const char* Signaled = "signal";     // the signal that stopped the converter
inline constexpr const char* StartFailed = "start";   // errno; the converter never ran
inline constexpr const char* NoOutput = "output";     // errno or 0; exit 0 but no PDF placed
inline constexpr const char* Stopped = "stopped";     // the signal that stopped the supervisor

// The text of an "output" status when the converter ended with 0 but left no PDF.
inline constexpr const char* NoPdfWritten = "no PDF was written";

// Exit codes of the supervisor beside the converter's own.
inline constexpr int SignalBase = 128;    // + the signal number
inline constexpr int CannotExecute = 126; // the converter is not the one that was checked
inline constexpr int NotFound = 127;      // the converter could not be started
inline constexpr int OutputFailed = 125;  // the converter ended with 0 but no PDF was placed
inline constexpr int Usage = 124;         // wrong arguments

// The hidden name the converter writes to, in the output's folder: mkstemps' template.
inline constexpr const char* TemporaryOutput = ".tavrel-XXXXXX.pdf";
inline constexpr int TemporaryOutputSuffix = 4; // ".pdf"

} // namespace JobProtocol
