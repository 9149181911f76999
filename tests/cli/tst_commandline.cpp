// The command line as a user meets it: the real program, started with no display.
#include "TestSupport.h"
#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "cli/HelpText.h"
#include "cli/TerminalText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

using CommandLine::Request;

namespace
{

// The built binary, found through a directory fixed at compile time.
const QString Program = QStringLiteral(TAVREL_PROGRAM_DIR "/tavrel-converter");

struct Result {
    // Stays -1 when the program timed out or did not exit normally.
    int exitStatus = -1;
    QString out;
    QString err;
};

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void parse_data();
    void parse();
    void pdfOptions_data();
    void pdfOptions();
    void argumentBytes_data();
    void argumentBytes();
    void usageErrors_data();
    void usageErrors();
    void help();
    void version();
    void manualPageNamesEveryOption();

private:
    // Runs the program with no display; "{book}", "{books}", "{out}", "{work}" in the
    // arguments stand for the test's files and folders.
    Result run(QStringList arguments, const QStringList& prefix = {});

    // Held by pointer so init can replace it before each test. Replacing it destroys the previous
    // QTemporaryDir, which removes its folder.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_book;
    QString m_books;
    QString m_out;
    // Handed to NoDisplayEnvironment; usageErrors checks that nothing is written there.
    QString m_temp;
};

void TestCommandLine::init()
{
    // Each test gets fresh folders: in/one.mobi, a folder with only a text file, and empty out and
    // temp folders.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    const QString w = m_work->path();
    m_book = TestSupport::WriteFile(w + QStringLiteral("/in/one.mobi"), "not looked at");
    m_books = w + QStringLiteral("/in");
    TestSupport::WriteFile(w + QStringLiteral("/text only/notes.txt"), "words");
    QVERIFY(QDir().mkpath(w + QStringLiteral("/out")));
    QVERIFY(QDir().mkpath(w + QStringLiteral("/temp")));
    m_out = w + QStringLiteral("/out");
    m_temp = w + QStringLiteral("/temp");
}

Result TestCommandLine::run(QStringList arguments, const QStringList& prefix)
{
    // "{books}" is replaced before "{book}". Replacing "{book}" first would turn "{books}" into
    // the book's path followed by "s".
    for (QString& a : arguments) {
        a.replace(QStringLiteral("{books}"), m_books)
            .replace(QStringLiteral("{book}"), m_book)
            .replace(QStringLiteral("{out}"), m_out)
            .replace(QStringLiteral("{work}"), m_work->path());
    }
    QProcess program;
    program.setProcessEnvironment(TestSupport::NoDisplayEnvironment(m_temp));
    // A prefix command, such as setpriv, comes first. takeFirst then splits the program from its
    // arguments.
    QStringList command = prefix;
    command << Program << arguments;
    program.start(command.takeFirst(), command);
    Result result;
    // After 60 s the child is killed and waited for, so none outlives the test. The result then
    // keeps exit status -1 and empty output.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        return result;
    }
    result.exitStatus = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    result.out = QString::fromUtf8(program.readAllStandardOutput());
    result.err = QString::fromUtf8(program.readAllStandardError());
    return result;
}

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Request::Mode>("mode");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("quiet");

    using M = Request::Mode;
    const QString mobi = QStringLiteral("mobi");
    // newRow returns a reference, and the pointer lets each row be streamed with a short *row(...)
    // form.
    auto row = [](const char* name) { return &QTest::newRow(name); };
    *row("no arguments") << QStringList{} << M::Window << QStringList{} << QString() << false << 0
                         << mobi << false;
    *row("open with") << QStringList{"a.mobi", "shelf"} << M::Window
                      << QStringList{"a.mobi", "shelf"} << QString() << false << 0 << mobi << false;
    *row("defaults") << QStringList{"--convert", "--output", "/o", "b"} << M::Convert
                     << QStringList{"b"} << QString("/o") << false << 0 << mobi << false;
    *row("every option, long") << QStringList{"--convert", "--beside", "--jobs=3", "--extension",
                                              "*",         "--quiet",  "--update", "--report",
                                              "-",         "b",        "c"}
                               << M::Convert << QStringList{"b", "c"} << QString() << true << 3
                               << QString("*") << true;
    *row("short options") << QStringList{"b", "--convert", "-o", "/o", "-j", "1", "-e", "txt", "-q"}
                          << M::Convert << QStringList{"b"} << QString("/o") << false << 1
                          << QString("txt") << true;
    *row("a Kindle library") << QStringList{"--convert", "--beside", "-e", "mobi,azw3,azw,prc", "k"}
                             << M::Convert << QStringList{"k"} << QString() << true << 0
                             << QString("mobi,azw3,azw,prc") << false;
    *row("a book named like an option")
        << QStringList{"--convert", "--beside", "--", "--quiet"} << M::Convert
        << QStringList{"--quiet"} << QString() << true << 0 << mobi << false;
    *row("help wins") << QStringList{"--convert", "--help"} << M::Help << QStringList{} << QString()
                      << false << 0 << mobi << false;
    *row("version") << QStringList{"-v"} << M::Version << QStringList{} << QString() << false << 0
                    << mobi << false;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    arguments.prepend(QStringLiteral("tavrel-converter"));
    // Parse gets the program name as its first element, as main's argument list would hold it.
    const Request r = CommandLine::Parse(arguments);
    QCOMPARE(r.error, QString());
    QTEST(r.mode, "mode");
    // Help and version requests set no other fields, so only the mode is checked for them.
    if (r.mode == Request::Mode::Help || r.mode == Request::Mode::Version)
        return;
    QTEST(r.paths, "paths");
    QTEST(r.outputFolder, "output");
    QTEST(r.beside, "beside");
    QTEST(r.jobs, "jobs");
    QFETCH(QString, extension);
    // The extension column is split on commas, so "mobi,azw3,azw,prc" must give four entries.
    QCOMPARE(r.extensions, extension.split(QLatin1Char(',')));
    QTEST(r.quiet, "quiet");
    // update and report are not table columns. They are worked out from the arguments; the report
    // is the argument after "--report", which is "-" in one row.
    QCOMPARE(r.update, arguments.contains(QStringLiteral("--update")));
    const qsizetype report = arguments.indexOf(QStringLiteral("--report"));
    QCOMPARE(r.report, report < 0 ? QString() : arguments.value(report + 1));
}

void TestCommandLine::pdfOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("pageSize"); // as PageSizeText gives it
    QTest::addColumn<QString>("margins");  // "" for none
    QTest::addColumn<bool>("pageNumbers");

    QTest::newRow("none: calibre's own") << QStringList{} << QString() << QString() << false;
    QTest::newRow("a named paper")
        << QStringList{"--page-size", "A4"} << QStringLiteral("a4") << QString() << false;
    QTest::newRow("the locale's") << QStringList{"--page-size=locale"} << QStringLiteral("locale")
                                  << QString() << false;
    QTest::newRow("an e-reader's screen")
        << QStringList{"--page-size", "157x209", "--margins", "3", "--page-numbers"}
        << QStringLiteral("157x209") << QStringLiteral("3") << true;
    // Margins are optional: no option gives no value, while "--margins=0" gives a value of 0.
    QTest::newRow("no margins") << QStringList{"--margins=0"} << QString() << QStringLiteral("0")
                                << false;
}

void TestCommandLine::pdfOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, pageSize);
    QFETCH(QString, margins);
    QFETCH(bool, pageNumbers);
    // Convert mode, the beside option and one path are fixed, so only the PDF options vary between
    // rows.
    const Request r = CommandLine::Parse(QStringList{"tavrel-converter", "--convert", "--beside"} +
                                         options + QStringList{"b"});
    QCOMPARE(r.error, QString());
    QCOMPARE(QString::fromStdString(PdfOption::PageSizeText(r.pdf.pageSize)), pageSize);
    QCOMPARE(r.pdf.marginsMm ? QString::fromStdString(PdfOption::MillimetresText(*r.pdf.marginsMm))
                             : QString(),
             margins);
    QCOMPARE(r.pdf.pageNumbers, pageNumbers);
}

void TestCommandLine::argumentBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("undecodable");
    QTest::newRow("ASCII") << QByteArray("/in/a.mobi") << false;
    QTest::newRow("UTF-8") << QByteArray("/in/\xc3\xa9t\xc3\xa9 \xe6\x9d\xb1.mobi") << false;
    QTest::newRow("beyond the first plane") << QByteArray("\xf0\x9f\x98\x80.mobi") << false;
    QTest::newRow("Latin-1") << QByteArray("/in/lat\xe9.mobi") << true;
    QTest::newRow("two Latin-1 bytes") << QByteArray("\xe9\xe8") << true;
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                  "b")
                                    << true;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << true;
    QTest::newRow("cut short") << QByteArray("a\xe6\x9d") << true;
}

void TestCommandLine::argumentBytes()
{
    QFETCH(QByteArray, bytes);
    const QString decoded = CommandLine::DecodedArgument(bytes);
    QTEST(CommandLine::HoldsUndecodable(decoded), "undecodable");
    // NativeName must give back exactly the input bytes, valid UTF-8 or not.
    QCOMPARE(CommandLine::NativeName(decoded), bytes);
    // Two names that differ in a byte never read alike.
    QByteArray other = bytes;
    // Flips the lowest bit of the last byte; the two decoded texts must then differ, so distinct
    // byte names never collide.
    other[other.size() - 1] = char(other.back() ^ 1);
    QVERIFY(CommandLine::DecodedArgument(other) != decoded);
}

void TestCommandLine::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("readOnlyOutput");

    // readOnly defaults to false, so only the row that needs an unwritable output folder says so.
    auto row = [](const char* name, const QStringList& arguments, const QString& reason,
                  bool readOnly = false) {
        QTest::newRow(name) << arguments << reason << readOnly;
    };
    row("unknown option", {"--bogus", "{book}"}, "unknown option --bogus");
    row("unknown short option", {"--convert", "--beside", "-x", "{book}"}, "unknown option -x");
    row("missing value", {"--convert", "--beside", "{book}", "--jobs"},
        "Missing value after '--jobs'.");
    row("no output choice", {"--convert", "{book}"},
        "say where the PDFs go: --output DIR or --beside");
    row("both output choices", {"--convert", "--beside", "--output", "{out}", "{book}"},
        "--output and --beside can't be used together");
    row("empty output folder", {"--convert", "--output=", "{book}"}, "--output names no folder");
    row("output folder missing", {"--convert", "--output", "{out}/gone", "{book}"},
        "the output folder does not exist: {out}/gone");
    row("output folder is a file", {"--convert", "--output", "{book}", "{book}"},
        "the output folder is not a folder: {book}");
    row("output folder not writable", {"--convert", "--output", "{out}", "{book}"},
        "the output folder is not writable: {out}", true);
    row("nothing named", {"--convert", "--beside"}, "name the books or folders to convert");
    row("book missing", {"--convert", "--beside", "{book}", "{work}/in/two.mobi"},
        "no such file or folder: {work}/in/two.mobi");
    row("no book found", {"--convert", "--beside", "{work}/text only"},
        "no book found (no \"*.mobi\" file in the folders named)");
    row("no book of the extension", {"--convert", "--beside", "-e", "epub", "{books}"},
        "no book found (no \"*.epub\" file in the folders named)");
    row("none of the extensions", {"--convert", "--beside", "-e", "epub,fb2", "{books}"},
        "no book found (no \"*.epub\" or \"*.fb2\" file in the folders named)");
    row("none of three extensions", {"--convert", "--beside", "-e", "epub,fb2,lit", "{books}"},
        "no book found (no \"*.epub\", \"*.fb2\" or \"*.lit\" file in the folders named)");
    row("empty extension", {"--convert", "--beside", "--extension=", "{book}"},
        "--extension is empty");
    row("empty extension in the list", {"--convert", "--beside", "-e", "mobi,,azw3", "{book}"},
        "--extension names an empty extension: \"mobi,,azw3\"");
    row("trailing comma", {"--convert", "--beside", "-e", "mobi,", "{book}"},
        "--extension names an empty extension: \"mobi,\"");
    // Each bad value gets its own row, tagged with the value, such as "bad --jobs \"2x\"".
    for (const char* jobs : {"x", "-1", "1.5", "", "2x"}) {
        row(qPrintable(QStringLiteral("bad --jobs \"%1\"").arg(QLatin1String(jobs))),
            {"--convert", "--beside", QStringLiteral("--jobs=") + QLatin1String(jobs), "{book}"},
            QStringLiteral("--jobs wants a whole number, 0 or more, not \"%1\"")
                .arg(QLatin1String(jobs)));
    }
    row("--jobs without --convert", {"--jobs", "2", "{book}"}, "--jobs needs --convert");
    row("--beside without --convert", {"--beside", "{book}"}, "--beside needs --convert");
    row("--quiet without --convert", {"-q"}, "--quiet needs --convert");
    row("--update without --convert", {"--update", "{book}"}, "--update needs --convert");
    row("--report without --convert", {"--report", "r.jsonl", "{book}"},
        "--report needs --convert");
    row("empty report name", {"--convert", "--beside", "--report=", "{book}"},
        "--report names no file");
    // The reason ends with the system's text for the failed open.
    row("report in a missing folder",
        {"--convert", "--beside", "--report", "{work}/gone/r.jsonl", "{book}"},
        "cannot write the report {work}/gone/r.jsonl: No such file or directory");
    row("--keep-folders without --convert", {"--keep-folders", "{book}"},
        "--keep-folders needs --convert");
    row("--keep-folders without --output", {"--convert", "--beside", "--keep-folders", "{book}"},
        "--keep-folders needs --output DIR");
    const QString sizes = QStringLiteral("--page-size wants a0 to a6, b0 to b6, letter, legal, "
                                         "locale, or WIDTHxHEIGHT in millimetres such as 157x210, "
                                         "not \"%1\"");
    for (const char* size : {"a9", "", "tabloid", "157x", "0x210", "157x210mm", "-157x210"})
        row(qPrintable(QStringLiteral("bad --page-size \"%1\"").arg(QLatin1String(size))),
            {"--convert", "--beside", QStringLiteral("--page-size=") + QLatin1String(size),
             "{book}"},
            sizes.arg(QLatin1String(size)));
    // The expected reason is the whole message passed through Printable, so the program escapes
    // the full line, not just the value.
    row("a page size that would move the cursor",
        {"--convert", "--beside", "--page-size", "a4\x1b[2J", "{book}"},
        CommandLine::Printable(sizes.arg(QStringLiteral("a4\x1b[2J"))));
    // Margins must be plain numbers from 0 to 2000: negatives, units, exponent forms such as "1e2"
    // and 2001 all fail.
    for (const char* margins : {"-1", "", "thin", "5mm", "2001", "1e2"})
        row(qPrintable(QStringLiteral("bad --margins \"%1\"").arg(QLatin1String(margins))),
            {"--convert", "--beside", QStringLiteral("--margins=") + QLatin1String(margins),
             "{book}"},
            QStringLiteral("--margins wants a number of millimetres from 0 to 2000, not \"%1\"")
                .arg(QLatin1String(margins)));
    row("--page-size without --convert", {"--page-size", "a4", "{book}"},
        "--page-size needs --convert");
    row("--page-numbers without --convert", {"--page-numbers", "{book}"},
        "--page-numbers needs --convert");
}

void TestCommandLine::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QFETCH(bool, readOnlyOutput);

    QStringList prefix;
    if (readOnlyOutput) {
        // Root can write to a 0555 folder, so the program must run as another user for the check
        // to mean anything.
        if (::geteuid() == 0) {
            // Root writes anywhere: the program runs as "nobody", who may read the test's files.
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("setpriv is not installed");
            // Mode 0755 lets user 65534 reach the work folder, the book folder and the book.
            for (const QString& path : {m_work->path(), m_books, m_book})
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
            // setpriv runs the program with user and group 65534 and no supplementary groups.
            prefix << setpriv << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                   << QStringLiteral("--clear-groups");
        }
        // Without write permission on out, the program must report it as not writable.
        QVERIFY(::chmod(QFile::encodeName(m_out).constData(), 0555) == 0);
    }

    const Result result = run(arguments, prefix);
    // The expected reason gets the same placeholder replacements as the arguments did.
    reason.replace(QStringLiteral("{out}"), m_out)
        .replace(QStringLiteral("{book}"), m_book)
        .replace(QStringLiteral("{work}"), m_work->path());
    QCOMPARE(result.err, QStringLiteral("tavrel-converter: ") + reason + QLatin1Char('\n'));
    QCOMPARE(result.exitStatus, CommandLine::Exit::Usage);
    QCOMPARE(result.out, QString());
    // Nothing written: no PDF, nothing deployed.
    QCOMPARE(QDir(m_out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(m_temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestCommandLine::help()
{
    const Result result = run({QStringLiteral("--help")});
    QCOMPARE(result.exitStatus, 0);
    QCOMPARE(result.err, QString());
    // Each option must appear in the help with its value name, such as "--jobs N".
    for (const char* option :
         {"--convert", "--output DIR", "--beside", "--keep-folders", "--jobs N", "--extension EXT",
          "--quiet", "--page-size SIZE", "--margins MM", "--page-numbers", "--help", "--version"})
        QVERIFY2(result.out.contains(QLatin1String(option)), option);
    const qsizetype status = result.out.indexOf(QStringLiteral("\nExit status:\n"));
    QVERIFY(status > 0);
    // Each exit code must start an entry below the "Exit status:" heading: a newline, two spaces,
    // the code, spaces, then text.
    for (const char* code : {"0", "1", "2", "129", "130", "131", "143"}) {
        QVERIFY2(result.out.indexOf(
                     QRegularExpression(QStringLiteral("\n  %1 +\\S").arg(QLatin1String(code))),
                     status) > status,
                 code);
    }
    const qsizetype examples = result.out.indexOf(QStringLiteral("\nExamples:\n"));
    QVERIFY(examples > status);
    // Exactly three example command lines follow the "Examples:" heading, each indented by four
    // spaces.
    QCOMPARE(result.out.mid(examples).count(QStringLiteral("\n    tavrel-converter ")), 3);
    // The e-reader screens' page sizes, before the exit statuses.
    const qsizetype screens = result.out.indexOf(QStringLiteral("\nPage sizes for e-reader"));
    // The e-reader page sizes section must come before the exit statuses.
    QVERIFY(screens > 0 && screens < status);
    for (const char* size : {"91x122", "119x158", "157x209"})
        QVERIFY2(result.out.indexOf(QLatin1String(size), screens) > screens, size);
    // The kinds of book a folder gives, and a Kindle library converted.
    QVERIFY(result.out.left(status).contains(QStringLiteral("*.mobi, *.azw3, *.azw, *.prc")));
    QVERIFY(result.out.mid(examples).contains(QStringLiteral(" -e mobi,azw3,azw,prc ")));
    // Every help line must fit in 79 characters, as counted by QString::size.
    for (const QString& line : result.out.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 79, qPrintable(line));
}

void TestCommandLine::version()
{
    const Result result = run({QStringLiteral("--version")});
    QCOMPARE(result.exitStatus, 0);
    // The output is the program name and the compile-time version on one line, with nothing on
    // standard error.
    QCOMPARE(result.out, QStringLiteral("tavrel-converter " TAVREL_VERSION "\n"));
    QCOMPARE(result.err, QString());
}

void TestCommandLine::manualPageNamesEveryOption()
{
    QFile page(QStringLiteral(TAVREL_SOURCE_DIR "/assets/tavrel-converter.1"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    QVERIFY(man.contains(QStringLiteral(".TH TAVREL-CONVERTER 1")));
    const QString help = CommandLine::HelpText();
    // "--[a-z]+" stops at the first hyphen after the leading pair, so "--keep-folders" is matched
    // as "--keep" and looked up as "\-\-keep".
    QRegularExpressionMatchIterator options =
        QRegularExpression(QStringLiteral("--[a-z]+")).globalMatch(help);
    int seen = 0;
    while (options.hasNext()) {
        const QString option = options.next().captured();
        QString escaped = option;
        // The man page writes each hyphen as "\-", so the option is escaped the same way before
        // the search.
        escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(man.contains(escaped), qPrintable(option));
        ++seen;
    }
    // seen counts matches with repeats, so this floor only catches a help text with almost no
    // options in it.
    QVERIFY(seen >= 8);
    // The exit statuses for stopped runs must also appear in the man page.
    for (const char* code : {"129", "130", "131", "143"})
        QVERIFY2(man.contains(QLatin1String(code)), code);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
