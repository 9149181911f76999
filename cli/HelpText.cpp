/*
 * Builds the texts printed for --help and --version. HelpText joins a fixed usage block, two
 * paragraphs wrapped to the width that name the book kinds from the format list, an options table
 * in two columns built from Options().all(), and fixed blocks on page sizes, exit status and
 * examples. OptionTitle gives each option's left column and Wrapped breaks the paragraphs and
 * option descriptions at blanks.
 */
#include "cli/HelpText.h"

#include "base/BookFormats.h"
#include "cli/CommandLine.h"
#include "cli/Options.h"

namespace
{

using CommandLine::Dashed;
using CommandLine::Options;

// "-o, --output DIR"
QString OptionTitle(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names << Dashed(name);
    QString title = names.join(QStringLiteral(", "));
    // An option whose first name is longer than one character gets four spaces of indent, so that
    // its long name lines up under the long names that follow a short one, as in "-o, --output".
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
        // A word longer than the width still goes on a line of its own, because an empty line is
        // never pushed. With width 10, "aaa bbbb cc" gives "aaa bbbb" (8 characters), then "cc",
        // since 8 + 1 + 2 = 11 is more than 10. A text of blanks only gives no lines.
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

} // namespace

namespace CommandLine
{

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
    // Each paragraph is set off from what comes before it by an empty line.
    for (const QString& paragraph : paragraphs)
        text += QLatin1Char('\n') + Wrapped(paragraph, Width).join(QLatin1Char('\n')) +
                QLatin1Char('\n');
    text += QStringLiteral("\nOptions:\n");
    for (const QCommandLineOption& option : Options().all()) {
        const QString title = QStringLiteral("  ") + OptionTitle(option);
        // Descriptions are wrapped to 79 - 24 = 55 characters, so that they fit right of column
        // 24.
        QStringList lines = Wrapped(option.description(), Width - Column);
        // The title is padded to 23 characters, then a space, so the description starts at column
        // 24.
        QString first = title.leftJustified(Column - 1) + QLatin1Char(' ');
        // A title of 24 characters or more would run into the description. It takes a line of its
        // own, and the first description line is indented to column 24 instead.
        if (title.size() >= Column) {
            text += title + QLatin1Char('\n');
            first = QString(Column, QLatin1Char(' '));
        }
        for (qsizetype i = 0; i < lines.size(); ++i)
            text +=
                (i == 0 ? first : QString(Column, QLatin1Char(' '))) + lines[i] + QLatin1Char('\n');
    }
    // Each exit status after a signal is 128 plus the signal's number, which is what ConvertBooks
    // returns when a signal stops it.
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
                           "  129  stopped by SIGHUP (the terminal closed)\n"
                           "  130  stopped with Ctrl-C (SIGINT)\n"
                           "  131  stopped with Ctrl-\\ (SIGQUIT)\n"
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
    // TAVREL_VERSION has to expand to a string literal, because QStringLiteral accepts only a
    // literal.
    return ProgramName + QLatin1Char(' ') + QStringLiteral(TAVREL_VERSION) + QLatin1Char('\n');
}

} // namespace CommandLine
