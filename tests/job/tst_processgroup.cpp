#include "job/ProcessGroup.h"

#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

class TestProcessGroup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stopGroup_data();
    void stopGroup();
    void pidFdWakesAtTheEnd();
    void heldSignalWakesTheWait();
};

namespace
{

volatile std::sig_atomic_t g_usr1 = 0;

void OnUsr1(int)
{
    g_usr1 = 1;
}

// A shell running SCRIPT as the leader of a group of its own, its standard input and output
// on pipes: in, out.
pid_t StartShell(const char* script, int& in, int& out)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ProcessGroup::PrepareChild();
        ProcessGroup::MoveTo(input[0], STDIN_FILENO);
        ProcessGroup::MoveTo(output[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(input[0]);
    ::close(output[1]);
    in = input[1];
    out = output[0];
    return child;
}

// Reads until LINES lines have come, or the end (then false).
bool ReadLines(int fd, int lines)
{
    char c = 0;
    while (lines > 0) {
        if (!ProcessGroup::WaitSlice(fd, 60.0) || ::read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            --lines;
    }
    return true;
}

// True once every process holding the pipe's other end has ended.
bool AtEnd(int fd)
{
    char buffer[64];
    for (;;) {
        if (!ProcessGroup::WaitSlice(fd, 60.0))
            return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

void TestProcessGroup::stopGroup_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("readyLines");
    QTest::addColumn<int>("grace");
    QTest::addColumn<int>("signal");

    // A grace the test never waits out where the group ends when asked.
    QTest::newRow("ends when asked")
        << QByteArray("echo; exec sleep 600") << 1 << 600000 << SIGTERM;
    QTest::newRow("leader deaf to SIGTERM: killed once the grace is over")
        << QByteArray("trap '' TERM; echo; exec sleep 600") << 1 << 100 << SIGKILL;
    QTest::newRow("a member deaf to SIGTERM goes with its leader")
        << QByteArray("(trap '' TERM; echo; exec sleep 600) & echo; exec sleep 600") << 2 << 600000
        << SIGTERM;
    QTest::newRow("the leader's children go too")
        << QByteArray("sleep 600 & sleep 600 & echo; wait") << 1 << 600000 << SIGTERM;
}

void TestProcessGroup::stopGroup()
{
    QFETCH(QByteArray, script);
    QFETCH(int, readyLines);
    QFETCH(int, grace);
    QFETCH(int, signal);

    int in = -1;
    int out = -1;
    const pid_t leader = StartShell(script.constData(), in, out);
    QVERIFY(leader > 0);
    QVERIFY(ReadLines(out, readyLines));
    const int status = ProcessGroup::StopGroup(leader, grace);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
    QCOMPARE(WTERMSIG(status), signal);
    // Every process of the group held the pipe: its end shows all of them gone.
    QVERIFY(AtEnd(out));
    QCOMPARE(::waitpid(leader, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    ::close(in);
    ::close(out);
}

void TestProcessGroup::pidFdWakesAtTheEnd()
{
    int in = -1;
    int out = -1;
    const pid_t child = StartShell("read line; exit 3", in, out);
    QVERIFY(child > 0);
    const ProcessGroup::PidFd end(child);
    QVERIFY(end.fd() >= 0);
    QVERIFY(!ProcessGroup::WaitAny({end.fd(), out}, 0));
    QCOMPARE(::write(in, "go\n", 3), 3);
    QVERIFY(ProcessGroup::WaitSlice(end.fd(), 60.0));
    QVERIFY(ProcessGroup::WaitAny({-1, end.fd()}, 0));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, WNOHANG), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
    ::close(in);
    ::close(out);
}

void TestProcessGroup::heldSignalWakesTheWait()
{
    struct sigaction usr1 {
    };
    usr1.sa_handler = OnUsr1;
    sigemptyset(&usr1.sa_mask);
    QCOMPARE(::sigaction(SIGUSR1, &usr1, nullptr), 0);
    ProcessGroup::HoldSignals({SIGUSR1});
    // Sent before the wait, as between a look and the wait: it waits, held, and wakes the wait.
    ::raise(SIGUSR1);
    QCOMPARE(int(g_usr1), 0);
    QVERIFY(!ProcessGroup::WaitSlice(-1, 60.0));
    QCOMPARE(int(g_usr1), 1);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR1);
    ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

QTEST_GUILESS_MAIN(TestProcessGroup)
#include "tst_processgroup.moc"
