// A stand-in for the desktop's services on a private session bus. It owns the names the
// program talks to and writes one line to the standard output for each call or signal it
// gets, then "ready" once the names are taken. Arguments choose the services:
//   portal, slow-portal (answers after 300 ms), idle-only-portal (refuses all but idle, as
//   the GTK backend does without a GNOME session), refusing-portal (refuses everything),
//   screensaver, notifications.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <map>

namespace
{

void Print(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

QString Text(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Properties as "key=value" in key order, with each value's D-Bus type.
QString Properties(const QVariantMap& properties)
{
    QStringList parts;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        parts << it.key() + QLatin1Char(':') + QString::fromLatin1(it.value().typeName()) +
                     QLatin1Char('=') + Text(it.value());
    return parts.join(QLatin1Char(' '));
}

class Request : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    explicit Request(QString path) : m_path(std::move(path)) {}
public Q_SLOTS:
    void Close()
    {
        Print(QStringLiteral("portal-close ") + m_path);
        QDBusConnection::sessionBus().unregisterObject(m_path);
        deleteLater();
    }

private:
    QString m_path;
};

// How the portal takes an Inhibit call.
enum class PortalMode {
    Grants,   // grants at once, as the portal does: no Response
    Slow,     // replies after 300 ms
    IdleOnly, // refuses all but idle with Response 2, as the GTK backend without GNOME does
    Refuses,  // refuses everything with Response 2
};

class Portal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    explicit Portal(PortalMode mode) : m_mode(mode) {}
public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options)
    {
        // The request's path as the portal makes it: the caller's unique name and its token.
        const QString token = options
                                  .value(QStringLiteral("handle_token"),
                                         QString(QStringLiteral("t") + QString::number(++m_n)))
                                  .toString();
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/") +
            message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')) +
            QLatin1Char('/') + token;
        QDBusConnection::sessionBus().registerObject(path, new Request(path),
                                                     QDBusConnection::ExportAllSlots);
        Print(QStringLiteral("portal-inhibit ") + path + QStringLiteral(" window=") + window +
              QStringLiteral(" flags=") + QString::number(flags) + QLatin1Char(' ') +
              Properties(options));
        setDelayedReply(true);
        const QDBusMessage reply =
            message().createReply(QVariant::fromValue(QDBusObjectPath(path)));
        if (m_mode == PortalMode::Slow) {
            QTimer::singleShot(300, [reply] {
                Print(QStringLiteral("portal-answered"));
                QDBusConnection::sessionBus().send(reply);
            });
            return {};
        }
        QDBusConnection::sessionBus().send(reply);
        const bool refuse =
            m_mode == PortalMode::Refuses || (m_mode == PortalMode::IdleOnly && (flags & ~8u) != 0);
        if (refuse) {
            // After the reply, to the caller alone. The portal drops the request then; here it
            // stays, so that a Close the program should not send shows.
            QDBusMessage response = QDBusMessage::createTargetedSignal(
                message().service(), path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            response << 2u << QVariantMap();
            QDBusConnection::sessionBus().send(response);
            Print(QStringLiteral("portal-refused ") + path);
        }
        return {};
    }

private:
    PortalMode m_mode;
    int m_n = 0;
};

class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason)
    {
        ++m_cookie;
        Print(QStringLiteral("screensaver-inhibit ") + QString::number(m_cookie) +
              QStringLiteral(" application=") + application + QStringLiteral(" reason=") + reason);
        return m_cookie;
    }
    void UnInhibit(uint cookie)
    {
        Print(QStringLiteral("screensaver-uninhibit ") + QString::number(cookie));
    }

private:
    uint m_cookie = 40;
};

class Notifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    uint Notify(const QString& application, uint replaces, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        Print(QStringLiteral("notify application=") + application + QStringLiteral(" replaces=") +
              QString::number(replaces) + QStringLiteral(" icon=") + icon +
              QStringLiteral(" summary=") + summary + QStringLiteral(" body=") + body +
              QStringLiteral(" actions=") + actions.join(QLatin1Char(',')) + QLatin1Char(' ') +
              Properties(hints) + QStringLiteral(" timeout=") + QString::number(timeout));
        return 7;
    }
};

// Hears the taskbar entry's updates from any sender and path.
class LauncherEntries : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void Update(const QString& application, const QVariantMap& properties)
    {
        Print(QStringLiteral("update ") + application + QLatin1Char(' ') + Properties(properties));
    }
};

bool Own(const QString& service, const QString& path, QObject* object)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.registerObject(path, object, QDBusConnection::ExportAllSlots) &&
           bus.registerService(service);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("no session bus\n", stderr);
        return 2;
    }
    const QStringList services = app.arguments().mid(1);
    bool owned = true;
    const std::map<QString, PortalMode> portals{
        {QStringLiteral("portal"), PortalMode::Grants},
        {QStringLiteral("slow-portal"), PortalMode::Slow},
        {QStringLiteral("idle-only-portal"), PortalMode::IdleOnly},
        {QStringLiteral("refusing-portal"), PortalMode::Refuses}};
    for (const auto& [name, mode] : portals) {
        if (services.contains(name))
            owned &= Own(QStringLiteral("org.freedesktop.portal.Desktop"),
                         QStringLiteral("/org/freedesktop/portal/desktop"), new Portal(mode));
    }
    if (services.contains(QStringLiteral("screensaver")))
        owned &= Own(QStringLiteral("org.freedesktop.ScreenSaver"),
                     QStringLiteral("/org/freedesktop/ScreenSaver"), new ScreenSaver);
    if (services.contains(QStringLiteral("notifications")))
        owned &= Own(QStringLiteral("org.freedesktop.Notifications"),
                     QStringLiteral("/org/freedesktop/Notifications"), new Notifications);
    owned &= bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                         QStringLiteral("Update"), new LauncherEntries,
                         SLOT(Update(QString, QVariantMap)));
    if (!owned) {
        std::fputs("could not take the names\n", stderr);
        return 2;
    }
    Print(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "desktop_standin.moc"
