/*
 * Starts a private dbus-daemon from a config written into a temporary folder and reads the address
 * the daemon prints. It exports that address through DBUS_SESSION_BUS_ADDRESS, then starts the
 * DESKTOP_STANDIN program on the bus and waits for its "ready" line. The constructor stops at the
 * first failure and leaves started() false with problem() set. lines() gathers what that program
 * prints afterwards, and Requests renames portal request paths so the output compares equal across
 * runs. The destructor points the variable at a socket that does not exist, then ends both
 * processes.
 */
#include "PrivateSessionBus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace
{

// Bounds the waits for the daemon and the stand-in to come up; they answer in milliseconds.
constexpr int StartMilliseconds = 10000;

// A session bus that lets everyone own any name and starts no service by activation.
QByteArray Configuration(const QString& socket)
{
    // The socket lives in m_dir and goes with it. The policy lets any connection own any name,
    // send anywhere and eavesdrop.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           QFile::encodeName(socket) +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

bool ReadLine(QProcess& process, QByteArray& line)
{
    // One deadline for the whole line, so a series of partial reads cannot stretch the wait beyond
    // StartMilliseconds.
    const QDeadlineTimer deadline(StartMilliseconds);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    // trimmed() drops the newline and any surrounding spaces, so callers compare bare text such as
    // "ready".
    line = process.readLine().trimmed();
    return true;
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const QStringList& services)
{
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(Configuration(m_dir.filePath(QStringLiteral("bus")))) < 0) {
        m_problem = QStringLiteral("cannot write ") + config;
        return;
    }
    file.close();
    // Its complaints (it may not raise its file limit) are told only when it fails to start.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    QByteArray line;
    // An empty address line counts as failure too. The daemon's stderr is read here only to
    // explain that failure.
    if (!m_daemon.waitForStarted() || !ReadLine(m_daemon, line) || line.isEmpty()) {
        m_problem = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString() +
                    QLatin1Char(' ') + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return;
    }
    m_address = QString::fromUtf8(line);
    // Set before the services program starts, so it inherits this address and connects to this
    // bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", line);

    // Its stderr passes through to the test's own, so only stdout is read as lines, by ReadLine
    // and lines().
    m_standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_standIn.start(QStringLiteral(DESKTOP_STANDIN), services);
    if (!m_standIn.waitForStarted() || !ReadLine(m_standIn, line) || line != "ready") {
        m_problem = QStringLiteral("the stand-in services did not start");
        return;
    }
    m_started = true;
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Changed first, so anything that connects later reaches no bus rather than the one being shut
    // down.
    qputenv("DBUS_SESSION_BUS_ADDRESS", Nowhere().toUtf8());
    // The services program stops before its daemon. Each gets terminate, then kill if it has not
    // ended within StartMilliseconds.
    for (QProcess* process : {&m_standIn, &m_daemon}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(StartMilliseconds))
            process->kill();
        process->waitForFinished();
    }
}

QStringList PrivateSessionBus::lines()
{
    while (m_standIn.canReadLine())
        m_lines << QString::fromUtf8(m_standIn.readLine()).chopped(1);
    return m_lines;
}

QStringList PrivateSessionBus::lines(const QString& word)
{
    QStringList found;
    for (const QString& line : lines()) {
        // The first space-separated word must match exactly: "portal" does not select
        // "portal-inhibit" lines.
        if (line.section(QLatin1Char(' '), 0, 0) == word)
            found << line;
    }
    return found;
}

QStringList PrivateSessionBus::Requests(const QStringList& lines)
{
    // Group 0 is the whole request path and group 1 its last element, the token the portal built
    // it from.
    static const QRegularExpression path(
        QStringLiteral("/org/freedesktop/portal/desktop/request/[A-Za-z0-9_]+/([A-Za-z0-9_]+)"));
    static const QRegularExpression token(QStringLiteral("handle_token:QString=([A-Za-z0-9_]+)"));
    QStringList names;
    QStringList result;
    for (QString line : lines) {
        const QRegularExpressionMatch found = path.match(line);
        if (found.hasMatch()) {
            // Numbered by first appearance: the second distinct path becomes "R2" on every line
            // where it occurs.
            if (!names.contains(found.captured(0)))
                names << found.captured(0);
            const QString name =
                QStringLiteral("R") + QString::number(names.indexOf(found.captured(0)) + 1);
            const QRegularExpressionMatch sent = token.match(line);
            // The token sits after the path on an inhibit line, so it is replaced first. Replacing
            // the path first would shift the token's captured offsets. For example,
            // ".../request/1_5/abc ... handle_token:QString=abc" becomes "R1 ...
            // handle_token:QString=R1".
            if (sent.hasMatch() && sent.captured(1) == found.captured(1))
                line.replace(sent.capturedStart(1), sent.capturedLength(1), name);
            line.replace(found.capturedStart(0), found.capturedLength(0), name);
        }
        result << line;
    }
    return result;
}

QString PrivateSessionBus::Nowhere()
{
    return QStringLiteral("unix:path=/nonexistent/tavrel-no-bus");
}
