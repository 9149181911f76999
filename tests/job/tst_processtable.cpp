/*
 * Checks how the kernel's per-process files are read: one stat line, a kilobyte field from status,
 * smaps or meminfo text, the process list, a process's arguments and a group's resident memory.
 * The table-driven cases give ParseStat and KilobyteField fixed text, so their results do not
 * depend on the machine. The other cases read live processes: this one and children it forks and
 * reaps itself. A process that has gone must read as empty or zero, not as an error.
 */
#include "job/ProcessTable.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestProcessTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseStat_data();
    void parseStat();
    void kilobyteField_data();
    void kilobyteField();
    void listsThisProcess();
    void argumentsAsGiven();
    void memoryOfAGroup();
    void goneProcessReadsEmpty();
};

// The rows show the name runs to the last closing bracket, so blanks and brackets inside it stay
// out of the fields. In "42 (a) R 1 1 (b ) Z 9 10 11 0" the fields after the name are Z, 9 and 10.
// A line needs state, parent and group after the name; later fields may be missing and read as
// zero.
void TestProcessTable::parseStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<char>("state");
    QTest::addColumn<int>("parent");
    QTest::addColumn<int>("group");
    QTest::addColumn<long long>("ticks");
    QTest::addColumn<int>("status");

    QTest::newRow("plain") << QByteArray("42 (sleep) S 7 42 7 0 -1 4194560 96") << true << 'S' << 7
                           << 42 << 0LL << 0;
    QTest::newRow("a name with blanks and brackets")
        << QByteArray("42 (a) R 1 1 (b ) Z 9 10 11 0") << true << 'Z' << 9 << 10 << 0LL << 0;
    QTest::newRow("a zombie") << QByteArray("43 (python3) Z 42 40 40 0") << true << 'Z' << 42 << 40
                              << 0LL << 0;
    QTest::newRow("no name") << QByteArray("42 sleep S 7 42") << false << char(0) << 0 << 0 << 0LL
                             << 0;
    QTest::newRow("cut short after the name")
        << QByteArray("42 (sleep) S 7") << false << char(0) << 0 << 0 << 0LL << 0;
    QTest::newRow("empty: the process is gone")
        << QByteArray() << false << char(0) << 0 << 0 << 0LL << 0;
    // The whole line: user and system time, and the wait status of one killed by SIGKILL.
    const QByteArray whole = "44 (QtWebEngineProc) Z 43 40 40 0 -1 4228172 1 0 0 0 "
                             "250 31 0 0 20 0 1 0 9055 0 0 18446744073709551615 0 0 0 0 0 0 0 "
                             "4096 0 0 0 0 17 1 0 0 0 0 0 0 0 0 0 0 0 0 9";
    // The ticks are user plus system time, the fourteenth and fifteenth fields: 250 + 31 = 281.
    // The status is the line's last field.
    QTest::newRow("whole") << whole << true << 'Z' << 43 << 40 << 281LL << 9;
}

void TestProcessTable::parseStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, parsed);
    QFETCH(char, state);
    QFETCH(int, parent);
    QFETCH(int, group);
    QFETCH(long long, ticks);
    QFETCH(int, status);

    // The pid comes from the argument, not the line: the whole row begins with 44 yet must give
    // 42.
    const std::optional<ProcessTable::Process> process =
        ProcessTable::ParseStat(42, stat.toStdString());
    QCOMPARE(process.has_value(), parsed);
    if (!parsed)
        return;
    QCOMPARE(process->pid, 42L);
    QCOMPARE(process->state, state);
    QCOMPARE(process->parent, long(parent));
    QCOMPARE(process->group, long(group));
    QCOMPARE(process->cpuTicks, ticks);
    QCOMPARE(process->exitStatus, status);
}

// The value is the number after the name, in kilobytes, times 1024, so 1234 kB gives 1263616. Only
// a whole field name matches, with or without its colon, so Pss skips Pss_Anon and MemAvail finds
// nothing. A missing field, a value that isn't a number and empty text all read as 0.
void TestProcessTable::kilobyteField_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("bytes");

    const QByteArray status(
        "Name:\tsleep\nVmPeak:\t    8000 kB\nVmRSS:\t    1234 kB\nThreads:\t1\n");
    const QByteArray smaps("00400000-7fff [rollup]\nRss:                3000 kB\n"
                           "Pss:                 900 kB\nPss_Anon:            100 kB\n"
                           "Swap:                  7 kB");
    QTest::newRow("status") << status << QByteArray("VmRSS:") << qint64(1234) * 1024;
    QTest::newRow("smaps Rss") << smaps << QByteArray("Rss:") << qint64(3000) * 1024;
    QTest::newRow("Pss, not Pss_Anon") << smaps << QByteArray("Pss:") << qint64(900) * 1024;
    QTest::newRow("the last line, no newline") << smaps << QByteArray("Swap:") << qint64(7) * 1024;
    QTest::newRow("missing: a kernel thread has no VmRSS")
        << QByteArray("Name:\tkthreadd\nThreads:\t1\n") << QByteArray("VmRSS:") << qint64(0);
    QTest::newRow("not a number") << QByteArray("VmRSS:\tnone\n") << QByteArray("VmRSS:")
                                  << qint64(0);
    QTest::newRow("empty") << QByteArray() << QByteArray("VmRSS:") << qint64(0);

    // As the callers write them: with the colon or without.
    const QByteArray meminfo("MemTotal:       32803140 kB\nMemFree:         1234567 kB\n"
                             "MemAvailable:   24233208 kB\nBuffers:          345678 kB\n");
    QTest::newRow("MemAvailable, no colon")
        << meminfo << QByteArray("MemAvailable") << qint64(24233208) * 1024;
    QTest::newRow("MemAvailable:")
        << meminfo << QByteArray("MemAvailable:") << qint64(24233208) * 1024;
    QTest::newRow("Rss, no colon, not RssAnon") << QByteArray("RssAnon:    5 kB\nRss:    3000 kB\n")
                                                << QByteArray("Rss") << qint64(3000) * 1024;
    QTest::newRow("Pss, no colon, not Pss_Anon")
        << smaps << QByteArray("Pss") << qint64(900) * 1024;
    QTest::newRow("a name's start is not the name")
        << meminfo << QByteArray("MemAvail") << qint64(0);
}

void TestProcessTable::kilobyteField()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, name);
    QFETCH(qint64, bytes);
    QCOMPARE(ProcessTable::KilobyteField(text.toStdString(), name.toStdString()), bytes);
}

void TestProcessTable::listsThisProcess()
{
    bool found = false;
    for (const ProcessTable::Process& process : ProcessTable::Processes()) {
        if (process.pid != ::getpid())
            continue;
        found = true;
        QCOMPARE(process.parent, long(::getppid()));
        QCOMPARE(process.group, long(::getpgrp()));
        // It reads its own entry while it runs, so its state is R.
        QCOMPARE(process.state, 'R');
    }
    QVERIFY(found);
    QVERIFY(ProcessTable::ResidentBytes(::getpid()) > 0);
}

void TestProcessTable::argumentsAsGiven()
{
    int ready[2];
    int hold[2];
    QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);
    QCOMPARE(::pipe2(hold, O_CLOEXEC), 0);
    const char* script = "echo; read line";
    const pid_t child = ::fork();
    // In the child, stdin is the hold pipe, so read line blocks until the test closes its end.
    // Stdout is the ready pipe, and dup2 gives both without O_CLOEXEC so they survive exec. "name"
    // becomes $0 and the rest stay arguments. _exit runs only if execl fails.
    if (child == 0) {
        ::dup2(hold[0], STDIN_FILENO);
        ::dup2(ready[1], STDOUT_FILENO);
        // An empty argument and one holding a newline, kept apart as given.
        ::execl("/bin/sh", "sh", "-c", script, "name", "", "a\nb", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // Its line comes once it runs the script: the arguments are the shell's by then.
    char line = 0;
    // The test closed its copy of ready's write end, so a shell that never started makes this read
    // return 0 instead of blocking.
    QCOMPARE(::read(ready[0], &line, 1), ssize_t(1));
    // Read while hold is still open; closing it ends the shell's read, and then the shell exits.
    const std::vector<std::string> arguments = ProcessTable::Arguments(child);
    ::close(hold[1]);
    ::close(ready[0]);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    // The empty argument and the one holding a newline must come back as separate entries,
    // unchanged.
    const std::vector<std::string> expected{"sh", "-c", script, "name", "", "a\nb"};
    QCOMPARE(arguments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(QByteArray::fromStdString(arguments[i]), QByteArray::fromStdString(expected[i]));
}

void TestProcessTable::memoryOfAGroup()
{
    // This process is in its group: the group holds at least its memory.
    const long long own = ProcessTable::ResidentBytes(::getpid());
    QVERIFY(own > 0);
    // The group's sum includes this process, so it can't be less than this process's resident
    // bytes.
    QVERIFY(ProcessTable::GroupMemory(::getpgrp()) >= own);
}

// The child is reaped before any read, so its pid has no entry left and each reader must give
// empty or zero. GroupMemory gets the child's pid as a group id, which is expected to have no
// members.
void TestProcessTable::goneProcessReadsEmpty()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    QVERIFY(ProcessTable::Read(child, "stat").empty());
    QVERIFY(ProcessTable::Arguments(child).empty());
    QCOMPARE(ProcessTable::ResidentBytes(child), 0LL);
    QCOMPARE(ProcessTable::GroupMemory(child), 0LL);
}

QTEST_GUILESS_MAIN(TestProcessTable)
#include "tst_processtable.moc"
