/*
 * Tests how the main window reports the end of a conversion run: the wording of its outcome
 * summary, and what it tells the desktop over a private session bus (a sleep hold through the
 * portal, taskbar count and progress updates, and a notification only when the window is not
 * active). init builds a fresh form for each test, records converter calls in a temporary folder
 * that TEMP points at, and aims the session bus address at PrivateSessionBus::Nowhere so no
 * outside bus is reached. cleanup tears everything down in reverse order. runWithoutABus checks
 * that a run with no reachable bus still finishes without a single warning.
 */
#include "ConvertTestSupport.h"
#include "PrivateSessionBus.h"
#include "RunEnd.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "convert/Deployment.h"
#include "desktop/DesktopSession.h"
#include "filelist/FileListView.h"

#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace
{

// The values of one property in the taskbar updates, in order.
QStringList Property(const QStringList& updates, const QString& name)
{
    QStringList values;
    // For name "progress" this is " progress:\w+=(\S+)", which cannot match "
    // progress-visible:bool=…" because the colon must follow the name directly.
    const QRegularExpression pattern(QStringLiteral(" ") + name + QStringLiteral(":\\w+=(\\S+)"));
    for (const QString& update : updates)
        values << pattern.match(update).captured(1);
    return values;
}

} // namespace

class TestDesktopWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void runOutcome_data();
    void runOutcome();
    void runTellsTheDesktop_data();
    void runTellsTheDesktop();
    void runWithoutABus();

private:
    // Adds a book of this name to the list; the stand-in converter goes by the name.
    void addBook(const QString& name);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
};

void TestDesktopWindow::init()
{
    TestSupport::FreshStart();
    m_temp = std::make_unique<QTemporaryDir>();
    // TEMP is redirected so the run's working files land under the folder removed in cleanup.
    qputenv("TEMP", QFile::encodeName(m_temp->path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", PrivateSessionBus::Nowhere().toUtf8());
    ConvertTest::RecordCallsIn(m_temp->path());
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(ConvertTest::StandInArchive);
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<Form1>(*m_dialogs);
    m_form->Form_Load();
    // Drops whatever Form_Load showed, so tests count only the dialogs of their own run.
    m_dialogs->shown.clear();
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
}

void TestDesktopWindow::cleanup()
{
    // The form goes first because it was built on *m_dialogs; the temporary folder goes last
    // because the others use paths inside it.
    m_form.reset();
    m_dialogs.reset();
    m_source.reset();
    m_temp.reset();
}

void TestDesktopWindow::addBook(const QString& name)
{
    // The converter decides each book's outcome from this name, so a name such as "fail two.mobi"
    // makes that book fail.
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(TestSupport::WriteFile(m_temp->filePath(QStringLiteral("books/") + name),
                                        "not really a book"));
}

void TestDesktopWindow::runOutcome_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all of many") << 20 << 0 << "20 books converted";
    QTest::newRow("one book") << 1 << 0 << "1 book converted";
    QTest::newRow("some failed") << 20 << 2 << "2 of 20 books could not be converted";
    // The noun follows the total, not the failed count, so one book of one is still "book".
    QTest::newRow("the only book failed") << 1 << 1 << "1 of 1 book could not be converted";
    QTest::newRow("all failed") << 3 << 3 << "3 of 3 books could not be converted";
}

void TestDesktopWindow::runOutcome()
{
    QFETCH(int, rows);
    QFETCH(int, failed);
    QFETCH(QString, expected);
    QCOMPARE(Form1::RunOutcome(rows, failed), expected);
}

void TestDesktopWindow::runTellsTheDesktop_data()
{
    QTest::addColumn<QStringList>("books");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("notification"); // "" for none

    const QStringList someFail{"slow one.mobi", "fail two.mobi", "three.mobi"};
    // An empty notification means none is expected, because the window is active.
    QTest::newRow("looking at the window") << someFail << true << "";
    QTest::newRow("looking elsewhere, one failed")
        << someFail << false << "1 of 3 books could not be converted";
    QTest::newRow("looking elsewhere, all converted")
        << QStringList{"slow one.mobi", "two.mobi", "three.mobi"} << false << "3 books converted";
}

void TestDesktopWindow::runTellsTheDesktop()
{
    QFETCH(QStringList, books);
    QFETCH(bool, active);
    QFETCH(QString, notification);

    PrivateSessionBus bus(
        {QStringLiteral("portal"), QStringLiteral("screensaver"), QStringLiteral("notifications")});
    QVERIFY2(bus.started(), qPrintable(bus.problem()));
    for (const QString& book : std::as_const(books))
        addBook(book);

    QWidget elsewhere;
    m_form->show();
    // elsewhere is a plain widget that takes the focus away from the form when the row is not
    // active.
    QWidget* focus = active ? static_cast<QWidget*>(m_form.get()) : &elsewhere;
    focus->show();
    focus->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(focus));
    // Checks that focus ended up where the row asks before the run starts.
    QCOMPARE(m_form->isActiveWindow(), active);

    // The closing message comes after the sleep hold was let go and the taskbar cleared.
    QStringList seenAtTheBox;
    bool closedAtTheBox = false;
    // Runs when the closing message box appears. It waits for a portal-close and a hidden-progress
    // update, then takes a snapshot of the bus, so the checks below describe the state at the
    // moment the box was shown.
    m_dialogs->onShow = [&](const ScriptedDialogs::Shown&) {
        closedAtTheBox = QTest::qWaitFor([&] {
            return !bus.lines(QStringLiteral("portal-close")).isEmpty() &&
                   !bus.lines(QStringLiteral("update"))
                        .filter(QStringLiteral("progress-visible:bool=false"))
                        .isEmpty();
        });
        seenAtTheBox = bus.lines();
    };
    // A second press while the first book converts leaves the run's hold alone.
    QTimer::singleShot(0, m_form.get(), [this] { m_form->PushButton2_Click(); });
    QVERIFY(ConvertAndWait(*m_form));

    QCOMPARE(m_dialogs->messages().size(), 1);
    QVERIFY(m_dialogs->messages().constFirst().startsWith(QStringLiteral("Done.")));
    QVERIFY(closedAtTheBox);
    // Exactly one inhibit and one close: the second press neither takes a new hold nor drops the
    // existing one early.
    QCOMPARE(PrivateSessionBus::Requests(seenAtTheBox.filter(QStringLiteral("portal-"))),
             (QStringList{"portal-inhibit R1 window= flags=12 handle_token:QString=R1 "
                          "reason:QString=Converting books",
                          "portal-close R1"}));
    const QStringList updates = seenAtTheBox.filter(QStringLiteral("update "));
    // The count falls with each finished book, 3 to 0, giving four updates in all.
    QCOMPARE(Property(updates, QStringLiteral("count")), (QStringList{"3", "2", "1", "0"}));
    QCOMPARE(Property(updates, QStringLiteral("progress-visible")),
             (QStringList{"true", "true", "true", "false"}));
    const QStringList progress = Property(updates, QStringLiteral("progress"));
    // Progress starts at 0 and rises strictly while staying below 1. The fourth value is not
    // checked because that update hides the progress.
    QCOMPARE(progress.value(0), QStringLiteral("0"));
    QVERIFY2(progress.value(0).toDouble() < progress.value(1).toDouble() &&
                 progress.value(1).toDouble() < progress.value(2).toDouble() &&
                 progress.value(2).toDouble() < 1,
             qPrintable(progress.join(QLatin1Char(' '))));
    QVERIFY(updates.constFirst().startsWith(
        QStringLiteral("update application://tavrel-converter.desktop ")));

    // Everything the window sent has arrived once a later notification on its connection has.
    DesktopSession after(QStringLiteral("tavrel-converter"));
    after.notify(QStringLiteral("test"), QStringLiteral("marker"), QString());
    QTRY_VERIFY(!bus.lines(QStringLiteral("notify")).filter(QStringLiteral("marker")).isEmpty());
    QStringList expected;
    if (!notification.isEmpty())
        expected << "notify application=" + m_form->ApplicationTitle() +
                        " replaces=0 icon=tavrel-converter summary=" + notification +
                        " body= actions= desktop-entry:QString=tavrel-converter timeout=-1";
    // The marker arrived exactly once, so lines from the window's connection are complete by now.
    QCOMPARE(bus.lines(QStringLiteral("notify")).filter(QStringLiteral("application=test")).size(),
             1);
    QCOMPARE(bus.lines(QStringLiteral("notify")).filter(m_form->ApplicationTitle()), expected);
    // The screensaver service receives nothing; the hold goes through the portal alone.
    QCOMPARE(bus.lines().filter(QStringLiteral("screensaver")), QStringList());
    // No further taskbar updates were sent after the closing box.
    QCOMPARE(bus.lines(QStringLiteral("update")).size(), 4);
}

void TestDesktopWindow::runWithoutABus()
{
    // Any warning at all fails the test, so a missing bus has to be handled without complaint.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    for (const char* name : {"one.mobi", "fail two.mobi"})
        addBook(QLatin1String(name));
    m_form->show();
    QVERIFY(ConvertAndWait(*m_form));
    QCOMPARE(m_dialogs->messages().size(), 1);
    QVERIFY(m_dialogs->messages().constFirst().startsWith(
        QStringLiteral("Done.\n\n1 of 2 files could not be converted:")));
    // One recorded call per book: the failure of "fail two.mobi" did not stop the other book from
    // being converted.
    QCOMPARE(ConvertTest::RecordedCalls(m_temp->path()).size(), 2);
    QVERIFY(!m_form->converting());
}

QTEST_MAIN(TestDesktopWindow)
#include "tst_desktopwindow.moc"
