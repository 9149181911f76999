#include "desktop/DesktopSession.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QVariantMap>
#include <algorithm>
#include <cctype>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace
{

const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString PortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString ScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The portal's flags: suspend (4) and idle (8).
constexpr uint SuspendAndIdle = 4 | 8;

// A value in a D-Bus address: bytes outside the plain set are written as %XX.
QString AddressValue(const QString& value)
{
    QString escaped;
    for (const char c : QFile::encodeName(value)) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || QByteArrayLiteral("-_/.\\*").contains(c))
            escaped += QLatin1Char(c);
        else
            escaped += QLatin1Char('%') + QString::number(byte, 16).rightJustified(2, u'0');
    }
    return escaped;
}

QDBusConnection ConnectToSession()
{
    const QString address = DesktopSession::SessionBusAddress();
    if (address.isEmpty())
        return QDBusConnection(QString());
    // One connection per address for the program's life; a failed one is dropped, so a bus
    // that comes up later is found.
    const QString name = QStringLiteral("tavrel-desktop ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected())
        QDBusConnection::disconnectFromBus(name);
    return bus;
}

// A path element made of the characters D-Bus object paths allow.
QString PathElement(const QString& text)
{
    QString element;
    for (const QChar c : text)
        element += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return element.isEmpty() ? QStringLiteral("_") : element;
}

// The taskbar entry's update: the Unity launcher API, which the docks and task managers of the
// major desktops follow for any sender and path.
QDBusMessage LauncherUpdate(const QString& desktopEntry, const QVariantMap& properties)
{
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/") + PathElement(desktopEntry),
        QLatin1String(DesktopSession::LauncherEntryInterface), QStringLiteral("Update"));
    update << QString(QStringLiteral("application://") + desktopEntry + QStringLiteral(".desktop"))
           << properties;
    return update;
}

} // namespace

// The sleep hold outlives its session while an answer is on its way: the answer may come after
// the run ended, and then the hold is let go at once.
struct SleepHold {
    enum class Via { Portal, ScreenSaver };

    QDBusConnection bus;
    QString reason;
    bool released = false;
    Via via = Via::Portal;
    int asked = 0;
    bool answered = false;
    QDBusPendingCall pending;
    // What the answer handed back: the portal's request, or the screen saver's cookie.
    QString request;
    std::optional<uint> cookie;

    explicit SleepHold(QDBusConnection connection)
        : bus(std::move(connection)), pending(QDBusPendingCall::fromCompletedCall({}))
    {
    }
};

namespace
{

using Hold = std::shared_ptr<SleepHold>;
using Via = SleepHold::Via;

void LetGo(const Hold& hold)
{
    if (!hold->request.isEmpty()) {
        hold->bus.send(QDBusMessage::createMethodCall(QLatin1String(DesktopSession::PortalService),
                                                      hold->request, PortalRequest,
                                                      QStringLiteral("Close")));
        hold->request.clear();
    }
    if (hold->cookie) {
        QDBusMessage unInhibit = QDBusMessage::createMethodCall(
            QLatin1String(DesktopSession::ScreenSaverService), ScreenSaverPath,
            QLatin1String(DesktopSession::ScreenSaverService), QStringLiteral("UnInhibit"));
        unInhibit << *hold->cookie;
        hold->bus.send(unInhibit);
        hold->cookie.reset();
    }
}

void Ask(const Hold& hold, Via via);

void Answered(const Hold& hold)
{
    hold->answered = true;
    const QDBusMessage reply = hold->pending.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (hold->via == Via::Portal)
            hold->request = reply.arguments().value(0).value<QDBusObjectPath>().path();
        else
            hold->cookie = reply.arguments().value(0).toUInt();
        if (hold->released)
            LetGo(hold);
    } else if (hold->via == Via::Portal && !hold->released) {
        // No portal (or it refused): the screen saver's older interface.
        Ask(hold, Via::ScreenSaver);
    }
}

void Ask(const Hold& hold, Via via)
{
    QDBusMessage inhibit;
    if (via == Via::Portal) {
        inhibit =
            QDBusMessage::createMethodCall(QLatin1String(DesktopSession::PortalService), PortalPath,
                                           PortalInhibit, QStringLiteral("Inhibit"));
        inhibit << QString() << SuspendAndIdle
                << QVariantMap{{QStringLiteral("reason"), hold->reason}};
    } else {
        inhibit = QDBusMessage::createMethodCall(
            QLatin1String(DesktopSession::ScreenSaverService), ScreenSaverPath,
            QLatin1String(DesktopSession::ScreenSaverService), QStringLiteral("Inhibit"));
        inhibit << QCoreApplication::applicationName() << hold->reason;
    }
    hold->via = via;
    hold->answered = false;
    const int asked = ++hold->asked;
    hold->pending = hold->bus.asyncCall(inhibit);
    // The answer is taken when it comes, or at the release when no event loop ran meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(hold->pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [hold, asked, watcher] {
        watcher->deleteLater();
        if (asked == hold->asked && !hold->answered)
            Answered(hold);
    });
}

} // namespace

DesktopSession::DesktopSession(const QString& desktopEntry)
    : m_bus(ConnectToSession()), m_desktopEntry(desktopEntry)
{
}

DesktopSession::~DesktopSession()
{
    releaseSleep();
    clearProgress();
}

QString DesktopSession::SessionBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString socket = runtime + QStringLiteral("/bus");
    struct stat info {
    };
    if (::stat(QFile::encodeName(socket).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("unix:path=") + AddressValue(socket);
}

void DesktopSession::holdOffSleep(const QString& reason)
{
    if (!connected() || (m_hold && !m_hold->released))
        return;
    m_hold = std::make_shared<SleepHold>(m_bus);
    m_hold->reason = reason;
    Ask(m_hold, Via::Portal);
}

void DesktopSession::releaseSleep()
{
    if (!m_hold)
        return;
    const Hold hold = std::exchange(m_hold, nullptr);
    hold->released = true;
    if (hold->answered)
        LetGo(hold);
    else if (hold->pending.isFinished())
        Answered(hold);
}

void DesktopSession::showProgress(double progress, int left)
{
    if (!connected())
        return;
    m_progressShown = m_bus.send(LauncherUpdate(
        m_desktopEntry, {{QStringLiteral("progress"), std::clamp(progress, 0.0, 1.0)},
                         {QStringLiteral("progress-visible"), true},
                         {QStringLiteral("count"), qint64(std::max(left, 0))},
                         {QStringLiteral("count-visible"), left > 0}}));
}

void DesktopSession::clearProgress()
{
    if (!m_progressShown)
        return;
    m_progressShown = false;
    m_bus.send(LauncherUpdate(m_desktopEntry, {{QStringLiteral("progress"), 0.0},
                                               {QStringLiteral("progress-visible"), false},
                                               {QStringLiteral("count"), qint64(0)},
                                               {QStringLiteral("count-visible"), false}}));
}

void DesktopSession::notify(const QString& applicationName, const QString& line,
                            const QString& icon)
{
    if (!connected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QLatin1String(NotificationsService), NotificationsPath, QLatin1String(NotificationsService),
        QStringLiteral("Notify"));
    notify << applicationName << uint(0) << icon << line << QString() << QStringList()
           << QVariantMap{{QStringLiteral("desktop-entry"), m_desktopEntry}} << int(-1);
    m_bus.send(notify);
}
