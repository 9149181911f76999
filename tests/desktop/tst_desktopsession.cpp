#include "PrivateSessionBus.h"
#include "desktop/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

const QString Entry = QStringLiteral("tavrel-converter");
const QString Reason = QStringLiteral("Converting books");
// The portal's calls and requests, with each request named by its order (R1, R2, ...).
const QRegularExpression PortalCalls(QStringLiteral("inhibit|close|refused"));

// A listening Unix socket at the path, as the user bus of a login session is; -1 on failure.
int ListenAt(const QString& path)
{
    // Takes the path as the file system's bytes, so the folder with a blank and a percent sign
    // binds at its real name.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The address is zero-filled and the copy leaves room for a terminating zero. A path as long
    // as sun_path, or longer, is refused rather than cut short.
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // If socket fails, fd is -1 and the condition falls through to return it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file at the path. Listening makes it stand where a running user
    // bus would.
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                    ::listen(fd, 1) != 0)) {
        ::close(fd);
        // Closed on failure so no descriptor is left open.
        return -1;
    }
    return fd;
}

} // namespace

class TestDesktopSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void sessionBusAddress_data();
    void sessionBusAddress();
    void holdIsTakenAndLetGo_data();
    void holdIsTakenAndLetGo();
    void refusalAsksForLess_data();
    void refusalAsksForLess();
    void releaseBeforeTheRefusalAsksNoMore();
    void holdIsTakenOncePerRelease();
    void releaseBeforeTheAnswerLetsGoWhenItComes();
    void progress_data();
    void progress();
    void progressIsClearedAtTheEnd();
    void notification();
    void withoutABusNothingHappens_data();
    void withoutABusNothingHappens();

private:
    // Waits until the stand-in got a notification with this summary: everything the session sent
    // before it has arrived by then.
    static bool Marker(DesktopSession& session, PrivateSessionBus& bus, const QString& summary);
};

// QtTest runs init before every test function. Variables a test changed therefore don't carry into
// the next one.
void TestDesktopSession::init()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", PrivateSessionBus::Nowhere().toUtf8());
}

// Returns false if the notification isn't seen within qWaitFor's default timeout. Events are
// processed while it waits, so the calls can go out.
bool TestDesktopSession::Marker(DesktopSession& session, PrivateSessionBus& bus,
                                const QString& summary)
{
    session.notify(QStringLiteral("test"), summary, QString());
    return QTest::qWaitFor(
        [&] { return !bus.lines(QStringLiteral("notify")).filter(summary).isEmpty(); });
}

// Rows run from the variable, through the socket in the runtime folder, to nothing at all.
void TestDesktopSession::sessionBusAddress_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("runtimeFolder"); // below the temporary folder; "" for none
    QTest::addColumn<QString>("bus");           // "socket", "file" or "" in the runtime folder
    QTest::addColumn<QString>("expected");      // "<temp>" stands for the temporary folder

    // The variable wins even though a live socket sits in the runtime folder.
    QTest::newRow("the variable first") << QByteArray("unix:path=/run/user/1000/bus") << "run"
                                        << "socket"
                                        << "unix:path=/run/user/1000/bus";
    QTest::newRow("the user bus") << QByteArray() << "run"
                                  << "socket"
                                  << "unix:path=<temp>/run/bus";
    // In the address the blank becomes %20 and the percent sign %25, as D-Bus address escaping
    // requires.
    QTest::newRow("a blank and a percent escaped") << QByteArray() << "run time%"
                                                   << "socket"
                                                   << "unix:path=<temp>/run%20time%25/bus";
    // Something named bus that is not a socket gives no address.
    QTest::newRow("a plain file is no bus") << QByteArray() << "run"
                                            << "file"
                                            << "";
    QTest::newRow("no bus in the folder") << QByteArray() << "run"
                                          << ""
                                          << "";
    // With no folder, XDG_RUNTIME_DIR is still set, but empty, because the variable is always put.
    QTest::newRow("no runtime folder") << QByteArray() << ""
                                       << ""
                                       << "";
}

void TestDesktopSession::sessionBusAddress()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, runtimeFolder);
    QFETCH(QString, bus);
    QFETCH(QString, expected);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Never empty after filePath, so an empty runtimeFolder is the only way to get an empty
    // runtime path.
    const QString runtime = runtimeFolder.isEmpty() ? QString() : temp.filePath(runtimeFolder);
    if (!runtime.isEmpty())
        QVERIFY(QDir().mkpath(runtime));
    int fd = -1;
    if (bus == QLatin1String("socket")) {
        fd = ListenAt(runtime + QStringLiteral("/bus"));
        QVERIFY(fd >= 0);
    } else if (bus == QLatin1String("file")) {
        QFile file(runtime + QStringLiteral("/bus"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A null array means unset. An empty one would set the variable to nothing.
    if (variable.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", variable);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const QString address = DesktopSession::SessionBusAddress();
    // Closed and unset before the comparison. A failing QCOMPARE returns at once and would
    // otherwise leave both behind.
    if (fd >= 0)
        ::close(fd);
    qunsetenv("XDG_RUNTIME_DIR");
    // Replaces in a copy, turning "<temp>" into the real temporary path.
    QCOMPARE(address, QString(expected).replace(QStringLiteral("<temp>"), temp.path()));
}

void TestDesktopSession::holdIsTakenAndLetGo_data()
{
    QTest::addColumn<QStringList>("services");
    QTest::addColumn<QStringList>("expected");

    const QString appName = QCoreApplication::applicationName();
    // flags=12 asks for suspend and idle together. Later rows use flags=8 for idle alone.
    QTest::newRow("portal") << QStringList{"portal", "screensaver", "notifications"}
                            << QStringList{"portal-inhibit R1 window= flags=12 "
                                           "handle_token:QString=R1 reason:QString=" +
                                               Reason,
                                           "portal-close R1"};
    QTest::newRow("screen saver without a portal")
        << QStringList{"screensaver", "notifications"}
        << QStringList{"screensaver-inhibit 41 application=" + appName + " reason=" + Reason,
                       "screensaver-uninhibit 41"};
    // No service can hold, so nothing is waited for and the exact check after the marker expects
    // no calls at all.
    QTest::newRow("neither") << QStringList{"notifications"} << QStringList{};
}

void TestDesktopSession::holdIsTakenAndLetGo()
{
    QFETCH(QStringList, services);
    QFETCH(QStringList, expected);

    PrivateSessionBus bus(services);
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    {
        DesktopSession session(Entry);
        QVERIFY(session.connected());
        session.holdOffSleep(Reason);
        // Only the first expected line, the request, must appear while the session still lives.
        if (!expected.isEmpty())
            QTRY_COMPARE(PrivateSessionBus::Requests(bus.lines().filter(QStringLiteral("inhibit"))),
                         expected.mid(0, 1));
        // The ends of a run: the session goes, however the run ended.
    }
    // The answer may still have been on its way: the hold is let go when it comes.
    if (!expected.isEmpty())
        QTRY_COMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)), expected);
    // The first session is gone. A fresh one sends the marker, and once it arrives the earlier
    // session's release has arrived too.
    DesktopSession after(Entry);
    QVERIFY(Marker(after, bus, QStringLiteral("after the run")));
    // Exact, so a second request or a double release would fail here.
    QCOMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)), expected);
}

void TestDesktopSession::refusalAsksForLess_data()
{
    QTest::addColumn<QStringList>("services");
    QTest::addColumn<QStringList>("held");     // what the bus saw once the hold stands
    QTest::addColumn<QStringList>("released"); // and what it saw after the release

    const QString appName = QCoreApplication::applicationName();
    const QString both =
        "portal-inhibit R1 window= flags=12 handle_token:QString=R1 reason:QString=" + Reason;
    const QString idle =
        "portal-inhibit R2 window= flags=8 handle_token:QString=R2 reason:QString=" + Reason;
    // R1 asks for both and is refused. R2 asks for idle alone and is granted, so the release
    // closes only R2.
    QTest::newRow("idle alone granted")
        << QStringList{"idle-only-portal", "screensaver", "notifications"}
        << QStringList{both, "portal-refused R1", idle} << QStringList{"portal-close R2"};
    // Both portal requests refused: the session turns to the screen saver and releases it by its
    // cookie.
    QTest::newRow("both refused: the screen saver")
        << QStringList{"refusing-portal", "screensaver", "notifications"}
        << QStringList{both, "portal-refused R1", idle, "portal-refused R2",
                       "screensaver-inhibit 41 application=" + appName + " reason=" + Reason}
        << QStringList{"screensaver-uninhibit 41"};
    QTest::newRow("both refused and no screen saver")
        << QStringList{"refusing-portal", "notifications"}
        << QStringList{both, "portal-refused R1", idle, "portal-refused R2"} << QStringList{};
}

void TestDesktopSession::refusalAsksForLess()
{
    QFETCH(QStringList, services);
    QFETCH(QStringList, held);
    QFETCH(QStringList, released);

    PrivateSessionBus bus(services);
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    // Not a word on the terminal, whatever is refused.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    {
        DesktopSession session(Entry);
        session.holdOffSleep(Reason);
        QTRY_COMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)), held);
        // Nothing more is asked while the hold stands.
        QVERIFY(Marker(session, bus, QStringLiteral("held")));
        // The marker has arrived, so any further request would already be among the lines.
        QCOMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)), held);
    }
    DesktopSession after(Entry);
    QVERIFY(Marker(after, bus, QStringLiteral("after the run")));
    // The release lines come after everything recorded while held.
    QCOMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)), held + released);
}

// The session is created and dropped within one statement block, so its answers can only reach the
// next session's event loop.
void TestDesktopSession::releaseBeforeTheRefusalAsksNoMore()
{
    PrivateSessionBus bus({QStringLiteral("refusing-portal"), QStringLiteral("screensaver"),
                           QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    {
        // Released before the program heard anything: no event loop ran in between.
        DesktopSession session(Entry);
        session.holdOffSleep(Reason);
    }
    DesktopSession after(Entry);
    // The close goes out when the handle arrives, which may be after the marker. So it is waited
    // for first.
    QTRY_COMPARE(bus.lines(QStringLiteral("portal-close")).size(), 1);
    QVERIFY(Marker(after, bus, QStringLiteral("after the run")));
    // The request was closed as soon as its handle came; the refusal after it asks for nothing.
    QCOMPARE(PrivateSessionBus::Requests(bus.lines().filter(PortalCalls)),
             (QStringList{"portal-inhibit R1 window= flags=12 handle_token:QString=R1 "
                          "reason:QString=" +
                              Reason,
                          "portal-refused R1", "portal-close R1"}));
}

// A second hold while one stands asks nothing. A second release does nothing. A hold after a
// release asks again.
void TestDesktopSession::holdIsTakenOncePerRelease()
{
    PrivateSessionBus bus({QStringLiteral("portal"), QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    DesktopSession session(Entry);
    session.holdOffSleep(Reason);
    session.holdOffSleep(Reason);
    QTRY_COMPARE(bus.lines(QStringLiteral("portal-inhibit")).size(), 1);
    session.releaseSleep();
    session.releaseSleep();
    session.holdOffSleep(Reason);
    QTRY_COMPARE(bus.lines(QStringLiteral("portal-inhibit")).size(), 2);
    session.releaseSleep();
    QTRY_COMPARE(bus.lines(QStringLiteral("portal-close")).size(), 2);
    // Keeps the first two words of each line, for example "portal-inhibit R1 window=..." becomes
    // "portal-inhibit R1".
    QStringList calls;
    for (const QString& line :
         PrivateSessionBus::Requests(bus.lines().filter(QStringLiteral("portal-"))))
        calls << line.section(QLatin1Char(' '), 0, 1);
    // The first hold's answer may reach the program only after the second hold was asked for,
    // so its close can come after the second request; never before its own.
    QCOMPARE(calls.size(), 4);
    for (const QString& request : {QStringLiteral("R1"), QStringLiteral("R2")}) {
        const qsizetype asked = calls.indexOf(QStringLiteral("portal-inhibit ") + request);
        // indexOf gives -1 for a missing close, so asked < -1 fails as well.
        QVERIFY2(asked >= 0 && asked < calls.indexOf(QStringLiteral("portal-close ") + request),
                 qPrintable(calls.join(QStringLiteral(", "))));
    }
}

void TestDesktopSession::releaseBeforeTheAnswerLetsGoWhenItComes()
{
    PrivateSessionBus bus({QStringLiteral("slow-portal"), QStringLiteral("screensaver")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    {
        DesktopSession session(Entry);
        session.holdOffSleep(Reason);
        QTRY_COMPARE(bus.lines(QStringLiteral("portal-inhibit")).size(), 1);
    }
    QTRY_COMPARE(bus.lines(QStringLiteral("portal-close")).size(), 1);
    QCOMPARE(PrivateSessionBus::Requests(bus.lines(QStringLiteral("portal-close"))),
             QStringList{"portal-close R1"});
    // Only inhibit, answered and close: no second request after the late answer.
    QCOMPARE(bus.lines().filter(QStringLiteral("portal-")).size(), 3);
    // The answer is recorded before the close, so the request was closed only once its answer
    // came.
    QCOMPARE(bus.lines().value(1), QStringLiteral("portal-answered"));
    // The late answer does not send the session to the screen saver.
    QCOMPARE(bus.lines(QStringLiteral("screensaver-inhibit")), QStringList());
}

void TestDesktopSession::progress_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<int>("left");
    QTest::addColumn<QString>("expected");

    const QString update = QStringLiteral("update application://tavrel-converter.desktop ");
    QTest::newRow("first of four")
        << 0.0 << 4
        << update + "count:qlonglong=4 count-visible:bool=true progress:double=0 "
                    "progress-visible:bool=true";
    QTest::newRow("halfway") << 0.5 << 2
                             << update + "count:qlonglong=2 count-visible:bool=true "
                                         "progress:double=0.5 progress-visible:bool=true";
    // Progress 1.5 is held to 1. A count of -3 becomes 0 and the count is hidden.
    QTest::newRow("beyond the ends are held to them")
        << 1.5 << -3
        << update + "count:qlonglong=0 count-visible:bool=false progress:double=1 "
                    "progress-visible:bool=true";
    // Progress -0.5 is held to 0, while a count of 1 stays visible.
    QTest::newRow("below zero") << -0.5 << 1
                                << update + "count:qlonglong=1 count-visible:bool=true "
                                            "progress:double=0 progress-visible:bool=true";
}

void TestDesktopSession::progress()
{
    QFETCH(double, progress);
    QFETCH(int, left);
    QFETCH(QString, expected);

    PrivateSessionBus bus({});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    DesktopSession session(Entry);
    session.showProgress(progress, left);
    QTRY_COMPARE(bus.lines(QStringLiteral("update")), QStringList{expected});
}

void TestDesktopSession::progressIsClearedAtTheEnd()
{
    PrivateSessionBus bus({QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    const QString cleared =
        QStringLiteral("update application://tavrel-converter.desktop count:qlonglong=0 "
                       "count-visible:bool=false progress:double=0 progress-visible:bool=false");
    {
        // Never shown: nothing to clear.
        DesktopSession quiet(Entry);
    }
    {
        DesktopSession session(Entry);
        // Sends progress 0 with 3 left, 1/3 with 2 left, and 2/3 with 1 left.
        for (int left = 3; left >= 1; --left)
            session.showProgress((3.0 - left) / 3, left);
    }
    DesktopSession after(Entry);
    QVERIFY(Marker(after, bus, QStringLiteral("after the run")));
    const QStringList updates = bus.lines(QStringLiteral("update"));
    // Three updates from the loop plus one clearing update. The quiet session added none.
    QCOMPARE(updates.size(), 4);
    QVERIFY2(updates[0].contains(QStringLiteral("count:qlonglong=3 ")), qPrintable(updates[0]));
    // 1/3 as a double begins 0.333.
    QVERIFY2(updates[1].contains(QStringLiteral("progress:double=0.333")), qPrintable(updates[1]));
    QVERIFY2(updates[2].contains(QStringLiteral("count:qlonglong=1 ")), qPrintable(updates[2]));
    // Ending the session hides both count and progress and sets them to zero.
    QCOMPARE(updates[3], cleared);
}

void TestDesktopSession::notification()
{
    PrivateSessionBus bus({QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    DesktopSession session(Entry);
    session.notify(QStringLiteral("Tavrel Converter"), QStringLiteral("20 books converted"),
                   QStringLiteral("tavrel-converter"));
    // A first notification replaces nothing (0), has an empty body and no actions, and leaves the
    // timeout to the server (-1).
    QTRY_COMPARE(bus.lines(QStringLiteral("notify")),
                 QStringList{"notify application=Tavrel Converter replaces=0 "
                             "icon=tavrel-converter summary=20 books converted body= actions= "
                             "desktop-entry:QString=tavrel-converter timeout=-1"});
}

void TestDesktopSession::withoutABusNothingHappens_data()
{
    QTest::addColumn<QByteArray>("address"); // null: unset
    QTest::addColumn<bool>("runtimeFolder");

    // An address that is set but has no bus behind it.
    QTest::newRow("a bus that isn't there") << PrivateSessionBus::Nowhere().toUtf8() << true;
    // The runtime folder exists but holds no bus socket.
    QTest::newRow("no address and no user bus") << QByteArray() << true;
    QTest::newRow("no address and no runtime folder") << QByteArray() << false;
    // A string that is no D-Bus address at all.
    QTest::newRow("not an address") << QByteArray("not an address") << false;
}

void TestDesktopSession::withoutABusNothingHappens()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, runtimeFolder);

    // An empty temporary folder, so any runtime folder here holds no bus.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    if (address.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (runtimeFolder)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    // Not a word on the terminal.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    // Run twice, so a second session after the first one failed to connect also stays silent.
    for (int run = 0; run < 2; ++run) {
        DesktopSession session(Entry);
        QVERIFY(!session.connected());
        session.holdOffSleep(Reason);
        session.showProgress(0.5, 2);
        session.notify(QStringLiteral("Tavrel Converter"), QStringLiteral("2 books converted"),
                       Entry);
        session.releaseSleep();
    }
    // Cleared at the end, since this test sets it only on some rows.
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"
