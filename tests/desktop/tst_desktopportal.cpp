// The sleep hold against Debian's own desktop portal (xdg-desktop-portal) and its GTK backend
// (xdg-desktop-portal-gtk) on a private session bus, with the stand-in screen saver the backend
// turns to when no GNOME session manager is there. Skipped when they are not installed.
#include "PrivateSessionBus.h"
#include "desktop/DesktopSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <memory>
#include <vector>

namespace
{

const QString Portal = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString Backend = QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk");
const QString Reason = QStringLiteral("Converting books");
// The portal starts in about a second; the bound is for a loaded machine.
constexpr int StartMilliseconds = 30000;

// The portal, its backend and the X server the backend needs, for as long as it lives.
class RealPortal
{
public:
    explicit RealPortal(const QString& busAddress)
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(busAddress, QStringLiteral("real portal test")));
        auto* xvfb =
            start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        if (!xvfb->waitForReadyRead(StartMilliseconds)) {
            m_problem = QStringLiteral("Xvfb did not start");
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"),
                   QLatin1Char(':') + QString::fromLatin1(xvfb->readLine().trimmed()));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The GTK backend first, so the portal finds it without activation (the bus has none).
        start(Backend, {}, env);
        if (!waitForName(QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"))) {
            m_problem = QStringLiteral("xdg-desktop-portal-gtk did not take its name");
            return;
        }
        start(Portal, {}, env);
        if (!waitForName(QStringLiteral("org.freedesktop.portal.Desktop"))) {
            m_problem = QStringLiteral("xdg-desktop-portal did not take its name");
            return;
        }
        m_started = true;
    }

    ~RealPortal()
    {
        // The portal before its backend, the X server last.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            QProcess& process = **it;
            process.terminate();
            if (!process.waitForFinished(StartMilliseconds))
                process.kill();
            process.waitForFinished();
        }
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("real portal test"));
    }
    RealPortal(const RealPortal&) = delete;
    RealPortal& operator=(const RealPortal&) = delete;

    bool started() const { return m_started; }
    QString problem() const { return m_problem; }

private:
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        m_processes.push_back(std::make_unique<QProcess>());
        QProcess* process = m_processes.back().get();
        process->setProcessEnvironment(env);
        // Their chatter (no accessibility bus, no PipeWire) is of no interest here.
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, arguments);
        return process;
    }

    bool waitForName(const QString& name)
    {
        QDBusServiceWatcher watcher(name, *m_bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        return m_bus->interface()->isServiceRegistered(name) || registered.wait(StartMilliseconds);
    }

    std::unique_ptr<QDBusConnection> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_problem;
    bool m_started = false;
};

} // namespace

class TestDesktopPortal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void gtkBackendGrantsIdleAlone();
};

void TestDesktopPortal::initTestCase()
{
    for (const QString& program : {Portal, Backend}) {
        if (!QFileInfo(program).isExecutable())
            QSKIP(
                qPrintable(program + QStringLiteral(" is not installed (apt-get install "
                                                    "xdg-desktop-portal xdg-desktop-portal-gtk)")));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed (apt-get install xvfb)");
}

void TestDesktopPortal::gtkBackendGrantsIdleAlone()
{
    PrivateSessionBus bus({QStringLiteral("screensaver"), QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    RealPortal portal(bus.address());
    QVERIFY2(portal.started(), qPrintable(portal.problem()));

    {
        DesktopSession session(QStringLiteral("tavrel-converter"));
        session.holdOffSleep(Reason);
        // Suspend and idle are refused; idle alone is granted, and the backend holds it through
        // the screen saver. The program itself does not turn to the screen saver.
        QTRY_COMPARE_WITH_TIMEOUT(bus.lines(QStringLiteral("screensaver-inhibit")).size(), 1,
                                  StartMilliseconds);
        const QString held = bus.lines(QStringLiteral("screensaver-inhibit")).constFirst();
        QVERIFY2(held.endsWith(QStringLiteral(" reason=") + Reason), qPrintable(held));
        QVERIFY2(
            !held.contains(QStringLiteral("application=") + QCoreApplication::applicationName()),
            qPrintable(held));
    }
    // The request is closed when the run ends, and the backend lets go of the screen saver.
    QTRY_COMPARE_WITH_TIMEOUT(bus.lines(QStringLiteral("screensaver-uninhibit")),
                              QStringList{QStringLiteral("screensaver-uninhibit 41")},
                              StartMilliseconds);
    QCOMPARE(bus.lines(QStringLiteral("screensaver-inhibit")).size(), 1);
}

QTEST_GUILESS_MAIN(TestDesktopPortal)
#include "tst_desktopportal.moc"
