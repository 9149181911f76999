#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A session bus of the test's own: a dbus-daemon that starts no service, with the stand-in
// desktop services on it (desktop_standin). DBUS_SESSION_BUS_ADDRESS names it while it lives
// and names a bus that isn't there afterwards.
class PrivateSessionBus
{
public:
    // services: what the stand-in owns ("portal", "slow-portal", "idle-only-portal",
    // "refusing-portal", "screensaver", "notifications"). Check started() before use.
    explicit PrivateSessionBus(const QStringList& services);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool started() const { return m_started; }
    QString address() const { return m_address; }
    // Every line the stand-in wrote so far, in order ("ready" left out).
    QStringList lines();
    // The lines that start with the word.
    QStringList lines(const QString& word);
    // The lines with the portal's request paths as "R1", "R2", ... in the order they first
    // appear. A handle_token that is the last element of its call's request path becomes the
    // same name, so "handle_token:QString=R1" says the portal was asked for that path.
    static QStringList Requests(const QStringList& lines);
    // Why the bus could not be started.
    QString problem() const { return m_problem; }

    // An address where no bus listens.
    static QString Nowhere();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_standIn;
    QString m_address;
    QStringList m_lines;
    QString m_problem;
    bool m_started = false;
};
