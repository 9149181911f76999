/*
 * Names where each book's PDF goes, tells whether an existing PDF is at least as new as its book,
 * and turns a finished converter run into a Failure with a readable reason. Judge picks one cause
 * from the run's result in a fixed order. InPlainWords then replaces a reason that quotes the
 * converter's last line with FailureTable's plain wording, which ForTheFormat restates for KFX
 * books or in the book's own format. ClosingMessage and ClosingDetails build the texts shown at
 * the end from the collected Failure records, including their log fields.
 */
#include "convert/Conversion.h"

#include "base/BookFormats.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "job/FailureTable.h"
#include "job/JobProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A converter line can be a whole traceback line; the box stays readable.
constexpr qsizetype ReasonLimit = 300;

// A reason in the message's text is cut shorter than in its details, so that the box stays
// on the screen.
constexpr qsizetype TextReasonLimit = 100;

// The result never exceeds limit characters: with 300, a 400-character text becomes its first 297
// characters plus "...".
QString Shortened(const QString& text, qsizetype limit = ReasonLimit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit - 3) + QStringLiteral("...");
}

enum class Kfx { No, Open, Locked };

// A KFX book by its first bytes (a container, "CONT" and its version, or the DRM envelope) or,
// failing those, by its name. Read without waiting: the input may be a pipe.
Kfx KfxKind(const QString& inputPath)
{
    // head starts zeroed, and got stays 0 when the file cannot be opened or is not a regular file,
    // so only the name decides.
    char head[8] = {};
    ssize_t got = 0;
    const int fd = ::open(QFile::encodeName(inputPath).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat info {
        };
        // Opening with O_NONBLOCK keeps a FIFO from blocking the open, and only a regular file is
        // read, so nothing is taken out of a pipe. A failed pread gives -1, which the max below
        // turns into an empty view.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            got = ::pread(fd, head, sizeof head, 0);
        ::close(fd);
    }
    const QByteArrayView bytes(head, std::max<ssize_t>(got, 0));
    // The whole eight bytes must match, so a shorter read never counts as locked.
    if (bytes == QByteArrayView("\xea\x44RMION\xee")) // "DRMION" in its envelope
        return Kfx::Locked;
    // An open container: "CONT", then a version byte of 1 or 2, then a zero byte.
    if (bytes.size() >= 6 && bytes.first(4) == "CONT" && bytes[5] == 0 &&
        (bytes[4] == 1 || bytes[4] == 2))
        return Kfx::Open;
    // The name is the last resort: a file ending in ".kfx" in any case counts as an open KFX book
    // even when its bytes could not be read.
    return Main::FileNameFromPath(inputPath).endsWith(QLatin1String(".kfx"), Qt::CaseInsensitive)
               ? Kfx::Open
               : Kfx::No;
}

// The plain reason in the terms of the book's format.
QString ForTheFormat(const QString& plain, const QString& inputPath, bool converterFailed)
{
    // An empty reason counts as being about the format, as do the two FailureTable reasons about
    // not being able to read the book.
    const bool aboutTheFormat = plain.isEmpty() || plain == QLatin1String(FailureTable::NoReader) ||
                                plain == QLatin1String(FailureTable::NotMobiOrDamaged);
    // Only a converter that failed the book says anything of its format.
    if (converterFailed && aboutTheFormat) {
        switch (KfxKind(inputPath)) {
        case Kfx::Locked:
            return QString::fromUtf8(FailureTable::ProtectedByDrm);
        case Kfx::Open:
            return Conversion::KfxBook;
        case Kfx::No:
            break;
        }
    }
    // Reached when the KFX check did not apply or found no KFX book; a known format turns the
    // generic wording into one that names the book's format.
    if (plain == QLatin1String(FailureTable::NotMobiOrDamaged)) {
        if (const BookFormats::Format* format = BookFormats::ForFile(inputPath))
            return QStringLiteral("not ") + format->book + QStringLiteral(" or damaged");
    }
    return plain;
}

// A reason that quotes the converter's line gives way to plain words where its cause is
// known; the line itself is kept for the details.
Conversion::Failure InPlainWords(Conversion::Failure failure, const QString& printed,
                                 const QString& inputPath, bool converterFailed)
{
    // printed is kept on the Failure whether or not it ends up replaced, so ClosingDetails can
    // still show the converter's own line.
    failure.printed = printed;
    // The book's own name tells nothing of the cause.
    const QString plain =
        ForTheFormat(QString::fromUtf8(FailureTable::Reason(FailureTable::WithoutBookName(
                         printed.toStdString(), inputPath.toStdString()))),
                     inputPath, converterFailed);
    // Only a reason ending in printed is replaced: printed itself, or NoPdfWritten followed by it.
    // An empty printed matches every reason, so any non-empty plain replaces the reason then.
    if (!plain.isEmpty() && failure.reason.endsWith(printed))
        failure.reason = plain;
    return failure;
}

} // namespace

namespace Conversion
{

// The last extension gives way to ".pdf": "a.mobi" gives "a.pdf".
QString PdfName(const QString& inputPath)
{
    return Main::StripExtension(Main::FileNameFromPath(inputPath)) + QStringLiteral(".pdf");
}

QString OutputInFolder(const QString& folder, const QString& inputPath)
{
    return folder + Main::Separator + PdfName(inputPath);
}

QString OutputBesideInput(const QString& inputPath)
{
    return Main::FolderFromPath(inputPath) + Main::Separator + PdfName(inputPath);
}

// below is a subfolder placed under the output folder. Place::None gives an empty path, and any
// other result is made absolute against the start folder once its backslashes are collapsed.
QString OutputPath(const OutputChoice& choice, const QString& inputPath, const QString& below)
{
    QString output;
    switch (choice.place) {
    case OutputChoice::Place::None:
        return {};
    case OutputChoice::Place::Folder:
        output = OutputInFolder(
            below.isEmpty() ? choice.folder : choice.folder + Main::Separator + below, inputPath);
        break;
    case OutputChoice::Place::BesideBook:
        output = OutputBesideInput(inputPath);
        break;
    }
    return FromStartFolder(Main::CollapseBackslashes(output));
}

void MakeOutputFolder(const QString& outputPath)
{
    // mkpath creates every missing level and also succeeds when the folder is already there.
    QDir().mkpath(Main::FolderFromPath(outputPath));
}

// stat follows links. If either file cannot be statted or the PDF is not a regular file, the PDF
// counts as out of date. Equal times count as up to date.
bool PdfUpToDate(const QString& inputPath, const QString& outputPath)
{
    struct stat book {
    };
    struct stat pdf {
    };
    if (::stat(QFile::encodeName(inputPath).constData(), &book) != 0 ||
        ::stat(QFile::encodeName(outputPath).constData(), &pdf) != 0 || !S_ISREG(pdf.st_mode))
        return false;
    // Seconds decide first, and nanoseconds only when the seconds are equal.
    const auto newer = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
    };
    return !newer(book.st_mtim, pdf.st_mtim);
}

QString AbsoluteInput(const QString& inputPath)
{
    return FromStartFolder(inputPath);
}

// The order of the checks matters: an interrupted wait or a converter that never started is a
// failure even when a PDF was reported, and a converter killed by a signal is judged before its
// exit code.
std::optional<Failure> Judge(const QString& inputPath, bool waited,
                             const ConversionJob::Result& result)
{
    Failure failure{Main::FileNameFromPath(inputPath), {}};
    const QString printed = Shortened(result.output.lastLine());
    // The converter ended by itself without a PDF: what it failed is the book.
    bool converterFailed = false;
    if (!waited) {
        failure.reason = WaitInterrupted;
    } else if (!result.output.started || result.converterNotStarted) {
        // The number shown is the exit code minus StartFailureBase.
        failure.reason = QStringLiteral("the converter could not be started (") +
                         QString::number(result.exitCode - ConversionJob::StartFailureBase) +
                         QStringLiteral(")");
        if (!result.output.startError.isEmpty())
            failure.reason += QStringLiteral(": ") + result.output.startError;
    } else if (result.converted) {
        return std::nullopt;
    } else if (result.signal != 0) {
        // What a killed converter printed last is rarely about the book.
        failure.reason = QStringLiteral("stopped by signal ") + QString::number(result.signal);
    } else if (result.exitCode != 0) {
        failure.reason = printed.isEmpty() ? QStringLiteral("the converter ended with code ") +
                                                 QString::number(result.exitCode)
                                           : printed;
        converterFailed = true;
    } else if (!result.note.isEmpty() && result.note != QLatin1String(JobProtocol::NoPdfWritten)) {
        failure.reason = Shortened(result.note);
    } else {
        failure.reason = QLatin1String(JobProtocol::NoPdfWritten);
        if (!printed.isEmpty())
            failure.reason += QStringLiteral(": ") + printed;
        converterFailed = true;
    }
    return InPlainWords(failure, printed, inputPath, converterFailed);
}

// 3 and 10 give "3 of 10 files could not be converted"; rows of 1 gives "file".
QString NotConvertedCount(int failed, int rows)
{
    return QString::number(failed) + QStringLiteral(" of ") + QString::number(rows) +
           (rows == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
           QStringLiteral(" could not be converted");
}

QString ClosingMessage(int rows, const QList<Failure>& failures)
{
    QString text = QStringLiteral("Done.");
    if (failures.isEmpty())
        return text;
    text +=
        QStringLiteral("\n\n") + NotConvertedCount(int(failures.size()), rows) + QLatin1Char(':');
    // At most NamedFailuresLimit failures are named; with two more than that, the text ends "...
    // and 2 more".
    const qsizetype named = std::min(failures.size(), NamedFailuresLimit);
    for (qsizetype i = 0; i < named; ++i) {
        text += QLatin1Char('\n') + failures[i].fileName + QStringLiteral(": ") +
                Shortened(failures[i].reason, TextReasonLimit);
    }
    if (failures.size() > named)
        text += QStringLiteral("\n... and ") + QString::number(failures.size() - named) +
                QStringLiteral(" more");
    return text;
}

QString ClosingDetails(const QList<Failure>& failures)
{
    QStringList lines;
    for (const Failure& failure : failures) {
        lines << failure.fileName + QStringLiteral(": ") + failure.reason;
        // The converter's line gets a line of its own only when the reason no longer holds it,
        // that is, after InPlainWords replaced it.
        if (!failure.printed.isEmpty() && !failure.reason.contains(failure.printed))
            lines << QStringLiteral("    ") + failure.printed;
    }
    if (const QString logs = KeptLogsFolder(failures); !logs.isEmpty())
        lines << KeptLogsLine(logs);
    if (const QString lost = LostLogsLine(failures); !lost.isEmpty())
        lines << lost;
    return lines.join(QLatin1Char('\n'));
}

// Only the folder of the first failure that has a kept log is returned, and an empty string when
// none has one.
QString KeptLogsFolder(const QList<Failure>& failures)
{
    for (const Failure& failure : failures) {
        if (!failure.log.isEmpty())
            return QFileInfo(failure.log).path();
    }
    return {};
}

QString KeptLogsLine(const QString& folder)
{
    return QStringLiteral("The converter's logs of these books are kept in ") + folder;
}

QString LostLogsLine(const QList<Failure>& failures)
{
    // lost counts the failures whose log could not be kept, and the wording chooses "book" or
    // "books" from it.
    const auto lost = std::count_if(failures.cbegin(), failures.cend(),
                                    [](const Failure& failure) { return failure.logLost; });
    if (lost == 0)
        return {};
    return QStringLiteral("The converter's log of %1 %2 could not be kept")
        .arg(lost)
        .arg(lost == 1 ? QStringLiteral("book") : QStringLiteral("books"));
}

} // namespace Conversion
