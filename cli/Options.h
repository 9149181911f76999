/*
 * Declares each command-line option once, as a QCommandLineOption with its names, help text and,
 * for those taking a value, the value's placeholder, so that the parser and the help text read the
 * same definitions. all() hands them over in the order --help lists them, and Dashed() writes an
 * option's name as it is typed on the command line.
 */
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

// The command line's options, shared by the parser and the help text.
namespace CommandLine
{

// The options in the order --help lists them.
struct Options {
    // A QCommandLineOption built without a third argument is a plain flag; those below that pass a
    // value name such as DIR or N take a value instead.
    QCommandLineOption convert{QStringLiteral("convert"),
                               QStringLiteral("Convert the books without a window; no display is "
                                              "needed.")};
    // The list of names gives one option both a one-letter and a long spelling; either one sets
    // it.
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Put the PDFs in the folder DIR."),
                              QStringLiteral("DIR")};
    QCommandLineOption beside{QStringLiteral("beside"),
                              QStringLiteral("Put each PDF in the folder of its book.")};
    // Its text ties it to --output, but nothing in this struct links one option to another; any
    // such pairing is judged by whoever reads the values.
    QCommandLineOption keepFolders{
        QStringLiteral("keep-folders"),
        QStringLiteral("With --output, a book found in a folder named goes to the same place "
                       "below DIR; the folders are made as needed.")};
    // The default of 0 is stated only in the help text: no default value is given to the option,
    // so when -j is absent the parser's value for it is an empty string.
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Run up to N conversions at once. 0, the default, runs "
                                           "as many as the machine can take: one per processor, "
                                           "with about 400 MB of memory for each."),
                            QStringLiteral("N")};
    // The value is taken whole, commas included; splitting it into extensions is left to the code
    // that reads it.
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
    // "-" is only a convention described here; this definition accepts any string as FILE.
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Write one JSON object per book on a line of its own "
                                             "to FILE as each book ends (\"-\": the standard "
                                             "output): book, pdf, status, reason, log, seconds."),
                              QStringLiteral("FILE")};
    // The accepted forms are listed only in the help text; the option itself takes any string as
    // SIZE.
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
    // Help and version are declared like every other option, so they reach the parser and the help
    // text through all() in this place.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};

    // The options are returned by value, in member order; an option added to the struct but not to
    // this list is left out of whatever consumes the list.
    QList<QCommandLineOption> all() const
    {
        return {convert, output, beside,   keepFolders, jobs,        extension, quiet,  cold,
                update,  report, pageSize, margins,     pageNumbers, help,      version};
    }
};

// "-o" for a one-letter name, "--output" for a longer one.
inline QString Dashed(const QString& name)
{
    // A one-character name gets one dash and any longer one two: "o" gives "-o", "jobs" gives
    // "--jobs". An empty name gives "--".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace CommandLine
