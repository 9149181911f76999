#include "cli/CommandLine.h"

#include "base/BookFormats.h"
#include "base/Dialogs.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "scan/AddFolder.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const QString ProgramName = QStringLiteral("tavrel-converter");
const QString ApplicationTitle = QStringLiteral("Tavrel Converter");

// The options in the order --help lists them.
struct Options {
    QCommandLineOption convert{QStringLiteral("convert"),
                               QStringLiteral("Convert the books without a window; no display is "
                                              "needed.")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Put the PDFs in the folder DIR."),
                              QStringLiteral("DIR")};
    QCommandLineOption beside{QStringLiteral("beside"),
                              QStringLiteral("Put each PDF in the folder of its book.")};
    QCommandLineOption keepFolders{
        QStringLiteral("keep-folders"),
        QStringLiteral("With --output, a book found in a folder named goes to the same place "
                       "below DIR; the folders are made as needed.")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Run up to N conversions at once. 0, the default, runs "
                                           "as many as the machine can take: one per processor, "
                                           "with about 400 MB of memory for each."),
                            QStringLiteral("N")};
    QCommandLineOption extension{
        {QStringLiteral("e"), QStringLiteral("extension")},
        QStringLiteral("In folders, take the files named \"*.EXT\"; several extensions are "
                       "separated by commas, as in mobi,azw3,azw,prc (default: mobi; \"*\" "
                       "takes every file)."),
        QStringLiteral("EXT")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Print the failures only.")};
    QCommandLineOption cold{QStringLiteral("cold"),
                            QStringLiteral("Start the converter afresh for every book instead of "
                                           "keeping one running for each job that has books "
                                           "enough to repay its start.")};
    QCommandLineOption update{QStringLiteral("update"),
                              QStringLiteral("Convert only the books whose PDF is missing or "
                                             "older than the book; the others are skipped.")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Write one JSON object per book on a line of its own "
                                             "to FILE as each book ends (\"-\": the standard "
                                             "output): book, pdf, status, reason, log, seconds."),
                              QStringLiteral("FILE")};
    QCommandLineOption pageSize{QStringLiteral("page-size"),
                                QStringLiteral("The PDF's page: a0 to a6, b0 to b6, letter, "
                                               "legal, locale (the paper of LC_PAPER), or "
                                               "WIDTHxHEIGHT in millimetres such as 157x210. "
                                               "Default: calibre's, US Letter."),
                                QStringLiteral("SIZE")};
    QCommandLineOption margins{QStringLiteral("margins"),
                               QStringLiteral("The page's margins on all four sides, in "
                                              "millimetres (0 or more). Default: calibre's, one "
                                              "inch."),
                               QStringLiteral("MM")};
    QCommandLineOption pageNumbers{QStringLiteral("page-numbers"),
                                   QStringLiteral("Number the PDF's pages.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};

    QList<QCommandLineOption> all() const
    {
        return {convert, output, beside,   keepFolders, jobs,        extension, quiet,  cold,
                update,  report, pageSize, margins,     pageNumbers, help,      version};
    }
};

void IgnoreSignal(int) {}

QString Dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "-o, --output DIR"
QString OptionTitle(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names << Dashed(name);
    QString title = names.join(QStringLiteral(", "));
    if (option.names().constFirst().size() != 1)
        title.prepend(QStringLiteral("    "));
    if (!option.valueName().isEmpty())
        title += QLatin1Char(' ') + option.valueName();
    return title;
}

// Breaks a text into lines of at most width characters, at blanks.
QStringList Wrapped(const QString& text, qsizetype width)
{
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// The controls that turn the direction of what follows (U+202E and the like): a name holding
// one could turn the rest of a terminal's line around.
bool IsBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

// A byte of a name that is not UTF-8 as the arguments carry it: 0xdc00 plus the byte.
bool IsEscapedByte(QChar c)
{
    return c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff;
}

} // namespace

namespace CommandLine
{

QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodedArgument(QByteArray(argv[i]));
    return arguments;
}

QString DecodedArgument(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const qsizetype length = lead < 0x80                    ? 1
                                 : lead >= 0xc2 && lead <= 0xdf ? 2
                                 : lead >= 0xe0 && lead <= 0xef ? 3
                                 : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                : 0;
        // Whole, shortest, no surrogate, within Unicode: the decoder's own check of one.
        if (length > 0 && i + length <= bytes.size()) {
            const QString one = QString::fromUtf8(bytes.constData() + i, length);
            if (!one.contains(QChar::ReplacementCharacter) &&
                one.toUtf8() == bytes.mid(i, length)) {
                text += one;
                i += length;
                continue;
            }
        }
        text += QChar(char16_t(0xdc00 + lead));
        ++i;
    }
    return text;
}

QByteArray NativeName(const QString& name)
{
    if (!HoldsUndecodable(name))
        return QFile::encodeName(name);
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (IsEscapedByte(name[i]) && (i == 0 || !name[i - 1].isHighSurrogate()))
            bytes += char(name[i].unicode() - 0xdc00);
        else if (name[i].isHighSurrogate() && i + 1 < name.size())
            bytes += name.mid(i++, 2).toUtf8();
        else
            bytes += QString(name[i]).toUtf8();
    }
    return bytes;
}

bool HoldsUndecodable(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (IsEscapedByte(name[i]) && (i == 0 || !name[i - 1].isHighSurrogate()))
            return true;
    }
    return false;
}

Request Parse(const QStringList& arguments)
{
    const Options o;
    QCommandLineParser parser;
    parser.addOptions(o.all());
    parser.addPositionalArgument(QStringLiteral("BOOK|FOLDER"), {});

    Request r;
    auto refuse = [&r](const QString& reason) {
        r.mode = Request::Mode::Usage;
        r.error = reason;
        return r;
    };

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return refuse(QStringLiteral("unknown option ") + Dashed(unknown.constFirst()));
        return refuse(parser.errorText());
    }
    if (parser.isSet(o.help)) {
        r.mode = Request::Mode::Help;
        return r;
    }
    if (parser.isSet(o.version)) {
        r.mode = Request::Mode::Version;
        return r;
    }

    r.paths = parser.positionalArguments();
    const bool convert = parser.isSet(o.convert);
    r.mode = convert ? Request::Mode::Convert : Request::Mode::Window;
    // The options of a conversion mean nothing to the window.
    for (const QCommandLineOption* option :
         {&o.output, &o.beside, &o.keepFolders, &o.jobs, &o.extension, &o.quiet, &o.cold, &o.update,
          &o.report, &o.pageSize, &o.margins, &o.pageNumbers}) {
        if (!convert && parser.isSet(*option))
            return refuse(Dashed(option->names().constLast()) + QStringLiteral(" needs --convert"));
    }
    if (!convert)
        return r;

    r.hasOutputFolder = parser.isSet(o.output);
    r.outputFolder = parser.value(o.output);
    r.beside = parser.isSet(o.beside);
    r.keepFolders = parser.isSet(o.keepFolders);
    r.quiet = parser.isSet(o.quiet);
    r.cold = parser.isSet(o.cold);
    r.update = parser.isSet(o.update);
    if (parser.isSet(o.report)) {
        r.report = parser.value(o.report);
        if (r.report.isEmpty())
            return refuse(QStringLiteral("--report names no file"));
    }
    if (!r.hasOutputFolder && !r.beside)
        return refuse(QStringLiteral("say where the PDFs go: --output DIR or --beside"));
    if (r.hasOutputFolder && r.beside)
        return refuse(QStringLiteral("--output and --beside can't be used together"));
    if (r.hasOutputFolder && r.outputFolder.isEmpty())
        return refuse(QStringLiteral("--output names no folder"));
    if (r.keepFolders && !r.hasOutputFolder)
        return refuse(QStringLiteral("--keep-folders needs --output DIR"));
    if (parser.isSet(o.jobs)) {
        bool ok = false;
        r.jobs = parser.value(o.jobs).toInt(&ok);
        if (!ok || r.jobs < 0)
            return refuse(QStringLiteral("--jobs wants a whole number, 0 or more, not \"") +
                          parser.value(o.jobs) + QStringLiteral("\""));
    }
    if (parser.isSet(o.extension)) {
        r.extensions = parser.value(o.extension).split(QLatin1Char(','));
        if (r.extensions.contains(QString()))
            return refuse(r.extensions.size() == 1
                              ? QStringLiteral("--extension is empty")
                              : QStringLiteral("--extension names an empty extension: \"") +
                                    parser.value(o.extension) + QLatin1Char('"'));
    }
    if (parser.isSet(o.pageSize)) {
        const auto size = PdfOption::ParsePageSize(parser.value(o.pageSize).toStdString());
        if (!size || parser.value(o.pageSize).isEmpty())
            return refuse(QStringLiteral("--page-size wants ") +
                          QLatin1String(PdfOption::PageSizeForms) + QStringLiteral(", not \"") +
                          parser.value(o.pageSize) + QStringLiteral("\""));
        r.pdf.pageSize = *size;
    }
    if (parser.isSet(o.margins)) {
        r.pdf.marginsMm = PdfOption::ParseMillimetres(parser.value(o.margins).toStdString());
        if (!r.pdf.marginsMm)
            return refuse(QStringLiteral("--margins wants ") +
                          QLatin1String(PdfOption::MarginsForms) + QStringLiteral(", not \"") +
                          parser.value(o.margins) + QStringLiteral("\""));
    }
    r.pdf.pageNumbers = parser.isSet(o.pageNumbers);
    if (r.paths.isEmpty())
        return refuse(QStringLiteral("name the books or folders to convert"));
    return r;
}

QString HelpText()
{
    constexpr qsizetype Width = 79;
    constexpr qsizetype Column = 24;
    QString text = QStringLiteral(
        "Usage: tavrel-converter [BOOK|FOLDER ...]\n"
        "       tavrel-converter --convert (--output DIR [--keep-folders] | --beside)\n"
        "                        [--jobs N] [--extension EXT] [--quiet] [--cold]\n"
        "                        [--update] [--report FILE] [--page-size SIZE]\n"
        "                        [--margins MM] [--page-numbers] BOOK|FOLDER ...\n");
    // The kinds of book come from the list of formats, so that the help names every one.
    const QString kinds = BookFormats::Pattern(BookFormats::Extensions())
                              .replace(QChar(BookFormats::PatternSeparator), QStringLiteral(", "));
    const QStringList paragraphs = {
        QStringLiteral("Converts MOBI and Kindle e-books (") + kinds +
            QStringLiteral(") to PDF documents with calibre's ebook-convert. calibre cannot "
                           "read KFX books without a plug-in; such a book fails and says so."),
        QStringLiteral("Without --convert the window opens and lists the books named; a folder "
                       "adds its books (") +
            kinds +
            QStringLiteral(") and those of every folder below it. With --convert the books are "
                           "converted without a window: progress and failures go to the "
                           "standard error, and Ctrl-C stops the converters and removes their "
                           "partial output. Names holding control characters are shown as the "
                           "shell quotes them: $'...'.")};
    for (const QString& paragraph : paragraphs)
        text += QLatin1Char('\n') + Wrapped(paragraph, Width).join(QLatin1Char('\n')) +
                QLatin1Char('\n');
    text += QStringLiteral("\nOptions:\n");
    for (const QCommandLineOption& option : Options().all()) {
        const QString title = QStringLiteral("  ") + OptionTitle(option);
        QStringList lines = Wrapped(option.description(), Width - Column);
        QString first = title.leftJustified(Column - 1) + QLatin1Char(' ');
        if (title.size() >= Column) {
            text += title + QLatin1Char('\n');
            first = QString(Column, QLatin1Char(' '));
        }
        for (qsizetype i = 0; i < lines.size(); ++i)
            text +=
                (i == 0 ? first : QString(Column, QLatin1Char(' '))) + lines[i] + QLatin1Char('\n');
    }
    text += QStringLiteral("\n"
                           "Page sizes for e-reader screens (the screen's diagonal):\n"
                           "  6\"     --page-size 91x122\n"
                           "  7.8\"   --page-size 119x158\n"
                           "  10.3\"  --page-size 157x209\n"
                           "with thin margins, such as --margins 3.\n"
                           "\n"
                           "Exit status:\n"
                           "  0    every book was converted (and after the window closes)\n"
                           "  1    at least one book could not be converted or listed, or the\n"
                           "       converter could not be prepared\n"
                           "  2    bad usage or nothing to do; nothing was written\n"
                           "  130  stopped with Ctrl-C (SIGINT)\n"
                           "  143  stopped with SIGTERM\n"
                           "\n"
                           "Examples:\n"
                           "  Open the window with every book of a folder tree listed:\n"
                           "    tavrel-converter ~/Books\n"
                           "  Convert a Kindle library, each PDF beside its book:\n"
                           "    tavrel-converter --convert --beside -e mobi,azw3,azw,prc "
                           "~/Kindle\n"
                           "  Convert a folder tree into the same tree of PDFs, two books at a "
                           "time:\n"
                           "    tavrel-converter --convert --output ~/PDF --keep-folders --jobs 2 "
                           "~/Books\n");
    return text;
}

QString VersionText()
{
    return ProgramName + QLatin1Char(' ') + QStringLiteral(TAVREL_VERSION) + QLatin1Char('\n');
}

QStringList AbsolutePaths(const QStringList& paths)
{
    QStringList absolute;
    for (const QString& p : paths)
        absolute << QDir::cleanPath(FromStartFolder(p));
    return absolute;
}

QStringList MissingPaths(const QStringList& paths)
{
    QStringList missing;
    for (const QString& p : paths) {
        if (!QFileInfo::exists(p))
            missing << p;
    }
    return missing;
}

QStringList ExistingPaths(const QStringList& paths)
{
    QStringList existing = AbsolutePaths(paths);
    for (const QString& missing : MissingPaths(existing)) {
        PrintError(QStringLiteral("no such file or folder: ") + missing);
        existing.removeAll(missing);
    }
    return existing;
}

std::optional<QString> OutputFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the output folder does not exist: ") + folder;
    if (!info.isDir())
        return QStringLiteral("the output folder is not a folder: ") + folder;
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the output folder is not writable: ") + folder;
    return std::nullopt;
}

Books CollectBooks(const QStringList& paths, const QStringList& extensions, Dialogs& dialogs)
{
    const QString pattern = BookFormats::Pattern(extensions);
    RowList rows;
    AddFolder::Unlisted unlisted;
    Books books;
    for (const QString& path : paths) {
        const qsizetype from = rows.rows.size();
        AddFolder::AddPaths(rows, {path}, pattern, dialogs, &unlisted);
        const bool folder = QFileInfo(path).isDir();
        for (qsizetype i = from; i < rows.rows.size(); ++i) {
            const QString& book = rows.rows[i];
            QString subfolder;
            if (folder) {
                subfolder = QDir(path).relativeFilePath(QFileInfo(book).path());
                // "..extra" and "..." are folders of the tree; only ".." itself leads out.
                if (subfolder == QLatin1String(".") || subfolder == QLatin1String("..") ||
                    subfolder.startsWith(QLatin1String("../")))
                    subfolder.clear();
            }
            books.found.append({book, subfolder});
        }
    }
    AddFolder::TellUnlisted(unlisted, dialogs, ApplicationTitle);
    books.unlisted = unlisted.total();
    if (unlisted.badNames > 0) {
        for (const QString& path : paths) {
            if (QFileInfo(path).isDir())
                books.badNames << AddFolder::UnnamableFiles(path, pattern);
        }
    }
    return books;
}

QString Printable(const QString& text)
{
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || IsBidiControl(c) || IsEscapedByte(c);
    });
    if (plain)
        return text;
    QString quoted = QStringLiteral("$'");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A byte of a name that is not UTF-8, as the shell writes it.
        if (IsEscapedByte(c) && (i == 0 || !text[i - 1].isHighSurrogate())) {
            quoted += QStringLiteral("\\x%1").arg(c.unicode() - 0xdc00, 2, 16, QLatin1Char('0'));
            continue;
        }
        switch (c.unicode()) {
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\'':
            quoted += QStringLiteral("\\'");
            break;
        case '\a':
            quoted += QStringLiteral("\\a");
            break;
        case '\b':
            quoted += QStringLiteral("\\b");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\v':
            quoted += QStringLiteral("\\v");
            break;
        case '\f':
            quoted += QStringLiteral("\\f");
            break;
        case '\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            if (c.category() != QChar::Other_Control && !IsBidiControl(c))
                quoted += c;
            else if (c.unicode() < 0x80)
                quoted += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
            else
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return quoted + QLatin1Char('\'');
}

void GuardStandardStreams()
{
    // Opened in order, so /dev/null takes the lowest free number: the one missing.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            } else if (opened == fd) {
                ::fcntl(fd, F_SETFD, 0);
            }
        }
    }
    // A handler, not SIG_IGN: the converters started later get the default back with exec.
    struct sigaction action {
    };
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

namespace
{

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void WriteError(const QString& text)
{
    Write(stderr, text);
}

void PrintError(const QString& line)
{
    Write(stderr, ProgramName + QStringLiteral(": ") + line + QLatin1Char('\n'));
}

void PrintOut(const QString& text)
{
    Write(stdout, text);
}

} // namespace CommandLine
