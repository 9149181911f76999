// End to end: the warm converter (one calibre process serving a slot's books) against the
// launcher run once per book, through the window's "Start Converting" with the real calibre.
#include "ConvertTestSupport.h"
#include "E2eWindow.h"
#include "RunEnd.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Settings.h"
#include "convert/Deployment.h"
#include "filelist/FileListView.h"

#include <QDirIterator>
#include <QElapsedTimer>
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
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

using ConvertTest::Book;

namespace
{

qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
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
        const qint64 supervisor = ParentOf(it.key());
        if (processes.value(supervisor).value(0).endsWith("tavrel-job") &&
            ParentOf(supervisor) == ::getpid())
            found << it.key();
    }
    return found;
}

// The live renderers of our workers, found by their command line under a worker's tree:
// "QtWebEngineProcess --type=renderer ...", which the web engine writes as one string.
QList<qint64> OurRenderers()
{
    QList<qint64> found;
    const QList<qint64> workers = OurWorkers();
    const auto processes = TestSupport::ProcessArguments();
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        const QByteArray line = it.value().join(' ');
        if (!line.contains("QtWebEngineProcess") || !line.contains(" --type=renderer"))
            continue;
        const qint64 parent = ParentOf(it.key());
        if (workers.contains(parent) || workers.contains(ParentOf(parent)))
            found << it.key();
    }
    return found;
}

int PageCount(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdfinfo"), {pdf});
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return -1;
    static const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match =
        pages.match(QString::fromUtf8(run.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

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
    void helpersKilled_data();
    void helpersKilled();
    void workerFailsEveryBook();
    void workerNeverReady();
    void rendererKilled_data();
    void rendererKilled();
    void workerStandsStill();
    void shortListRunsCold_data();
    void shortListRunsCold();

private:
    // The converter archive with the program's own launcher and this worker script.
    QByteArray archiveWithWorker(const QByteArray& script);
    // Keeps the run's log as it grows; it goes with the run folder.
    void keepRunLog();
    // The lines the supervisors wrote about their warm converters.
    QByteArray told() const;
    // Every book's PDF holds its phrase.
    void verifyConverted(const QString& out, const QStringList& rows);

    QString place(const QString& name, const QByteArray& bytes);
    void addRows(const QStringList& rows);
    // The first test books, added as rows.
    QStringList addFirstBooks(int count);
    // Clicks "Start Converting" into out; calls during() every 20 ms while it runs.
    void run(const QString& out, const std::function<void()>& during = {});

    QTemporaryDir m_work;
    QByteArray m_runLog;
    QList<Book> m_books;
    std::unique_ptr<QTemporaryDir> m_in;
};

void TestE2eWarmConverter::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_books = ConvertTest::TestBooks(m_work.path());
    QVERIFY(m_books.size() >= 3);
}

void TestE2eWarmConverter::init()
{
    m_runLog.clear();
    openWindow();
    m_in = std::make_unique<QTemporaryDir>();
}

void TestE2eWarmConverter::cleanup()
{
    closeWindow();
    // Neither the run folder nor a converter outlives the run.
    QCOMPARE(ConvertTest::Entries(m_temp->path()), QStringList());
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

QStringList TestE2eWarmConverter::addFirstBooks(int count)
{
    QStringList rows;
    for (int i = 0; i < count; ++i)
        rows << m_books[i].path;
    addRows(rows);
    return rows;
}

void TestE2eWarmConverter::run(const QString& out, const std::function<void()>& during)
{
    m_dialogs->shown.clear();
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out);
    QTimer timer;
    if (during) {
        QObject::connect(&timer, &QTimer::timeout, during);
        timer.start(20);
    }
    QVERIFY(ConvertAndWait(*m_form));
    timer.stop();
    QVERIFY(!m_form->converting());
}

void TestE2eWarmConverter::warmConvertsAsCold()
{
    QByteArray random(4096, '\0');
    QRandomGenerator generator(20210831);
    for (char& byte : random)
        byte = static_cast<char>(generator.bounded(256));
    QByteArray locked = TestSupport::ReadFile(m_books[0].path);
    const quint32 record0 = qFromBigEndian<quint32>(locked.constData() + 78);
    QVERIFY(record0 + 14 < quint32(locked.size()));
    qToBigEndian<quint16>(2, locked.data() + record0 + 12); // encryption type: Mobipocket DRM
    const QStringList bad = {
        place(QStringLiteral("random bytes.mobi"), random),
        place(QStringLiteral("locked.mobi"), locked),
        place(QStringLiteral("truncated.mobi"), TestSupport::ReadFile(m_books[1].path).left(100)),
    };
    // Every test book, a bad one after each of the first ones.
    QStringList rows;
    for (qsizetype i = 0; i < m_books.size(); ++i) {
        rows << m_books[i].path;
        if (i < bad.size())
            rows << bad[i];
    }
    addRows(rows);

    QTemporaryDir warmOut;
    QTemporaryDir coldOut;
    bool warmSeen = false;
    run(warmOut.path(), [&] { warmSeen = warmSeen || !OurWorkers().isEmpty(); });
    QVERIFY(warmSeen);
    const QStringList warmMessages = m_dialogs->messages();
    const QString warmDetails = m_dialogs->shown.value(0).details;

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
    for (const char* said : {"Unknown book type", "DRMError", "struct.error"})
        QVERIFY2(warmDetails.contains(QLatin1String(said)), said);

    // Every good book, the ones right after a bad one too, gives the same text and pages.
    for (const Book& book : std::as_const(m_books)) {
        const QString name = QFileInfo(book.path).completeBaseName() + QStringLiteral(".pdf");
        const QByteArray warm = ConvertTest::PdfRawText(warmOut.filePath(name));
        QVERIFY2(QString::fromUtf8(warm).simplified().contains(book.phrase.simplified()),
                 qPrintable(name));
        QCOMPARE(warm, ConvertTest::PdfRawText(coldOut.filePath(name)));
        const int pages = PageCount(warmOut.filePath(name));
        QVERIFY2(pages > 0, qPrintable(name));
        QCOMPARE(pages, PageCount(coldOut.filePath(name)));
    }
    QCOMPARE(ConvertTest::Entries(warmOut.path()).size(), m_books.size());
    QCOMPARE(ConvertTest::Entries(coldOut.path()).size(), m_books.size());
}

void TestE2eWarmConverter::workerKilledMidBook()
{
    QStringList rows;
    for (int i = 0; i < 3; ++i)
        rows << m_books[i].path;
    addRows(rows);
    const QByteArray victim = QFile::encodeName(rows[1]);
    QTemporaryDir out;
    const QString victimPdf = out.filePath(QFileInfo(rows[1]).completeBaseName() + ".pdf");

    // Once calibre's log of the second book names it, its converter is killed, alone.
    QList<qint64> killed;
    const auto killWhileConverting = [&] {
        if (!killed.isEmpty() || QFile::exists(victimPdf))
            return;
        QDirIterator logs(m_temp->path(), {QStringLiteral("log")}, QDir::Files,
                          QDirIterator::Subdirectories);
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains(victim))
                continue;
            const QList<qint64> workers = OurWorkers();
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

QByteArray TestE2eWarmConverter::archiveWithWorker(const QByteArray& script)
{
    QTemporaryDir stage;
    const QString real = TestSupport::WriteFile(stage.filePath(QStringLiteral("real.zip")),
                                                Deployment::LoadConverterArchive());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), real, QStringLiteral("calibre/ebook-convert")});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return {};
    const QByteArray launcher = unzip.readAllStandardOutput();
    if (!launcher.startsWith("#!"))
        return {};
    return ConvertTest::ZipBytes({{QStringLiteral("calibre/ebook-convert"), launcher},
                                  {QStringLiteral("calibre/converter-worker.py"), script}});
}

void TestE2eWarmConverter::keepRunLog()
{
    QDirIterator logs(m_temp->path(), {QStringLiteral("run.log")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            if (text.size() > m_runLog.size())
                m_runLog = text;
        }
    }
}

QByteArray TestE2eWarmConverter::told() const
{
    QByteArray lines;
    for (const QByteArray& line : m_runLog.split('\n'))
        if (line.startsWith("warm converter "))
            lines += line + '\n';
    return lines;
}

void TestE2eWarmConverter::verifyConverted(const QString& out, const QStringList& rows)
{
    for (const QString& row : rows) {
        const auto book = std::find_if(m_books.cbegin(), m_books.cend(), [&](const Book& b) {
            // Copies are named after their book.
            return QFileInfo(row).completeBaseName().startsWith(
                QFileInfo(b.path).completeBaseName());
        });
        QVERIFY2(book != m_books.cend(), qPrintable(row));
        const QString pdf = out + QLatin1Char('/') + QFileInfo(row).completeBaseName() + ".pdf";
        QVERIFY2(ConvertTest::PdfText(pdf).contains(book->phrase.simplified()), qPrintable(pdf));
    }
}

void TestE2eWarmConverter::launcherWhenTheWorkerCannotStart()
{
    // The program's own launcher, with a worker that fails before it is ready.
    QTemporaryDir stage;
    const QString tried = stage.filePath(QStringLiteral("tried"));
    qputenv("WORKER_TRIED_LOG", QFile::encodeName(tried));
    const QByteArray archive =
        archiveWithWorker("import os, sys\n"
                          "with open(os.environ['WORKER_TRIED_LOG'], 'a') as f:\n"
                          "    f.write('tried\\n')\n"
                          "sys.exit(3)\n");
    QVERIFY(!archive.isEmpty());
    Deployment::ScopedArchiveSource source([archive] { return archive; });

    const QStringList rows = addFirstBooks(3);
    QTemporaryDir out;
    run(out.path(), [this] { keepRunLog(); });
    qunsetenv("WORKER_TRIED_LOG");

    // Tried once for the run's one slot; then every book through the launcher, with one line
    // in the run's log.
    QCOMPARE(TestSupport::ReadFile(tried), QByteArray("tried\n"));
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QVERIFY2(m_runLog.contains("it ended with code 3 before it was ready; this slot's books run "
                               "the launcher from now on\n"),
             m_runLog.constData());
    verifyConverted(out.path(), rows);
}

void TestE2eWarmConverter::helpersKilled_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("books");
    QTest::newRow("one slot") << 1 << 6;
    QTest::newRow("two slots") << 2 << 16;
}

void TestE2eWarmConverter::helpersKilled()
{
    QFETCH(int, jobs);
    QFETCH(int, books);
    Settings::SaveSetting(SettingsKey::Jobs, QString::number(jobs));
    QStringList rows;
    for (int i = 0; i < books; ++i) {
        const Book& book = m_books[i % m_books.size()];
        rows << TestSupport::WriteFile(m_in->filePath(QFileInfo(book.path).completeBaseName() +
                                                      QStringLiteral(" %1.mobi").arg(i)),
                                       TestSupport::ReadFile(book.path));
    }
    addRows(rows);
    QTemporaryDir out;

    // Once a warm book of each slot may be done, the web engine helpers of one worker are
    // killed, the worker itself left alone: the out-of-memory killer's way.
    QList<qint64> killed;
    const auto killHelpers = [&] {
        keepRunLog();
        if (!killed.isEmpty() || ConvertTest::Entries(out.path()).size() < jobs + 1)
            return;
        const auto processes = TestSupport::ProcessArguments();
        for (const qint64 worker : OurWorkers()) {
            for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
                if (ParentOf(it.key()) == worker &&
                    it.value().value(0).contains("QtWebEngineProcess") &&
                    ::kill(static_cast<pid_t>(it.key()), SIGKILL) == 0)
                    killed << it.key();
            }
            if (!killed.isEmpty())
                return;
        }
    };
    run(out.path(), killHelpers);
    QVERIFY(!killed.isEmpty());

    // Seen gone before the next book, or while it converted (by the watch or by the book's
    // failing render), and the worker replaced; never left to fall silent.
    const QByteArray said = told();
    QVERIFY2(said.contains("its web engine helpers have gone") ||
                 said.contains("its web engine could not load a book"),
             said.constData());
    QVERIFY2(!said.contains("fell silent"), said.constData());
    const QStringList messages = m_dialogs->messages();
    QCOMPARE(messages.size(), 1);
    if (jobs == 1) {
        QCOMPARE(messages[0], QStringLiteral("Done."));
        verifyConverted(out.path(), rows);
    } else {
        // At most the book in hand when the helpers went fails.
        QVERIFY2(messages[0] == QStringLiteral("Done.") ||
                     messages[0].startsWith(QStringLiteral("Done.\n\n1 of 16 files")),
                 qPrintable(messages[0]));
        QVERIFY(ConvertTest::Entries(out.path()).size() >= books - 1);
    }
}

void TestE2eWarmConverter::workerFailsEveryBook()
{
    // Ready, then every book fails as after an upgrade that renamed what it calls.
    const QByteArray archive = archiveWithWorker(
        "import os\n"
        "os.write(3, b'ready\\n')\n"
        "pending = b''\n"
        "while True:\n"
        "    while pending.count(b'\\0') < 3:\n"
        "        chunk = os.read(0, 65536)\n"
        "        if not chunk:\n"
        "            raise SystemExit(0)\n"
        "        pending += chunk\n"
        "    fields = pending.split(b'\\0', 3)\n"
        "    pending = fields[3]\n"
        "    with open(fields[2], 'ab') as log:\n"
        "        log.write(b\"AttributeError: module 'calibre.ebooks.conversion.cli' has no \"\n"
        "                  b\"attribute 'main'\\n\")\n"
        "    os.write(3, b'1\\n')\n");
    QVERIFY(!archive.isEmpty());
    Deployment::ScopedArchiveSource source([archive] { return archive; });

    QByteArray locked = TestSupport::ReadFile(m_books[0].path);
    const quint32 record0 = qFromBigEndian<quint32>(locked.constData() + 78);
    qToBigEndian<quint16>(2, locked.data() + record0 + 12); // encryption type: Mobipocket DRM
    QStringList good;
    for (const Book& book : std::as_const(m_books))
        good << book.path;
    QStringList rows = good;
    rows.insert(2, place(QStringLiteral("locked.mobi"), locked));
    addRows(rows);
    QTemporaryDir out;
    bool warmSeen = false;
    run(out.path(), [&] {
        keepRunLog();
        warmSeen = warmSeen || !OurWorkers().isEmpty();
    });
    QVERIFY(warmSeen);

    // Every good book converts; the bad one is named with the launcher's reason.
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\n1 of %1 files could not be converted:\n"
                                        "locked.mobi: protected by DRM")
                             .arg(rows.size())});
    verifyConverted(out.path(), good);
    QVERIFY2(m_runLog.contains("two fresh ones in a row failed books for reasons of their own"),
             m_runLog.constData());
}

void TestE2eWarmConverter::workerNeverReady()
{
    const QByteArray archive =
        archiveWithWorker("import os, sys\n"
                          "sys.stderr.write('Traceback (most recent call last):\\n'\n"
                          "                 'ImportError: the stand-in never gets ready\\n')\n"
                          "sys.stderr.flush()\n"
                          "os.read(0, 1)\n"
                          "os.read(0, 1)\n");
    QVERIFY(!archive.isEmpty());
    Deployment::ScopedArchiveSource source([archive] { return archive; });
    qputenv("TAVREL_READY_LIMIT", "5");

    const QStringList rows = addFirstBooks(3);
    QTemporaryDir out;
    run(out.path(), [this] { keepRunLog(); });
    qunsetenv("TAVREL_READY_LIMIT");

    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    verifyConverted(out.path(), rows);
    // Why, and the worker's own error output.
    QVERIFY2(m_runLog.contains("it was not ready within 5 s; this slot's books run the "
                               "launcher from now on\n"),
             m_runLog.constData());
    QVERIFY2(m_runLog.contains("ImportError: the stand-in never gets ready\n"),
             m_runLog.constData());
}

void TestE2eWarmConverter::rendererKilled_data()
{
    // The renderer is killed while a book's log says from and not yet until.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("until");
    // Whether the death must be told: a renderer killed as its book ends may be on its way out,
    // its page released; the worker may never need it again, and its death may pass unseen.
    QTest::addColumn<bool>("mustTell");
    // As calibre is done with the book, in the last moments its renderer lives: by "Output
    // saved" it has mostly ended cleanly already.
    QTest::newRow("as a book ends")
        << QByteArray("Rendered all HTML as PDF") << QByteArray("Output saved") << false;
    QTest::newRow("in the middle of a book") << QByteArray("Running PDF Output plugin")
                                             << QByteArray("Rendered all HTML as PDF") << true;
}

void TestE2eWarmConverter::rendererKilled()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, until);
    QFETCH(bool, mustTell);
    // A worker left waiting would be stopped by this limit; the run must end long before.
    constexpr int QuietLimit = 300;
    qputenv("TAVREL_QUIET_LIMIT", QByteArray::number(QuietLimit));
    const QStringList rows = addFirstBooks(4);
    QTemporaryDir out;

    // The renderer alone is killed, as the out-of-memory killer picks the largest process. The
    // logs are read on a thread of their own, every 5 ms: the run's event loop turns only
    // every 100 ms, and a book's renderer lives only while its pages are made.
    QList<qint64> killed;
    std::atomic<bool> done{false};
    std::thread killer([&] {
        for (; !done && killed.isEmpty();
             std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
            QDirIterator logs(m_temp->path(), {QStringLiteral("log")}, QDir::Files,
                              QDirIterator::Subdirectories);
            while (logs.hasNext()) {
                QFile log(logs.next());
                if (!log.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = log.readAll();
                if (!text.contains(from) || text.contains(until))
                    continue;
                for (const qint64 renderer : OurRenderers())
                    if (::kill(static_cast<pid_t>(renderer), SIGKILL) == 0)
                        killed << renderer;
            }
        }
    });
    QElapsedTimer clock;
    clock.start();
    run(out.path(), [this] { keepRunLog(); });
    const qint64 seconds = clock.elapsed() / 1000;
    done = true;
    killer.join();
    qunsetenv("TAVREL_QUIET_LIMIT");
    keepRunLog();
    QVERIFY2(!killed.isEmpty(), "no renderer was up when the log said so");

    // Every book converts, and no wait ran into the silence limit.
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    verifyConverted(out.path(), rows);
    QVERIFY2(seconds < QuietLimit / 2, qPrintable(QString::number(seconds)));
    // The run's log names the renderer that died (by its number once the worker or the watch
    // knew it) and says what was done.
    const QByteArray said = told();
    QVERIFY2(!said.contains("fell silent") && !said.contains("stood still"), said.constData());
    if (!mustTell && said.isEmpty())
        return;
    static const QRegularExpression named(
        QStringLiteral("\\(the renderer (\\d+ )?was killed by signal 9\\)"));
    const QRegularExpressionMatch match = named.match(QString::fromUtf8(said));
    QVERIFY2(match.hasMatch(), said.constData());
    if (match.hasCaptured(1))
        QVERIFY2(killed.contains(match.captured(1).trimmed().toLongLong()), said.constData());
    QVERIFY2(said.contains("; it is retired"), said.constData());
}

void TestE2eWarmConverter::workerStandsStill()
{
    // Ready, then it waits on its first book for good, as on a page that never loads.
    const QByteArray archive = archiveWithWorker("import os, time\n"
                                                 "os.write(3, b'ready\\n')\n"
                                                 "os.read(0, 65536)\n"
                                                 "time.sleep(3600)\n");
    QVERIFY(!archive.isEmpty());
    Deployment::ScopedArchiveSource source([archive] { return archive; });
    constexpr int QuietLimit = 300;
    qputenv("TAVREL_QUIET_LIMIT", QByteArray::number(QuietLimit));
    qputenv("TAVREL_STILL_LIMIT", "3");

    const QStringList rows = addFirstBooks(3);
    QTemporaryDir out;
    QElapsedTimer clock;
    clock.start();
    run(out.path(), [this] { keepRunLog(); });
    const qint64 seconds = clock.elapsed() / 1000;
    qunsetenv("TAVREL_QUIET_LIMIT");
    qunsetenv("TAVREL_STILL_LIMIT");

    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    verifyConverted(out.path(), rows);
    QVERIFY2(seconds < QuietLimit / 2, qPrintable(QString::number(seconds)));
    QVERIFY2(told().contains("its processes stood still for 3 s while it converted a book, "
                             "which the launcher converted; it is retired"),
             m_runLog.constData());
}

void TestE2eWarmConverter::shortListRunsCold_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<bool>("warm");
    // One book can't repay a converter's start; three more added while it converts can.
    QTest::newRow("one book") << 0 << false;
    QTest::newRow("rows added meanwhile") << 3 << true;
}

void TestE2eWarmConverter::shortListRunsCold()
{
    QFETCH(int, added);
    QFETCH(bool, warm);
    QStringList rows = addFirstBooks(1);
    QTemporaryDir out;
    bool rowsAdded = false;
    bool warmSeen = false;
    run(out.path(), [&] {
        warmSeen = warmSeen || !OurWorkers().isEmpty();
        if (rowsAdded)
            return;
        // Once the first book converts, with the list as it was.
        QDirIterator logs(m_temp->path(), {QStringLiteral("log")}, QDir::Files,
                          QDirIterator::Subdirectories);
        if (!logs.hasNext())
            return;
        QStringList more;
        for (int i = 1; i <= added; ++i)
            more << m_books[i].path;
        addRows(more);
        rows += more;
        rowsAdded = true;
    });
    QVERIFY(rowsAdded);
    QCOMPARE(warmSeen, warm);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    verifyConverted(out.path(), rows);
}

QTEST_MAIN(TestE2eWarmConverter)
#include "tst_e2e_warmconverter.moc"
