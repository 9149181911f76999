#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

class SleepHold;

// What a long batch tells the desktop session: keep the machine awake, show the progress on
// the program's taskbar entry, say how it ended. Everything goes over the session bus with no
// waiting for answers; without a session bus (SSH, a bare X server) nothing happens.
// Destroying the session releases the sleep hold and clears the progress.
class DesktopSession
{
public:
    // desktopEntry: the program's desktop entry without ".desktop"; the taskbar and the
    // notification name the program by it.
    explicit DesktopSession(const QString& desktopEntry);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // True when a session bus answered.
    bool connected() const { return m_bus.isConnected(); }

    // Asks the session not to suspend or go idle: the desktop portal's Inhibit; when the portal
    // refuses, for idle alone; when that is refused too or there is no portal, the screen
    // saver's. A second call while held does nothing.
    void holdOffSleep(const QString& reason);
    // Ends whatever hold was granted, also when the answer to the request is still on its way.
    void releaseSleep();

    // The progress (0 to 1) and the count of books left on the taskbar entry.
    void showProgress(double progress, int left);
    void clearProgress();

    // A desktop notification with one line, under the given application name and icon.
    void notify(const QString& applicationName, const QString& line, const QString& icon);

    // The session bus as the environment names it: DBUS_SESSION_BUS_ADDRESS, else the user bus
    // in XDG_RUNTIME_DIR. Never the X11 autolaunch, which would start a bus of its own.
    static QString SessionBusAddress();

    // The names on the bus.
    static constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* ScreenSaverService = "org.freedesktop.ScreenSaver";
    static constexpr const char* NotificationsService = "org.freedesktop.Notifications";
    static constexpr const char* LauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

private:
    QDBusConnection m_bus;
    QString m_desktopEntry;
    std::shared_ptr<SleepHold> m_hold;
    bool m_progressShown = false;
};
