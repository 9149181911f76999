// The supervisor's client of the warm converter: whose a failure is, when its start can be
// hidden, and the client against stand-ins for the worker (python3 in calibre-debug's place).
#include "convert/FailureTable.h"
#include "convert/ProcessGroup.h"
#include "convert/ProcessTable.h"
#include "convert/WarmWorker.h"

#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Covers the static judgements of a failed conversion (Judge, Broken, Describe), then HideStart,
// LastLine and FailureTable::WithoutBookName as pure functions. It then runs WarmWorker's start,
// ready handshake, one conversion and helper watching against Python scripts started through a
// small shell host.
class TestWarmWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void judge_data();
    void judge();
    void hideStart_data();
    void hideStart();
    void lastLine_data();
    void lastLine();
    void withoutName_data();
    void withoutName();
    void convertsAndPassesItsOutputOn();
    void notReady_data();
    void notReady();
    void helpersWatched();

private:
    // A worker whose script is the given Python, run by the stand-in host.
    std::unique_ptr<WarmWorker> worker(const QByteArray& python);
    QByteArray readAll(int fd) const;

    QTemporaryDir m_dir;
    QString m_host;
    // Numbers scripts and slots, so each worker() call gets its own script file and slot folder in
    // m_dir.
    int m_scripts = 0;
};

namespace
{

constexpr long long GiB = 1024LL * 1024 * 1024;

// Returns -1 on failure, which the callers check. O_APPEND keeps the writers' data at the end
// while readAll reads from offset 0 with pread.
int OpenFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC,
                  0600);
}

} // namespace

void TestWarmWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Every worker script runs under python3, so the whole case fails at once if it is not on
    // PATH.
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty());
    // calibre-debug's place: "--run-without-debug -e SCRIPT" runs SCRIPT.
    m_host = m_dir.filePath(QStringLiteral("host"));
    QFile host(m_host);
    QVERIFY(host.open(QIODevice::WriteOnly));
    // exec replaces the shell, so the worker's pid is python3's own and signals sent to it reach
    // the script directly.
    host.write("#!/bin/sh\nexec python3 \"$3\"\n");
    host.close();
    // The host must be executable by its owner to be started at all.
    QVERIFY(host.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ::signal(SIGPIPE, SIG_IGN);
}

// Returns null if any file step fails; each test checks the result with QVERIFY(warm).
std::unique_ptr<WarmWorker> TestWarmWorker::worker(const QByteArray& python)
{
    const QString path = m_dir.filePath(QStringLiteral("worker%1.py").arg(++m_scripts));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(python);
    script.close();
    struct stat info {
    };
    // The device and inode taken right after writing go into CheckedFile with the path, pinning
    // the exact file written.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QString slot = m_dir.filePath(QStringLiteral("slot%1").arg(m_scripts));
    if (!QDir().mkpath(slot))
        return {};
    return std::make_unique<WarmWorker>(
        CheckedFile{QFile::encodeName(path).toStdString(), info.st_dev, info.st_ino},
        QFile::encodeName(m_host).toStdString(), QFile::encodeName(slot).toStdString());
}

QByteArray TestWarmWorker::readAll(int fd) const
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    // Each pread starts at the bytes gathered so far, so the whole file is read without moving the
    // descriptor's offset. The loop stops at end of file (0) or on error (-1).
    while ((got = ::pread(fd, buffer, sizeof buffer, bytes.size())) > 0)
        bytes.append(buffer, got);
    return bytes;
}

void TestWarmWorker::judge_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<bool>("helpersAlive");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("books");
    QTest::addColumn<bool>("broken");
    // What the run's log says of a worker that failed the book.
    QTest::addColumn<QString>("described");

    // In these rows, books means Judge blames the book, and broken means the worker itself is to
    // be treated as damaged.
    const QString drm = QStringLiteral("calibre.ebooks.DRMError: This file is locked with DRM.");
    const QString failed = QStringLiteral("it failed a book with \"%1\"");
    // The book's own: it fails cold too.
    QTest::newRow("DRM") << true << true << drm << true << false << failed.arg(drm);
    const QString unknown = QStringLiteral("calibre.ebooks.mobi.MobiError: Unknown book type");
    QTest::newRow("not MOBI") << true << true << unknown << true << false << failed.arg(unknown);
    const QString truncated = QStringLiteral("struct.error: unpack requires a buffer");
    QTest::newRow("truncated") << true << true << truncated << true << false
                               << failed.arg(truncated);
    const QString kfx = QStringLiteral("ValueError: No plugin to handle input format: kfx");
    QTest::newRow("no reader") << true << true << kfx << true << false << failed.arg(kfx);
    // What a worker can do to a book that converts cold.
    QTest::newRow("render load error")
        << true << true
        << QStringLiteral("Exception: Load of clbr://internal.invalid/book/index.html failed")
        << false << true << QStringLiteral("its web engine could not load a book");
    const QString attribute = QStringLiteral("AttributeError: module has no attribute");
    // A line that matches nothing known blames neither side and leaves the worker unbroken, as do
    // an empty line and MemoryError.
    QTest::newRow("no reason known")
        << true << true << attribute << false << false << failed.arg(attribute);
    QTest::newRow("nothing printed") << true << true << QString() << false << false
                                     << QStringLiteral("it failed a book and printed nothing");
    QTest::newRow("out of memory") << true << true << QStringLiteral("MemoryError") << false
                                   << false << failed.arg(QStringLiteral("MemoryError"));
    // Without a reply, or with the helpers gone, the last line stops mattering: even the DRM line
    // blames something other than the book and marks the worker broken.
    QTest::newRow("no answer, DRM line")
        << false << true << drm << false << true
        << QStringLiteral("it ended or fell silent while it converted a book");
    QTest::newRow("helpers gone, DRM line")
        << true << false << drm << false << true
        << QStringLiteral("its web engine helpers have gone while it converted a book");
}

void TestWarmWorker::judge()
{
    QFETCH(bool, replied);
    QFETCH(bool, helpersAlive);
    QFETCH(QString, lastLine);
    QFETCH(bool, books);
    QFETCH(bool, broken);
    QFETCH(QString, described);
    // Aggregate initialisation in field order: replied, helpersAlive, lastLine.
    const WarmWorker::Failure failure{replied, helpersAlive, lastLine.toStdString()};
    QCOMPARE(WarmWorker::Judge(failure) == WarmWorker::Blame::Book, books);
    QCOMPARE(WarmWorker::Broken(failure), broken);
    QCOMPARE(QString::fromStdString(WarmWorker::Describe(failure)), described);
}

void TestWarmWorker::hideStart_data()
{
    QTest::addColumn<int>("processors");
    QTest::addColumn<long long>("available");
    QTest::addColumn<bool>("hidden");
    // The rows expect no hidden start with one processor or with unknown (0) memory. Two
    // processors with one GiB suffice, but four with half a GiB do not.
    QTest::newRow("one processor") << 1 << 8 * GiB << false;
    QTest::newRow("two, memory to spare") << 2 << 8 * GiB << true;
    QTest::newRow("two, just enough") << 2 << GiB << true;
    QTest::newRow("four, memory short") << 4 << GiB / 2 << false;
    QTest::newRow("memory unknown") << 2 << 0LL << false;
}

void TestWarmWorker::hideStart()
{
    QFETCH(int, processors);
    QFETCH(long long, available);
    QFETCH(bool, hidden);
    QCOMPARE(WarmWorker::HideStart(processors, available), hidden);
}

void TestWarmWorker::lastLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");
    // Blank lines are skipped, and spaces, tabs and a trailing carriage return are trimmed. A bare
    // carriage return also ends a line, so progress output "50%\r100%\r" yields "100%". Empty or
    // all-blank text gives an empty line.
    QTest::newRow("blank lines after") << QByteArray("first\nsecond\n\n") << QByteArray("second");
    QTest::newRow("blanks trimmed")
        << QByteArray("a\n  last one \r\n \t\n") << QByteArray("last one");
    QTest::newRow("no newline") << QByteArray("only") << QByteArray("only");
    QTest::newRow("carriage returns") << QByteArray("50%\r100%\r") << QByteArray("100%");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("only blanks") << QByteArray("\n \n\t\n") << QByteArray();
}

void TestWarmWorker::lastLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    QCOMPARE(QByteArray::fromStdString(WarmWorker::LastLine(text.toStdString())), line);
}

void TestWarmWorker::withoutName_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("left");
    // Both the full path and its file name are removed wherever they appear, which leaves
    // "Converting :  failed". A line naming neither comes back unchanged.
    QTest::newRow("path and name")
        << QStringLiteral("Converting /b/Out of memory.mobi: Out of memory.mobi failed")
        << QStringLiteral("/b/Out of memory.mobi") << QStringLiteral("Converting :  failed");
    QTest::newRow("not named") << QStringLiteral("MemoryError") << QStringLiteral("/b/a.mobi")
                               << QStringLiteral("MemoryError");
}

void TestWarmWorker::withoutName()
{
    QFETCH(QString, line);
    QFETCH(QString, input);
    QFETCH(QString, left);
    QCOMPARE(QString::fromStdString(
                 FailureTable::WithoutBookName(line.toStdString(), input.toStdString())),
             left);
}

void TestWarmWorker::convertsAndPassesItsOutputOn()
{
    // The script prints to stderr, writes "ready" on fd 3 and reads three NUL-separated fields
    // (source, target, log path) from stdin. It then appends to that log, prints a helper line,
    // writes exit code "0" on fd 3 and blocks on stdin until retired.
    auto warm = worker("import os, sys\n"
                       "sys.stderr.write('loading\\n'); sys.stderr.flush()\n"
                       "os.write(3, b'ready\\n')\n"
                       "data = b''\n"
                       "while data.count(b'\\0') < 3:\n"
                       "    chunk = os.read(0, 4096)\n"
                       "    if not chunk: sys.exit(0)\n"
                       "    data += chunk\n"
                       "source, target, log = data.split(b'\\0')[:3]\n"
                       "with open(log, 'ab') as f: f.write(b'converting ' + source + b'\\n')\n"
                       "sys.stderr.write('helper line\\n'); sys.stderr.flush()\n"
                       "os.write(3, b'0\\n')\n"
                       "os.read(0, 1)\n");
    QVERIFY(warm);
    const int runLog = OpenFile(m_dir.filePath(QStringLiteral("run.log")));
    const QString logPath = m_dir.filePath(QStringLiteral("book.log"));
    const int bookLog = OpenFile(logPath);
    QVERIFY(runLog >= 0 && bookLog >= 0);

    std::string why;
    QVERIFY(warm->start(why));
    QCOMPARE(warm->state(), WarmWorker::State::Loading);
    // While it waits, awaitReady copies what the worker printed during loading into runLog, as the
    // check two lines down shows.
    QVERIFY2(warm->awaitReady(60, runLog, why), why.c_str());
    QCOMPARE(warm->state(), WarmWorker::State::Ready);
    QVERIFY(readAll(runLog).contains("loading\n"));
    QVERIFY(warm->helpersAlive());

    QVERIFY(warm->send("/in/book.mobi", "/out/book.pdf", QFile::encodeName(logPath).toStdString()));
    int code = -1;
    bool ended = false;
    // readReply returns false until a whole reply or the end has arrived. WaitAny sleeps up to 5 s
    // on either the reply or the output descriptor, so the loop neither spins nor leaves output
    // unread.
    while (!warm->readReply(code, ended))
        ProcessGroup::WaitAny({warm->replies(), warm->output()}, 5.0);
    QVERIFY(!ended);
    QCOMPARE(code, 0);
    // Output gathered during the conversion goes to the book's log, so the run's log keeps only
    // what came before ready.
    warm->forwardOutput(bookLog);
    // Its own lines and what went through its output, in the book's log; none in the run's.
    QCOMPARE(readAll(bookLog), QByteArray("converting /in/book.mobi\nhelper line\n"));
    QCOMPARE(readAll(runLog), QByteArray("loading\n"));

    const pid_t pid = warm->pid();
    warm->retire();
    QCOMPARE(warm->state(), WarmWorker::State::None);
    // After retire, ProcessTable finds nothing for the old pid.
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
    ::close(runLog);
    ::close(bookLog);
}

void TestWarmWorker::notReady_data()
{
    QTest::addColumn<QByteArray>("python");
    QTest::addColumn<QString>("why");
    const QByteArray traceback =
        "import sys\n"
        "sys.stderr.write('Traceback (most recent call last):\\nImportError: no calibre\\n')\n"
        "sys.stderr.flush()\n";
    // Each row prints the same traceback first. "silent" then blocks on stdin, "ended" exits with
    // code 3, and "something else" answers "busy" and blocks.
    QTest::newRow("silent") << traceback + "import os\nos.read(0, 1)\n"
                            << QStringLiteral("it was not ready within 10 s");
    QTest::newRow("ended") << traceback + "sys.exit(3)\n"
                           << QStringLiteral("it ended with code 3 before it was ready");
    QTest::newRow("something else") << traceback + "import os\nos.write(3, b'busy\\n')\n"
                                                   "os.read(0, 1)\n"
                                    << QStringLiteral("it answered \"busy\" instead of \"ready\"");
}

void TestWarmWorker::notReady()
{
    QFETCH(QByteArray, python);
    QFETCH(QString, why);
    // Caps the ready wait at 10 s, as the "silent" row's text shows; the awaitReady(1e9) call
    // below is bounded by this limit, not by its argument.
    qputenv("TAVREL_READY_LIMIT", "10");
    auto warm = worker(python);
    QVERIFY(warm);
    const int runLog = OpenFile(m_dir.filePath(QStringLiteral("notready-%1.log").arg(m_scripts)));
    QVERIFY(runLog >= 0);
    std::string said;
    QVERIFY(warm->start(said));
    const pid_t pid = warm->pid();
    // Only looking, it is still loading and nothing is said.
    if (why.contains(QLatin1String("within"))) {
        QVERIFY(!warm->awaitReady(0, runLog, said));
        QCOMPARE(said, std::string());
        QCOMPARE(warm->state(), WarmWorker::State::Loading);
    }
    QVERIFY(!warm->awaitReady(1e9, runLog, said));
    // Unset before the comparisons, so a failing QCOMPARE cannot leave the limit set for later
    // tests.
    qunsetenv("TAVREL_READY_LIMIT");
    QCOMPARE(QString::fromStdString(said), why);
    // A failed ready wait leaves the worker in None, with its traceback kept in the run log.
    QCOMPARE(warm->state(), WarmWorker::State::None);
    // Its traceback is kept, and nothing of it is left.
    QVERIFY(readAll(runLog).contains("ImportError: no calibre\n"));
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
    ::close(runLog);
}

void TestWarmWorker::helpersWatched()
{
    // The script starts a long-lived child before it signals ready, so helpersAlive has a live
    // helper to watch.
    auto warm = worker("import os, subprocess\n"
                       "subprocess.Popen(['sleep', '600'])\n"
                       "os.write(3, b'ready\\n')\n"
                       "os.read(0, 1)\n");
    QVERIFY(warm);
    std::string why;
    QVERIFY(warm->start(why));
    QVERIFY2(warm->awaitReady(60, -1, why), why.c_str());
    QVERIFY(warm->helpersAlive());

    long helper = 0;
    // The script's own child is found by its parent pid; zombies are skipped because a dead child
    // would not count as a live helper.
    for (const ProcessTable::Process& process : ProcessTable::Processes())
        if (process.parent == warm->pid() && process.state != 'Z')
            helper = process.pid;
    QVERIFY(helper > 0);
    // Taken before the kill, so WaitSlice can wait on this descriptor for that helper's end.
    const ProcessGroup::PidFd end(static_cast<pid_t>(helper));
    QVERIFY(end.fd() >= 0);
    QCOMPARE(::kill(static_cast<pid_t>(helper), SIGKILL), 0);
    QVERIFY(ProcessGroup::WaitSlice(end.fd(), 60));
    // The lost child is noticed even though the worker itself is still running.
    QVERIFY(!warm->helpersAlive());

    const pid_t pid = warm->pid();
    warm->retire();
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
}

QTEST_GUILESS_MAIN(TestWarmWorker)
#include "tst_warmworker.moc"
