// The supervisor's client of the warm converter: whose a failure is, the memory it reads
// the machine has, and the client against stand-ins for the worker (python3 in calibre-debug's
// place).
#include "job/FailureTable.h"
#include "job/ProcessGroup.h"
#include "job/ProcessTable.h"
#include "job/WarmWorker.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each _data slot fills the rows for the slot of the same name. Judge, Broken, Describe, LastLine
// and WithoutBookName get fixed values; the other slots start workers from Python scripts written
// into m_dir and watch them through ProcessTable.
class TestWarmWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void judge_data();
    void judge();
    void availableMemory();
    void lastLine_data();
    void lastLine();
    void withoutName_data();
    void withoutName();
    void convertsAndPassesItsOutputOn();
    void notReady_data();
    void notReady();
    void helpersWatched();
    void renderersWatched();
    void standsStill_data();
    void standsStill();

private:
    // A worker whose script is the given Python, run by the stand-in host.
    std::unique_ptr<WarmWorker> worker(const QByteArray& python);
    // One started and ready, and the helper it started (0 for none).
    std::unique_ptr<WarmWorker> readyWorker(const QByteArray& python, long& helper);
    // Reads the whole file at every call: pread takes its offset from what has been read so far
    // and leaves the descriptor's own position alone. It stops at the end or at an error.
    QByteArray readAll(int fd) const;

    // Holds the host script, every worker script, the slot directories and the logs; QTemporaryDir
    // removes it with the test object.
    QTemporaryDir m_dir;
    QString m_host;
    // Numbers the next script and its slot directory so each worker gets its own; notReady also
    // names its log by it.
    int m_scripts = 0;
};

namespace
{

constexpr long long GiB = 1024LL * 1024 * 1024;

// O_APPEND puts every write at the end, whoever writes; O_CLOEXEC keeps the descriptor out of a
// child's exec. It returns -1 on failure, which the callers check.
int OpenFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC,
                  0600);
}

} // namespace

// The host script runs python3 on its third argument, which is SCRIPT in "--run-without-debug -e
// SCRIPT". Because of exec, python takes over the shell's process, so the worker's pid is
// python's. SIGPIPE is ignored so that writing to a worker that has ended fails with an error
// instead of ending the test.
void TestWarmWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty());
    // calibre-debug's place: "--run-without-debug -e SCRIPT" runs SCRIPT.
    m_host = m_dir.filePath(QStringLiteral("host"));
    QFile host(m_host);
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write("#!/bin/sh\nexec python3 \"$3\"\n");
    host.close();
    QVERIFY(host.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<WarmWorker> TestWarmWorker::worker(const QByteArray& python)
{
    const QString path = m_dir.filePath(QStringLiteral("worker%1.py").arg(++m_scripts));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(python);
    script.close();
    // The device and inode are taken right after the write, for the CheckedFile the worker is
    // built with.
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QString slot = m_dir.filePath(QStringLiteral("slot%1").arg(m_scripts));
    if (!QDir().mkpath(slot))
        return {};
    return std::make_unique<WarmWorker>(
        CheckedFile{QFile::encodeName(path).toStdString(), info.st_dev, info.st_ino},
        QFile::encodeName(m_host).toStdString(), QFile::encodeName(slot).toStdString());
}

std::unique_ptr<WarmWorker> TestWarmWorker::readyWorker(const QByteArray& python, long& helper)
{
    helper = 0;
    auto warm = worker(python);
    std::string why;
    // -1 goes in the run log's place. A failed start or readiness gives null, and the reason in
    // why is dropped.
    if (!warm || !warm->start(why) || !warm->awaitReady(60, -1, why))
        return {};
    // The helper is a child of the worker that has not ended; zombies are skipped, and if there
    // are several, the last one listed is kept.
    for (const ProcessTable::Process& process : ProcessTable::Processes())
        if (process.parent == warm->pid() && process.state != 'Z')
            helper = process.pid;
    return warm;
}

QByteArray TestWarmWorker::readAll(int fd) const
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::pread(fd, buffer, sizeof buffer, bytes.size())) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// The rows show the order. First, a missing reply or dead helpers make the worker broken and never
// blame the book, even with a DRM line. Only then is the last line read: only lines naming a fault
// of the file blame the book (DRM, an unknown type, a truncated file, no reader). A render load
// error is the worker's fault and breaks it; any other line, or none, blames neither.
void TestWarmWorker::judge_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<bool>("helpersAlive");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("books");
    QTest::addColumn<bool>("broken");
    // What the run's log says of a worker that failed the book.
    QTest::addColumn<QString>("described");
    // Which helper died, or how long it stood still.
    QTest::addColumn<QString>("detail");

    const QString drm = QStringLiteral("calibre.ebooks.DRMError: This file is locked with DRM.");
    const QString failed = QStringLiteral("it failed a book with \"%1\"");
    // The book's own: it fails cold too.
    QTest::newRow("DRM") << true << true << drm << true << false << failed.arg(drm) << QString();
    const QString unknown = QStringLiteral("calibre.ebooks.mobi.MobiError: Unknown book type");
    QTest::newRow("not MOBI") << true << true << unknown << true << false << failed.arg(unknown)
                              << QString();
    const QString truncated = QStringLiteral("struct.error: unpack requires a buffer");
    QTest::newRow("truncated") << true << true << truncated << true << false
                               << failed.arg(truncated) << QString();
    const QString kfx = QStringLiteral("ValueError: No plugin to handle input format: kfx");
    QTest::newRow("no reader") << true << true << kfx << true << false << failed.arg(kfx)
                               << QString();
    // What a worker can do to a book that converts cold.
    QTest::newRow("render load error")
        << true << true
        << QStringLiteral("Exception: Load of clbr://internal.invalid/book/index.html failed")
        << false << true << QStringLiteral("its web engine could not load a book") << QString();
    const QString attribute = QStringLiteral("AttributeError: module has no attribute");
    QTest::newRow("no reason known")
        << true << true << attribute << false << false << failed.arg(attribute) << QString();
    QTest::newRow("nothing printed")
        << true << true << QString() << false << false
        << QStringLiteral("it failed a book and printed nothing") << QString();
    QTest::newRow("out of memory")
        << true << true << QStringLiteral("MemoryError") << false << false
        << failed.arg(QStringLiteral("MemoryError")) << QString();
    QTest::newRow("no answer, DRM line")
        << false << true << drm << false << true
        << QStringLiteral("it ended or fell silent while it converted a book") << QString();
    QTest::newRow("helpers gone, DRM line")
        << true << false << drm << false << true
        << QStringLiteral("its web engine helpers have gone while it converted a book")
        << QString();
    // A detail goes in brackets inside the description of dead helpers.
    QTest::newRow("renderer killed")
        << true << false << QString() << false << true
        << QStringLiteral("its web engine helpers have gone (the renderer 7 was killed by signal "
                          "9) while it converted a book")
        << QStringLiteral("the renderer 7 was killed by signal 9");
    // With no reply, a detail takes the place of the plain "ended or fell silent" wording.
    QTest::newRow("stood still") << false << true << QString() << false << true
                                 << QStringLiteral("its processes stood still for 20 s while it "
                                                   "converted a book")
                                 << QStringLiteral("its processes stood still for 20 s");
}

void TestWarmWorker::judge()
{
    QFETCH(bool, replied);
    QFETCH(bool, helpersAlive);
    QFETCH(QString, lastLine);
    QFETCH(bool, books);
    QFETCH(bool, broken);
    QFETCH(QString, described);
    QFETCH(QString, detail);
    const WarmWorker::Failure failure{replied, helpersAlive, lastLine.toStdString(),
                                      detail.toStdString()};
    QCOMPARE(WarmWorker::Judge(failure) == WarmWorker::Blame::Book, books);
    QCOMPARE(WarmWorker::Broken(failure), broken);
    QCOMPARE(QString::fromStdString(WarmWorker::Describe(failure)), described);
}

// AvailableMemory must agree with the kernel's MemAvailable line, in kilobytes times 1024, to
// within 1 GiB.
void TestWarmWorker::availableMemory()
{
    // MemAvailable as this very kernel writes it, read here on its own.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    // MultilineOption lets ^ and $ match at each line, not only at the ends of the file.
    const QRegularExpression line(QStringLiteral("^MemAvailable:\\s+(\\d+) kB$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(meminfo.readAll()));
    QVERIFY(match.hasMatch());
    const long long kernel = match.captured(1).toLongLong() * 1024;
    const long long read = WarmWorker::AvailableMemory();
    QVERIFY(read > 0);
    // Other processes come and go between the two reads.
    QVERIFY2(std::llabs(read - kernel) < GiB,
             qPrintable(QStringLiteral("%1 against %2").arg(read).arg(kernel)));
}

// LastLine gives the last line that isn't blank once its blanks are trimmed. A carriage return
// also ends a line, so "50%\r100%\r" gives "100%". Text of only blanks gives an empty line.
void TestWarmWorker::lastLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");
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

// Each place the path or the file's name appears is cut out and the rest kept as it was: the first
// row leaves "Converting :  failed" with two spaces. A line naming neither is left unchanged.
void TestWarmWorker::withoutName_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("left");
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

// The script plays the worker's side as this test drives it. It writes a line on stderr while
// loading, then "ready" on descriptor 3. It reads a request on stdin: NUL-separated name=value
// fields ended by two NULs, with option fields repeated in order. It appends to the named log,
// writes a stderr line, answers code 0 on descriptor 3 and waits for one more byte.
void TestWarmWorker::convertsAndPassesItsOutputOn()
{
    auto warm =
        worker("import os, sys\n"
               "sys.stderr.write('loading\\n'); sys.stderr.flush()\n"
               "os.write(3, b'ready\\n')\n"
               "data = b''\n"
               "while b'\\0\\0' not in data:\n"
               "    chunk = os.read(0, 4096)\n"
               "    if not chunk: sys.exit(0)\n"
               "    data += chunk\n"
               "fields = [f.partition(b'=') for f in data.split(b'\\0\\0')[0].split(b'\\0')]\n"
               "book = {name: value for name, _, value in fields}\n"
               "options = b' '.join(v for n, _, v in fields if n == b'option')\n"
               "with open(book[b'log'], 'ab') as f:\n"
               "    f.write(b'converting ' + book[b'book'] + b' ' + options + b'\\n')\n"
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
    QVERIFY2(warm->awaitReady(60, runLog, why), why.c_str());
    QCOMPARE(warm->state(), WarmWorker::State::Ready);
    // What it wrote on stderr while loading went to the run log given to awaitReady.
    QVERIFY(readAll(runLog).contains("loading\n"));
    QVERIFY(warm->helpersAlive());

    // calibre's options travel with the book, in order.
    QVERIFY(warm->send("/in/book.mobi", "/out/book.pdf", QFile::encodeName(logPath).toStdString(),
                       {"--paper-size", "a4", "--pdf-page-numbers"}));
    int code = -1;
    bool ended = false;
    // readReply is false until a whole reply has come. Between tries, the test sleeps on the reply
    // and output descriptors for at most 5 s. ended is set if the worker ended instead of
    // replying.
    while (!warm->readReply(code, ended))
        ProcessGroup::WaitAny({warm->replies(), warm->output()}, 5.0);
    QVERIFY(!ended);
    QCOMPARE(code, 0);
    // The stderr line written during the book goes to the book's log, after the line the script
    // wrote there itself; the run log keeps only the loading line.
    warm->forwardOutput(bookLog);
    // Its own lines and what went through its output, in the book's log; none in the run's.
    QCOMPARE(readAll(bookLog),
             QByteArray("converting /in/book.mobi --paper-size a4 --pdf-page-numbers\n"
                        "helper line\n"));
    QCOMPARE(readAll(runLog), QByteArray("loading\n"));

    const pid_t pid = warm->pid();
    warm->retire();
    QCOMPARE(warm->state(), WarmWorker::State::None);
    // An empty stat means the process is gone and reaped, since a zombie still has one.
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
    ::close(runLog);
    ::close(bookLog);
}

// Three ways to miss readiness, each with its own reason. Every script prints a traceback first,
// to show it reaches the run log.
void TestWarmWorker::notReady_data()
{
    QTest::addColumn<QByteArray>("python");
    QTest::addColumn<QString>("why");
    const QByteArray traceback =
        "import sys\n"
        "sys.stderr.write('Traceback (most recent call last):\\nImportError: no calibre\\n')\n"
        "sys.stderr.flush()\n";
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
    // The ready limit is read from the environment in seconds, as the silent row's "10 s" shows.
    // It is set before the worker is made and unset after the wait, so later tests keep the
    // default.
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
        // A zero wait only looks: the silent script is still loading, so nothing is said and the
        // state stays Loading. The other rows may already have ended or answered, so they skip
        // this.
        QVERIFY(!warm->awaitReady(0, runLog, said));
        QCOMPARE(said, std::string());
        QCOMPARE(warm->state(), WarmWorker::State::Loading);
    }
    // For the silent row the ready limit cuts this wait short. After each of the three failures,
    // the state is None and the process is gone.
    QVERIFY(!warm->awaitReady(1e9, runLog, said));
    qunsetenv("TAVREL_READY_LIMIT");
    QCOMPARE(QString::fromStdString(said), why);
    QCOMPARE(warm->state(), WarmWorker::State::None);
    // Its traceback is kept, and nothing of it is left.
    QVERIFY(readAll(runLog).contains("ImportError: no calibre\n"));
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
    ::close(runLog);
}

// The worker starts sleep as its helper. Once the test kills it with SIGKILL and waits on end's
// descriptor, helpersAlive turns false and deadHelper names the helper and signal 9.
void TestWarmWorker::helpersWatched()
{
    long helper = 0;
    auto warm = readyWorker("import os, subprocess\n"
                            "subprocess.Popen(['sleep', '600'])\n"
                            "os.write(3, b'ready\\n')\n"
                            "os.read(0, 1)\n",
                            helper);
    QVERIFY(warm);
    QVERIFY(warm->helpersAlive());
    QVERIFY(helper > 0);
    const ProcessGroup::PidFd end(static_cast<pid_t>(helper));
    QVERIFY(end.fd() >= 0);
    QCOMPARE(::kill(static_cast<pid_t>(helper), SIGKILL), 0);
    QVERIFY(ProcessGroup::WaitSlice(end.fd(), 60));
    QVERIFY(!warm->helpersAlive());
    QCOMPARE(warm->deadHelper(),
             "the helper " + std::to_string(helper) + " was killed by signal 9");

    const pid_t pid = warm->pid();
    warm->retire();
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
}

void TestWarmWorker::renderersWatched()
{
    // A zygote stand-in that forks a renderer which sleeps and one that ends cleanly at once,
    // and reaps neither.
    long zygote = 0;
    auto warm = readyWorker("import os, subprocess, sys\n"
                            "zygote = ('import os, time\\n'\n"
                            "          'if os.fork() == 0:\\n'\n"
                            "          '    time.sleep(600)\\n'\n"
                            "          'if os.fork() == 0:\\n'\n"
                            "          '    os._exit(0)\\n'\n"
                            "          'time.sleep(600)\\n')\n"
                            "subprocess.Popen([sys.executable, '-c', zygote])\n"
                            "os.write(3, b'ready\\n')\n"
                            "os.read(0, 1)\n",
                            zygote);
    QVERIFY(warm);
    QVERIFY(zygote > 0);
    // Both forked; the one that ended cleanly is no death.
    const auto forked = [zygote](char state) {
        long found = 0;
        for (const ProcessTable::Process& process : ProcessTable::Processes())
            if (process.parent == zygote && (process.state == 'Z') == (state == 'Z'))
                found = process.pid;
        return found;
    };
    // QTRY polls for up to 60 s, until both children are listed.
    QTRY_VERIFY_WITH_TIMEOUT(forked('Z') > 0 && forked('S') > 0, 60000);
    // The child that ended with status 0 is not a death, so nothing is reported yet.
    QCOMPARE(warm->deadHelper(), std::string());

    const long renderer = forked('S');
    QCOMPARE(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    // The test never tells the worker about the kill, so deadHelper is polled until it names the
    // renderer itself.
    QTRY_COMPARE_WITH_TIMEOUT(
        warm->deadHelper(), "the renderer " + std::to_string(renderer) + " was killed by signal 9",
        60000);
    QVERIFY(!warm->helpersAlive());
    const pid_t pid = warm->pid();
    warm->retire();
    QVERIFY(ProcessTable::Read(pid, "stat").empty());
}

void TestWarmWorker::standsStill_data()
{
    // A script that sleeps uses no processor and stands still; one that spins keeps running, so it
    // never counts as still.
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<bool>("stalled");
    QTest::newRow("asleep") << QByteArray("time.sleep(600)\n") << true;
    QTest::newRow("busy") << QByteArray("while True:\n    pass\n") << false;
}

void TestWarmWorker::standsStill()
{
    QFETCH(QByteArray, book);
    QFETCH(bool, stalled);
    // The 1 s still limit, read from the environment, lets the asleep row stall soon.
    qputenv("TAVREL_STILL_LIMIT", "1");
    long none = 0;
    auto warm = readyWorker("import os, time\n"
                            "os.write(3, b'ready\\n')\n"
                            "os.read(0, 1)\n" +
                                book,
                            none);
    QVERIFY(warm);
    // The request ends the script's one-byte read, so the book's code runs from here.
    QVERIFY(warm->send("/in/book.mobi", "/out/book.pdf", "/dev/null"));
    warm->startBook();
    QElapsedTimer clock;
    clock.start();
    // Looked at about once a second, as while a book converts.
    bool seen = false;
    // The test polls every 250 ms for up to 4 s. A stall is never seen before the 1 s limit has
    // passed.
    while (!seen && clock.elapsed() < 4000) {
        QTest::qWait(250);
        seen = warm->stalled();
    }
    qunsetenv("TAVREL_STILL_LIMIT");
    QCOMPARE(seen, stalled);
    if (stalled)
        QVERIFY(clock.elapsed() >= 1000);
    warm->retire();
}

QTEST_GUILESS_MAIN(TestWarmWorker)
#include "tst_warmworker.moc"
