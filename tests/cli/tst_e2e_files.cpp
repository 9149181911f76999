// End to end: the files a run touches or names besides the books and their PDFs (the report,
// the temporary folder, the kept folders, the modes), tried by a hostile world: a second
// account, FAT through fusefat, a low descriptor limit.
#include "ConvertTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

const QString Program = QStringLiteral(TAVREL_PROGRAM_DIR "/tavrel-converter");

using ConvertTest::Everything;
using ConvertTest::FailureLines;

bool SecondUserHere()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// Sets a file's times an hour back.
void MakeOld(const QString& path)
{
    const timeval hourAgo{::time(nullptr) - 3600, 0};
    const timeval times[2] = {hourAgo, hourAgo};
    ::utimes(QFile::encodeName(path).constData(), times);
}

} // namespace

class TestE2eFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void reportNeverReplacesABookOrAPdf_data();
    void reportNeverReplacesABookOrAPdf();
    void reportThatCannotBeWrittenFails();
    void reportLeftByAKilledRunGoes();
    void reportReplacesOnlyAReport_data();
    void reportReplacesOnlyAReport();
    void nothingMadeWhenNoBookRan_data();
    void nothingMadeWhenNoBookRan();
    void hangupEndsTheRunWithItsReport_data();
    void hangupEndsTheRunWithItsReport();
    void foldersPastTheDescriptorLimit();
    void keptFoldersFollowTheHeldFolder();
    void sweepTakesOnlyRunFolders();
    void dotNamedFoldersStayInTheTree();
    void pdfIsAsPrivateAsItsBook();
    void pdfModeFromTheBook_data();
    void pdfModeFromTheBook();
    void failedBookLeavesNoFolder();

private:
    // The books, the PDFs and the temporary folder of a case, below its work folder.
    QString books() const { return m_work->filePath(QStringLiteral("books")); }
    QString pdfs() const { return m_work->filePath(QStringLiteral("pdf")); }
    QString temp() const { return m_work->filePath(QStringLiteral("temp")); }
    QStringList placeBooks(const QStringList& names, const QString& folder)
    {
        return ConvertTest::PlaceBooks(m_books, names, folder);
    }
    // Runs the program with no display through sh, so that a limit can be set first (prefix,
    // "" for none); returns its exit status, -1 when it did not end normally.
    int run(const QStringList& arguments, const QString& prefix = {});
    void start(QProcess& program, const QStringList& arguments, const QString& prefix = {});

    QTemporaryDir m_madeBooks;
    QList<ConvertTest::Book> m_books;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_err;
};

void TestE2eFiles::initTestCase()
{
    m_books = ConvertTest::TestBooks(m_madeBooks.path());
    QVERIFY(m_books.size() >= 2);
}

void TestE2eFiles::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    for (const QString& folder : {books(), pdfs(), temp()})
        QVERIFY(QDir().mkpath(folder));
    m_err.clear();
}

void TestE2eFiles::cleanup()
{
    m_work.reset();
}

void TestE2eFiles::start(QProcess& program, const QStringList& arguments, const QString& prefix)
{
    QProcessEnvironment env = TestSupport::NoDisplayEnvironment(temp());
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_work->filePath(QStringLiteral("state")));
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([] { ::setpgid(0, 0); });
    program.start(
        QStringLiteral("sh"),
        QStringList{QStringLiteral("-c"), prefix + QStringLiteral(" exec \"$0\" \"$@\""), Program} +
            arguments);
}

int TestE2eFiles::run(const QStringList& arguments, const QString& prefix)
{
    QProcess program;
    start(program, arguments, prefix);
    return ConvertTest::FinishProgram(program, m_err);
}

void TestE2eFiles::reportNeverReplacesABookOrAPdf_data()
{
    // The report named (below the work folder), and whether the PDFs go beside the books.
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("reason");
    // tavrel-converter --convert --beside --report *.mobi
    QTest::newRow("the first book of a glob")
        << "books/a.mobi" << true << "it is a book to convert";
    QTest::newRow("a PDF of the run") << "pdf/a.pdf" << false << "a PDF of this run goes there";
    QTest::newRow("a folder") << "pdf" << false << "it is a folder";
}

void TestE2eFiles::reportNeverReplacesABookOrAPdf()
{
    QFETCH(QString, report);
    QFETCH(bool, beside);
    QFETCH(QString, reason);
    const QStringList placed =
        placeBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}, books());
    const QByteArray before = ConvertTest::Digest(placed[0]);
    const QString named = m_work->filePath(report);
    const QStringList where = beside ? QStringList{QStringLiteral("--beside")}
                                     : QStringList{QStringLiteral("--output"), pdfs()};
    QCOMPARE(run(QStringList{QStringLiteral("--convert")} + where +
                 QStringList{QStringLiteral("--report"), named} + placed),
             2);
    // One line, before anything ran: nothing converted, nothing replaced.
    QCOMPARE(m_err, QStringLiteral("tavrel-converter: cannot write the report ") + named +
                        QStringLiteral(": ") + reason + QLatin1Char('\n'));
    QCOMPARE(ConvertTest::Digest(placed[0]), before);
    QCOMPARE(Everything(books()),
             (QStringList{QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}));
    QCOMPARE(Everything(pdfs()), QStringList());
    QCOMPARE(Everything(temp()), QStringList());
}

void TestE2eFiles::reportThatCannotBeWrittenFails()
{
    placeBooks({QStringLiteral("a.mobi")}, books());
    // A device that takes nothing: the book converts, the run does not say all is well.
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--report"), QStringLiteral("/dev/full"), books()}),
             1);
    QVERIFY2(m_err.contains(QStringLiteral("tavrel-converter: cannot write the report /dev/full: "
                                           "No space left on device\n")),
             qPrintable(m_err));
    QCOMPARE(Everything(pdfs()), QStringList{QStringLiteral("a.pdf")});

    // A full stick.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 2 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    {
        QFile filler(fat.path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        // To the last byte: a report is smaller than a cluster.
        while (filler.write("x", 1) == 1 && filler.flush()) {
        }
    }
    const QString report = fat.path() + QStringLiteral("/report.jsonl");
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--update"), QStringLiteral("--report"), report, books()}),
             1);
    QVERIFY2(m_err.contains(QStringLiteral("cannot write the report ") + report),
             qPrintable(m_err));
    // Nothing half-written is left under any name.
    QCOMPARE(Everything(fat.path()), QStringList{QStringLiteral("filler")});
}

void TestE2eFiles::reportLeftByAKilledRunGoes()
{
    placeBooks({QStringLiteral("a.mobi")}, books());
    const QString report = m_work->filePath(QStringLiteral("report.jsonl"));
    QProcess killed;
    start(killed, {QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                   QStringLiteral("--report"), report, books()});
    QVERIFY(killed.waitForStarted());
    // Killed once its report has a temporary name, with its supervisors and converters.
    QStringList hidden;
    for (int i = 0; i < 600 && hidden.isEmpty(); ++i) {
        QTest::qWait(50);
        hidden = QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden);
    }
    QCOMPARE(hidden.size(), 1);
    ::kill(-pid_t(killed.processId()), SIGKILL);
    ConvertTest::FinishProgram(killed, m_err);
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden), hidden);

    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--report"), report, books()}),
             0);
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.jsonl")});
    // The killed run's folder went with the second run too.
    QCOMPARE(Everything(temp()), QStringList());
}

void TestE2eFiles::reportReplacesOnlyAReport_data()
{
    // What the report is named, and why it is refused ("a|b": either, as the file system
    // numbers the spellings).
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reasons");
    // tavrel-converter --convert --report *.mobi, in a folder of a.mobi, b.mobi and c.mobi.
    QTest::newRow("a book not listed") << "glob"
                                       << "it exists and is not a report";
    QTest::newRow("a disk") << "loop"
                            << "it is a disk";
    QTest::newRow("a listed book in another case on FAT")
        << "fat"
        << "it is a book to convert|it exists and is not a report";
    QTest::newRow("a listed book through a bind mount")
        << "bind"
        << "it is a book to convert|it exists and is not a report";
}

void TestE2eFiles::reportReplacesOnlyAReport()
{
    QFETCH(QString, target);
    QFETCH(QString, reasons);
    QString report;
    QStringList listed;
    QString prefix;
    QString watched;
    std::unique_ptr<ConvertTest::MountedFolder> fat;
    QString loop;
    const std::shared_ptr<void> detach(nullptr, [&loop](void*) {
        if (!loop.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
    });
    if (target == QLatin1String("glob")) {
        const QStringList placed = placeBooks(
            {QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")},
            books());
        report = placed[0];
        listed = placed.mid(1);
        watched = report;
    } else if (target == QLatin1String("loop")) {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("losetup")).isEmpty())
            QSKIP("a loop device needs root and losetup");
        watched = TestSupport::WriteFile(m_work->filePath(QStringLiteral("disk.img")),
                                         QByteArray(1024 * 1024, 'd'));
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"),
                      {QStringLiteral("-f"), QStringLiteral("--show"), watched});
        QVERIFY(losetup.waitForFinished(30000));
        if (losetup.exitCode() != 0)
            QSKIP("no loop device free");
        loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        report = loop;
        listed = placeBooks({QStringLiteral("a.mobi")}, books());
    } else if (target == QLatin1String("fat")) {
        fat = std::make_unique<ConvertTest::MountedFolder>(ConvertTest::MountedFolder::Kind::Fat,
                                                           16 * 1024 * 1024);
        if (!fat->mounted())
            QSKIP(qPrintable(fat->whyNot()));
        listed = placeBooks({QStringLiteral("Book.mobi")}, fat->path());
        report = fat->path() + QStringLiteral("/BOOK.MOBI");
        watched = listed[0];
    } else {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("a bind mount in a namespace of its own needs root and unshare");
        const QString bound = m_work->filePath(QStringLiteral("bound"));
        QVERIFY(QDir().mkpath(bound));
        listed = placeBooks({QStringLiteral("a.mobi")}, books());
        report = bound + QStringLiteral("/a.mobi");
        watched = listed[0];
        // Mounted for the program alone, in a mount namespace of its own.
        prefix = QStringLiteral("exec unshare -m --propagation private sh -c "
                                "'mount --bind \"$1\" \"$2\" && shift 3 && exec \"$@\"' sh ") +
                 books() + QLatin1Char(' ') + bound;
    }
    const QByteArray before = ConvertTest::Digest(watched);
    QVERIFY(!before.isEmpty());
    QCOMPARE(run(QStringList{QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                             QStringLiteral("--report"), report} +
                     listed,
                 prefix),
             2);
    // One line, before anything ran: nothing converted, nothing replaced.
    const QString start = QStringLiteral("tavrel-converter: cannot write the report ") + report +
                          QStringLiteral(": ");
    QVERIFY2(m_err.startsWith(start) && m_err.endsWith(QLatin1Char('\n')) &&
                 m_err.count(QLatin1Char('\n')) == 1 &&
                 reasons.split(QLatin1Char('|')).contains(m_err.mid(start.size()).chopped(1)),
             qPrintable(m_err));
    QCOMPARE(ConvertTest::Digest(watched), before);
    QCOMPARE(Everything(pdfs()), QStringList());
    QCOMPARE(Everything(temp()), QStringList());
}

void TestE2eFiles::nothingMadeWhenNoBookRan_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("a new name") << false;
    QTest::newRow("an earlier report") << true;
}

void TestE2eFiles::nothingMadeWhenNoBookRan()
{
    QFETCH(bool, earlier);
    placeBooks({QStringLiteral("a.mobi")}, books());
    const QString report = m_work->filePath(QStringLiteral("report.jsonl"));
    const QByteArray old = "{\"book\":\"/in/old.mobi\",\"pdf\":\"/out/old.pdf\",\"status\":"
                           "\"converted\",\"reason\":null,\"log\":null,\"seconds\":1.000}\n";
    if (earlier)
        TestSupport::WriteFile(report, old);
    // A temporary folder anybody may write: the converter is not prepared, no book runs.
    QVERIFY(::chmod(QFile::encodeName(temp()).constData(), 0777) == 0);
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--report"), report, books()}),
             1);
    QVERIFY2(m_err.contains(QStringLiteral("cannot prepare the converter")), qPrintable(m_err));
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden),
             earlier ? QStringList{QStringLiteral("report.jsonl")} : QStringList());
    if (earlier)
        QCOMPARE(TestSupport::ReadFile(report), old);
    QVERIFY(::chmod(QFile::encodeName(temp()).constData(), 0700) == 0);
}

void TestE2eFiles::hangupEndsTheRunWithItsReport_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP);
    QTest::newRow("SIGQUIT: Ctrl-\\") << int(SIGQUIT);
}

void TestE2eFiles::hangupEndsTheRunWithItsReport()
{
    QFETCH(int, signal);
    placeBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")},
               books());
    const QString report = m_work->filePath(QStringLiteral("report.jsonl"));
    QProcess program;
    start(program,
          {QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(), QStringLiteral("-j"),
           QStringLiteral("1"), QStringLiteral("--report"), report, books()});
    QVERIFY(program.waitForStarted());
    for (int i = 0; i < 1200 && Everything(pdfs()).isEmpty(); ++i)
        QTest::qWait(50);
    QVERIFY(!Everything(pdfs()).isEmpty());
    // To the program alone, as the terminal's hangup reaches it.
    const auto pid = pid_t(program.processId());
    ::kill(pid, signal);
    QCOMPARE(ConvertTest::FinishProgram(program, m_err), 128 + signal);
    // The report under its name with every book that ended; nothing else left anywhere.
    QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.jsonl")});
    const QStringList pdfsMade = Everything(pdfs());
    const QList<QByteArray> lines = TestSupport::ReadFile(report).split('\n');
    QCOMPARE(lines.size() - 1, pdfsMade.size());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].contains("\"status\":\"converted\""), lines[i].constData());
    QCOMPARE(Everything(temp()), QStringList());
    // No converter of the run is left running.
    QTest::qWait(500);
    QCOMPARE(::kill(-pid, 0), -1);
}

void TestE2eFiles::foldersPastTheDescriptorLimit()
{
    // More kept folders than the soft limit lets the program hold; every PDF is up to date but
    // the last folder's, onto FAT, where its two books' PDFs are one name.
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 16 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    constexpr int Folders = 80;
    for (int i = 0; i < Folders; ++i) {
        const QString name = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString book = placeBooks({name + QStringLiteral("/x.mobi")}, books()).constFirst();
        MakeOld(book);
        TestSupport::WriteFile(fat.path() + QLatin1Char('/') + name + QStringLiteral("/x.pdf"),
                               "%PDF-1.4 up to date\n%%EOF\n");
    }
    placeBooks({QStringLiteral("zz/Book.mobi"), QStringLiteral("zz/BOOK.mobi")}, books());
    const QStringList arguments{QStringLiteral("--convert"),
                                QStringLiteral("--output"),
                                fat.path(),
                                QStringLiteral("--keep-folders"),
                                QStringLiteral("--update"),
                                QStringLiteral("-j"),
                                QStringLiteral("1"),
                                books()};

    // A soft limit below the folders, the hard one above: raised at the start, all are held.
    QCOMPARE(run(arguments, QStringLiteral("ulimit -S -n 48 &&")), 1);
    const QStringList clash = FailureLines(m_err);
    QCOMPARE(clash.size(), 1);
    QVERIFY2(clash.constFirst().contains(
                 QStringLiteral(".mobi: another book in this list has the same PDF name (")),
             qPrintable(m_err));
    const QStringList placed = ConvertTest::Entries(fat.path() + QStringLiteral("/zz"));
    QCOMPARE(placed.size(), 1);

    // A hard limit below the folders: the books skipped as up to date hold none, so the run
    // ends as above.
    QVERIFY(QFile::remove(fat.path() + QStringLiteral("/zz/") + placed.constFirst()));
    QCOMPARE(run(arguments, QStringLiteral("ulimit -n 64 &&")), 1);
    QVERIFY2(!m_err.contains(QStringLiteral("Too many open files")), qPrintable(m_err));
    const QStringList failed = FailureLines(m_err);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.constFirst().contains(
                 QRegularExpression(QStringLiteral("^(Book|BOOK)\\.mobi: another book in this "
                                                   "list has the same PDF name \\("))),
             qPrintable(m_err));
    QCOMPARE(ConvertTest::Entries(fat.path() + QStringLiteral("/zz")).size(), 1);
}

void TestE2eFiles::keptFoldersFollowTheHeldFolder()
{
    // The output folder lies in a folder everybody may write; after the first PDF another
    // account moves it away and puts a link to a folder of its own in its place.
    if (!SecondUserHere())
        QSKIP("needs root and setpriv to act as a second user");
    const QString shared = m_work->filePath(QStringLiteral("shared"));
    const QString out = shared + QStringLiteral("/out");
    const QString theirs = m_work->filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(out) && QDir().mkpath(theirs));
    QVERIFY(::chmod(QFile::encodeName(m_work->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
    QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0777) == 0);
    placeBooks({QStringLiteral("a/1.mobi"), QStringLiteral("b/2.mobi")}, books());
    QProcess other;
    other.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
         QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("cd \"$1\" || exit 1; while [ ! -e out/a/1.pdf ]; do sleep 0.05; done; "
                        "mv out moved && ln -s \"$2\" out"),
         QStringLiteral("sh"), shared, theirs});
    QVERIFY(other.waitForStarted());
    QCOMPARE(
        run({QStringLiteral("--convert"), QStringLiteral("--output"), out,
             QStringLiteral("--keep-folders"), QStringLiteral("-j"), QStringLiteral("1"), books()}),
        1);
    QVERIFY(other.waitForFinished(10000));
    QCOMPARE(other.exitCode(), 0);
    // Nothing reached their folder; the book after the move is told the folder was moved, and
    // the folder made for it in the moved one is gone again.
    QCOMPARE(Everything(theirs), QStringList());
    QCOMPARE(Everything(shared + QStringLiteral("/moved")),
             (QStringList{QStringLiteral("a"), QStringLiteral("a/1.pdf")}));
    QVERIFY2(FailureLines(m_err) ==
                 QStringList{QStringLiteral("2.mobi: the PDF could not be put in place: the output "
                                            "folder was moved or replaced: ") +
                             out + QStringLiteral("/b")},
             qPrintable(m_err));
}

void TestE2eFiles::sweepTakesOnlyRunFolders()
{
    // Folders of the user's that look like run folders by name, none of them locked.
    const auto make = [&](const QString& name, const QStringList& files) {
        const QString folder = temp() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        for (const QString& file : files) {
            if (file.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + file));
            else
                TestSupport::WriteFile(folder + QLatin1Char('/') + file, "kept");
        }
        MakeOld(folder);
    };
    make(QStringLiteral("tavrel-run-thesis"),
         {QStringLiteral("lock"), QStringLiteral("thesis.txt")});
    make(QStringLiteral("tavrel-run-photos"), {QStringLiteral("holiday.jpg")});
    make(QStringLiteral("tavrel-run-old-notes"), {QStringLiteral("lock")});
    make(QStringLiteral("tavrel-run-abc"), {});
    // Shaped like a run folder to the last name, three hours old: a photo in a "job" folder.
    make(QStringLiteral("tavrel-run-pho7os"),
         {QStringLiteral("lock"), QStringLiteral("job-summer/"),
          QStringLiteral("job-summer/IMG_0001.jpg")});
    QVERIFY(
        ::chmod(
            QFile::encodeName(temp() + QStringLiteral("/tavrel-run-pho7os/job-summer")).constData(),
            0700) == 0);
    // What a killed run leaves: its lock signed with the folder's name, the converter's tree,
    // a job's folder.
    make(QStringLiteral("tavrel-run-Ab3dE9"),
         {QStringLiteral("lock"), QStringLiteral("run.log"), QStringLiteral("calibre/"),
          QStringLiteral("calibre/ebook-convert"), QStringLiteral("job-x1Y2z3/"),
          QStringLiteral("job-x1Y2z3/log")});
    TestSupport::WriteFile(temp() + QStringLiteral("/tavrel-run-Ab3dE9/lock"),
                           "tavrel-converter run folder tavrel-run-Ab3dE9 started 1765000000\n");
    QVERIFY(
        ::chmod(
            QFile::encodeName(temp() + QStringLiteral("/tavrel-run-Ab3dE9/job-x1Y2z3")).constData(),
            0700) == 0);
    MakeOld(temp() + QStringLiteral("/tavrel-run-Ab3dE9"));
    placeBooks({QStringLiteral("a.mobi")}, books());
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(), books()}), 0);
    QCOMPARE(ConvertTest::Entries(temp()),
             (QStringList{QStringLiteral("tavrel-run-abc"), QStringLiteral("tavrel-run-old-notes"),
                          QStringLiteral("tavrel-run-pho7os"), QStringLiteral("tavrel-run-photos"),
                          QStringLiteral("tavrel-run-thesis")}));
    QCOMPARE(TestSupport::ReadFile(temp() +
                                   QStringLiteral("/tavrel-run-pho7os/job-summer/IMG_0001.jpg")),
             QByteArray("kept"));
    QCOMPARE(ConvertTest::Entries(temp() + QStringLiteral("/tavrel-run-thesis")),
             (QStringList{QStringLiteral("lock"), QStringLiteral("thesis.txt")}));
    QCOMPARE(ConvertTest::Entries(temp() + QStringLiteral("/tavrel-run-photos")),
             QStringList{QStringLiteral("holiday.jpg")});
    for (const QString& name : ConvertTest::Entries(temp()))
        QVERIFY(QDir(temp() + QLatin1Char('/') + name).removeRecursively());
}

void TestE2eFiles::dotNamedFoldersStayInTheTree()
{
    placeBooks(
        {QStringLiteral("..extra/a.mobi"), QStringLiteral(".../b.mobi"), QStringLiteral("c.mobi")},
        books());
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--keep-folders"), books()}),
             0);
    QCOMPARE(
        Everything(pdfs()),
        (QStringList{QStringLiteral("..."), QStringLiteral(".../b.pdf"), QStringLiteral("..extra"),
                     QStringLiteral("..extra/a.pdf"), QStringLiteral("c.pdf")}));
}

void TestE2eFiles::pdfIsAsPrivateAsItsBook()
{
    const ConvertTest::ScopedUmask umask(022);
    const QStringList placed =
        placeBooks({QStringLiteral("private.mobi"), QStringLiteral("shared.mobi")}, books());
    QVERIFY(::chmod(QFile::encodeName(placed[0]).constData(), 0600) == 0);
    QVERIFY(::chmod(QFile::encodeName(placed[1]).constData(), 0664) == 0);
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(), books()}), 0);
    // As cp gives them: the book's bits, cut by the umask.
    QCOMPARE(ConvertTest::ModeOf(pdfs() + QStringLiteral("/private.pdf")), mode_t(0600));
    QCOMPARE(ConvertTest::ModeOf(pdfs() + QStringLiteral("/shared.pdf")), mode_t(0644));
}

void TestE2eFiles::pdfModeFromTheBook_data()
{
    // The umask, and the PDF's mode for books of 0755, 4755, 0444 and 0600.
    QTest::addColumn<int>("umask");
    QTest::addColumn<QList<int>>("modes");
    QTest::newRow("umask 022") << 022 << QList<int>{0644, 0644, 0644, 0600};
    QTest::newRow("umask 077") << 077 << QList<int>{0600, 0600, 0600, 0600};
}

void TestE2eFiles::pdfModeFromTheBook()
{
    QFETCH(int, umask);
    QFETCH(QList<int>, modes);
    const QList<int> bookModes{0755, 04755, 0444, 0600};
    QStringList names;
    for (const int mode : bookModes)
        names << QStringLiteral("m%1.mobi").arg(mode, 4, 8, QLatin1Char('0'));
    const QStringList placed = placeBooks(names, books());
    for (qsizetype i = 0; i < placed.size(); ++i)
        QVERIFY(::chmod(QFile::encodeName(placed[i]).constData(), mode_t(bookModes[i])) == 0);
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(), books()},
                 QStringLiteral("umask %1 &&").arg(umask, 3, 8, QLatin1Char('0'))),
             0);
    // Never executable; the owner may always write it; the others no more than the book.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString pdf =
            pdfs() + QLatin1Char('/') + names[i].chopped(5) + QStringLiteral(".pdf");
        QCOMPARE(ConvertTest::ModeOf(pdf) & 07777, mode_t(modes[i]));
    }
}

void TestE2eFiles::failedBookLeavesNoFolder()
{
    placeBooks({QStringLiteral("good/a.mobi")}, books());
    TestSupport::WriteFile(books() + QStringLiteral("/bad/deeper/b.mobi"), "not a book at all");
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(),
                  QStringLiteral("--keep-folders"), books()}),
             1);
    QCOMPARE(Everything(pdfs()),
             (QStringList{QStringLiteral("good"), QStringLiteral("good/a.pdf")}));
}

QTEST_GUILESS_MAIN(TestE2eFiles)
#include "tst_e2e_files.moc"
