#pragma once

#include "convert/JobSettings.h"
#include "job/PdfOptions.h"

#include <QString>
#include <QStringList>

// The program's command line: with no options it opens the window and lists the books named;
// with --convert it converts them without a window.
namespace CommandLine
{

// The name the program gives itself in its messages and --version.
inline const QString ProgramName = QStringLiteral("tavrel-converter");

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

// Reads the arguments (the program name first). Only what can be told from the texts alone is
// checked here; the files and folders are looked at later, by the checks of PathChecks.h
// (MissingPaths, ExistingPaths, OutputFolderProblem) and by CollectBooks.
Request Parse(const QStringList& arguments);

} // namespace CommandLine
