// End to end: the real program converts with the real converter, with no window and no display.
#include "ConvertTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// Every test runs this binary, whose folder is fixed when the test is built; the bash, script and
// xargs tests pass it to those tools as an argument instead of starting it themselves.
const QString Program = QStringLiteral(TAVREL_PROGRAM_DIR "/tavrel-converter");

using ConvertTest::Everything;
using ConvertTest::FailureLines;

// The command lines of every process on the machine, by process id.
QHash<qint64, QString> CommandLines()
{
    // Keyed by process id. Each command line is its arguments joined by single spaces, so an
    // argument containing a space can't be told from two; the callers only look for substrings, so
    // that does not matter to them.
    QHash<qint64, QString> lines;
    const auto processes = TestSupport::ProcessArguments();
    for (auto it = processes.cbegin(); it != processes.cend(); ++it)
        lines.insert(it.key(), QString::fromUtf8(it.value().join(' ')));
    return lines;
}

// The processes (other than the program itself) whose command line names something in folder.
QStringList ProcessesOn(const QString& folder, qint64 program)
{
    QStringList found;
    const QHash<qint64, QString> lines = CommandLines();
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        // The program's own command line names the input folder, so its id is skipped. The test
        // process is always skipped. Passing 0 as program skips nothing more, because no real
        // process has id 0, so cleanup then also catches a program still running.
        if (it.key() != program && it.key() != ::getpid() && it.value().contains(folder))
            found << it.value();
    }
    return found;
}

// The books (file names in folder) that some process other than the program works on now.
QSet<QString> BooksInProgress(const QString& folder, const QStringList& names, qint64 program)
{
    QSet<QString> books;
    // A book counts once even when several processes name it, because the result is a set. The
    // match is on folder + '/' + name, so a book in a sub-folder must be passed with its path
    // relative to the folder.
    for (const QString& line : ProcessesOn(folder, program)) {
        for (const QString& name : names) {
            if (line.contains(folder + QLatin1Char('/') + name))
                books.insert(name);
        }
    }
    return books;
}

// The job supervisors of the runs whose temporary folder is temp.
QList<pid_t> Supervisors(const QString& temp)
{
    QList<pid_t> found;
    const auto processes = TestSupport::ProcessArguments();
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        // Only processes whose first argument ends in "tavrel-job" and whose command line contains
        // this test's temporary folder count, so supervisors of other runs on the machine are left
        // out.
        if (!it.value().isEmpty() && it.value().constFirst().endsWith("tavrel-job") &&
            it.value().join(' ').contains(QFile::encodeName(temp)))
            found << static_cast<pid_t>(it.key());
    }
    return found;
}

} // namespace

// Each test starts the real converter program in a fresh set of folders and checks its exit
// status, its standard error, the PDFs it leaves and any kept logs or report. init makes the
// folders, start or supervisorOfFirstBook launches the program, finish waits and collects standard
// error into m_err, and cleanup checks that nothing was left running or in the temporary folder.
class TestE2eCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void batchWithOneBadBook();
    void besideTheBooksQuietly();
    void jobs_data();
    void jobs();
    void pageOptions_data();
    void pageOptions();
    void stopped_data();
    void stopped();
    void sameNameInTwoFolders();
    void closedPipeLetsTheBatchFinish();
    void namesAreEscaped();
    void unlistedBookFailsTheRun();
    void failedSetUpIsOneLine();
    void namesDifferingInCaseOnFat();
    void leftoversOfAKilledRunGo();
    void fullStick();
    void listedPdfIsNeverAnOutput();
    void supervisorStoppedFromOutside_data();
    void supervisorStoppedFromOutside();
    void swappedSharedFolder();
    void linkedKeptFolderIsRefused();
    void keptLogOfADrmBook();
    void updateConvertsOnlyWhatIsOutOfDate();
    void reportHasALinePerBook();
    void progressLineOnATerminal();
    void kindleLibraryByExtensions();
    void kindleBooksNamedDirectly();
    void frozenSupervisorIsReplaced();
    void namesFatCannotHoldFailFirst();
    void namesExfatKeepsApart();
    void foldersDifferingInCaseOnFuse();
    void nameNotUtf8AmongGoodBooks();

private:
    // Copies test books into the input folder under the given names; returns their paths.
    QStringList placeBooks(const QStringList& names, const QString& folder);
    // Starts the program with no display; with ownGroup it leads a process group of its own,
    // as a command started from a shell does.
    void start(QProcess& program, const QStringList& arguments, bool ownGroup = false);
    // Starts the program on the input folder, a converter per book and one at a time (so that
    // the book in hand can be told by its converter's arguments), and waits for the first
    // book's converter: its one supervisor, or 0.
    pid_t supervisorOfFirstBook(QProcess& program, const QStringList& names);
    // Waits for the program and returns its exit status, -1 when it did not end normally.
    int finish(QProcess& program);
    // An AZW3 book made once from the first test book with calibre, as a Kindle library has
    // them; "" when calibre could not make it.
    QString azw3Book();

    // Where books are made when the build has none.
    QTemporaryDir m_madeBooks;
    // Made once in initTestCase. The tests expect the i-th name given to placeBooks to hold the
    // phrase of m_books[i % m_books.size()], which is why several checks wrap the index with that
    // modulo.
    QList<ConvertTest::Book> m_books;
    // A new temporary folder for each test function, made in init and dropped in cleanup; the
    // input, output, temporary and state paths all lie below it.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_in;
    QString m_out;
    // Passed to the program as its temporary folder by the environment. Supervisors looks for it
    // on command lines, and cleanup requires it to be empty after every test.
    QString m_temp;
    // XDG_STATE_HOME: the kept logs go below it.
    QString m_state;
    // Filled by finish; the tests read it as the program's standard error and split it into lines.
    QString m_err;
    // Empty until azw3Book has made the book once. If calibre fails it stays empty, so the next
    // call tries again.
    QString m_azw3;
};

void TestE2eCommandLine::initTestCase()
{
    m_books = ConvertTest::TestBooks(m_madeBooks.path());
    // At least two books are needed because the tests tell outputs apart by the phrases of
    // m_books[0] and m_books[1].
    QVERIFY(m_books.size() >= 2);
}

// The state folder is named but not created here, so a test can see whether the program made its
// logs folder below it.
void TestE2eCommandLine::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_in = m_work->filePath(QStringLiteral("books"));
    m_out = m_work->filePath(QStringLiteral("pdf"));
    m_temp = m_work->filePath(QStringLiteral("temp"));
    m_state = m_work->filePath(QStringLiteral("state"));
    for (const QString& folder : {m_in, m_out, m_temp})
        QVERIFY(QDir().mkpath(folder));
    // Each test starts with no standard error collected from an earlier test.
    m_err.clear();
}

// QtTest calls this after every test function. Passing 0 as the program id means any process still
// naming the input folder, the program included, makes the test fail.
void TestE2eCommandLine::cleanup()
{
    // No converter outlives the program, and its run folder is gone.
    QCOMPARE(ProcessesOn(m_in, 0), QStringList());
    QCOMPARE(Everything(m_temp), QStringList());
    // Removes the whole working folder, with the books, PDFs and state below it.
    m_work.reset();
}

QStringList TestE2eCommandLine::placeBooks(const QStringList& names, const QString& folder)
{
    return ConvertTest::PlaceBooks(m_books, names, folder);
}

void TestE2eCommandLine::start(QProcess& program, const QStringList& arguments, bool ownGroup)
{
    // XDG_STATE_HOME points at the test's own state folder, so kept logs land there and never in
    // the real user's state folder.
    QProcessEnvironment env = TestSupport::NoDisplayEnvironment(m_temp);
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_state);
    program.setProcessEnvironment(env);
    if (ownGroup)
        program.setChildProcessModifier([] { ::setpgid(0, 0); });
    program.start(Program, arguments);
}

// This calls program.start directly rather than start, so the caller's environment and child
// modifier stay in force; callers set them before calling.
pid_t TestE2eCommandLine::supervisorOfFirstBook(QProcess& program, const QStringList& names)
{
    program.start(Program, {QStringLiteral("--convert"), QStringLiteral("--cold"),
                            QStringLiteral("--output"), m_out, QStringLiteral("-j"),
                            QStringLiteral("1"), m_in});
    if (!program.waitForStarted())
        return 0;
    QElapsedTimer waited;
    waited.start();
    // Polls for up to 60 s. waitForFinished(20) works as a 20 ms pause that also returns at once
    // if the program ends early. With -j 1 the first book to get a converter must be names[0].
    while (!BooksInProgress(m_in, names, program.processId()).contains(names[0]) &&
           waited.elapsed() < 60000)
        program.waitForFinished(20);
    const QList<pid_t> supervisors = Supervisors(m_temp);
    // If no supervisor or more than one is found, this returns 0, and the callers'
    // QVERIFY(supervisor > 0) then fails.
    return supervisors.size() == 1 ? supervisors.constFirst() : 0;
}

int TestE2eCommandLine::finish(QProcess& program)
{
    // Gives the exit status, or -1 when the program did not end normally, and leaves the program's
    // standard error in m_err.
    return ConvertTest::FinishProgram(program, m_err);
}

void TestE2eCommandLine::batchWithOneBadBook()
{
    // Three good books and a bad one, two of them in a sub-folder; a text file is left alone.
    const QStringList good = placeBooks(
        {QStringLiteral("a.mobi"), QStringLiteral("it's b.mobi"), QStringLiteral("deeper/-c.mobi")},
        m_in);
    // 4096 bytes from a fixed seed: the "bad" book has the same content on every run, and random
    // bytes are not a readable MOBI book.
    QByteArray random(4096, '\0');
    QRandomGenerator generator(20261213);
    for (char& byte : random)
        byte = static_cast<char>(generator.bounded(256));
    const QString bad = TestSupport::WriteFile(m_in + QStringLiteral("/deeper/bad.mobi"), random);
    TestSupport::WriteFile(m_in + QStringLiteral("/notes.txt"), "not a book");
    // Digests taken before the run let the end of the test check that every book, the bad one
    // included, is left byte for byte unchanged.
    QHash<QString, QByteArray> before;
    for (const QString& path : good + QStringList{bad})
        before.insert(path, ConvertTest::Digest(path));

    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--jobs"), QStringLiteral("2"), m_in});
    // Status 1 because one book failed, even though the other three converted.
    QCOMPARE(finish(program), 1);
    // Nothing at all goes to standard output; progress and summary both go to standard error.
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), QString());

    // stderr is a pipe here: one plain line per finished book, then the failure in the window's
    // words with the converter's own line below it, and the count.
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Eight lines: four progress lines [1/4] to [4/4], the failure line "bad.mobi: reason", the
    // converter's own line indented by four spaces, the line naming the kept logs, and the count.
    QCOMPARE(lines.size(), 8);
    // With two jobs the books may finish in any order, but the counters must still run 1 to 4.
    // Group 3 captures the reason only in the "Failed" alternative.
    const QRegularExpression perBook(QStringLiteral("^\\[[1-4]/4\\] (Converted: (a|it's b|-c)"
                                                    "\\.mobi|Failed: bad\\.mobi: (.+))$"));
    QString reason;
    for (qsizetype i = 0; i < 4; ++i) {
        const QRegularExpressionMatch line = perBook.match(lines[i]);
        QVERIFY2(line.hasMatch(), qPrintable(lines[i]));
        QVERIFY(lines[i].startsWith(QStringLiteral("[%1/4] ").arg(i + 1)));
        // Group 3 is empty on "Converted" lines, so reason ends up holding the text of the one
        // "Failed" line.
        if (!line.captured(3).isEmpty())
            reason = line.captured(3);
    }
    QVERIFY2(!reason.isEmpty(), qPrintable(m_err));
    // The summary's failure line must repeat exactly the reason shown in the progress.
    QCOMPARE(lines[4], QStringLiteral("bad.mobi: ") + reason);
    // Longer than four characters, so the indented line holds text and not indentation alone.
    QVERIFY2(lines[5].startsWith(QStringLiteral("    ")) && lines[5].size() > 4, qPrintable(m_err));
    // Where the converter's log of the bad book was kept.
    const QString logs = m_state + QStringLiteral("/tavrel-converter/logs");
    // The run folder's name depends on when the run happened, so it is read from disk; there must
    // be exactly one.
    const QStringList runs = ConvertTest::Entries(logs);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(lines[6], QStringLiteral("The converter's logs of these books are kept in ") + logs +
                           QLatin1Char('/') + runs.first());
    // Only the failed book's log is kept; the three good books leave none.
    QCOMPARE(ConvertTest::Entries(logs + QLatin1Char('/') + runs.first()),
             QStringList{QStringLiteral("bad.mobi.log")});
    QCOMPARE(lines[7], QStringLiteral("1 of 4 files could not be converted"));

    // The good books' PDFs, whole, and nothing else in the output folder.
    QCOMPARE(Everything(m_out), QStringList({QStringLiteral("-c.pdf"), QStringLiteral("a.pdf"),
                                             QStringLiteral("it's b.pdf")}));
    // Without --keep-folders the PDFs are flat in the output folder, so "deeper/-c.mobi" gives
    // "-c.pdf". completeBaseName drops only the last suffix, so "it's b.mobi" becomes "it's b".
    for (qsizetype i = 0; i < good.size(); ++i) {
        const QString pdf = m_out + QLatin1Char('/') + QFileInfo(good[i]).completeBaseName() +
                            QStringLiteral(".pdf");
        QVERIFY2(ConvertTest::PdfText(pdf).contains(m_books[i].phrase), qPrintable(pdf));
    }
    // Compares each book's digest now with the one taken before the run.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(ConvertTest::Digest(it.key()), it.value());
}

void TestE2eCommandLine::besideTheBooksQuietly()
{
    // The upper-case ".MOBI" still counts as a book, and its PDF is written as "Two.pdf".
    const QStringList books =
        placeBooks({QStringLiteral("one.mobi"), QStringLiteral("shelf/Two.MOBI")}, m_in);
    QProcess program;
    // Relative names are taken from the folder the program starts in.
    program.setWorkingDirectory(m_in);
    // "--beside" writes each PDF next to its book. "shelf" is a folder argument that the program
    // searches for books, and "--quiet" must leave standard error empty.
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--beside"), QStringLiteral("--quiet"),
           QStringLiteral("one.mobi"), QStringLiteral("shelf")});
    QCOMPARE(finish(program), 0);
    QCOMPARE(m_err, QString());
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), QString());
    QVERIFY(ConvertTest::PdfText(m_in + QStringLiteral("/one.pdf")).contains(m_books[0].phrase));
    QVERIFY(
        ConvertTest::PdfText(m_in + QStringLiteral("/shelf/Two.pdf")).contains(m_books[1].phrase));
    // Nothing goes to the default output folder when --beside is given.
    QCOMPARE(Everything(m_out), QStringList());
}

void TestE2eCommandLine::jobs_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("two at once") << 2;
}

// With --cold there is a converter per book, so the number of books named on live command lines at
// one moment is the number of jobs running at that moment.
void TestE2eCommandLine::jobs()
{
    QFETCH(int, jobs);
    const QStringList names = {QStringLiteral("j1.mobi"), QStringLiteral("j2.mobi"),
                               QStringLiteral("j3.mobi")};
    placeBooks(names, m_in);
    QProcess program;
    // A converter per book, so that each book's converter can be told by its arguments.
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--cold"), QStringLiteral("--output"), m_out,
           QStringLiteral("--jobs"), QString::number(jobs), m_in});
    QVERIFY(program.waitForStarted());
    // Watch which books have a converter at the same time.
    qsizetype most = 0;
    // Samples every 50 ms while the program runs; most keeps the largest number of books seen
    // converting at once.
    while (!program.waitForFinished(50))
        most = qMax(most, BooksInProgress(m_in, names, program.processId()).size());
    QCOMPARE(finish(program), 0);
    // Equality checks both sides: one job never runs two books at once, and two jobs were seen
    // running two books together at some sample.
    QCOMPARE(most, qsizetype(jobs));
    QCOMPARE(Everything(m_out).size(), names.size());
}

void TestE2eCommandLine::pageOptions_data()
{
    QTest::addColumn<bool>("cold");
    QTest::newRow("warm") << false;
    QTest::newRow("cold") << true;
}

void TestE2eCommandLine::pageOptions()
{
    // A 7.8" screen's page, numbered: the same from the warm converter and the launcher.
    QFETCH(bool, cold);
    // A single book named by its path rather than a folder.
    placeBooks({QStringLiteral("reader.mobi")}, m_in);
    QProcess program;
    QStringList arguments{QStringLiteral("--convert"),
                          QStringLiteral("--output"),
                          m_out,
                          QStringLiteral("--page-size"),
                          QStringLiteral("119x158"),
                          QStringLiteral("--margins"),
                          QStringLiteral("3"),
                          QStringLiteral("--page-numbers"),
                          m_in + QStringLiteral("/reader.mobi")};
    // The "cold" row puts --cold first; the "warm" row runs without it, and both must give the
    // same page.
    if (cold)
        arguments.prepend(QStringLiteral("--cold"));
    start(program, arguments);
    QCOMPARE(finish(program), 0);
    const QString pdf = m_out + QStringLiteral("/reader.pdf");
    const QSizeF size = ConvertTest::PdfPageSize(pdf);
    QVERIFY(size.isValid());
    // The page size is given in millimetres and the PDF measures points, 72 to the inch: 119 mm ×
    // 72 / 25.4 = 337.3 pt and 158 mm gives 447.9 pt, each allowed within 1 pt.
    QVERIFY(qAbs(size.width() - 119 * 72 / 25.4) < 1);
    QVERIFY(qAbs(size.height() - 158 * 72 / 25.4) < 1);
    const QString text = ConvertTest::PdfText(pdf);
    QVERIFY(text.contains(m_books[0].phrase));
}

void TestE2eCommandLine::stopped_data()
{
    // Exit statuses follow the shell's 128 + signal number: SIGINT (2) gives 130 and SIGTERM (15)
    // gives 143.
    QTest::addColumn<bool>("wholeGroup");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    // Ctrl-C on a terminal reaches every process of the foreground group.
    QTest::newRow("Ctrl-C") << true << int(SIGINT) << 130;
    QTest::newRow("SIGINT to the program") << false << int(SIGINT) << 130;
    QTest::newRow("SIGTERM to the program") << false << int(SIGTERM) << 143;
}

void TestE2eCommandLine::stopped()
{
    QFETCH(bool, wholeGroup);
    QFETCH(int, signal);
    const QStringList names = {QStringLiteral("s1.mobi"), QStringLiteral("s2.mobi"),
                               QStringLiteral("s3.mobi")};
    placeBooks(names, m_in);
    // An earlier PDF for s3; the test checks it survives unless s3 is converted in full.
    TestSupport::WriteFile(m_out + QStringLiteral("/s3.pdf"), "an older PDF stays");
    QProcess program;
    // A converter per book, so that each book's converter can be told by its arguments.
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--cold"), QStringLiteral("--output"), m_out,
           QStringLiteral("--jobs"), QStringLiteral("2"), m_in},
          true);
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();

    // Mid-book: both converters have started.
    QElapsedTimer waited;
    waited.start();
    // Waits until both jobs have a book in hand, for at most 60 s.
    while (BooksInProgress(m_in, names, pid).size() < 2 && waited.elapsed() < 60000)
        program.waitForFinished(20);
    QCOMPARE(BooksInProgress(m_in, names, pid).size(), 2);
    // The converters write hidden names until they are done: a book whose converter runs both
    // before and after a look at the output folder has no PDF there (s3's is the older one).
    const QSet<QString> running = BooksInProgress(m_in, names, pid);
    const QStringList listed = QDir(m_out).entryList(QDir::Files);
    const QSet<QString> stillRunning = running & BooksInProgress(m_in, names, pid);
    for (const QString& name : stillRunning) {
        const QString pdf = QFileInfo(name).completeBaseName() + QStringLiteral(".pdf");
        // s3 is exempt from the check because its older PDF is already in the folder.
        QVERIFY2(name == names.constLast() || !listed.contains(pdf), qPrintable(pdf));
    }
    ::kill(wholeGroup ? -pid : pid, signal);

    // QTEST compares the status with the row's "status" column.
    QTEST(finish(program), "status");
    // A book may end between the look and the signal: the summary counts the books that ended,
    // one line each, and those are exactly the PDFs in the output folder.
    QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), qPrintable(m_err));
    // takeLast removes the summary, so lines is left holding only the per-book lines.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("^Stopped after ([0-3]) of 3 files$"))
            .match(lines.takeLast());
    QVERIFY2(summary.hasMatch(), qPrintable(m_err));
    // The number in "Stopped after N of 3 files" must equal the number of "Converted" lines
    // printed.
    QCOMPARE(lines.size(), summary.captured(1).toInt());
    QStringList expected{QStringLiteral("s3.pdf")};
    const QRegularExpression ended(QStringLiteral("^\\[(\\d)/3\\] Converted: (s[1-3]\\.mobi)$"));
    // Each line's counter must be its position plus one. The book's index in names picks the
    // phrase its PDF must contain.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch line = ended.match(lines[i]);
        QVERIFY2(line.hasMatch() && line.captured(1).toInt() == i + 1, qPrintable(m_err));
        const qsizetype book = names.indexOf(line.captured(2));
        const QString pdf = QFileInfo(names[book]).completeBaseName() + QStringLiteral(".pdf");
        QVERIFY2(ConvertTest::PdfText(m_out + QLatin1Char('/') + pdf)
                     .contains(m_books[book % m_books.size()].phrase),
                 qPrintable(pdf));
        // s3.pdf is already in the expected list, so converting s3 does not add it twice.
        if (!expected.contains(pdf))
            expected << pdf;
    }
    // The older PDF is replaced only by a whole new one.
    if (!lines.join(QLatin1Char('\n')).contains(QStringLiteral("Converted: s3.mobi")))
        QCOMPARE(TestSupport::ReadFile(m_out + QStringLiteral("/s3.pdf")),
                 QByteArray("an older PDF stays"));
    // Sorted, as the listings from Everything are compared in sorted order throughout.
    expected.sort();
    // No converter left, no partial PDF, the run folder gone (cleanup checks the last two too).
    QCOMPARE(ProcessesOn(m_in, 0), QStringList());
    QCOMPARE(Everything(m_out), expected);
    QCOMPARE(Everything(m_temp), QStringList());
}

void TestE2eCommandLine::sameNameInTwoFolders()
{
    const QStringList books =
        placeBooks({QStringLiteral("x/book.mobi"), QStringLiteral("y/book.mobi")}, m_in);
    // Named in this order: the first keeps the name, the other is named and not converted.
    QProcess flat;
    // Two jobs, so either book may finish first; the one named first on the command line must
    // still get the name.
    start(flat, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                 QStringLiteral("-j"), QStringLiteral("2"), books[0], books[1]});
    QCOMPARE(finish(flat), 1);
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The last two lines are the failure of the second book and the count; the lines above them
    // are progress.
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("book.mobi: another book in this list has the same PDF "
                                         "name (") +
                              m_out + QStringLiteral("/book.pdf)"),
                          QStringLiteral("1 of 2 files could not be converted")}));
    QCOMPARE(Everything(m_out), QStringList{QStringLiteral("book.pdf")});
    // books[0] (x/book.mobi) holds m_books[0]'s phrase, which shows the first-named book won.
    QVERIFY(ConvertTest::PdfText(m_out + QStringLiteral("/book.pdf")).contains(m_books[0].phrase));

    // Each keeps its folder below the output folder.
    QVERIFY(QFile::remove(m_out + QStringLiteral("/book.pdf")));
    QProcess kept;
    // With --keep-folders each PDF goes below a folder named after its book's folder, so the names
    // no longer collide and the run succeeds.
    start(kept,
          {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
           QStringLiteral("--keep-folders"), QStringLiteral("-j"), QStringLiteral("2"), m_in});
    QCOMPARE(finish(kept), 0);
    QCOMPARE(Everything(m_out), (QStringList{QStringLiteral("x"), QStringLiteral("x/book.pdf"),
                                             QStringLiteral("y"), QStringLiteral("y/book.pdf")}));
    for (int i = 0; i < 2; ++i) {
        const QString pdf = m_out + (i == 0 ? QStringLiteral("/x") : QStringLiteral("/y")) +
                            QStringLiteral("/book.pdf");
        QVERIFY2(ConvertTest::PdfText(pdf).contains(m_books[i].phrase), qPrintable(pdf));
    }
}

void TestE2eCommandLine::closedPipeLetsTheBatchFinish()
{
    // Four books and two jobs leave progress lines to write after the reader has gone.
    const QStringList names = {QStringLiteral("p1.mobi"), QStringLiteral("p2.mobi"),
                               QStringLiteral("p3.mobi"), QStringLiteral("p4.mobi")};
    placeBooks(names, m_in);
    // The reader of the progress leaves after its first line.
    QProcess shell;
    shell.setProcessEnvironment(TestSupport::NoDisplayEnvironment(m_temp));
    // bash runs "$@", the program and its arguments, with the word "bash" as $0. 2>&1 >/dev/null
    // sends standard error into the pipe and standard output to /dev/null. head -1 exits after one
    // line, closing the pipe, and exit ${PIPESTATUS[0]} returns the program's status rather than
    // head's.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$@\" 2>&1 >/dev/null | head -1; exit ${PIPESTATUS[0]}"),
                 QStringLiteral("bash"), Program, QStringLiteral("--convert"),
                 QStringLiteral("--output"), m_out, QStringLiteral("--jobs"), QStringLiteral("2"),
                 m_in});
    // Status 0 means the program kept going after its standard error pipe closed, and the four
    // PDFs show every book was done.
    QCOMPARE(finish(shell), 0);
    // The one line head passed on is the first progress line.
    QVERIFY(QString::fromUtf8(shell.readAllStandardOutput()).startsWith(QStringLiteral("[1/4] ")));
    QCOMPARE(Everything(m_out), (QStringList{QStringLiteral("p1.pdf"), QStringLiteral("p2.pdf"),
                                             QStringLiteral("p3.pdf"), QStringLiteral("p4.pdf")}));
}

// The name holds ESC and BEL control characters and a newline; it is also not a book, so it fails
// and appears in both the progress and the summary.
void TestE2eCommandLine::namesAreEscaped()
{
    // A name that would set the terminal's title, clear it and print a line of its own.
    const QString name = QStringLiteral("\x1b]0;owned\x07\x1b[2Jbad\nConverted: fake.mobi");
    TestSupport::WriteFile(m_in + QLatin1Char('/') + name, "not a book at all");
    placeBooks({QStringLiteral("good\tbook.mobi")}, m_in);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out, m_in});
    QCOMPARE(finish(program), 1);
    // Names with control characters are shown in the shell's $'...' quoting: ESC as \033, BEL as
    // \a and the newline as \n.
    const QString shown = QStringLiteral("$'\\033]0;owned\\a\\033[2Jbad\\nConverted: fake.mobi'");
    // No raw ESC or BEL character reaches standard error.
    QVERIFY2(!m_err.contains(QChar(0x1b)) && !m_err.contains(QChar(0x07)), qPrintable(m_err));
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The newline in the name must not produce a line of its own that looks like a real progress
    // line.
    QVERIFY2(!lines.contains(QStringLiteral("Converted: fake.mobi")), qPrintable(m_err));
    // A tab is escaped the same way as \t. Which of the two books ends first is not fixed, so
    // either counter is accepted.
    QVERIFY2(lines.contains(QStringLiteral("[1/2] Converted: $'good\\tbook.mobi'")) ||
                 lines.contains(QStringLiteral("[2/2] Converted: $'good\\tbook.mobi'")),
             qPrintable(m_err));
    // In the progress and in the summary.
    const auto named = std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.startsWith(shown + QStringLiteral(": ")) ||
               line.contains(QStringLiteral("] Failed: ") + shown + QStringLiteral(": "));
    });
    QVERIFY2(named == 2, qPrintable(m_err));
    QCOMPARE(lines.constLast(), QStringLiteral("1 of 2 files could not be converted"));
    // The PDF itself keeps the real tab in its name.
    QCOMPARE(Everything(m_out), QStringList{QStringLiteral("good\tbook.pdf")});
}

void TestE2eCommandLine::unlistedBookFailsTheRun()
{
    placeBooks({QStringLiteral("a.mobi")}, m_in);
    // A name that is not valid UTF-8 can't be listed.
    const QByteArray bad = QFile::encodeName(m_in) + QByteArray("/\xff\xfe.mobi");
    QFile::copy(m_books[1].path, m_in + QStringLiteral("/b.mobi"));
    // The rename works on raw bytes, so b.mobi ends up under the name that is not valid UTF-8.
    QVERIFY(::rename(QFile::encodeName(m_in + QStringLiteral("/b.mobi")).constData(),
                     bad.constData()) == 0);
    QProcess program;
    const QString file = m_work->filePath(QStringLiteral("report.jsonl"));
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--report"), file, m_in});
    QCOMPARE(finish(program), 1);
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The failed count includes the book that could not be listed, and the summary says so
    // separately.
    QVERIFY2(!lines.isEmpty() && lines.constLast() == QStringLiteral("1 of 2 files could not be "
                                                                     "converted (1 could not be "
                                                                     "listed)"),
             qPrintable(m_err));
    QCOMPARE(Everything(m_out), QStringList{QStringLiteral("a.pdf")});
    // The report names it with its bytes: each one that is not UTF-8 as \udc80 + byte.
    const QList<QByteArray> report = TestSupport::ReadFile(file).split('\n');
    // Two records and the empty piece after the final newline.
    QCOMPARE(report.size(), 3);
    // The record keeps the folder's bytes as they are and escapes each byte of the bad name. pdf
    // and log are null and seconds is 0.000, because no converter ever ran for it.
    const QByteArray named = "{\"book\":\"" + QFile::encodeName(m_in) +
                             "/\\udcff\\udcfe.mobi\","
                             "\"pdf\":null,\"status\":\"failed\",\"reason\":\"the name is not "
                             "valid UTF-8: not listed\",\"log\":null,\"seconds\":0.000}";
    QCOMPARE(report[0], named);
    // The raw byte itself must not be copied into the JSON line.
    QVERIFY(report[0].toStdString().find('\xff') == std::string::npos);
    // The second record is a.mobi, which converted.
    QVERIFY(QJsonDocument::fromJson(report[1]).object().value(QStringLiteral("status")) ==
            QStringLiteral("converted"));
}

void TestE2eCommandLine::failedSetUpIsOneLine()
{
    placeBooks({QStringLiteral("a.mobi")}, m_in);
    // Another user could swap what is made in it.
    QVERIFY(::chmod(QFile::encodeName(m_temp).constData(), 0777) == 0);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out, m_in});
    QCOMPARE(finish(program), 1);
    // The whole of standard error is this one line; there is no per-book progress and no summary.
    QCOMPARE(m_err, QStringLiteral("tavrel-converter: cannot prepare the converter in ") + m_temp +
                        QStringLiteral(": Temporary folder refused (writable by others): ") +
                        m_temp + QLatin1Char('\n'));
    QCOMPARE(Everything(m_out), QStringList());
}

void TestE2eCommandLine::namesDifferingInCaseOnFat()
{
    // A 16 MiB FAT file system; the test is skipped where one can't be mounted.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 16 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    const QString out = fat.path();
    const QStringList books =
        placeBooks({QStringLiteral("a/Book.mobi"), QStringLiteral("b/BOOK.mobi")}, m_in);
    // Two at once: whichever ends first, the first in the list keeps the name.
    QProcess flat;
    // FAT names ignore case, so "Book.pdf" and "BOOK.pdf" are the same file there.
    start(flat, {QStringLiteral("--convert"), QStringLiteral("--output"), out, QStringLiteral("-j"),
                 QStringLiteral("2"), books[0], books[1]});
    QCOMPARE(finish(flat), 1);
    QCOMPARE(FailureLines(m_err),
             QStringList{QStringLiteral("BOOK.mobi: another book in this list has the same PDF "
                                        "name (") +
                         out + QStringLiteral("/BOOK.pdf)")});
    // Only the first book's PDF is written, keeping the first book's spelling of the name.
    QCOMPARE(Everything(out), QStringList{QStringLiteral("Book.pdf")});
    QVERIFY(ConvertTest::PdfText(out + QStringLiteral("/Book.pdf")).contains(m_books[0].phrase));

    // Kept folders whose names differ only in case are one folder there.
    QVERIFY(QFile::remove(out + QStringLiteral("/Book.pdf")));
    // The shelves are placed outside the input folder so this run sees only these two books.
    const QString shelves = m_work->filePath(QStringLiteral("shelves"));
    placeBooks({QStringLiteral("Shelf/book.mobi"), QStringLiteral("SHELF/book.mobi")}, shelves);
    QProcess kept;
    start(kept,
          {QStringLiteral("--convert"), QStringLiteral("--output"), out,
           QStringLiteral("--keep-folders"), QStringLiteral("-j"), QStringLiteral("2"), shelves});
    // Which of the two kept folders gets the name is not fixed, so only the start of the failure
    // line is checked.
    QCOMPARE(finish(kept), 1);
    const QStringList failed = FailureLines(m_err);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.constFirst().startsWith(
                 QStringLiteral("book.mobi: another book in this list has the same PDF name (") +
                 out + QLatin1Char('/')),
             qPrintable(m_err));
    // Two entries: the single folder that both case spellings map to, and its one PDF.
    QCOMPARE(Everything(out).size(), 2);
}

void TestE2eCommandLine::leftoversOfAKilledRunGo()
{
    // A FAT file system again, skipped where it can't be mounted.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 16 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    const QString out = fat.path();
    // A killed run's hidden PDF, and one a live run is writing: it holds it locked.
    const QString left = TestSupport::WriteFile(out + QStringLiteral("/.tavrel-Ab3xYz.pdf"),
                                                "%PDF-1.4 half of a killed run's PDF");
    const QString live = TestSupport::WriteFile(out + QStringLiteral("/.tavrel-Q9w8E7.pdf"),
                                                "%PDF-1.4 still being written");
    TestSupport::WriteFile(out + QStringLiteral("/.tavrel-notes.txt"), "the user's own");
    const int writing = ::open(QFile::encodeName(live).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(writing >= 0);
    // LOCK_NB makes flock fail at once rather than wait; the lock is held on "live" for the whole
    // run, as a running writer would hold it.
    QCOMPARE(::flock(writing, LOCK_EX | LOCK_NB), 0);
    placeBooks({QStringLiteral("a.mobi")}, m_in);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), out, m_in});
    const int status = finish(program);
    ::close(writing);
    QCOMPARE(status, 0);
    // The unlocked leftover is removed; the locked one and the user's file stay, beside the new
    // PDF.
    QVERIFY(!QFile::exists(left));
    QCOMPARE(Everything(out),
             (QStringList{QStringLiteral(".tavrel-Q9w8E7.pdf"), QStringLiteral(".tavrel-notes.txt"),
                          QStringLiteral("a.pdf")}));
    QVERIFY(ConvertTest::PdfText(out + QStringLiteral("/a.pdf")).contains(m_books[0].phrase));
}

void TestE2eCommandLine::fullStick()
{
    // A 2 MiB FAT file system, small enough to fill quickly.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 2 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    const QString out = fat.path();
    const QByteArray good = "%PDF-1.4 the good result of an earlier run\n%%EOF\n";
    TestSupport::WriteFile(out + QStringLiteral("/a.pdf"), good);
    // Full up to a few kilobytes: less than any PDF.
    {
        QFile filler(out + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 4096-byte blocks until a write comes back short, which happens once the file
        // system is full. The block scope closes the file before the run starts.
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    // The listing is taken after filling, so the run must leave the stick exactly as it was.
    const QStringList before = Everything(out);
    placeBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}, m_in);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), out, m_in});
    QCOMPARE(finish(program), 1);
    const QStringList failed = FailureLines(m_err);
    QCOMPARE(failed.size(), 2);
    for (const QString& line : failed) {
        // Both books fail with the system's "No space left on device" message and a path in the
        // output folder.
        QVERIFY2(line.contains(QStringLiteral("the PDF could not be written in the output "
                                              "folder: No space left on device: ") +
                               out + QLatin1Char('/')),
                 qPrintable(m_err));
    }
    // Nothing names the run folder, which is gone.
    QVERIFY2(!m_err.contains(QLatin1String("tavrel-run-")), qPrintable(m_err));
    // Neither the run folder's pattern nor the temporary folder appears in any message.
    QVERIFY2(!m_err.contains(m_temp), qPrintable(m_err));
    QCOMPARE(Everything(out), before);
    // The earlier PDF is not replaced by a partial one.
    QCOMPARE(TestSupport::ReadFile(out + QStringLiteral("/a.pdf")), good);
}

void TestE2eCommandLine::listedPdfIsNeverAnOutput()
{
    const QString book = placeBooks({QStringLiteral("x.mobi")}, m_in).constFirst();
    const QString pdf = TestSupport::WriteFile(m_in + QStringLiteral("/x.pdf"),
                                               "%PDF-1.4 a PDF the user keeps\n%%EOF\n");
    QProcess program;
    // "-e *" accepts every extension, so x.pdf is listed as a book too.
    start(program, {QStringLiteral("--convert"), QStringLiteral("--beside"), QStringLiteral("-e"),
                    QStringLiteral("*"), m_in});
    QCOMPARE(finish(program), 1);
    QCOMPARE(TestSupport::ReadFile(pdf), QByteArray("%PDF-1.4 a PDF the user keeps\n%%EOF\n"));
    QStringList failed = FailureLines(m_err);
    failed.sort();
    // x.mobi's PDF would be x.pdf, which is another listed book; x.pdf's own PDF would be x.pdf
    // itself. Both fail. Sorted because the two failures may come in either order.
    QCOMPARE(failed, (QStringList{QStringLiteral("x.mobi: the PDF would replace another book in "
                                                 "this list (") +
                                      pdf + QLatin1Char(')'),
                                  QStringLiteral("x.pdf: the PDF would replace the book itself")}));
    // Nothing is added or removed in the input folder, and the user's PDF keeps its bytes.
    QCOMPARE(Everything(m_in), (QStringList{QStringLiteral("x.mobi"), QStringLiteral("x.pdf")}));
    QVERIFY(QFile::exists(book));
}

void TestE2eCommandLine::supervisorStoppedFromOutside_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("programIgnoresIt");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    // The child modifier sets SIGQUIT to ignored before exec; an ignored signal stays ignored
    // across exec, so the program starts with it ignored.
    QTest::newRow("SIGQUIT, ignored by the program") << int(SIGQUIT) << true;
}

void TestE2eCommandLine::supervisorStoppedFromOutside()
{
    QFETCH(int, signal);
    QFETCH(bool, programIgnoresIt);
    const QStringList names = {QStringLiteral("s1.mobi"), QStringLiteral("s2.mobi"),
                               QStringLiteral("s3.mobi")};
    placeBooks(names, m_in);
    QProcess program;
    program.setProcessEnvironment(TestSupport::NoDisplayEnvironment(m_temp));
    if (programIgnoresIt)
        program.setChildProcessModifier([] { ::signal(SIGQUIT, SIG_IGN); });
    // Waits for the supervisor that s1's converter runs under; there must be exactly one.
    const pid_t supervisor = supervisorOfFirstBook(program, names);
    QVERIFY(supervisor > 0);
    ::kill(supervisor, signal);

    QCOMPARE(finish(program), 1);
    // Only the book in hand is named, with what stopped it; the others convert.
    QCOMPARE(FailureLines(m_err),
             QStringList{QStringLiteral("s1.mobi: stopped by signal %1").arg(signal)});
    QCOMPARE(Everything(m_out), (QStringList{QStringLiteral("s2.pdf"), QStringLiteral("s3.pdf")}));
    // i = 1 and 2 select s2 and s3, whose PDFs carry the phrases of m_books[1] and m_books[2 %
    // size].
    for (int i = 1; i < 3; ++i)
        QVERIFY(ConvertTest::PdfText(m_out + QStringLiteral("/s%1.pdf").arg(i + 1))
                    .contains(m_books[i % m_books.size()].phrase));
}

void TestE2eCommandLine::swappedSharedFolder()
{
    // A drop folder another account owns, in a folder everybody may write: after the first PDF
    // that account moves it away and puts a link to one of the runner's own folders there.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to act as a second user");
    const QString shared = m_work->filePath(QStringLiteral("shared"));
    const QString drop = shared + QStringLiteral("/drop");
    const QString own = m_work->filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(drop) && QDir().mkpath(own));
    // 0755 on the working folder lets uid 65534 enter it. The shared folder is 0777 with no sticky
    // bit, so any account may rename its entries. The drop folder belongs to uid 65534, and the
    // runner's own folder is 0700.
    QVERIFY(::chmod(QFile::encodeName(m_work->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(drop).constData(), 0777) == 0);
    QVERIFY(::chown(QFile::encodeName(drop).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
    const QStringList books = placeBooks(
        {QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")}, m_in);
    QProcess other;
    // Runs as uid 65534 with no extra groups. sh gets "sh" as $0, the shared folder as $1 and the
    // runner's own folder as $2. It polls every 0.05 s until a.pdf appears in the drop folder,
    // then renames the folder to "moved" and puts a symbolic link to the runner's folder under the
    // old name.
    other.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
         QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("cd \"$1\" || exit 1; while [ ! -e drop/a.pdf ]; do sleep 0.05; done; "
                        "mv drop moved && ln -s \"$2\" drop"),
         QStringLiteral("sh"), shared, own});
    QVERIFY(other.waitForStarted());
    QProcess program;
    // One book at a time, so that the others come after the swap.
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), drop,
                    QStringLiteral("-j"), QStringLiteral("1"), books[0], books[1], books[2]});
    QCOMPARE(finish(program), 1);
    // Exit status 0 from the other account shows the rename and the link both happened.
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);
    // Nothing reached the runner's own folder; the others are told the folder was moved.
    QCOMPARE(Everything(own), QStringList());
    // a.pdf went with the moved folder, and nothing followed the link into the runner's folder.
    QCOMPARE(Everything(shared + QStringLiteral("/moved")), QStringList{QStringLiteral("a.pdf")});
    const QString moved = QStringLiteral(": the PDF could not be put in place: the output folder "
                                         "was moved or replaced: ") +
                          drop;
    QVERIFY2(FailureLines(m_err) ==
                 (QStringList{QStringLiteral("b.mobi") + moved, QStringLiteral("c.mobi") + moved}),
             qPrintable(m_err));
}

void TestE2eCommandLine::linkedKeptFolderIsRefused()
{
    // A folder below the chosen one that is a link is not written through.
    const QString own = m_work->filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(own));
    // The output folder's "shelf" is a symbolic link to another folder, and --keep-folders wants
    // to put shelf/a.pdf below it.
    QVERIFY(QFile::link(own, m_out + QStringLiteral("/shelf")));
    placeBooks({QStringLiteral("shelf/a.mobi"), QStringLiteral("b.mobi")}, m_in);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--keep-folders"), m_in});
    QCOMPARE(finish(program), 1);
    QCOMPARE(Everything(own), QStringList());
    // "Too many levels of symbolic links" is the system's text for ELOOP. Only a.mobi fails, and
    // nothing is written through the link.
    QCOMPARE(FailureLines(m_err),
             QStringList{QStringLiteral("a.mobi: cannot write in the output folder: Too many "
                                        "levels of symbolic links: ") +
                         m_out + QStringLiteral("/shelf")});
    // b.mobi is not below shelf, so it still converts.
    QVERIFY(ConvertTest::PdfText(m_out + QStringLiteral("/b.pdf")).contains(m_books[1].phrase));
}

void TestE2eCommandLine::keptLogOfADrmBook()
{
    placeBooks({QStringLiteral("open.mobi")}, m_in);
    // A book whose first record says it is locked with Mobipocket DRM.
    const QByteArray locked = ConvertTest::LockedWithDrm(TestSupport::ReadFile(m_books[0].path));
    QVERIFY(!locked.isEmpty());
    TestSupport::WriteFile(m_in + QStringLiteral("/locked.mobi"), locked);

    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out, m_in});
    QCOMPARE(finish(program), 1);
    const QString logs = m_state + QStringLiteral("/tavrel-converter/logs");
    const QStringList runs = ConvertTest::Entries(logs);
    // One run folder for the one failed book.
    QCOMPARE(runs.size(), 1);
    const QString run = logs + QLatin1Char('/') + runs.first();
    // Named for the run's date and time.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"))
                 .match(runs.first())
                 .hasMatch(),
             qPrintable(runs.first()));
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The failure is given in the program's own words, while the converter's words stay in the
    // kept log.
    QVERIFY2(lines.contains(QStringLiteral("locked.mobi: protected by DRM")), qPrintable(m_err));
    QVERIFY2(
        lines.contains(QStringLiteral("The converter's logs of these books are kept in ") + run),
        qPrintable(m_err));
    // Only the failed book's log, the converter's own words in it, for this user alone.
    QCOMPARE(ConvertTest::Entries(run), QStringList{QStringLiteral("locked.mobi.log")});
    const QString log = run + QStringLiteral("/locked.mobi.log");
    const QByteArray said = TestSupport::ReadFile(log);
    // On failure the message shows the log's last 400 bytes.
    QVERIFY2(said.contains("DRMError"), said.right(400).constData());
    // 0600 and 0700 leave the log and its run folder to the owner alone.
    QCOMPARE(ConvertTest::ModeOf(log), mode_t(0600));
    QCOMPARE(ConvertTest::ModeOf(run), mode_t(0700));
    QCOMPARE(Everything(m_out), QStringList{QStringLiteral("open.pdf")});
}

void TestE2eCommandLine::updateConvertsOnlyWhatIsOutOfDate()
{
    const QStringList books =
        placeBooks({QStringLiteral("up to date.mobi"), QStringLiteral("book newer.mobi"),
                    QStringLiteral("pdf missing.mobi")},
                   m_in);
    // All times are set relative to one moment so their order is fixed.
    const QDateTime now = QDateTime::currentDateTime();
    auto touch = [](const QString& path, const QDateTime& when) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    // Stand-ins for the PDFs of an earlier run, told apart from new ones by their text.
    const QString upToDate =
        TestSupport::WriteFile(m_out + QStringLiteral("/up to date.pdf"), "old");
    const QString outOfDate =
        TestSupport::WriteFile(m_out + QStringLiteral("/book newer.pdf"), "old");
    // "up to date" and its PDF both get the same time, 120 s ago, so the PDF is not older than its
    // book and the book is skipped.
    touch(books[0], now.addSecs(-120));
    touch(upToDate, now.addSecs(-120)); // as new as its book
    touch(outOfDate, now.addSecs(-120));
    // "book newer" is set 60 s ago, later than its PDF's 120 s ago, so it is converted. "pdf
    // missing" has no PDF at all.
    touch(books[1], now.addSecs(-60));

    QProcess program;
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
           QStringLiteral("--update"), QStringLiteral("--jobs"), QStringLiteral("1"), m_in});
    QCOMPARE(finish(program), 0);
    const QStringList lines = m_err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With one job, the lines come in this fixed order, and the summary counts both kinds.
    QCOMPARE(lines, (QStringList{QStringLiteral("[1/3] Converted: book newer.mobi"),
                                 QStringLiteral("[2/3] Converted: pdf missing.mobi"),
                                 QStringLiteral("[3/3] Skipped: up to date.mobi (up to date)"),
                                 QStringLiteral("Done: 2 converted, 1 skipped")}));
    // The skipped book's PDF keeps its old text; the replaced PDF carries the book's phrase.
    QCOMPARE(TestSupport::ReadFile(upToDate), QByteArray("old"));
    QVERIFY(ConvertTest::PdfText(outOfDate).contains(m_books[1].phrase));
    QVERIFY(ConvertTest::PdfText(m_out + QStringLiteral("/pdf missing.pdf"))
                .contains(m_books[2 % m_books.size()].phrase));
    // Run again, everything is up to date and nothing is converted.
    QProcess again;
    // Every PDF is now at least as new as its book, so nothing converts and --quiet leaves
    // standard error empty.
    start(again, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                  QStringLiteral("--update"), QStringLiteral("--quiet"), m_in});
    QCOMPARE(finish(again), 0);
    QCOMPARE(m_err, QString());
}

void TestE2eCommandLine::reportHasALinePerBook()
{
    const QStringList books =
        placeBooks({QStringLiteral("good.mobi"), QStringLiteral("line\nbreak.mobi"),
                    QStringLiteral("fresh.mobi")},
                   m_in);
    // Not a book, so it fails and gets a report line with a reason and a log.
    const QString bad =
        TestSupport::WriteFile(m_in + QStringLiteral("/bad.mobi"), "no book at all");
    const QString fresh = TestSupport::WriteFile(m_out + QStringLiteral("/fresh.pdf"), "old");
    QFile pdf(fresh);
    QVERIFY(pdf.open(QIODevice::ReadWrite));
    // Its PDF's time is set 60 s into the future, so it is newer than fresh.mobi and --update
    // skips the book.
    QVERIFY(pdf.setFileTime(QDateTime::currentDateTime().addSecs(60),
                            QFileDevice::FileModificationTime));
    pdf.close();
    const QString file = m_work->filePath(QStringLiteral("report.jsonl"));

    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--update"), QStringLiteral("--report"), file, m_in});
    QCOMPARE(finish(program), 1);
    const QList<QByteArray> lines = TestSupport::ReadFile(file).split('\n');
    // Four records and the empty piece after the final newline; the line break in a book's name is
    // escaped inside its JSON string, so each record stays on one line.
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.last().isEmpty());
    QHash<QString, QJsonObject> byBook;
    for (qsizetype i = 0; i < 4; ++i) {
        QJsonParseError error{};
        const QJsonDocument line = QJsonDocument::fromJson(lines[i], &error);
        QVERIFY2(error.error == QJsonParseError::NoError && line.isObject(), lines[i].constData());
        const QJsonObject object = line.object();
        QVERIFY(object.value(QStringLiteral("seconds")).isDouble());
        QVERIFY(object.value(QStringLiteral("seconds")).toDouble() >= 0);
        // Records are keyed by the book path as the JSON gives it, so the later lookups by
        // placeBooks' paths check that the paths are kept exactly.
        byBook.insert(object.value(QStringLiteral("book")).toString(), object);
    }
    // The paths as the file system has them, a line break included.
    QCOMPARE(byBook.size(), 4);
    for (const QString& converted : {books[0], books[1]}) {
        const QJsonObject object = byBook.value(converted);
        QCOMPARE(object.value(QStringLiteral("status")).toString(), QStringLiteral("converted"));
        const QString made = object.value(QStringLiteral("pdf")).toString();
        // The PDF path is the output folder plus the book's name with only its last suffix
        // replaced.
        QCOMPARE(made, m_out + QLatin1Char('/') + QFileInfo(converted).completeBaseName() +
                           QStringLiteral(".pdf"));
        QVERIFY(QFile::exists(made));
        QVERIFY(object.value(QStringLiteral("reason")).isNull());
        QVERIFY(object.value(QStringLiteral("log")).isNull());
    }
    const QJsonObject skipped = byBook.value(books[2]);
    QCOMPARE(skipped.value(QStringLiteral("status")).toString(), QStringLiteral("skipped"));
    // A skipped book's record names the existing PDF.
    QCOMPARE(skipped.value(QStringLiteral("pdf")).toString(), fresh);
    const QJsonObject failed = byBook.value(bad);
    QCOMPARE(failed.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QVERIFY(failed.value(QStringLiteral("pdf")).isNull());
    QVERIFY(!failed.value(QStringLiteral("reason")).toString().isEmpty());
    // The report's reason is the same text as the failure line on standard error.
    QVERIFY2(m_err.contains(QStringLiteral("bad.mobi: ") +
                            failed.value(QStringLiteral("reason")).toString()),
             qPrintable(m_err));
    const QString log = failed.value(QStringLiteral("log")).toString();
    QVERIFY2(log.startsWith(m_state + QStringLiteral("/tavrel-converter/logs/")) &&
                 log.endsWith(QStringLiteral("/bad.mobi.log")),
             qPrintable(log));
    QVERIFY(QFile::exists(log));
    // Nothing else was left beside the report.
    QCOMPARE(ConvertTest::Entries(m_work->path()).filter(QStringLiteral("report")),
             QStringList{QStringLiteral("report.jsonl")});

    // To the standard output, the progress staying on the standard error.
    QProcess again;
    // "-" sends the report to standard output while the progress stays on standard error.
    start(again,
          {QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
           QStringLiteral("--update"), QStringLiteral("--report"), QStringLiteral("-"), m_in});
    QCOMPARE(finish(again), 1);
    const QList<QByteArray> out = again.readAllStandardOutput().split('\n');
    QCOMPARE(out.size(), 5);
    int skippedNow = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        const QJsonObject object = QJsonDocument::fromJson(out[i]).object();
        skippedNow += object.value(QStringLiteral("status")).toString() == QLatin1String("skipped");
    }
    // The two converted books are now up to date and join fresh.mobi as skipped; bad.mobi fails
    // again, which is why the status is 1.
    QCOMPARE(skippedNow, 3);
}

void TestE2eCommandLine::progressLineOnATerminal()
{
    placeBooks({QStringLiteral("one.mobi"), QStringLiteral("two.mobi")}, m_in);
    // script runs the program on a pseudo-terminal and copies what it shows to its own output.
    auto onTerminal = [&](const QStringList& arguments) {
        QStringList words{Program};
        // Each argument is put in single quotes, with each ' inside written as '\'' so the shell
        // that script runs sees it as one word.
        for (QString argument : arguments)
            words << QLatin1Char('\'') +
                         argument.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                         QLatin1Char('\'');
        QProcess script;
        // Standard input is /dev/null so script does not wait on the test's input.
        script.setStandardInputFile(QProcess::nullDevice());
        QProcessEnvironment env = TestSupport::NoDisplayEnvironment(m_temp);
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state);
        script.setProcessEnvironment(env);
        // -q drops script's own start and end messages, -e returns the program's status, and -c
        // gives the command. The typescript goes to /dev/null while what is shown is copied to
        // standard output.
        script.start(
            QStringLiteral("script"),
            {QStringLiteral("-qec"), words.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
        const int status = finish(script);
        return std::make_pair(status, QString::fromUtf8(script.readAllStandardOutput()));
    };

    const auto [status, shown] =
        onTerminal({QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--jobs"), QStringLiteral("1"), m_in});
    QCOMPARE(status, 0);
    // One line drawn again in place: books done, failures, time gone by and left, the book in
    // hand; the pace is known once a book has ended.
    const QString clear = QStringLiteral("\r\x1b[K");
    // The first drawing comes before any book has ended, so the ETA is still "--:--".
    QVERIFY2(shown.startsWith(clear + QStringLiteral("[0/2] 0 failed, 0:00 elapsed, ETA --:-- - "
                                                     "Processing: one.mobi")),
             qPrintable(shown));
    // After one book has ended, the ETA has numbers.
    const QRegularExpression second(
        QStringLiteral("\r\x1b\\[K\\[1/2\\] 0 failed, \\d+:\\d\\d elapsed, ETA \\d+:\\d\\d - "
                       "Processing: two\\.mobi"));
    QVERIFY2(second.match(shown).hasMatch(), qPrintable(shown));
    // On a terminal there are no per-book "Converted" lines.
    QVERIFY2(!shown.contains(QStringLiteral("Converted:")), qPrintable(shown));
    // The line is cleared before the summary, the only line that ends.
    QVERIFY2(shown.endsWith(clear + QStringLiteral("Done: 2 files converted\r\n")),
             qPrintable(shown));
    // The summary's line break is the only one in the whole output.
    QCOMPARE(shown.count(QLatin1Char('\n')), 1);
    QCOMPARE(Everything(m_out),
             (QStringList{QStringLiteral("one.pdf"), QStringLiteral("two.pdf")}));

    // --quiet: no progress line, on a terminal too.
    const auto [quietStatus, quietShown] =
        onTerminal({QStringLiteral("--convert"), QStringLiteral("--output"), m_out,
                    QStringLiteral("--update"), QStringLiteral("--quiet"), m_in});
    QCOMPARE(quietStatus, 0);
    QCOMPARE(quietShown, QString());
}

QString TestE2eCommandLine::azw3Book()
{
    if (m_azw3.isEmpty()) {
        // The book is made in m_madeBooks, which lasts for the whole test case, so later tests
        // reuse it.
        const QString azw3 = m_madeBooks.filePath(QStringLiteral("kindle.azw3"));
        if (ConvertTest::Calibre(m_books[0].path, azw3))
            m_azw3 = azw3;
    }
    return m_azw3;
}

void TestE2eCommandLine::kindleLibraryByExtensions()
{
    const QString azw3 = azw3Book();
    QVERIFY2(!azw3.isEmpty(), "ebook-convert could not make an AZW3 book");
    // A KF8 book, as calibre writes it: a MOBI container whose books are KF8.
    QCOMPARE(TestSupport::ReadFile(azw3).mid(60, 8), QByteArray("BOOKMOBI"));
    // AZW and PRC books are MOBI books under other names; a text and a KFX book stay.
    QVERIFY(QDir().mkpath(m_in + QStringLiteral("/shelf")));
    QVERIFY(QFile::copy(azw3, m_in + QStringLiteral("/shelf/Kindle.azw3")));
    // Placed in order, so Moby, Old and Older hold m_books[0], [1] and [2 % size]; Kindle.azw3 was
    // made from m_books[0].
    placeBooks(
        {QStringLiteral("Moby.mobi"), QStringLiteral("Old.azw"), QStringLiteral("shelf/Older.PRC")},
        m_in);
    TestSupport::WriteFile(m_in + QStringLiteral("/notes.txt"), "not a book");
    // ".kfx" and ".txt" are not in the -e list, so these files are not counted among the books.
    TestSupport::WriteFile(m_in + QStringLiteral("/shelf/new.kfx"), "CONT\x02");

    QProcess program;
    // The extension list is matched without regard to case, as "Older.PRC" shows, and the folder
    // is searched below too.
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--output"), m_out, QStringLiteral("--jobs"),
           QStringLiteral("2"), QStringLiteral("-e"), QStringLiteral("mobi,azw3,azw,prc"), m_in});
    QCOMPARE(finish(program), 0);
    // The counter shows 4 books; the text and KFX files are not counted.
    QVERIFY2(m_err.contains(QStringLiteral("/4] Converted: Kindle.azw3")), qPrintable(m_err));
    QCOMPARE(Everything(m_out),
             QStringList({QStringLiteral("Kindle.pdf"), QStringLiteral("Moby.pdf"),
                          QStringLiteral("Old.pdf"), QStringLiteral("Older.pdf")}));
    const QList<QPair<QString, QString>> phrases = {
        {QStringLiteral("Kindle.pdf"), m_books[0].phrase},
        {QStringLiteral("Moby.pdf"), m_books[0].phrase},
        {QStringLiteral("Old.pdf"), m_books[1].phrase},
        {QStringLiteral("Older.pdf"), m_books[2 % m_books.size()].phrase}};
    for (const auto& [pdf, phrase] : phrases)
        QVERIFY2(ConvertTest::PdfText(m_out + QLatin1Char('/') + pdf).contains(phrase),
                 qPrintable(pdf));
}

void TestE2eCommandLine::kindleBooksNamedDirectly()
{
    const QString azw3 = azw3Book();
    QVERIFY2(!azw3.isEmpty(), "ebook-convert could not make an AZW3 book");
    QStringList good = placeBooks({QStringLiteral("b.azw"), QStringLiteral("c.prc")}, m_in);
    // a.azw3 is placed first, ahead of b.azw and c.prc, which keeps the order of phrases below.
    good.prepend(m_in + QStringLiteral("/a.azw3"));
    QVERIFY(QFile::copy(azw3, good.first()));
    const QStringList phrases = {m_books[0].phrase, m_books[0].phrase, m_books[1].phrase};
    const QByteArray locked = ConvertTest::LockedWithDrm(TestSupport::ReadFile(m_books[0].path));
    QVERIFY(!locked.isEmpty());
    // A KFX book as the Kindle app keeps it: a container ("CONT", version 2, its header's
    // length) in a ".azw" file, and one under its own name.
    const QByteArray kfx = QByteArray("CONT\x02\x00\x1e\x00\x00\x00", 10) + QByteArray(4096, 'k');
    // The damaged book is the first 100 bytes of the AZW3, the locked one is a DRM copy under
    // ".azw", and the KFX bytes appear under two names.
    const QStringList bad = {
        TestSupport::WriteFile(m_in + QStringLiteral("/damaged.azw3"),
                               TestSupport::ReadFile(azw3).left(100)),
        TestSupport::WriteFile(m_in + QStringLiteral("/locked.azw"), locked),
        TestSupport::WriteFile(m_in + QStringLiteral("/library.kfx"), kfx),
        TestSupport::WriteFile(m_in + QStringLiteral("/B00KFX_EBOK.azw"), kfx),
    };

    QProcess program;
    // The books are named directly with no -e list, so every file is tried by its content; there
    // are seven in all.
    start(program, QStringList{QStringLiteral("--convert"), QStringLiteral("--beside"),
                               QStringLiteral("--jobs"), QStringLiteral("2")} +
                       good + bad);
    QCOMPARE(finish(program), 1);
    // Each in words that fit its format, never calibre's traceback.
    const QString kfxBook = QStringLiteral("a KFX book: calibre cannot read KFX without a plug-in");
    // Each failure is given in words chosen for its format.
    QCOMPARE(FailureLines(m_err),
             QStringList({QStringLiteral("damaged.azw3: not an AZW3 book or damaged"),
                          QStringLiteral("locked.azw: protected by DRM"),
                          QStringLiteral("library.kfx: ") + kfxBook,
                          QStringLiteral("B00KFX_EBOK.azw: ") + kfxBook}));
    QVERIFY2(m_err.contains(QStringLiteral("4 of 7 files could not be converted")),
             qPrintable(m_err));
    // a.azw3 and b.azw carry m_books[0]'s phrase and c.prc carries m_books[1]'s.
    for (qsizetype i = 0; i < good.size(); ++i) {
        const QString pdf = m_in + QLatin1Char('/') + QFileInfo(good[i]).completeBaseName() +
                            QStringLiteral(".pdf");
        QVERIFY2(ConvertTest::PdfText(pdf).contains(phrases[i]), qPrintable(pdf));
    }
    // No PDF for a book that failed.
    QCOMPARE(
        Everything(m_in).filter(QStringLiteral(".pdf")),
        QStringList({QStringLiteral("a.pdf"), QStringLiteral("b.pdf"), QStringLiteral("c.pdf")}));
}

void TestE2eCommandLine::frozenSupervisorIsReplaced()
{
    const QStringList names = {QStringLiteral("f1.mobi"), QStringLiteral("f2.mobi"),
                               QStringLiteral("f3.mobi")};
    placeBooks(names, m_in);
    QProcess program;
    QProcessEnvironment env = TestSupport::NoDisplayEnvironment(m_temp);
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_state);
    // Silent 3 s instead of 30 is frozen.
    env.insert(QStringLiteral("TAVREL_SUPERVISOR_LIMIT"), QStringLiteral("3"));
    program.setProcessEnvironment(env);
    // Waits until f1 has a converter under exactly one supervisor.
    const pid_t supervisor = supervisorOfFirstBook(program, names);
    QVERIFY(supervisor > 0);
    // SIGSTOP can't be caught, so the supervisor falls silent while it still exists.
    QCOMPARE(::kill(supervisor, SIGSTOP), 0);

    // The frozen one's book is converted again on a new one, and the run goes on.
    QCOMPARE(finish(program), 0);
    QCOMPARE(Everything(m_out), (QStringList{QStringLiteral("f1.pdf"), QStringLiteral("f2.pdf"),
                                             QStringLiteral("f3.pdf")}));
    for (int i = 0; i < 3; ++i)
        QVERIFY(ConvertTest::PdfText(m_out + QStringLiteral("/f%1.pdf").arg(i + 1))
                    .contains(m_books[i % m_books.size()].phrase));
    // Nothing frozen is left: the supervisor is gone, and with it what it had started.
    QCOMPARE(::kill(supervisor, 0), -1);
    // No supervisor of this run is left.
    QCOMPARE(Supervisors(m_temp), QList<pid_t>());
}

void TestE2eCommandLine::namesFatCannotHoldFailFirst()
{
    // A FAT file system again, skipped where it can't be mounted.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 16 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    const QString out = fat.path();
    // Names that FAT refuses: "?" and ":" in a file name, and a folder ending in a dot, which
    // --keep-folders would make.
    placeBooks({QStringLiteral("what?.mobi"), QStringLiteral("ratio 1:2.mobi"),
                QStringLiteral("Vol 2./inside.mobi"), QStringLiteral("fine.mobi")},
               m_in);
    const QString report = out + QStringLiteral("/report.jsonl");
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), out,
                    QStringLiteral("--keep-folders"), QStringLiteral("--report"), report, m_in});
    QCOMPARE(finish(program), 1);
    // Sorted because the failures may come in any order.
    QStringList failed = FailureLines(m_err);
    failed.sort();
    QCOMPARE(failed,
             (QStringList{QStringLiteral("inside.mobi: the output folder's file system does not "
                                         "allow a name ending in a dot: Vol 2."),
                          QStringLiteral("ratio 1:2.mobi: the output folder's file system does not "
                                         "allow \":\" in a name: ratio 1:2.pdf"),
                          QStringLiteral("what?.mobi: the output folder's file system does not "
                                         "allow \"?\" in a name: what?.pdf")}));
    // Refused before any converter ran: no log of theirs, no empty folder on the stick.
    QVERIFY2(!m_err.contains(QStringLiteral("Updated metadata")), qPrintable(m_err));
    // No logs folder exists, so no converter ran for the refused books.
    QVERIFY(!QFileInfo::exists(m_state + QStringLiteral("/tavrel-converter/logs")));
    // The report is written on a file system without modes all the same.
    QCOMPARE(Everything(out),
             (QStringList{QStringLiteral("fine.pdf"), QStringLiteral("report.jsonl")}));
    // One report line for each of the four books.
    QCOMPARE(TestSupport::ReadFile(report).count('\n'), 4);
}

void TestE2eCommandLine::namesExfatKeepsApart()
{
    // A 16 MiB exFAT file system, skipped where it can't be mounted.
    const ConvertTest::MountedFolder exfat(ConvertTest::MountedFolder::Kind::Exfat,
                                           16 * 1024 * 1024);
    if (!exfat.mounted())
        QSKIP(qPrintable(exfat.whyNot()));
    const QString out = exfat.path();
    // Full case folding makes one of each pair; exFAT's table keeps them apart.
    const QStringList books = placeBooks({QStringLiteral("µ.mobi"), QStringLiteral("μ.mobi"),
                                          QStringLiteral("ſ.mobi"), QStringLiteral("s.mobi")},
                                         m_in);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), out, books[0],
                    books[1], books[2], books[3]});
    // Status 0: no name was taken to clash with another.
    const int status = finish(program);
    QVERIFY2(status == 0, qPrintable(m_err));
    // Listed in code point order: s, the micro sign, long s, then Greek mu.
    QCOMPARE(Everything(out), (QStringList{QStringLiteral("s.pdf"), QStringLiteral("µ.pdf"),
                                           QStringLiteral("ſ.pdf"), QStringLiteral("μ.pdf")}));
    for (int i = 0; i < 4; ++i)
        QVERIFY(ConvertTest::PdfText(out + QLatin1Char('/') +
                                     QFileInfo(books[i]).completeBaseName() +
                                     QStringLiteral(".pdf"))
                    .contains(m_books[i % m_books.size()].phrase));
}

void TestE2eCommandLine::foldersDifferingInCaseOnFuse()
{
    // A bindfs FUSE mount; the size argument 0 is passed as it stands. Skipped where it can't be
    // mounted.
    const ConvertTest::MountedFolder fuse(ConvertTest::MountedFolder::Kind::Bindfs, 0);
    if (!fuse.mounted())
        QSKIP(qPrintable(fuse.whyNot()));
    const QString shelves = fuse.path() + QStringLiteral("/Books");
    const QString out = fuse.path() + QStringLiteral("/pdf");
    QVERIFY(QDir().mkpath(out));
    // SciFi and scifi stay two folders on this mount, and the program must not treat them as one.
    placeBooks({QStringLiteral("SciFi/a.mobi"), QStringLiteral("scifi/a.mobi")}, shelves);
    QProcess program;
    start(program, {QStringLiteral("--convert"), QStringLiteral("--output"), out,
                    QStringLiteral("--keep-folders"), shelves});
    // Both books convert, each into its own folder.
    QCOMPARE(finish(program), 0);
    QCOMPARE(Everything(out),
             (QStringList{QStringLiteral("SciFi"), QStringLiteral("SciFi/a.pdf"),
                          QStringLiteral("scifi"), QStringLiteral("scifi/a.pdf")}));
    QVERIFY(ConvertTest::PdfText(out + QStringLiteral("/SciFi/a.pdf")).contains(m_books[0].phrase));
    QVERIFY(ConvertTest::PdfText(out + QStringLiteral("/scifi/a.pdf"))
                .contains(m_books[1 % m_books.size()].phrase));
}

void TestE2eCommandLine::nameNotUtf8AmongGoodBooks()
{
    const QStringList good = placeBooks(
        {QStringLiteral("first.mobi"), QStringLiteral("latin.mobi"), QStringLiteral("last.mobi")},
        m_in);
    // The middle one gets a Latin-1 name: "lat\xe9.mobi".
    const QByteArray latin = QFile::encodeName(m_in) + "/lat\xe9.mobi";
    // The name is renamed in raw bytes, since a QString name would be written as valid UTF-8.
    QCOMPARE(::rename(QFile::encodeName(good[1]).constData(), latin.constData()), 0);
    // The report's name is not valid UTF-8 either.
    const QByteArray report = QFile::encodeName(m_work->path()) + "/r\xe9port.jsonl";
    // The temporary folder can't remove what Qt can't name.
    const std::shared_ptr<void> removed(nullptr, [&latin, &report](void*) {
        ::unlink(latin.constData());
        ::unlink(report.constData());
    });
    // QProcess can only pass texts; xargs hands on the bytes as they are.
    QByteArray arguments;
    // Each argument is followed by a zero byte, which is the form xargs -0 reads.
    for (const QByteArray& argument :
         {QByteArray("--convert"), QByteArray("--output"), QFile::encodeName(m_out),
          QByteArray("--report"), report, QFile::encodeName(good[0]), latin,
          QFile::encodeName(good[2])})
        arguments.append(argument).append('\0');
    const QString list =
        TestSupport::WriteFile(m_work->filePath(QStringLiteral("arguments")), arguments);
    QProcess program;
    QProcessEnvironment env = TestSupport::NoDisplayEnvironment(m_temp);
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_state);
    program.setProcessEnvironment(env);
    // -a reads the arguments from the file, leaving standard input free, and xargs runs the
    // program with them as raw bytes.
    program.start(QStringLiteral("xargs"),
                  {QStringLiteral("-0"), QStringLiteral("-a"), list, Program});
    // xargs: the program ended with 1.
    const int status = finish(program);
    // xargs exits with 123 whenever the command it ran exited with a status from 1 to 125.
    QVERIFY2(status == 123, qPrintable(m_err));
    // The bad name is shown in $'...' quoting with its byte escaped; the two good books still
    // convert.
    QCOMPARE(FailureLines(m_err),
             QStringList{QStringLiteral("$'lat\\xe9.mobi': the name is not valid UTF-8")});
    QCOMPARE(Everything(m_out),
             (QStringList{QStringLiteral("first.pdf"), QStringLiteral("last.pdf")}));
    // The report under exactly the name asked, a line for each book.
    struct stat info {
    };
    // stat on the raw bytes shows the report exists under exactly that name and not under a
    // re-encoded one.
    QCOMPARE(::stat(report.constData(), &info), 0);
    QFile in;
    // The file is opened by its bytes and handed to QFile, which can't open a name it can't
    // represent. AutoCloseHandle makes QFile close the descriptor.
    const int fd = ::open(report.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QByteArray lines = in.readAll();
    // Three books, three lines.
    QCOMPARE(lines.count('\n'), 3);
    // The bad name's byte is escaped in the record, which marks the book failed with no PDF.
    QVERIFY2(lines.contains("lat\\udce9.mobi\",\"pdf\":null,\"status\":\"failed\""),
             lines.constData());
}

QTEST_GUILESS_MAIN(TestE2eCommandLine)
#include "tst_e2e_cli.moc"
