#pragma once

// What the job supervisor (tavrel-job, beside the program) and the program that starts it
// agree on. Plain C++: the supervisor has no Qt.
//
// One supervisor serves one slot of a run: it reads books from its standard input, converts
// them one at a time, and answers each on its standard output. With a warm converter it keeps
// one converter process up between books. When its input ends it finishes the book in hand,
// places its PDF and ends, so a window closed mid-run still gives every running book its PDF.
#include "job/FailureTable.h"

namespace JobProtocol
{

inline constexpr const char* ProgramName = "tavrel-job";

// The supervisor's arguments, in this order, after its own name.
enum Argument {
    LockDescriptor = 1, // the run's lock, inherited open; kept open for the converter too
    SlotFolder,         // a private folder of the slot's own, for the warm converter's work
    Device,             // the launcher's device and inode as checked after deployment
    Inode,
    Converter, // the launcher's path
    ColdArgumentCount,
    // With a warm converter, also:
    WorkerDevice = ColdArgumentCount, // the worker script's device and inode as checked
    WorkerInode,
    Worker,      // the worker script's path
    WorkerHost,  // the interpreter that runs it (calibre-debug)
    WorkerStart, // "first": it loads before the first book; "hidden": beside it (WarmStart)
    WarmArgumentCount
};

// A request is a record of named fields (JobMessages::Record), one book each. Paths are
// absolute.
namespace RequestField
{
inline constexpr const char* JobFolder = "job"; // the job's folder, holding "log" and "tmp"
inline constexpr const char* Book = "book";     // the book
inline constexpr const char* Pdf = "pdf";       // the final PDF
// The output folder as the program holds it for the run ("/proc/PID/fd/N"); absent or "" when
// the supervisor is to open the final PDF's folder itself.
inline constexpr const char* HeldFolder = "held";
// What the user asks of the PDF (PdfOptions), in the command line's words; absent: calibre's.
inline constexpr const char* PageSize = "page-size";
inline constexpr const char* Margins = "margins";
inline constexpr const char* PageNumbers = "page-numbers"; // "1" when wanted
} // namespace RequestField

// The warm converter's request: a record of the book, the PDF it writes, the book's log and
// each of calibre's options in order.
namespace WorkerField
{
inline constexpr const char* Book = "book";
inline constexpr const char* Output = "output";
inline constexpr const char* Log = "log";
inline constexpr const char* Option = "option";
} // namespace WorkerField
inline constexpr const char* LogName = "log";
inline constexpr const char* TemporaryName = "tmp";
// What the converter writes, inside the job's folder; never in the output folder.
inline constexpr const char* ProducedName = "book.pdf";

// An answer: the kind, a number and a text for the user (may be empty), each ended by a NUL.
// Each book is first answered "taken" as soon as the supervisor has read it, so that a
// supervisor that ends before is known not to have had the book at all.
inline constexpr const char* Taken = "taken";
inline constexpr const char* Converted = "converted"; // 0; the PDF is in place
inline constexpr const char* Exited = "exited";       // the converter's non-zero exit code
inline constexpr const char* Signaled = "signal";     // the signal that stopped the converter
inline constexpr const char* StartFailed = "start";   // errno; the converter never ran
inline constexpr const char* NoOutput = "output";     // errno or 0; no PDF placed (the text why)
inline constexpr const char* Stopped = "stopped";     // the signal that stopped the supervisor

// The texts of an "output" answer.
inline constexpr const char* NoPdfWritten = "no PDF was written";
inline constexpr const char* DamagedPdf = "the converter left a damaged PDF";
inline constexpr const char* Unresponsive = "the converter stopped responding";
// A file reached the size this user may write (ulimit -f): the converter would stall on it.
inline constexpr const char* FileTooLarge = FailureTable::FileTooLarge;

// A converter whose log has not grown for this long is stopped. The environment variable
// below may set a shorter limit, in seconds.
inline constexpr int QuietLimitSeconds = 600;
inline constexpr const char* QuietLimitVariable = "TAVREL_QUIET_LIMIT";
// A warm converter not ready this many seconds after its start leaves its slot to the
// launcher; the environment variable may set another limit.
inline constexpr const char* ReadyLimitVariable = "TAVREL_READY_LIMIT";
// A warm converter whose processes stand still this long while it converts a book is judged
// stuck: the book is converted again with the launcher.
inline constexpr const char* StillLimitVariable = "TAVREL_STILL_LIMIT";
// The run's log, in the run folder: what the supervisors tell of their warm converters (why
// one was given up, its own error output).
inline constexpr const char* RunLogName = "run.log";

// Exit codes of the supervisor.
inline constexpr int SignalBase = 128; // + the signal number
inline constexpr int Usage = 124;      // wrong arguments

// The hidden name a PDF is linked under in the output folder just before it is renamed over
// the final name: mkstemps' template.
inline constexpr const char* TemporaryOutput = ".tavrel-XXXXXX.pdf";
inline constexpr int TemporaryOutputSuffix = 4; // ".pdf"

} // namespace JobProtocol
