// One book under the job supervisor, with the stand-in converter.
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "convert/Conversion.h"
#include "convert/ConversionJob.h"
#include "convert/Deployment.h"
#include "convert/RunFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using ConvertTest::Entries;

namespace
{

// Reads a file whole and decodes it as UTF-8. The hang tests poll it on a pid file until its
// trimmed text is not empty.
QString ReadText(const QString& path)
{
    return QString::fromUtf8(TestSupport::ReadFile(path));
}

// The files a descriptor of the process refers to.
QStringList OpenFiles(qint64 pid)
{
    // Lists /proc/<pid>/fd, which has one entry per open descriptor, and resolves each link to the
    // file it names. This needs Linux's /proc.
    QStringList files;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& fd : entries)
        files << QFile::symLinkTarget(folder + QLatin1Char('/') + fd);
    return files;
}

bool Alive(pid_t pid)
{
    // Signal 0 sends nothing and only checks that the process exists and may be signalled. A
    // zombie that has not been reaped still counts as alive.
    return ::kill(pid, 0) == 0;
}

} // namespace

// Each test runs a real supervisor and converter in a fresh run folder built by init(). The
// converter script's behaviour follows the book's name (fail, killed, silent, cutoff, hang, slow,
// toobig), as the expected results show.
class TestConversionJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void failedConversionKeepsTheOldPdf();
    void outputFolderThatCantBeWritten();
    void converterWorksInsideTheRunFolder();
    void lockIsHeldByTheSupervisorAndTheConverter();
    void stopEndsTheConverterAndRemovesItsOutput();
    void replacedConverterIsNotRun();
    void supervisorThatCannotStart_data();
    void supervisorThatCannotStart();
    void twoJobsAtOnce();
    void namesInTheLineAreNoCause();
    void environmentForRoot();
    void quietConverterIsStopped();
    void quitSignalStopsLikeTerminate();
    void oneSlotServesBookAfterBook();
    void fileSizeLimitIsNamedAtOnce();

private:
    QString book(const QString& name);
    std::unique_ptr<ConversionJob> startJob(const QString& name, const QString& folder = {});

    // This folder lives for the whole test case. The converter script writes calls.log,
    // calls.log.pid and env.log here, and the tests read them.
    QTemporaryDir m_log;
    // m_temp and m_books are recreated in init(), so each test starts with empty temp and book
    // folders.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    // This is held during each test so deployment takes ConvertTest::StandInArchive as its source,
    // and cleanup() resets it.
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
    // Slots are built from its folder and converter, and cleanup() clears m_slots before resetting
    // it.
    std::unique_ptr<Deployment::Deployed> m_run;
    // A supervisor for each started job, kept until the test ends.
    std::vector<std::unique_ptr<ConverterSlot>> m_slots;
};

void TestConversionJob::initTestCase()
{
    // FreshStart runs once before all tests. supervisorThatCannotStart calls it again to undo its
    // SetProgramFolder.
    TestSupport::FreshStart();
}

void TestConversionJob::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    // TEMP points at this test's temp folder, so RunFolder::Create below puts the run folder
    // inside it.
    qputenv("TEMP", QFile::encodeName(m_temp->path()));
    // The calls log is removed so RecordedCalls counts only this test's converter runs.
    QFile::remove(m_log.filePath(QStringLiteral("calls.log")));
    ConvertTest::RecordCallsIn(m_log.path());
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(ConvertTest::StandInArchive);
    m_run = std::make_unique<Deployment::Deployed>();
    m_run->folder = RunFolder::Create();
    // The stand-in unpacked by hand, as the deployment does it.
    const QString tree = m_run->folder->filePath(QStringLiteral("calibre"));
    QVERIFY(QDir().mkpath(tree));
    const QString converter = tree + QStringLiteral("/ebook-convert");
    TestSupport::WriteFile(converter, ConvertTest::FakeConverterScript());
    // The script gets owner-only read, write and execute bits. CheckConverter records the file it
    // finds, and replacedConverterIsNotRun later swaps that file.
    QVERIFY(
        QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_run->converter = Deployment::CheckConverter(m_run->folder->path());
}

void TestConversionJob::cleanup()
{
    // Supervisors go first because they were built from m_run, which is reset next.
    m_slots.clear();
    m_run.reset();
    m_source.reset();
    // Only converterWorksInsideTheRunFolder sets this variable, and clearing it after every test
    // keeps it out of later runs.
    qunsetenv("STANDIN_ENV_LOG");
}

QString TestConversionJob::book(const QString& name)
{
    // Every book has the same text, so the tests vary only the name. Returns the written path.
    return TestSupport::WriteFile(m_books->filePath(name), "not really a book");
}

// Writes the book into m_books and gives the job its own new ConverterSlot, kept in m_slots so the
// supervisor outlives the returned job. Starts the job with the output path folder +
// PdfName(input). start's return value is not checked, so a failed start shows only in the job's
// result.
std::unique_ptr<ConversionJob> TestConversionJob::startJob(const QString& name,
                                                           const QString& folder)
{
    const QString input = book(name);
    // An empty folder means the PDF goes beside the book.
    const QString out = folder.isEmpty() ? m_books->path() : folder;
    m_slots.push_back(std::make_unique<ConverterSlot>(*m_run->folder, m_run->converter));
    auto job = std::make_unique<ConversionJob>(*m_run->folder, *m_slots.back());
    job->start(input, out + QLatin1Char('/') + Conversion::PdfName(input));
    return job;
}

// Each name makes the converter script behave one way, and reason is what Judge gives for the
// finished job.
void TestConversionJob::outcomes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("converted");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("reason"); // what the closing message says; "" when converted
    QTest::newRow("converted") << "a.mobi" << true << 0 << 0 << "";
    QTest::newRow("converter fails")
        << "fail.mobi" << false << 1 << 0 << "not a MOBI book or damaged";
    QTest::newRow("killed by a signal")
        << "killed.mobi" << false << 0 << 9 << "stopped by signal 9";
    // The reason appends the converter's last line, "Converting...", to the note.
    QTest::newRow("exit 0 without a PDF")
        << "silent.mobi" << false << 0 << 0 << "no PDF was written: Converting...";
    // The converter exits 0 but leaves a damaged PDF, which is not put in place.
    QTest::newRow("exit 0 with a cut-off PDF")
        << "cutoff.mobi" << false << 0 << 0 << "the converter left a damaged PDF";
}

void TestConversionJob::outcomes()
{
    QFETCH(QString, name);
    QFETCH(bool, converted);
    QFETCH(int, exitCode);
    QFETCH(int, signal);
    QFETCH(QString, reason);
    const std::unique_ptr<ConversionJob> job = startJob(name);
    // The spy is attached before waiting, so the single finished signal is counted.
    QSignalSpy finished(job.get(), &ConversionJob::finished);
    QVERIFY(job->waitForFinished(30000));
    QCOMPARE(job->state(), ConversionJob::State::Finished);
    QCOMPARE(finished.size(), 1);
    const ConversionJob::Result& result = job->result();
    QCOMPARE(result.converted, converted);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.signal, signal);
    QVERIFY(result.output.started);
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, result);
    QCOMPARE(failure.has_value(), !converted);
    if (failure)
        QCOMPARE(failure->reason, reason);
    // The converter wrote inside its job's folder; only a whole PDF reaches the output folder,
    // under the final name.
    const QList<QStringList> calls = ConvertTest::RecordedCalls(m_log.path());
    // Each job makes exactly one converter call, recorded as the input path and then the output
    // path.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().value(0), job->input());
    // The output argument must lie inside the job's own folder, not in the books folder.
    QVERIFY2(ConvertTest::IsInsideItsJobFolder(calls.first().value(1)),
             qPrintable(calls.first().value(1)));
    // The books folder ends up holding the book and, only on success, its PDF; no temporary file
    // is left.
    QStringList expected{name};
    if (converted)
        expected << Conversion::PdfName(name);
    expected.sort();
    QCOMPARE(Entries(m_books->path()), expected);
}

void TestConversionJob::failedConversionKeepsTheOldPdf()
{
    // This is a PDF from an earlier run, and each failing job must leave it untouched.
    const QString old = TestSupport::WriteFile(m_books->filePath(QStringLiteral("fail.pdf")),
                                               "%PDF-1.4 the good old one");
    for (const char* name : {"fail.mobi", "killed.mobi", "silent.mobi"}) {
        // The old PDF is copied to fail.pdf, killed.pdf and silent.pdf in turn. For fail.pdf
        // itself QFile::copy does not overwrite, so the existing file stays.
        QFile::copy(old, m_books->filePath(Conversion::PdfName(QLatin1String(name))));
        const std::unique_ptr<ConversionJob> job = startJob(QLatin1String(name));
        QVERIFY(job->waitForFinished(30000));
        QVERIFY(!job->result().converted);
        QCOMPARE(ReadText(job->finalOutput()), QStringLiteral("%PDF-1.4 the good old one"));
    }
    // No temporary name containing ".tavrel-" may be left in the output folder.
    QCOMPARE(Entries(m_books->path()).filter(QStringLiteral(".tavrel-")), QStringList());
}

void TestConversionJob::outputFolderThatCantBeWritten()
{
    // No converter runs when its output has no place to go.
    const std::unique_ptr<ConversionJob> job =
        startJob(QStringLiteral("a.mobi"), m_books->filePath(QStringLiteral("missing")));
    QVERIFY(job->waitForFinished(30000));
    QVERIFY(!job->result().converted);
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, job->result());
    QVERIFY(failure);
    // The "missing" output folder does not exist. The reason carries the system's error text and
    // the folder path.
    QCOMPARE(failure->reason, QStringLiteral("cannot write in the output folder: No such file or "
                                             "directory: ") +
                                  m_books->filePath(QStringLiteral("missing")));
    // The converter was never called.
    QCOMPARE(ConvertTest::RecordedCalls(m_log.path()).size(), 0);
}

void TestConversionJob::converterWorksInsideTheRunFolder()
{
    // When this variable is set, the converter script writes three folders separated by '|' into
    // this file.
    qputenv("STANDIN_ENV_LOG", QFile::encodeName(m_log.filePath(QStringLiteral("env.log"))));
    QFile::remove(m_log.filePath(QStringLiteral("env.log")));
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("a.mobi"));
    QVERIFY(job->waitForFinished(30000));
    QVERIFY(job->result().converted);
    const QStringList seen =
        ReadText(m_log.filePath(QStringLiteral("env.log"))).trimmed().split(QLatin1Char('|'));
    // All three folders must lie under the run folder, and the last two must be the same.
    QCOMPARE(seen.size(), 3);
    const QString run = m_run->folder->path() + QLatin1Char('/');
    for (const QString& folder : seen)
        QVERIFY2(folder.startsWith(run), qPrintable(folder));
    QCOMPARE(seen[1], seen[2]);
    // The log is a file in the job's folder, private like the rest.
    QVERIFY(job->logPath().startsWith(run));
    QVERIFY(ReadText(job->logPath()).contains(QStringLiteral("Output saved to")));
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(job->logPath()).constData(), &info), 0);
    // Neither the group nor others get any permission bit on the log.
    QCOMPARE(info.st_mode & 077, 0u);
}

void TestConversionJob::lockIsHeldByTheSupervisorAndTheConverter()
{
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("hang.mobi"));
    // The converter script writes its pid here once it runs, and QTRY polls for up to 10 s.
    const QString pidFile = m_log.filePath(QStringLiteral("calls.log.pid"));
    QTRY_VERIFY_WITH_TIMEOUT(!ReadText(pidFile).trimmed().isEmpty(), 10000);
    const qint64 converter = ReadText(pidFile).trimmed().toLongLong();
    // RunFolder::LockName is the lock file inside the run folder.
    const QString lock = m_run->folder->filePath(QLatin1String(RunFolder::LockName));
    // Both hold the run's lock: the run folder stays while either lives.
    QVERIFY(OpenFiles(converter).contains(lock));
    // processId() is the supervisor's pid, so both processes are checked.
    QVERIFY(OpenFiles(job->processId()).contains(lock));
    // Not the window's: its descriptor stays close-on-exec.
    QVERIFY(::fcntl(m_run->folder->lockDescriptor(), F_GETFD) & FD_CLOEXEC);
    job->stop();
    QVERIFY(job->waitForFinished(30000));
    // The pid file is removed so a later hang test does not read this converter's pid.
    QFile::remove(pidFile);
}

void TestConversionJob::stopEndsTheConverterAndRemovesItsOutput()
{
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("hang.mobi"));
    const QString pidFile = m_log.filePath(QStringLiteral("calls.log.pid"));
    QTRY_VERIFY_WITH_TIMEOUT(!ReadText(pidFile).trimmed().isEmpty(), 10000);
    const pid_t converter = static_cast<pid_t>(ReadText(pidFile).trimmed().toLongLong());
    QVERIFY(Alive(converter));
    // Nothing stands in the output folder while the converter works.
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("hang.mobi")});
    job->stop();
    QVERIFY(job->waitForFinished(30000));
    QVERIFY(job->result().stopped);
    // stop() ends the run with SIGTERM, which the result reports as its signal.
    QCOMPARE(job->result().signal, SIGTERM);
    QVERIFY(!job->result().converted);
    // The converter, not just the supervisor, must end, and QTRY allows 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(converter), 5000);
    // Neither a partial nor a temporary PDF is left.
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("hang.mobi")});
    QFile::remove(pidFile);
}

void TestConversionJob::replacedConverterIsNotRun()
{
    // Same path, another file: the supervisor compares device and inode before it runs it.
    const QString converter = m_run->converter.path;
    // A new file written beside the converter and renamed over it keeps the path but changes the
    // inode.
    const QString planted = TestSupport::WriteFile(converter + QStringLiteral(".new"),
                                                   "#!/bin/sh\ntouch \"$2.planted\"\n");
    QVERIFY(QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(
        ::rename(QFile::encodeName(planted).constData(), QFile::encodeName(converter).constData()),
        0);
    // Recheck throws once the file at the path is no longer the one CheckConverter recorded.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, Deployment::Recheck(m_run->converter));
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("a.mobi"));
    QVERIFY(job->waitForFinished(30000));
    // The supervisor refuses to run the new file: the job reports that the converter did not
    // start, startError contains "replaced", and nothing new appears in the books folder.
    QVERIFY(job->result().converterNotStarted);
    QVERIFY2(job->result().output.startError.contains(QStringLiteral("replaced")),
             qPrintable(job->result().output.startError));
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("a.mobi")});
    // A link in the converter's place is not followed either.
    QVERIFY(QFile::remove(converter));
    // A symbolic link to /bin/true at the converter's path is refused as well.
    QVERIFY(QFile::link(QStringLiteral("/bin/true"), converter));
    const std::unique_ptr<ConversionJob> linked = startJob(QStringLiteral("b.mobi"));
    QVERIFY(linked->waitForFinished(30000));
    QVERIFY(linked->result().converterNotStarted);
    QCOMPARE(Entries(m_books->path()),
             (QStringList{QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}));
}

void TestConversionJob::supervisorThatCannotStart_data()
{
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<int>("number");
    // What stands in the supervisor's place gives the number the system's answer maps to.
    QTest::newRow("missing") << QString() << ErrorNumber::FileNotFound;
    QTest::newRow("not executable") << QStringLiteral("plain") << ErrorNumber::PermissionDenied;
    QTest::newRow("a folder") << QStringLiteral("folder") << ErrorNumber::PermissionDenied;
    // This file gets the execute bit but holds bytes that are not a runnable program.
    QTest::newRow("not a program") << QStringLiteral("garbage") << ErrorNumber::PathFileAccess;
}

void TestConversionJob::supervisorThatCannotStart()
{
    QFETCH(QString, standIn);
    QFETCH(int, number);
    QTemporaryDir folder;
    // The fake supervisor is placed in this folder under the file name SupervisorPath() uses.
    const QString supervisor =
        folder.filePath(QFileInfo(ConverterSlot::SupervisorPath()).fileName());
    if (standIn == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(supervisor));
    } else if (!standIn.isEmpty()) {
        QFile file(supervisor);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "plain" is a valid script left without the execute bit, while "garbage" gets the bit.
        file.write(standIn == QLatin1String("plain") ? "#!/bin/sh\nexit 0\n" : "\x7f\x01garbage");
        file.close();
        QVERIFY(file.setPermissions(standIn == QLatin1String("plain")
                                        ? QFile::ReadOwner | QFile::WriteOwner
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Pointing the program folder here makes the next start use the planted supervisor.
    SetProgramFolder(folder.path());
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("a.mobi"));
    // The program folder is restored right after starting, before any check can return early.
    TestSupport::FreshStart();
    // A failed spawn finishes the job at once, with no wait.
    QCOMPARE(job->state(), ConversionJob::State::Finished);
    QVERIFY(job->result().converterNotStarted);
    // exitCode carries the error number offset by StartFailureBase, the form Judge reads.
    QCOMPARE(job->result().exitCode, ConversionJob::StartFailureBase + number);
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, job->result());
    QVERIFY(failure);
    const QString expected =
        QStringLiteral("the converter could not be started (") + QString::number(number) + u')';
    QVERIFY2(failure->reason.startsWith(expected), qPrintable(failure->reason));
    QCOMPARE(ConvertTest::RecordedCalls(m_log.path()).size(), 0);
}

void TestConversionJob::twoJobsAtOnce()
{
    QTemporaryDir out;
    // The two jobs have their own slots and write into the same folder. Both must be Running right
    // after start, so they overlap.
    const std::unique_ptr<ConversionJob> first =
        startJob(QStringLiteral("a slow.mobi"), out.path());
    const std::unique_ptr<ConversionJob> second =
        startJob(QStringLiteral("b slow.mobi"), out.path());
    QCOMPARE(first->state(), ConversionJob::State::Running);
    QCOMPARE(second->state(), ConversionJob::State::Running);
    // Each job has its own log.
    QVERIFY(first->logPath() != second->logPath());
    QVERIFY(first->waitForFinished(30000));
    QVERIFY(second->waitForFinished(30000));
    QVERIFY(first->result().converted);
    QVERIFY(second->result().converted);
    QCOMPARE(Entries(out.path()),
             (QStringList{QStringLiteral("a slow.pdf"), QStringLiteral("b slow.pdf")}));
}

void TestConversionJob::namesInTheLineAreNoCause()
{
    // A book whose name reads like a cause is judged by what the converter said of it.
    const QString name = QStringLiteral("Out of memory DRMError fail.mobi");
    const std::unique_ptr<ConversionJob> job = startJob(name);
    QVERIFY(job->waitForFinished(30000));
    ConversionJob::Result result = job->result();
    // The tail is replaced so that the last line names the book, and the words in the name must
    // not be matched as a cause.
    result.output.tail = "Cannot read from " + QFile::encodeName(job->input()) + "\n";
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, result);
    QVERIFY(failure);
    QCOMPARE(failure->reason, QStringLiteral("Cannot read from ") + job->input());
}

void TestConversionJob::quietConverterIsStopped()
{
    // A converter whose log stays the same past the limit is stopped and named so.
    qputenv("TAVREL_QUIET_LIMIT", "1");
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("hang.mobi"));
    QVERIFY(job->waitForFinished(30000));
    // It is unset before the checks so a failing check cannot leave it set for later tests.
    qunsetenv("TAVREL_QUIET_LIMIT");
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, job->result());
    QVERIFY(failure);
    QCOMPARE(failure->reason, QStringLiteral("the converter stopped responding"));
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("hang.mobi")});
    QFile::remove(m_log.filePath(QStringLiteral("calls.log.pid")));
}

void TestConversionJob::quitSignalStopsLikeTerminate()
{
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("hang.mobi"));
    const QString pidFile = m_log.filePath(QStringLiteral("calls.log.pid"));
    QTRY_VERIFY_WITH_TIMEOUT(!ReadText(pidFile).trimmed().isEmpty(), 10000);
    const pid_t converter = static_cast<pid_t>(ReadText(pidFile).trimmed().toLongLong());
    // SIGQUIT goes straight to the supervisor rather than through stop().
    QCOMPARE(::kill(static_cast<pid_t>(job->processId()), SIGQUIT), 0);
    QVERIFY(job->waitForFinished(30000));
    QVERIFY(job->result().stopped);
    // The result records SIGQUIT and stopped, and the converter must still end.
    QCOMPARE(job->result().signal, SIGQUIT);
    QTRY_VERIFY_WITH_TIMEOUT(!Alive(converter), 5000);
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("hang.mobi")});
    QFile::remove(pidFile);
}

void TestConversionJob::oneSlotServesBookAfterBook()
{
    // One supervisor for the slot: the books go to it one after another, failures between
    // them change nothing for the next.
    ConverterSlot slot(*m_run->folder, m_run->converter);
    // This stays 0 until the first job reports its supervisor's pid.
    qint64 supervisor = 0;
    for (const char* name : {"a.mobi", "fail.mobi", "cutoff.mobi", "b.mobi"}) {
        const QString input =
            TestSupport::WriteFile(m_books->filePath(QLatin1String(name)), "not really a book");
        ConversionJob job(*m_run->folder, slot);
        // start returns whether the job began, and each job's output goes beside its book.
        QVERIFY(job.start(input, m_books->filePath(Conversion::PdfName(input))));
        if (supervisor == 0)
            supervisor = job.processId();
        // Every job in the loop must be served by that same supervisor process.
        QCOMPARE(job.processId(), supervisor);
        QVERIFY(job.waitForFinished(30000));
        // Only the fail and cutoff books fail.
        QCOMPARE(job.result().converted,
                 !QByteArray(name).contains("fail") && !QByteArray(name).contains("cutoff"));
    }
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("a.pdf"))));
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("b.pdf"))));
    // The damaged PDF of cutoff.mobi is not put in place.
    QVERIFY(!QFile::exists(m_books->filePath(QStringLiteral("cutoff.pdf"))));
}

void TestConversionJob::environmentForRoot()
{
    // The variable is unset first so the false case cannot see an inherited value.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // ChildEnvironment(true) adds QTWEBENGINE_DISABLE_SANDBOX=1, and ChildEnvironment(false)
    // leaves it out.
    QVERIFY(!ConverterSlot::ChildEnvironment(false).contains(
        QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")));
    QCOMPARE(
        ConverterSlot::ChildEnvironment(true).value(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")),
        QStringLiteral("1"));
    // The rest of the environment is passed on.
    qputenv("TAVREL_PROBE", "kept");
    QCOMPARE(ConverterSlot::ChildEnvironment(false).value(QStringLiteral("TAVREL_PROBE")),
             QStringLiteral("kept"));
}

void TestConversionJob::fileSizeLimitIsNamedAtOnce()
{
    // ulimit -f: a converter that can't write its PDF whole stalls instead of failing.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Restore puts the old limit back when the slot returns, whether the checks pass or one of
    // them returns early.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_FSIZE, &limit); }
    } restore{saved};
    rlimit small = saved;
    // The soft limit becomes 64 KiB while the hard limit is unchanged, so the saved limit can be
    // set again.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit is inherited by the supervisor and converter processes started here.
    const std::unique_ptr<ConversionJob> job = startJob(QStringLiteral("toobig.mobi"));
    // The wait is 60 s, twice the usual.
    QVERIFY(job->waitForFinished(60000));
    const ConversionJob::Result& result = job->result();
    QVERIFY(!result.converted);
    const std::optional<Conversion::Failure> failure =
        Conversion::Judge(job->input(), true, result);
    QVERIFY(failure);
    // The failure must be reported as "file too large", not as a converter that stopped
    // responding.
    QCOMPARE(failure->reason, QStringLiteral("file too large"));
    QCOMPARE(Entries(m_books->path()), QStringList{QStringLiteral("toobig.mobi")});
}

// This uses the same runner without a GUI as tst_conversion.
QTEST_GUILESS_MAIN(TestConversionJob)
#include "tst_conversionjob.moc"
