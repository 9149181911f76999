// End to end: the command line keeps the machine awake while it converts, with the real
// converter and no display, on a private session bus.
#include "PrivateSessionBus.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace
{

const QString Program = QStringLiteral(TAVREL_PROGRAM_DIR "/tavrel-converter");

} // namespace

class TestE2eDesktopCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void batchHoldsOffSleep_data();
    void batchHoldsOffSleep();
};

void TestE2eDesktopCommandLine::batchHoldsOffSleep_data()
{
    QTest::addColumn<QStringList>("services"); // empty: no session bus at all
    QTest::addColumn<QStringList>("expected");

    const QString asked =
        " window= flags=12 handle_token:QString=R1 reason:QString=Converting books";
    QTest::newRow("portal") << QStringList{"portal", "screensaver"}
                            << QStringList{"portal-inhibit R1" + asked, "portal-close R1"};
    // The GTK backend without a GNOME session: idle alone is granted.
    QTest::newRow("portal that grants idle alone")
        << QStringList{"idle-only-portal", "screensaver"}
        << QStringList{"portal-inhibit R1" + asked, "portal-refused R1",
                       "portal-inhibit R2 window= flags=8 handle_token:QString=R2 "
                       "reason:QString=Converting books",
                       "portal-close R2"};
    QTest::newRow("screen saver")
        << QStringList{"screensaver"}
        << QStringList{
               "screensaver-inhibit 41 application=Tavrel Converter reason=Converting books",
               "screensaver-uninhibit 41"};
    QTest::newRow("no session bus") << QStringList{} << QStringList{};
}

void TestE2eDesktopCommandLine::batchHoldsOffSleep()
{
    QFETCH(QStringList, services);
    QFETCH(QStringList, expected);

    std::unique_ptr<PrivateSessionBus> bus;
    if (!services.isEmpty()) {
        bus = std::make_unique<PrivateSessionBus>(services);
        QVERIFY2(bus->started(), qPrintable(bus->problem()));
    }
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Not a book: the converter turns it down within a second, after the hold was taken.
    const QString book =
        TestSupport::WriteFile(temp.filePath(QStringLiteral("books/bad.mobi")), "not a book");
    QProcessEnvironment env = TestSupport::NoDisplayEnvironment(temp.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               bus ? bus->address() : PrivateSessionBus::Nowhere());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(Program, {QStringLiteral("--convert"), QStringLiteral("--beside"), book});
    QVERIFY(program.waitForFinished(60000));
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(errors.endsWith(QStringLiteral("\n1 of 1 file could not be converted\n")),
             qPrintable(errors));
    // Nothing said about the bus, with one or without.
    QVERIFY2(!errors.contains(QRegularExpression(QStringLiteral("bus|portal"),
                                                 QRegularExpression::CaseInsensitiveOption)),
             qPrintable(errors));
    if (bus)
        QTRY_COMPARE(PrivateSessionBus::Requests(bus->lines().filter(
                         QRegularExpression(QStringLiteral("inhibit|close|refused")))),
                     expected);
}

QTEST_GUILESS_MAIN(TestE2eDesktopCommandLine)
#include "tst_e2e_desktopcli.moc"
