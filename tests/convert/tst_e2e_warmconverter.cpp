// End to end: the warm converter (one calibre process serving a slot's books) against the
// launcher run once per book, through the window's "Start Converting" with the real calibre.
#include "ConvertTestSupport.h"
#include "E2eWindow.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Settings.h"
#include "convert/Deployment.h"
#include "filelist/FileListView.h"

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

using ConvertTest::Book;

namespace
{

// Runs the window's "Start Converting" end to end over the same book list twice, once with the
// warm converter and once with it turned off, and checks that both runs give byte-identical text,
// equal page counts and the same failure messages. OurWorkers finds warm converters through /proc:
// a calibre-debug process whose parent is a tavrel-job supervisor, which must itself be a child of
// this test process. cleanup uses it to require that no worker outlives a test. Other cases kill
// the one worker mid-book, or deploy an archive whose worker exits before it is ready. They expect
// every book still converted and only "Done." reported.
qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // Gives -1 when the process has already gone or its stat file can't be read; callers then
    // match no process.
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Example: for "1234 (my (odd) prog) S 99 …", cutting after the last ')' plus the blank leaves
    // "S 99 …", and field 1 is 99; the last ')' is used because the name itself may hold one.
    const QByteArray text = stat.readAll();
    // The parent is the second field after the name, which may hold blanks.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// The warm converters this process started: calibre-debug under a supervisor of ours.
QList<qint64> OurWorkers()
{
    QList<qint64> found;
    const auto processes = TestSupport::ProcessArguments();
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        if (!it.value().contains(QByteArrayLiteral("/usr/bin/calibre-debug")))
            continue;
        // Two generations are checked so that calibre-debug processes of other programs or other
        // test runs are not counted; a vanished supervisor gives -1, an empty argument list and no
        // match.
        const qint64 supervisor = ParentOf(it.key());
        if (processes.value(supervisor).value(0).endsWith("tavrel-job") &&
            ParentOf(supervisor) == ::getpid())
            found << it.key();
    }
    return found;
}

// pdftotext's whole output, not simplified: warm and cold must agree to the byte.
QByteArray RawText(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdftotext"),
              {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    // An empty array on timeout, crash or a non-zero exit. The phrase check in warmConvertsAsCold
    // runs before the byte comparison, so two missing PDFs can't pass as equal.
    return run.waitForFinished(60000) && run.exitCode() == 0 ? run.readAllStandardOutput()
                                                             : QByteArray();
}

int PageCount(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdfinfo"), {pdf});
    // -1 on any failure or when no Pages line is found; the tests require a count above zero.
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return -1;
    // MultilineOption lets ^ and $ match each line, so "Pages:          12" anywhere in the output
    // captures 12.
    static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        pages.match(QString::fromUtf8(run.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// Each slot is one case run against a fresh window. m_work holds the test books, built once for
// the whole case. m_in is a new input folder for each test's deliberately bad files.
class TestE2eWarmConverter : public QObject, protected E2eWindow
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void warmConvertsAsCold();
    void workerKilledMidBook();
    void launcherWhenTheWorkerCannotStart();

private:
    QString place(const QString& name, const QByteArray& bytes);
    void addRows(const QStringList& rows);
    // Clicks "Start Converting" into out; calls during() every 20 ms while it runs.
    void run(const QString& out, const std::function<void()>& during = {});

    QTemporaryDir m_work;
    QList<Book> m_books;
    std::unique_ptr<QTemporaryDir> m_in;
};

void TestE2eWarmConverter::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_books = ConvertTest::TestBooks(m_work.path());
    // At least three are needed: the tests index books 0 to 2, and warmConvertsAsCold places a bad
    // file after each of the first three.
    QVERIFY(m_books.size() >= 3);
}

void TestE2eWarmConverter::init()
{
    openWindow();
    // Replacing the pointer deletes the previous test's input folder along with its files.
    m_in = std::make_unique<QTemporaryDir>();
}

void TestE2eWarmConverter::cleanup()
{
    closeWindow();
    // Neither the run folder nor a converter outlives the run.
    QCOMPARE(ConvertTest::Entries(m_temp->path()), QStringList());
    // A worker left running by any test, including one that survived a kill, fails the test here.
    QCOMPARE(OurWorkers(), QList<qint64>());
}

QString TestE2eWarmConverter::place(const QString& name, const QByteArray& bytes)
{
    return TestSupport::WriteFile(m_in->filePath(name), bytes);
}

void TestE2eWarmConverter::addRows(const QStringList& rows)
{
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    for (const QString& row : rows)
        list->AddRow(row);
}

void TestE2eWarmConverter::run(const QString& out, const std::function<void()>& during)
{
    // Cleared first so that messages() afterwards holds only this run's dialogs.
    m_dialogs->shown.clear();
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out);
    // The timer lives on the stack and fires only while the click spins the event loop. Without a
    // during() callback it is never started.
    QTimer timer;
    if (during) {
        QObject::connect(&timer, &QTimer::timeout, during);
        timer.start(20);
    }
    m_form->PushButton2_Click();
    timer.stop();
    // The click must return only once the run has ended; otherwise the caller's checks on the
    // output folder would race the conversion.
    QVERIFY(!m_form->converting());
}

void TestE2eWarmConverter::warmConvertsAsCold()
{
    QByteArray random(4096, '\0');
    QRandomGenerator generator(20210831);
    // The fixed seed makes the 4096 "random" bytes the same on every run, so failures reproduce.
    for (char& byte : random)
        byte = static_cast<char>(generator.bounded(256));
    QByteArray locked = TestSupport::ReadFile(m_books[0].path);
    const quint32 record0 = qFromBigEndian<quint32>(locked.constData() + 78);
    // record0 is read from the copy's header. The check keeps the two-byte write at record0+12
    // inside the file before it is done.
    QVERIFY(record0 + 14 < quint32(locked.size()));
    qToBigEndian<quint16>(2, locked.data() + record0 + 12); // encryption type: Mobipocket DRM
    // Three inputs that fail for different reasons: noise, a good book with only its DRM field
    // changed, and the first 100 bytes of another good book.
    const QStringList bad = {
        place(QStringLiteral("random bytes.mobi"), random),
        place(QStringLiteral("locked.mobi"), locked),
        place(QStringLiteral("truncated.mobi"), TestSupport::ReadFile(m_books[1].path).left(100)),
    };
    // Every test book, a bad one after each of the first ones.
    QStringList rows;
    // Example: with four books the rows are book0, random, book1, locked, book2, truncated, book3,
    // which is 7 rows, so the summary reads "3 of 7".
    for (qsizetype i = 0; i < m_books.size(); ++i) {
        rows << m_books[i].path;
        if (i < bad.size())
            rows << bad[i];
    }
    addRows(rows);

    QTemporaryDir warmOut;
    QTemporaryDir coldOut;
    bool warmSeen = false;
    // A worker exists only while the run is converting, so the 20 ms poll is what can see one; the
    // cold run's poll must see none.
    run(warmOut.path(), [&] { warmSeen = warmSeen || !OurWorkers().isEmpty(); });
    QVERIFY(warmSeen);
    const QStringList warmMessages = m_dialogs->messages();
    const QString warmDetails = m_dialogs->shown.value(0).details;

    // The setting is saved before the second run, so that run converts each book through the
    // launcher.
    Settings::SaveSetting(SettingsKey::WarmConverter, QStringLiteral("0"));
    bool coldSeen = false;
    run(coldOut.path(), [&] { coldSeen = coldSeen || !OurWorkers().isEmpty(); });
    QVERIFY(!coldSeen);
    const QStringList coldMessages = m_dialogs->messages();

    // The same failures, named in list order with the same reasons.
    qInfo().noquote() << warmMessages.join(QLatin1Char('\n'));
    QCOMPARE(warmMessages, coldMessages);
    QCOMPARE(warmMessages.value(0),
             QStringLiteral("Done.\n\n3 of %1 files could not be converted:\n"
                            "random bytes.mobi: not a MOBI book or damaged\n"
                            "locked.mobi: protected by DRM\n"
                            "truncated.mobi: not a MOBI book or damaged")
                 .arg(rows.size()));
    // The first dialog's details must carry the converter's own error text behind each summary
    // line.
    for (const char* said : {"Unknown book type", "DRMError", "struct.error"})
        QVERIFY2(warmDetails.contains(QLatin1String(said)), said);

    // Every good book, the ones right after a bad one too, gives the same text and pages.
    for (const Book& book : std::as_const(m_books)) {
        // completeBaseName drops only the last suffix, so "a.b.mobi" gives "a.b.pdf".
        const QString name = QFileInfo(book.path).completeBaseName() + QStringLiteral(".pdf");
        const QByteArray warm = RawText(warmOut.filePath(name));
        QVERIFY2(QString::fromUtf8(warm).simplified().contains(book.phrase.simplified()),
                 qPrintable(name));
        QCOMPARE(warm, RawText(coldOut.filePath(name)));
        const int pages = PageCount(warmOut.filePath(name));
        QVERIFY2(pages > 0, qPrintable(name));
        QCOMPARE(pages, PageCount(coldOut.filePath(name)));
    }
    // Only good books leave a PDF, so each folder holds exactly one entry per test book.
    QCOMPARE(ConvertTest::Entries(warmOut.path()).size(), m_books.size());
    QCOMPARE(ConvertTest::Entries(coldOut.path()).size(), m_books.size());
}

void TestE2eWarmConverter::workerKilledMidBook()
{
    QStringList rows;
    for (int i = 0; i < 3; ++i)
        rows << m_books[i].path;
    addRows(rows);
    // The path is encoded to bytes the way it would appear inside calibre's log.
    const QByteArray victim = QFile::encodeName(rows[1]);
    QTemporaryDir out;
    const QString victimPdf = out.filePath(QFileInfo(rows[1]).completeBaseName() + ".pdf");

    // Once calibre's log of the second book names it, its converter is killed, alone.
    QList<qint64> killed;
    // Runs every 20 ms. It does nothing after the one kill, or once the victim's PDF exists, since
    // a kill then would land on a later book.
    const auto killWhileConverting = [&] {
        if (!killed.isEmpty() || QFile::exists(victimPdf))
            return;
        // Searches the run folder recursively for files named "log".
        QDirIterator logs(m_temp->path(), {QStringLiteral("log")}, QDir::Files,
                          QDirIterator::Subdirectories);
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains(victim))
                continue;
            const QList<qint64> workers = OurWorkers();
            // The kill happens only while exactly one worker exists, so that worker is the one
            // converting the victim.
            if (workers.size() == 1 && ::kill(static_cast<pid_t>(workers[0]), SIGKILL) == 0)
                killed = workers;
        }
    };
    run(out.path(), killWhileConverting);
    QCOMPARE(killed.size(), 1);

    // The book is converted again with the launcher, and the one after it on a fresh worker.
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    for (int i = 0; i < rows.size(); ++i) {
        const QString pdf = out.filePath(QFileInfo(rows[i]).completeBaseName() + ".pdf");
        QVERIFY2(ConvertTest::PdfText(pdf).contains(m_books[i].phrase.simplified()),
                 qPrintable(pdf));
    }
}

void TestE2eWarmConverter::launcherWhenTheWorkerCannotStart()
{
    // The program's own launcher, with a worker that fails before it is ready.
    QTemporaryDir stage;
    // The real archive is only unpacked to take its launcher script; the test's archive pairs it
    // with a failing worker.
    const QString real = TestSupport::WriteFile(stage.filePath(QStringLiteral("real.zip")),
                                                Deployment::LoadConverterArchive());
    QProcess unzip;
    // unzip -p writes the member to standard output rather than to disk.
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), real, QStringLiteral("calibre/ebook-convert")});
    QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
    const QByteArray launcher = unzip.readAllStandardOutput();
    QVERIFY(launcher.startsWith("#!"));
    const QString tried = stage.filePath(QStringLiteral("tried"));
    // The worker script reads this variable from its inherited environment and appends one line
    // per start attempt before exiting with 3.
    qputenv("WORKER_TRIED_LOG", QFile::encodeName(tried));
    const QByteArray archive =
        ConvertTest::ZipBytes({{QStringLiteral("calibre/ebook-convert"), launcher},
                               {QStringLiteral("calibre/converter-worker.py"),
                                "import os, sys\n"
                                "with open(os.environ['WORKER_TRIED_LOG'], 'a') as f:\n"
                                "    f.write('tried\\n')\n"
                                "sys.exit(3)\n"}});
    QVERIFY(!archive.isEmpty());
    // While source is alive, deployment takes this archive instead of the real one; the lambda
    // holds its own copy of the bytes.
    Deployment::ScopedArchiveSource source([archive] { return archive; });

    QStringList rows;
    for (int i = 0; i < 3; ++i)
        rows << m_books[i].path;
    addRows(rows);
    QTemporaryDir out;
    run(out.path());
    // Unset right after the run so that later tests don't inherit the variable.
    qunsetenv("WORKER_TRIED_LOG");

    // Tried once for the run's one slot; then every book through the launcher, without a word.
    QCOMPARE(TestSupport::ReadFile(tried), QByteArray("tried\n"));
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    for (int i = 0; i < rows.size(); ++i) {
        const QString pdf = out.filePath(QFileInfo(rows[i]).completeBaseName() + ".pdf");
        QVERIFY2(ConvertTest::PdfText(pdf).contains(m_books[i].phrase.simplified()),
                 qPrintable(pdf));
    }
}

QTEST_MAIN(TestE2eWarmConverter)
#include "tst_e2e_warmconverter.moc"
