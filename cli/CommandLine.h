#pragma once

#include "convert/JobSettings.h"
#include "job/PdfOptions.h"

#include <QString>
#include <QStringList>
#include <optional>

class Dialogs;

// The program's command line: with no options it opens the window and lists the books named;
// with --convert it converts them without a window.
namespace CommandLine
{

// The exit statuses of the program.
namespace Exit
{
inline constexpr int Converted = 0;     // every book converted (or the window closed)
inline constexpr int Failed = 1;        // a book could not be converted or listed, or no set-up
inline constexpr int Usage = 2;         // bad usage or nothing to do; nothing was written
inline constexpr int Interrupted = 130; // Ctrl-C (128 + SIGINT)
inline constexpr int Terminated = 143;  // SIGTERM (128 + SIGTERM)
} // namespace Exit

struct Request {
    enum class Mode { Window, Convert, Help, Version, Usage };
    Mode mode = Mode::Window;
    // The books and folders as given.
    QStringList paths;
    // --output; empty unless given.
    QString outputFolder;
    bool hasOutputFolder = false;
    bool beside = false;
    // --keep-folders: a book found in a named folder keeps its place below it under --output.
    bool keepFolders = false;
    // 0: as many at once as the machine can take.
    int jobs = Jobs::CommandLineDefault;
    // Folders contribute the files matching "*." + one of the extensions; "*" takes every file.
    QStringList extensions = {QStringLiteral("mobi")};
    bool quiet = false;
    // --cold: a converter process per book instead of a warm one per job.
    bool cold = false;
    // --update: only books whose PDF is missing or older than the book.
    bool update = false;
    // --report FILE: one JSON line per book; "-" for the standard output, "" when not given.
    QString report;
    // --page-size, --margins, --page-numbers.
    PdfOptions pdf;
    // Mode Usage: why the command line was refused, one line.
    QString error;
};

// The program's arguments as texts, the program name first, decoded as file names are. A byte
// that is not part of valid UTF-8 is carried as 0xdc00 plus the byte (as Python's
// "surrogateescape"), so that no two arguments read alike and NativeName gives the bytes back.
QStringList Arguments(int argc, char** argv);
QString DecodedArgument(const QByteArray& bytes);
// The bytes of a name as the file system has them, escaped bytes included.
QByteArray NativeName(const QString& name);
// Whether the name holds bytes that are not valid UTF-8.
bool HoldsUndecodable(const QString& name);

// Reads the arguments (the program name first). Only what can be told from the texts alone is
// checked here; the files and folders are looked at by CheckFiles.
Request Parse(const QStringList& arguments);

// The texts of --help and --version, each ending in a line break.
QString HelpText();
QString VersionText();

// The paths made absolute against the start folder, "." and ".." parts removed.
QStringList AbsolutePaths(const QStringList& paths);
// The paths that name nothing, in their order.
QStringList MissingPaths(const QStringList& paths);
// The paths made absolute, without those that name nothing; each of those is told on the
// standard error.
QStringList ExistingPaths(const QStringList& paths);

// The folder the PDFs of --output go to: why it can't be used, or nothing when it can.
std::optional<QString> OutputFolderProblem(const QString& folder);

// A book to convert, and the folder it was found in relative to the folder named ("" for a
// book at the top of a named folder or named itself).
struct Book {
    QString path;
    QString subfolder;
};
struct Books {
    QList<Book> found;
    // The files the walks met but could not name (a name that is not valid text, a path too
    // long); each has been told.
    int unlisted = 0;
    // Those of them whose names are not valid UTF-8, as the file system has them.
    QList<QByteArray> badNames;
    // Books and folders named whose names are not valid UTF-8 (absolute, their bytes carried
    // as DecodedArgument does): each fails alone.
    QStringList undecodable;
};
// The books to convert: files as they are, folders walked for "*." + each extension as
// "Add All MOBI File(s) In Folder" walks them.
Books CollectBooks(const QStringList& paths, const QStringList& extensions, Dialogs& dialogs);

// The text as a terminal may show it: one holding control characters is written as the shell
// quotes it, $'...' with \n, \t, \033 and the like (as ls does); any other is unchanged.
QString Printable(const QString& text);

// A closed standard output or error never stops the program: missing ones are opened on
// /dev/null, and a write to a closed pipe fails instead of ending the program.
void GuardStandardStreams();

// Writes a text to the standard error as it is.
void WriteError(const QString& text);
// Writes one line to the standard error, after the program's name.
void PrintError(const QString& line);
// Writes a text to the standard output as it is.
void PrintOut(const QString& text);

} // namespace CommandLine
