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
// the run ended, and then the hold is let go at once. The portal answers twice: the call returns
// a request at once, and a refusal comes later as the request's Response; what it grants stays
// held until the request is closed.
class SleepHold;

namespace
{
void Refused(const std::shared_ptr<SleepHold>& hold);
} // namespace

class SleepHold : public QObject, public std::enable_shared_from_this<SleepHold>
{
    Q_OBJECT
public:
    // The portal for suspend and idle, then for idle alone (what the GTK backend grants without a
    // GNOME session), then the screen saver.
    enum class Via { Portal, PortalIdle, ScreenSaver };

    QDBusConnection bus;
    QString reason;
    bool released = false;
    Via via = Via::Portal;
    int asked = 0;
    bool answered = false;
    QDBusPendingCall pending;
    // The request the portal will answer on, known before the call from the token sent with it.
    QString expectedRequest;
    // What the answer handed back: the portal's request, or the screen saver's cookie.
    QString request;
    std::optional<uint> cookie;

    explicit SleepHold(QDBusConnection connection)
        : bus(std::move(connection)), pending(QDBusPendingCall::fromCompletedCall({}))
    {
    }

public Q_SLOTS:
    // The portal's answer to the request: 0 granted, 1 cancelled, 2 refused.
    void response(uint code, const QVariantMap& results, const QDBusMessage& message)
    {
        Q_UNUSED(results)
        if (code != 0 && message.path() == expectedRequest)
            Refused(shared_from_this());
    }
};

namespace
{

using Hold = std::shared_ptr<SleepHold>;
using Via = SleepHold::Via;

// The portal's flags: suspend (4) and idle (8).
constexpr uint Suspend = 4;
constexpr uint Idle = 8;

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

// A refused request is gone on the portal's side: nothing to close. What comes next is idle
// alone, then the screen saver.
void Refused(const Hold& hold)
{
    hold->request.clear();
    if (!hold->released)
        Ask(hold, hold->via == Via::Portal ? Via::PortalIdle : Via::ScreenSaver);
}

void StopListening(const Hold& hold)
{
    if (hold->expectedRequest.isEmpty())
        return;
    hold->bus.disconnect(QString(), hold->expectedRequest, PortalRequest,
                         QStringLiteral("Response"), hold.get(),
                         SLOT(response(uint, QVariantMap, QDBusMessage)));
    hold->expectedRequest.clear();
}

void Answered(const Hold& hold)
{
    hold->answered = true;
    const QDBusMessage reply = hold->pending.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (hold->via == Via::ScreenSaver)
            hold->cookie = reply.arguments().value(0).toUInt();
        else
            hold->request = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (hold->released)
            LetGo(hold);
    } else if (hold->via != Via::ScreenSaver && !hold->released) {
        // No portal: the screen saver's older interface.
        Ask(hold, Via::ScreenSaver);
    }
}

// The portal names its request /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER
// being the caller's unique name without the colon and with its dots as underscores.
QString RequestPath(const QDBusConnection& bus, const QString& token)
{
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") +
           bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')) + QLatin1Char('/') +
           token;
}

void Ask(const Hold& hold, Via via)
{
    StopListening(hold);
    QDBusMessage inhibit;
    if (via == Via::ScreenSaver) {
        inhibit = QDBusMessage::createMethodCall(
            QLatin1String(DesktopSession::ScreenSaverService), ScreenSaverPath,
            QLatin1String(DesktopSession::ScreenSaverService), QStringLiteral("Inhibit"));
        inhibit << QCoreApplication::applicationName() << hold->reason;
    } else {
        // The refusal is heard from the moment of the call: it may arrive before the program
        // has read the call's reply. Any sender will do; naming the portal would cost a
        // blocking look-up of its owner.
        static int tokens = 0;
        const QString token = QStringLiteral("tavrel") + QString::number(++tokens);
        hold->expectedRequest = RequestPath(hold->bus, token);
        hold->bus.connect(QString(), hold->expectedRequest, PortalRequest,
                          QStringLiteral("Response"), hold.get(),
                          SLOT(response(uint, QVariantMap, QDBusMessage)));
        inhibit =
            QDBusMessage::createMethodCall(QLatin1String(DesktopSession::PortalService), PortalPath,
                                           PortalInhibit, QStringLiteral("Inhibit"));
        inhibit << QString() << (via == Via::Portal ? Suspend | Idle : Idle)
                << QVariantMap{{QStringLiteral("handle_token"), token},
                               {QStringLiteral("reason"), hold->reason}};
    }
    hold->via = via;
    hold->answered = false;
    hold->request.clear();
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

#include "DesktopSession.moc"
