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
    void foldersPastTheDescriptorLimit();
    void keptFoldersFollowTheHeldFolder();
    void sweepTakesOnlyRunFolders();
    void dotNamedFoldersStayInTheTree();
    void pdfIsAsPrivateAsItsBook();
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

    // A hard limit too low: the folders past it fail, named, and nothing is placed by path.
    QVERIFY(QFile::remove(fat.path() + QStringLiteral("/zz/") + placed.constFirst()));
    QCOMPARE(run(arguments, QStringLiteral("ulimit -n 48 &&")), 1);
    const QStringList failed = FailureLines(m_err);
    QVERIFY2(!failed.isEmpty(), qPrintable(m_err));
    for (const QString& line : failed)
        QVERIFY2(line.contains(QStringLiteral(": cannot write in the output folder: Too many open "
                                              "files: ") +
                               fat.path() + QLatin1Char('/')),
                 qPrintable(m_err));
    QVERIFY2(failed.filter(QRegularExpression(QStringLiteral("^(Book|BOOK)\\.mobi: "))).size() == 2,
             qPrintable(m_err));
    QCOMPARE(ConvertTest::Entries(fat.path() + QStringLiteral("/zz")), QStringList());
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
    // What a killed run leaves: its lock, the converter's tree, a job's folder.
    make(QStringLiteral("tavrel-run-Ab3dE9"),
         {QStringLiteral("lock"), QStringLiteral("run.log"), QStringLiteral("calibre/"),
          QStringLiteral("calibre/ebook-convert"), QStringLiteral("job-x1Y2z3/"),
          QStringLiteral("job-x1Y2z3/log")});
    placeBooks({QStringLiteral("a.mobi")}, books());
    QCOMPARE(run({QStringLiteral("--convert"), QStringLiteral("--output"), pdfs(), books()}), 0);
    QCOMPARE(
        ConvertTest::Entries(temp()),
        (QStringList{QStringLiteral("tavrel-run-abc"), QStringLiteral("tavrel-run-old-notes"),
                     QStringLiteral("tavrel-run-photos"), QStringLiteral("tavrel-run-thesis")}));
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
