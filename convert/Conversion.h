#pragma once

#include "convert/ConversionJob.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a run decides for each row, for the window's run and the command line alike.
namespace Conversion
{

// Where a row's PDF goes.
struct OutputChoice {
    enum class Place { None, Folder, BesideBook };
    Place place = Place::None;
    // Place::Folder: the folder exactly as typed or given.
    QString folder = {};
};

// The input's file name without its last extension, with ".pdf" appended.
QString PdfName(const QString& inputPath);
// The output under "Save results to this folder:": the folder exactly as typed.
QString OutputInFolder(const QString& folder, const QString& inputPath);
// The output under "Save results in folder of original file".
QString OutputBesideInput(const QString& inputPath);

// The row's PDF, absolute (a relative folder is taken against the folder the program was
// started from), separators collapsed; "" when no place is chosen.
// With Place::Folder and a relative folder below, the PDF goes that far below the chosen folder
// (the book's place in a folder tree that is kept).
QString OutputPath(const OutputChoice& choice, const QString& inputPath, const QString& below = {});

// Makes the folder a row's PDF goes to, with every folder above it (mode from the umask);
// one that can't be made leaves the row to fail with the reason its job gives.
void MakeOutputFolder(const QString& outputPath);

// True when the book's PDF is there and not older than the book: as cp -u and rsync -u judge,
// a run that updates converts only books whose PDF is missing or older.
bool PdfUpToDate(const QString& inputPath, const QString& outputPath);

// The book's path as the converter is given it: absolute, so that a name starting with "-" is
// never taken for an option. A relative path is taken against the start folder.
QString AbsoluteInput(const QString& inputPath);

// One row that could not be converted.
struct Failure {
    QString fileName;
    QString reason;
    // The last line the converter printed; "" when it printed nothing.
    QString printed = {};
    // Where the converter's log of the book was kept (KeptLogs); "" when none was.
    QString log = {};
    // The converter ran but its log could not be kept.
    bool logLost = false;
};

// The reason for a row whose wait was given up.
inline const QString WaitInterrupted = QStringLiteral("the wait for the converter was interrupted");

// The reason for a KFX book (by its content or its name) that the converter failed.
inline const QString KfxBook =
    QStringLiteral("a KFX book: calibre cannot read KFX without a plug-in");

// The reason for a row whose options gave no output path.
inline const QString NoSaveOption = QStringLiteral("no save option is selected");

// Whether the row converted: the job placed its PDF. Otherwise the reason: plain words where the
// converter's last line tells the cause, in the terms of the book's format ("not an AZW3 book or
// damaged", KfxBook), else preferably that line itself.
std::optional<Failure> Judge(const QString& inputPath, bool waited,
                             const ConversionJob::Result& result);

// "N of M files could not be converted" ("file" when M is 1).
QString NotConvertedCount(int failed, int rows);

// At most this many failed rows are named in the closing message, so the box fits the screen.
inline constexpr qsizetype NamedFailuresLimit = 15;

// "Done." alone when every row converted; otherwise followed by the first failed rows and how
// many more there are.
QString ClosingMessage(int rows, const QList<Failure>& failures);
// Every failed row with its reason and the converter's own last line, then the folder their
// kept logs are in; "" when none failed.
QString ClosingDetails(const QList<Failure>& failures);
// The folder the failed books' logs were kept in (one per run); "" when none was kept.
QString KeptLogsFolder(const QList<Failure>& failures);
// The line that says where they are.
QString KeptLogsLine(const QString& folder);
// The line that says how many logs could not be kept; "" when none was lost.
QString LostLogsLine(const QList<Failure>& failures);

} // namespace Conversion
