/*
 * Table-driven Qt tests for the pure parts of Conversion: where a PDF goes, how relative names
 * resolve against the start folder, how the converter's last printed line is picked, how a job's
 * result becomes a Failure with a reason, and how the closing message and details are built from
 * failures. Each test slot pairs with a _data slot whose rows QFETCH reads back by column name, so
 * column names and types in the two must match. No converter runs here. Judge is fed hand-filled
 * ConversionJob::Result values, and only reasonFitsTheFormat and pipeIsNotWaitedFor put a book on
 * disk.
 */
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "convert/Conversion.h"
#include "convert/RunFolder.h"
#include "convert/modProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using Conversion::Failure;

// QTest runs each private slot in declaration order, and a slot named X_data supplies the rows for
// X, which runs once per row.
class TestConversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outputPath_data();
    void outputPath();
    void inputIsAbsolute_data();
    void inputIsAbsolute();
    void relativeToStartFolder_data();
    void relativeToStartFolder();
    void lastLine_data();
    void lastLine();
    void judge_data();
    void judge();
    void reasonFitsTheFormat_data();
    void reasonFitsTheFormat();
    void pipeIsNotWaitedFor();
    void closingMessage_data();
    void closingMessage();
};

// The option column is an int that outputPath maps to a Place: 1 is Folder, 2 is BesideBook,
// anything else is None. The output name is the input's base name with its last suffix swapped for
// .pdf, so "/In/a.b.mobi" gives "/In/a.b.pdf", while a name that is only ".mobi" is kept whole and
// gains ".pdf".
void TestConversion::outputPath_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // With Folder the given folder is used, not the input's directory, so /Books never reaches the
    // result.
    QTest::newRow("folder as typed")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/Books/Moby Dick.mobi")
        << QStringLiteral("/Out/Moby Dick.pdf");
    QTest::newRow("folder with separator")
        << 1 << QStringLiteral("/Out/") << QStringLiteral("/In/a.mobi")
        << QStringLiteral("/Out/a.pdf");
    // The doubled separator is collapsed, so the expected path is normalised.
    QTest::newRow("folder with doubled separator")
        << 1 << QStringLiteral("/Out//deep") << QStringLiteral("/In/a.mobi")
        << QStringLiteral("/Out/deep/a.pdf");
    // With BesideBook the folder column is ignored, as the next row shows by passing "/ignored".
    QTest::newRow("beside input") << 2 << QString() << QStringLiteral("/In/a.mobi")
                                  << QStringLiteral("/In/a.pdf");
    QTest::newRow("last extension only")
        << 2 << QStringLiteral("/ignored") << QStringLiteral("/In/a.b.mobi")
        << QStringLiteral("/In/a.b.pdf");
    QTest::newRow("no extension") << 2 << QString() << QStringLiteral("/In/book")
                                  << QStringLiteral("/In/book.pdf");
    QTest::newRow("leading dot is no extension")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/In/.mobi")
        << QStringLiteral("/Out/.mobi.pdf");
    // Quotes, dollar signs, backquotes and a leading dash stay verbatim in the file name, and
    // nothing is escaped.
    QTest::newRow("odd characters kept")
        << 2 << QString() << QStringLiteral("/In/it's \"$x\";`y` -z.mobi")
        << QStringLiteral("/In/it's \"$x\";`y` -z.pdf");
    // The uppercase .MOBI suffix is still replaced, and non-Latin characters pass through
    // unchanged.
    QTest::newRow("other extension")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/In/Кириллица 書.MOBI")
        << QStringLiteral("/Out/Кириллица 書.pdf");
    // Never taken for an option by the converter.
    QTest::newRow("relative folder, leading dash")
        << 1 << QStringLiteral("-out") << QStringLiteral("/In/-a.mobi")
        << QDir::currentPath() + QStringLiteral("/-out/-a.pdf");
    // Place::None yields an empty QString whatever the folder is.
    QTest::newRow("neither option")
        << 0 << QStringLiteral("/Out") << QStringLiteral("/In/a.mobi") << QString();
}

void TestConversion::outputPath()
{
    QFETCH(int, option);
    QFETCH(QString, folder);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    using Place = Conversion::OutputChoice::Place;
    // A nested conditional maps the row's int to a Place, and 0 or any other value falls to None.
    const Place place = option == 1 ? Place::Folder : option == 2 ? Place::BesideBook : Place::None;
    // OutputChoice is brace-initialised as {place, folder}. The whole path string is compared, so
    // separators and case must match exactly.
    QCOMPARE(Conversion::OutputPath({place, folder}, input), expected);
}

// The expected value is built from QDir::currentPath() when the data is set up. With no start
// folder set, "-a.mobi" becomes currentPath + "/-a.mobi", so the leading dash ends up inside an
// absolute path.
void TestConversion::inputIsAbsolute_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << QStringLiteral("/In/a.mobi") << QStringLiteral("/In/a.mobi");
    QTest::newRow("leading dash") << QStringLiteral("-a.mobi")
                                  << QDir::currentPath() + QStringLiteral("/-a.mobi");
}

void TestConversion::inputIsAbsolute()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(Conversion::AbsoluteInput(input), expected);
}

void TestConversion::relativeToStartFolder_data()
{
    // What the relative name is: "folder" (Text1 or --output), "beside" or "input" (a book),
    // "TEMP" or "TMPDIR" (the run folder's base). START stands for the start folder.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The test body fixes the book at /In/a.mobi, so only the folder varies: "pdf" becomes
    // START/pdf/a.pdf.
    QTest::newRow("output folder") << "folder"
                                   << "pdf"
                                   << "START/pdf/a.pdf";
    // An absolute name ignores the start folder.
    QTest::newRow("output folder, absolute") << "folder"
                                             << "/pdf"
                                             << "/pdf/a.pdf";
    QTest::newRow("book") << "input"
                          << "shelf/a.mobi"
                          << "START/shelf/a.mobi";
    QTest::newRow("beside a book") << "beside"
                                   << "shelf/a.mobi"
                                   << "START/shelf/a.pdf";
    // TEMP and TMPDIR names are joined as given, without adding or stripping a trailing slash, so
    // "tmp/" stays "START/tmp/".
    QTest::newRow("TEMP") << "TEMP"
                          << "tmp"
                          << "START/tmp";
    QTest::newRow("TMPDIR") << "TMPDIR"
                            << "tmp/"
                            << "START/tmp/";
    QTest::newRow("TEMP, absolute") << "TEMP"
                                    << "/var/tmp"
                                    << "/var/tmp";
}

void TestConversion::relativeToStartFolder()
{
    QFETCH(QString, what);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Each row gets a fresh temporary start folder, which is removed when start goes out of scope.
    QTemporaryDir start;
    // The current folder and both temp variables are saved so the row can put them back; later
    // rows and tests read them.
    const QString saved = QDir::currentPath();
    const QByteArray savedTemp = qgetenv("TEMP");
    const QByteArray savedTmpdir = qgetenv("TMPDIR");
    // From here on, relative names must resolve against start, not against the current folder that
    // the next line changes to "/".
    SetStartFolder(start.path());
    // As after a run made the program folder current.
    QVERIFY(QDir::setCurrent(QStringLiteral("/")));
    using Place = Conversion::OutputChoice::Place;
    QString got;
    if (what == QLatin1String("folder")) {
        got = Conversion::OutputPath({Place::Folder, name}, QStringLiteral("/In/a.mobi"));
    } else if (what == QLatin1String("beside")) {
        // With BesideBook the name is the book itself, and the brace initialiser leaves the folder
        // at its default.
        got = Conversion::OutputPath({Place::BesideBook}, name);
    } else if (what == QLatin1String("input")) {
        got = Conversion::AbsoluteInput(name);
    } else {
        // TEMP is cleared first so a TMPDIR row sees no TEMP left from the environment. A TEMP row
        // sets it again on the next line.
        qunsetenv("TEMP");
        // qPrintable(what) turns the row's word into the variable's name, and the value is encoded
        // with QFile::encodeName as a file name would be.
        qputenv(qPrintable(what), QFile::encodeName(name));
        got = RunFolder::BasePath();
    }
    // Restoring happens before QCOMPARE because a failing QCOMPARE returns from the slot at once
    // and would skip it.
    QDir::setCurrent(saved);
    SetStartFolder({});
    qputenv("TEMP", savedTemp);
    qputenv("TMPDIR", savedTmpdir);
    // START in the expected text is swapped for the real temporary path only now, because that
    // path differs for each row.
    QCOMPARE(got, expected.replace(QStringLiteral("START"), start.path()));
}

// lastLine reads tail from the end. It skips trailing blank and whitespace-only lines and trims
// the line it keeps. A carriage return splits lines like a newline, so progress output
// "50%\r100%\r" gives "100%". An empty tail gives an empty string.
void TestConversion::lastLine_data()
{
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank lines after it")
        << QByteArray("first\nsecond\nlast line  \n\n  \n") << QStringLiteral("last line");
    QTest::newRow("carriage returns") << QByteArray("50%\r100%\r") << QStringLiteral("100%");
    QTest::newRow("nothing") << QByteArray() << QString();
}

void TestConversion::lastLine()
{
    QFETCH(QByteArray, printed);
    QFETCH(QString, expected);
    // Only tail is set, and lastLine is computed from it alone.
    RunOutput output;
    output.tail = printed;
    QCOMPARE(output.lastLine(), expected);
}

void TestConversion::judge_data()
{
    // What the job reported; the stand-in and real supervisor runs are in tst_conversionjob.
    QTest::addColumn<bool>("waited");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("converted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("reason"); // "" when the row converted
    // This is a successful run's log. Rows also reuse it where the converter printed success but
    // the program's own note or the wait decides the outcome.
    const QByteArray saved = "Converting...\nOutput saved to   /Out/a.pdf\n";
    // This is the only row with a null reason, so Judge must return no Failure for it.
    QTest::newRow("converted") << true << true << true << 0 << 0 << "" << saved << QString();
    // With exit 1, a recognised last line maps to a fixed reason, for example a DRMError line to
    // "protected by DRM", even when blank lines follow it.
    QTest::newRow("protected by DRM")
        << true << true << false << 1 << 0 << ""
        << QByteArray("Traceback\n  File x\ncalibre.ebooks.DRMError: book\n\n")
        << QStringLiteral("protected by DRM");
    // A struct.error from unpacking and a MobiError both give the damaged-book reason. The format
    // word in that reason comes from the input's suffix, .mobi here.
    QTest::newRow("cut-off book")
        << true << true << false << 1 << 0 << ""
        << QByteArray("    ^^^^\nstruct.error: unpack requires a buffer of 8 bytes\n")
        << QStringLiteral("not a MOBI book or damaged");
    QTest::newRow("not a MOBI book")
        << true << true << false << 1 << 0 << ""
        << QByteArray("calibre.ebooks.mobi.MobiError: Unknown book type: b'PK\\x03'\n")
        << QStringLiteral("not a MOBI book or damaged");
    // A V8 OOM line and a Python MemoryError both count as running out of memory.
    QTest::newRow("renderer out of memory")
        << true << true << false << 1 << 0 << ""
        << QByteArray("[9239:9239:1213/0:ERROR:v8_initializer.cc(688)] V8 process OOM "
                      "(Oilpan: Reserving memory.)\n")
        << QStringLiteral("the converter ran out of memory");
    QTest::newRow("python out of memory")
        << true << true << false << 1 << 0 << "" << QByteArray("Traceback\nMemoryError\n")
        << QStringLiteral("the converter ran out of memory");
    QTest::newRow("interrupted") << true << true << false << 1 << 0 << ""
                                 << QByteArray("Traceback\nKeyboardInterrupt\n")
                                 << QStringLiteral("the converter was stopped");
    // A recognised cause outranks the note: with exit 0 and "no PDF was written", the DRMError
    // line still decides the reason.
    QTest::newRow("no PDF, DRM printed")
        << true << true << false << 0 << 0 << "no PDF was written"
        << QByteArray("calibre.ebooks.DRMError: book\n") << QStringLiteral("protected by DRM");
    // A line that merely contains certain words is not matched as a cause; an unrecognised last
    // line becomes the reason verbatim.
    QTest::newRow("a word is no cause")
        << true << true << false << 1 << 0 << "" << QByteArray("Bloom filter room: full\n")
        << QStringLiteral("Bloom filter room: full");
    // A silent non-zero exit gets a reason that names the code, 3 here.
    QTest::newRow("non-zero exit, silent") << true << true << false << 3 << 0 << "" << QByteArray()
                                           << QStringLiteral("the converter ended with code 3");
    // exitCode carries StartFailureBase plus the error number. Judge takes the base off, giving 53
    // in the reason, and appends startError, which judge() sets to "no such file" whenever started
    // is false.
    QTest::newRow("not started") << true << false << false << ConversionJob::StartFailureBase + 53
                                 << 0 << "" << QByteArray()
                                 << QStringLiteral(
                                        "the converter could not be started (53): no such file");
    // With signal 9 the reason is "stopped by signal 9" whether or not the note is set, as the
    // last row with an empty note shows. The earlier XDG line is not chosen.
    QTest::newRow("stopped by a signal")
        << true << true << false << 0 << 9 << "stopped by signal 9"
        << QByteArray("QStandardPaths: XDG_RUNTIME_DIR not set\nstopped by signal 9\n")
        << QStringLiteral("stopped by signal 9");
    // For exit 0 without a PDF, an unrecognised last line is appended to the note after a colon,
    // giving "no PDF was written: hm". With nothing printed, the note stands alone.
    QTest::newRow("exit 0 but no PDF")
        << true << true << false << 0 << 0 << "no PDF was written" << QByteArray("hm\n")
        << QStringLiteral("no PDF was written: hm");
    QTest::newRow("exit 0, silent, no PDF")
        << true << true << false << 0 << 0 << "no PDF was written" << QByteArray()
        << QStringLiteral("no PDF was written");
    // A note about putting the PDF in place is kept whole even though tail holds a successful log.
    QTest::newRow("PDF not put in place")
        << true << true << false << 0 << 0
        << "the PDF could not be put in place: Is a directory: /Out/a.pdf" << saved
        << QStringLiteral("the PDF could not be put in place: Is a directory: /Out/a.pdf");
    // waited set to false overrides converted set to true: a run whose wait was interrupted is a
    // failure.
    QTest::newRow("wait interrupted")
        << false << true << true << 0 << 0 << "" << saved
        << QStringLiteral("the wait for the converter was interrupted");
    // Reasons of the program's own keep their words whatever the converter printed last.
    QTest::newRow("wait interrupted, DRM printed")
        << false << true << false << 0 << 0 << "" << QByteArray("calibre.ebooks.DRMError: book\n")
        << QStringLiteral("the wait for the converter was interrupted");
    QTest::newRow("stopped by a signal, DRM printed")
        << true << true << false << 0 << 9 << "" << QByteArray("calibre.ebooks.DRMError: book\n")
        << QStringLiteral("stopped by signal 9");
}

void TestConversion::judge()
{
    QFETCH(bool, waited);
    QFETCH(bool, started);
    QFETCH(bool, converted);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    QFETCH(QString, note);
    QFETCH(QByteArray, printed);
    QFETCH(QString, reason);

    // The Result is filled by hand from the row instead of running a job.
    ConversionJob::Result result;
    result.output.started = started;
    result.output.tail = printed;
    // A row that did not start also gets a start error and the converterNotStarted flag, which the
    // "not started" reason text is built from.
    if (!started) {
        result.output.startError = QStringLiteral("no such file");
        result.converterNotStarted = true;
    }
    result.converted = converted;
    result.exitCode = exitCode;
    result.signal = signal;
    result.note = note;
    // Judge takes the input path, whether the wait completed, and the result, and returns nullopt
    // on success.
    const std::optional<Failure> failure =
        Conversion::Judge(QStringLiteral("/In/a.mobi"), waited, result);
    QCOMPARE(failure.has_value(), !reason.isEmpty());
    if (failure) {
        // fileName is the input's base name with its suffix but without its folder.
        QCOMPARE(failure->fileName, QStringLiteral("a.mobi"));
        QCOMPARE(failure->reason, reason);
        // The converter's own line is kept for the details.
        QCOMPARE(failure->printed, result.output.lastLine());
    }
}

// Here Judge also reads the book on disk. Its suffix picks the format word in the damaged-book
// reason, and its first bytes can mark it as KFX. A KFX book gets the KFX reason whatever the
// converter printed, unless DRM, lack of memory or a signal explains the failure.
void TestConversion::reasonFitsTheFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("reason");
    const QByteArray cutOff = "struct.error: unpack requires a buffer of 8 bytes\n";
    const QByteArray unknown = "calibre.ebooks.mobi.MobiError: Unknown book type: b'JUNKCONT'\n";
    const QByteArray drm = "calibre.ebooks.DRMError: This file is locked with DRM.\n";
    const QByteArray noReader = "ValueError: No plugin to handle input format: kfx\n";
    // A KFX container: "CONT", its version (2) and its header's length, as the Kindle app keeps
    // its books.
    const QByteArray kfx = QByteArray("CONT\x02\x00\x1e\x00\x00\x00", 10) + "ion data";
    // The "KFX locked with DRM" row expects a book with this header to be reported as protected by
    // DRM.
    const QByteArray lockedKfx = QByteArray("\xea\x44RMION\xee", 8) + "locked";
    const QString kfxBook = QStringLiteral("a KFX book: calibre cannot read KFX without a plug-in");

    // The suffix picks the article and the format word: "an AZW3", "an AZW", and "a PRC" from
    // "b.PRC", so the match ignores case.
    QTest::newRow("damaged AZW3") << "b.azw3" << QByteArray("BOOK") << 1 << 0 << cutOff
                                  << "not an AZW3 book or damaged";
    QTest::newRow("AZW that is no book")
        << "b.azw" << QByteArray("junk") << 1 << 0 << unknown << "not an AZW book or damaged";
    QTest::newRow("PRC in capitals")
        << "b.PRC" << QByteArray("junk") << 1 << 0 << unknown << "not a PRC book or damaged";
    QTest::newRow("MOBI") << "b.mobi" << QByteArray("junk") << 1 << 0 << unknown
                          << "not a MOBI book or damaged";
    // A suffix outside these formats falls back to the MOBI wording.
    QTest::newRow("another format keeps the words")
        << "b.epub" << QByteArray("junk") << 1 << 0 << unknown << "not a MOBI book or damaged";
    QTest::newRow("DRM-locked AZW")
        << "locked.azw" << QByteArray("BOOK") << 1 << 0 << drm << "protected by DRM";
    // KFX content under an .azw or .azw3 name is recognised from its bytes, and the KFX reason
    // replaces the converter's book-type error.
    QTest::newRow("KFX named AZW") << "B00X_EBOK.azw" << kfx << 1 << 0 << unknown << kfxBook;
    QTest::newRow("KFX named AZW3") << "b.azw3" << kfx << 1 << 0 << cutOff << kfxBook;
    // A .kfx suffix is enough on its own, in any case and even when the file is empty.
    QTest::newRow("KFX by its name")
        << "b.kfx" << QByteArray("junk") << 1 << 0 << noReader << kfxBook;
    QTest::newRow("KFX by its name in capitals")
        << "B.KFX" << QByteArray() << 1 << 0 << noReader << kfxBook;
    // The KFX reason also replaces the exit-code reason of a silent run.
    QTest::newRow("KFX, converter silent") << "b.kfx" << kfx << 3 << 0 << QByteArray() << kfxBook;
    QTest::newRow("KFX locked with DRM")
        << "b.azw" << lockedKfx << 1 << 0 << unknown << "protected by DRM";
    // Memory and signal causes still outrank the KFX reason.
    QTest::newRow("KFX read by a plug-in, out of memory")
        << "b.kfx" << kfx << 1 << 0 << QByteArray("MemoryError\n")
        << "the converter ran out of memory";
    QTest::newRow("KFX stopped by a signal")
        << "b.kfx" << kfx << 0 << 9 << noReader << "stopped by signal 9";
    // A MOBI book's first bytes are its title: one that starts with "CONT" is no KFX.
    QTest::newRow("title CONTACT") << "b.mobi" << QByteArray("CONTACT_a_novel") << 1 << 0 << unknown
                                   << "not a MOBI book or damaged";
    // For a file that is not KFX, a "No plugin to handle input format" line gives a general
    // reason.
    QTest::newRow("no reader for another format")
        << "b.xyz" << QByteArray("junk") << 1 << 0
        << QByteArray("ValueError: No plugin to handle input format: xyz\n")
        << "calibre cannot read this kind of file";
    // Rows named "gone..." create no file, and a missing book still gets the suffix-based reason.
    QTest::newRow("book gone") << "gone.azw3" << QByteArray() << 1 << 0 << unknown
                               << "not an AZW3 book or damaged";
}

void TestConversion::reasonFitsTheFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    QFETCH(QByteArray, printed);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    // Names starting with "gone" leave the book missing, so Judge must cope with a file it cannot
    // open.
    if (!name.startsWith(QLatin1String("gone"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile closes when it goes out of scope at the brace, before Judge reads the book.
        file.write(content);
    }
    ConversionJob::Result result;
    result.output.started = true;
    result.output.tail = printed;
    result.exitCode = exitCode;
    result.signal = signal;
    // waited is true and converted stays false, so every row is judged as a failed run that was
    // waited for.
    const std::optional<Failure> failure = Conversion::Judge(path, true, result);
    QVERIFY(failure);
    QCOMPARE(failure->reason, reason);
    QCOMPARE(failure->printed, result.output.lastLine());
}

void TestConversion::pipeIsNotWaitedFor()
{
    // A pipe under a book's name, with no writer: its first bytes are not waited for.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe.azw3"));
    // mkfifo makes the pipe with owner-only access. A blocking open for reading would hang with no
    // writer, so the test passing shows Judge does not block on it.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    ConversionJob::Result result;
    result.output.started = true;
    result.output.tail = "calibre.ebooks.mobi.MobiError: Unknown book type: b''\n";
    result.exitCode = 1;
    const std::optional<Failure> failure = Conversion::Judge(path, true, result);
    QVERIFY(failure);
    // A header that cannot be read falls back to the suffix wording, as for a damaged AZW3.
    QCOMPARE(failure->reason, QStringLiteral("not an AZW3 book or damaged"));
}

// ClosingMessage gives a short text that starts with "Done." and lists failures as "name: reason".
// ClosingDetails gives the long form, with each printed line indented by four spaces under its
// failure. A printed line equal to the reason is not repeated, as the gone.mobi entry shows.
void TestConversion::closingMessage_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<Failure>>("failures");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("details");
    // With no failures, the message is just "Done." and the details are empty.
    QTest::newRow("all converted") << 3 << QList<Failure>() << QStringLiteral("Done.") << QString();
    QTest::newRow("two of five")
        << 5
        << QList<Failure>{{QStringLiteral("bad.mobi"), QStringLiteral("not a MOBI book or damaged"),
                           QStringLiteral("calibre.ebooks.mobi.MobiError: Unknown book type")},
                          {QStringLiteral("gone.mobi"), QStringLiteral("cannot write the PDF"),
                           QStringLiteral("cannot write the PDF")}}
        << QStringLiteral("Done.\n\n2 of 5 files could not be converted:\n"
                          "bad.mobi: not a MOBI book or damaged\ngone.mobi: cannot write the PDF")
        << QStringLiteral("bad.mobi: not a MOBI book or damaged\n"
                          "    calibre.ebooks.mobi.MobiError: Unknown book type\n"
                          "gone.mobi: cannot write the PDF");
    // "file" is singular when one file failed. This Failure is brace-initialised from two strings,
    // so printed is empty and no indented line appears.
    QTest::newRow("one of one") << 1
                                << QList<Failure>{{QStringLiteral("a.mobi"), QStringLiteral("x")}}
                                << QStringLiteral(
                                       "Done.\n\n1 of 1 file could not be converted:\na.mobi: x")
                                << QStringLiteral("a.mobi: x");

    // Many failures: the first ones are named, the rest counted; the details hold them all.
    auto many = [](int count) {
        QList<Failure> failures;
        for (int i = 1; i <= count; ++i)
            failures.append({QStringLiteral("book %1.mobi").arg(i),
                             QStringLiteral("protected by DRM"),
                             QStringLiteral("calibre.ebooks.DRMError: %1").arg(i)});
        return failures;
    };
    // named builds the message's list, starting each entry with a newline so it can follow the
    // header directly.
    auto named = [](int count) {
        QString text;
        for (int i = 1; i <= count; ++i)
            text += QStringLiteral("\nbook %1.mobi: protected by DRM").arg(i);
        return text;
    };
    // listed builds the details: a name line and its indented printed line for each book, joined
    // by newlines with none at the end.
    auto listed = [](int count) {
        QStringList lines;
        for (int i = 1; i <= count; ++i)
            lines << QStringLiteral("book %1.mobi: protected by DRM").arg(i)
                  << QStringLiteral("    calibre.ebooks.DRMError: %1").arg(i);
        return lines.join(QLatin1Char('\n'));
    };
    QTest::newRow("fifteen named") << 20 << many(15)
                                   << QStringLiteral("Done.\n\n15 of 20 files could not be "
                                                     "converted:") +
                                          named(15)
                                   << listed(15);
    // With sixteen failures only fifteen are named and the sixteenth is counted as "... and 1
    // more"; with ninety failures, 75 are counted.
    QTest::newRow("sixteen") << 20 << many(16)
                             << QStringLiteral("Done.\n\n16 of 20 files could not be converted:") +
                                    named(15) + QStringLiteral("\n... and 1 more")
                             << listed(16);
    QTest::newRow("ninety") << 90 << many(90)
                            << QStringLiteral("Done.\n\n90 of 90 files could not be converted:") +
                                   named(15) + QStringLiteral("\n... and 75 more")
                            << listed(90);
    // A 280-character reason is cut in the message to its first 97 characters plus "...", 100 in
    // all, while the details keep it whole.
    const QString longLine(280, QLatin1Char('x'));
    QTest::newRow("long reason cut in the text only")
        << 1 << QList<Failure>{{QStringLiteral("a.mobi"), longLine, longLine}}
        << QStringLiteral("Done.\n\n1 of 1 file could not be converted:\na.mobi: ") +
               longLine.left(97) + QStringLiteral("...")
        << QStringLiteral("a.mobi: ") + longLine;
    // The folder of the kept logs closes the details, not the message.
    const QString kept =
        QStringLiteral("/home/u/.local/state/tavrel-converter/logs/2026-12-13_01-02-03");
    // The fourth Failure field is a log path, and its folder, not the file, ends the details.
    // Conversion::NoSaveOption's text appears as the reason in both outputs.
    QTest::newRow("kept logs")
        << 3
        << QList<Failure>{{QStringLiteral("a.mobi"), QStringLiteral("protected by DRM"),
                           QStringLiteral("DRMError"), kept + QStringLiteral("/a.mobi.log")},
                          {QStringLiteral("b.mobi"), Conversion::NoSaveOption}}
        << QStringLiteral("Done.\n\n2 of 3 files could not be converted:\na.mobi: protected by "
                          "DRM\nb.mobi: no save option is selected")
        << QStringLiteral("a.mobi: protected by DRM\n    DRMError\nb.mobi: no save option is "
                          "selected\nThe converter's logs of these books are kept in ") +
               kept;
    // A log that could not be kept is not left unsaid.
    QTest::newRow("logs lost")
        << 2
        << QList<Failure>{{QStringLiteral("a.mobi"),
                           QStringLiteral("protected by DRM"),
                           {},
                           {},
                           true},
                          {QStringLiteral("b.mobi"),
                           QStringLiteral("not a MOBI book"),
                           {},
                           {},
                           true}}
        << QStringLiteral("Done.\n\n2 of 2 files could not be converted:\na.mobi: protected by "
                          "DRM\nb.mobi: not a MOBI book")
        << QStringLiteral("a.mobi: protected by DRM\nb.mobi: not a MOBI book\nThe converter's log "
                          "of 2 books could not be kept");
}

void TestConversion::closingMessage()
{
    QFETCH(int, rows);
    QFETCH(QList<Failure>, failures);
    QFETCH(QString, expected);
    QFETCH(QString, details);
    // Both outputs are built from the same failures; only the message needs the row count.
    QCOMPARE(Conversion::ClosingMessage(rows, failures), expected);
    QCOMPARE(Conversion::ClosingDetails(failures), details);
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application, and the moc include is needed
// because the QObject class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
