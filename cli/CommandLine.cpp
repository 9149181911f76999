/*
 * Turns the argument list into a Request, checking in a fixed order. First come parse errors, then
 * --help, then --version, then the conversion options given without --convert, and finally the
 * checks among the conversion options. Each refusal sets Mode Usage with a one-line reason and
 * returns at once, so only the first problem found is reported.
 */
#include "cli/CommandLine.h"

#include "cli/Options.h"

#include <QCommandLineParser>

namespace CommandLine
{

Request Parse(const QStringList& arguments)
{
    const Options o;
    QCommandLineParser parser;
    parser.addOptions(o.all());
    parser.addPositionalArgument(QStringLiteral("BOOK|FOLDER"), {});

    Request r;
    // refuse hands back r as it stands, with mode and error set; any fields filled before the
    // refusal stay filled.
    auto refuse = [&r](const QString& reason) {
        r.mode = Request::Mode::Usage;
        r.error = reason;
        return r;
    };

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // An unknown option is named with its dashes instead of using the parser's own error text.
        if (!unknown.isEmpty())
            return refuse(QStringLiteral("unknown option ") + Dashed(unknown.constFirst()));
        return refuse(parser.errorText());
    }
    // --help takes precedence over --version and over every later check, even a missing book.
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
        // In window mode any conversion option is refused, named by its last name.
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
    // Exactly one destination is required: neither and both are refused alike.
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
        // toInt fails on text such as "two" and on numbers out of range; "-1" is refused and "0"
        // is kept.
        if (!ok || r.jobs < 0)
            return refuse(QStringLiteral("--jobs wants a whole number, 0 or more, not \"") +
                          parser.value(o.jobs) + QStringLiteral("\""));
    }
    if (parser.isSet(o.extension)) {
        r.extensions = parser.value(o.extension).split(QLatin1Char(','));
        // Splitting on commas leaves an empty item for values such as "mobi,", ",mobi" or
        // "mobi,,epub". A value that is wholly empty splits into one empty item and gets its own
        // message.
        if (r.extensions.contains(QString()))
            return refuse(r.extensions.size() == 1
                              ? QStringLiteral("--extension is empty")
                              : QStringLiteral("--extension names an empty extension: \"") +
                                    parser.value(o.extension) + QLatin1Char('"'));
    }
    if (parser.isSet(o.pageSize)) {
        const auto size = PdfOption::ParsePageSize(parser.value(o.pageSize).toStdString());
        // A parse failure and an empty value are both refused.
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
    // The books are checked last, so problems with the options are reported first.
    if (r.paths.isEmpty())
        return refuse(QStringLiteral("name the books or folders to convert"));
    return r;
}

} // namespace CommandLine
