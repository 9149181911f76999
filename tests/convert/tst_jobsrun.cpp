// "Start Converting" with and without the "Jobs" setting, over views of its own and the
// stand-in converter that keeps a timeline of its calls. The stand-in's calls wait on gates the
// tests open in reaction to what they see, so every overlap is made to happen.
#include "ConvertTestSupport.h"
#include "RecordingBar.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "TimelineStandIn.h"
#include "base/Activity.h"
#include "base/FileRows.h"
#include "base/PointerHost.h"
#include "base/Settings.h"
#include "convert/ConversionRun.h"
#include "convert/Deployment.h"
#include "convert/JobSettings.h"
#include "convert/KeptLogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using ConvertTest::Call;
using ConvertTest::Names;
using ConvertTest::Timeline;

namespace
{

class ListRows : public FileRows
{
public:
    void AddRow(const QString& path) override { paths.append(path); }
    void RemoveRow(int index) override { paths.removeAt(index - 1); }
    void ClearRows() override { paths.clear(); }
    int RowCount() const override { return static_cast<int>(paths.size()); }
    QString RowText(int index) const override { return paths.value(index - 1); }
    QStringList paths;
};

// A bar that also tells the test each text it is given.
class WatchedBar : public RecordingBar
{
public:
    void setText(const QString& text) override
    {
        RecordingBar::setText(text);
        if (onText)
            onText(text);
    }
    std::function<void(const QString&)> onText;
};

class Window : public PointerHost
{
public:
    int MousePointer() const override { return pointer; }
    void setMousePointer(int value) override { pointer = value; }
    int pointer = 0;
};

} // namespace

class TestJobsRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startsInListOrderWithinTheLimit_data();
    void startsInListOrderWithinTheLimit();
    void failuresAreNamedInListOrder();
    void rowsAddedDuringTheRun_data();
    void rowsAddedDuringTheRun();
    void waitsInPassesWhileEverySlotIsBusy();
    void busyGuardAndHourglass_data();
    void busyGuardAndHourglass();

private:
    QString book(const QString& name);
    void addBooks(const QStringList& names);
    // The stand-in in the place of the converter; gated, each call waits until its gate opens.
    void useStandIn(bool gated);
    void openGates(const QStringList& names);
    void run();
    QString timelineFile() const { return m_temp->filePath(QStringLiteral("timeline.log")); }
    QString gates() const { return m_books->filePath(QStringLiteral("gates")); }
    // The rows in the order the bar said "Processing:" for them.
    QStringList processed() const;

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
    ListRows m_rows;
    WatchedBar m_bar;
    Window m_window;
    ScriptedDialogs m_dialogs;
    Activity m_activity;
};

void TestJobsRun::init()
{
    TestSupport::FreshStart();
    m_temp = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    qputenv("TEMP", QFile::encodeName(m_temp->path()));
    m_rows.paths.clear();
    m_bar = WatchedBar();
    m_window.pointer = 0;
    m_dialogs.shown.clear();
    m_activity = Activity();
}

void TestJobsRun::cleanup()
{
    m_source.reset();
}

QString TestJobsRun::book(const QString& name)
{
    return TestSupport::WriteFile(m_books->filePath(name), "not really a book");
}

void TestJobsRun::addBooks(const QStringList& names)
{
    for (const QString& name : names)
        m_rows.AddRow(book(name));
}

void TestJobsRun::useStandIn(bool gated)
{
    if (gated)
        QVERIFY(QDir(m_books->path()).mkdir(QStringLiteral("gates")));
    ConvertTest::KeepTimelineIn(timelineFile(), gated ? gates() : QString());
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(ConvertTest::TimelineArchive);
}

void TestJobsRun::openGates(const QStringList& names)
{
    for (const QString& name : names)
        ConvertTest::OpenGate(gates(), name);
}

void TestJobsRun::run()
{
    const ConversionViews views{m_rows,
                                m_bar,
                                m_window,
                                m_dialogs,
                                [] { return false; },
                                [] { return true; },
                                [] { return QString(); },
                                m_activity,
                                QStringLiteral("Tavrel Converter")};
    // The run goes on from the event loop: waited for until its end.
    const std::unique_ptr<ConversionRun::Run> started = ConversionRun::StartConverting(views);
    if (!started)
        return;
    QSignalSpy ended(started.get(), &ConversionRun::Run::ended);
    QVERIFY(ended.wait(120000));
}

QStringList TestJobsRun::processed() const
{
    QStringList names;
    for (const QString& text : m_bar.texts) {
        if (!text.startsWith(QLatin1String("Processing: ")) || text.contains(QLatin1String(", ")))
            continue;
        const QString name = text.mid(12);
        if (names.isEmpty() || names.last() != name)
            names << name;
    }
    return names;
}

void TestJobsRun::startsInListOrderWithinTheLimit_data()
{
    QTest::addColumn<QString>("jobs"); // "-": no setting
    QTest::addColumn<int>("atOnce");   // 0: what this machine takes
    QTest::newRow("no setting") << "-" << 1;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("not a number") << "two" << 1;
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("3") << "3" << 3;
    QTest::newRow("more than the rows") << "9" << 4;
    QTest::newRow("0") << "0" << 0;
}

void TestJobsRun::startsInListOrderWithinTheLimit()
{
    QFETCH(QString, jobs);
    QFETCH(int, atOnce);
    if (jobs != QLatin1String("-"))
        Settings::SaveSetting(SettingsKey::Jobs, jobs);
    if (atOnce == 0)
        atOnce = std::min(4, Jobs::MachineSlots(Jobs::Machine::Now()));
    const QStringList names{QStringLiteral("a.mobi"), QStringLiteral("b.mobi"),
                            QStringLiteral("c.mobi"), QStringLiteral("d.mobi")};
    addBooks(names);
    // Every converter waits until as many run at once as may; then all go on.
    useStandIn(true);
    bool opened = false;
    const ConvertTest::TimelineWatch watch(timelineFile(), [&](const QList<Call>& calls) {
        if (!opened && ConvertTest::Running(calls).size() == atOnce) {
            opened = true;
            openGates(names);
        }
    });
    run();

    QVERIFY(opened);
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(processed(), names);
    // Each row's place before it starts, then at rest.
    QCOMPARE(m_bar.positions, (QList<double>{25, 50, 75, 100, 0}));
    QCOMPARE(m_bar.text(), QStringLiteral("Progress Bar"));
    const QList<Call> calls = Timeline(timelineFile());
    QCOMPARE(calls.size(), 4);
    QStringList started = Names(calls);
    started.sort();
    QCOMPARE(started, names);
    QCOMPARE(ConvertTest::MostAtOnce(calls), atOnce);
    for (const Call& call : calls) {
        QCOMPARE(call.code, 0);
        QVERIFY(QFile::exists(m_books->filePath(call.name.chopped(5) + QStringLiteral(".pdf"))));
    }
    // Every job had ended before the run folder went.
    QCOMPARE(ConvertTest::Entries(m_temp->path()), QStringList{QStringLiteral("timeline.log")});
    QCOMPARE(m_window.pointer, 0);
    QVERIFY(!m_activity.converting());
}

void TestJobsRun::failuresAreNamedInListOrder()
{
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    addBooks({QStringLiteral("a fail.mobi"), QStringLiteral("b fail.mobi"),
              QStringLiteral("c.mobi"), QStringLiteral("d fail.mobi"), QStringLiteral("e.mobi")});
    useStandIn(true);
    openGates({QStringLiteral("b fail.mobi"), QStringLiteral("c.mobi"),
               QStringLiteral("d fail.mobi"), QStringLiteral("e.mobi")});
    // The first row goes on once the second has ended and freed its slot for the third.
    m_bar.onText = [&](const QString& text) {
        if (text == QLatin1String("Processing: c.mobi"))
            openGates({QStringLiteral("a fail.mobi")});
    };
    run();

    const QList<Call> calls = Timeline(timelineFile());
    QCOMPARE(calls.size(), 5);
    // The first row failed after the second.
    auto endOf = [&](const QString& name) {
        for (const Call& call : calls)
            if (call.name == name)
                return call.end;
        return qint64(-1);
    };
    QVERIFY(endOf(QStringLiteral("a fail.mobi")) > endOf(QStringLiteral("b fail.mobi")));
    const QString error = QStringLiteral(": not a MOBI book or damaged");
    QCOMPARE(m_dialogs.messages(),
             QStringList{QStringLiteral("Done.\n\n3 of 5 files could not be converted:\n"
                                        "a fail.mobi") +
                         error + QStringLiteral("\nb fail.mobi") + error +
                         QStringLiteral("\nd fail.mobi") + error});
    // The details, with the converter's own lines, keep the same order.
    const QString details = m_dialogs.shown.last().details;
    const qsizetype a = details.indexOf(QStringLiteral("a fail.mobi"));
    const qsizetype b = details.indexOf(QStringLiteral("b fail.mobi"));
    const qsizetype d = details.indexOf(QStringLiteral("d fail.mobi"));
    QVERIFY2(a >= 0 && a < b && b < d, qPrintable(details));
    // Last, the folder the converter's logs of the failed books are kept in.
    const QString told = details.section(QLatin1Char('\n'), -1);
    const QString said = QStringLiteral("The converter's logs of these books are kept in ");
    QVERIFY2(told.startsWith(said), qPrintable(details));
    const QString kept = told.mid(said.size());
    QCOMPARE(QFileInfo(kept).path(), KeptLogs::Folder());
    QStringList logs = ConvertTest::Entries(kept);
    logs.sort();
    QCOMPARE(logs,
             (QStringList{QStringLiteral("a fail.mobi.log"), QStringLiteral("b fail.mobi.log"),
                          QStringLiteral("d fail.mobi.log")}));
    QVERIFY(TestSupport::ReadFile(kept + QStringLiteral("/b fail.mobi.log")).contains("calibre"));
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("c.pdf"))));
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("e.pdf"))));
}

void TestJobsRun::rowsAddedDuringTheRun_data()
{
    QTest::addColumn<QString>("jobs"); // "-": no setting
    QTest::addColumn<QStringList>("converted");
    QTest::addColumn<QList<double>>("positions");
    const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                          QStringLiteral("d")};
    // The count is read again before each row, so no added row is left behind. One at a time
    // "c" arrives while "a" runs, "d" while "c" runs.
    QTest::newRow("no setting") << "-" << all << QList<double>{50, 2.0 / 3 * 100, 100, 100, 0};
    QTest::newRow("1") << "1" << all << QList<double>{50, 2.0 / 3 * 100, 100, 100, 0};
    // Side by side: "c" arrives while both slots are busy and no row waits, "d" while one slot
    // is free and the run waits for the last job.
    QTest::newRow("2") << "2" << all << QList<double>{50, 100, 100, 100, 0};
}

void TestJobsRun::rowsAddedDuringTheRun()
{
    QFETCH(QString, jobs);
    QFETCH(QStringList, converted);
    QFETCH(QList<double>, positions);
    if (jobs != QLatin1String("-"))
        Settings::SaveSetting(SettingsKey::Jobs, jobs);
    const int slots = Jobs::FromSettings();
    addBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi")});
    useStandIn(true);
    bool addedC = false;
    bool addedD = false;
    const ConvertTest::TimelineWatch watch(timelineFile(), [&](const QList<Call>& calls) {
        const QStringList running = Names(ConvertTest::Running(calls));
        // Every slot busy: "c" is added, then "a" goes on.
        if (!addedC && running.size() == slots) {
            addedC = true;
            addBooks({QStringLiteral("c.mobi")});
            openGates({QStringLiteral("a.mobi")});
            return;
        }
        // Every slot busy again after that: "b" goes on.
        if (addedC && ConvertTest::HasEnded(calls, QStringLiteral("a.mobi")) &&
            running.size() == slots && running.contains(QLatin1String("b.mobi"))) {
            openGates({QStringLiteral("b.mobi")});
            return;
        }
        // Only the last row runs: "d" is added, and everything goes on.
        if (!addedD && ConvertTest::HasEnded(calls, QStringLiteral("b.mobi")) &&
            running == QStringList{QStringLiteral("c.mobi")}) {
            addedD = true;
            addBooks({QStringLiteral("d.mobi")});
            openGates({QStringLiteral("c.mobi"), QStringLiteral("d.mobi")});
        }
    });
    run();

    QVERIFY(addedC);
    QCOMPARE(addedD, converted.contains(QLatin1String("d")));
    QStringList names;
    for (const QString& name : converted)
        names << name + QStringLiteral(".mobi");
    QCOMPARE(processed(), names);
    QStringList started = Names(Timeline(timelineFile()));
    started.sort(); // converters started together log in either order
    QCOMPARE(started, names);
    for (const char* name : {"a", "b", "c", "d"}) {
        const bool pdf =
            QFile::exists(m_books->filePath(QLatin1String(name) + QStringLiteral(".pdf")));
        QVERIFY2(pdf == converted.contains(QLatin1String(name)), name);
    }
    // Each row's place is taken with the count of its moment.
    QCOMPARE(m_bar.positions, positions);
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

void TestJobsRun::waitsInPassesWhileEverySlotIsBusy()
{
    // Both slots stay busy until the wait for the third row has animated a few passes.
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    const QStringList names{QStringLiteral("a.mobi"), QStringLiteral("b.mobi"),
                            QStringLiteral("c.mobi")};
    addBooks(names);
    useStandIn(true);
    const QString waiting = QStringLiteral("Processing: b.mobi, Please wait.. ");
    m_bar.onText = [&](const QString& text) {
        if (text == waiting + QLatin1Char('3'))
            openGates(names);
    };
    run();

    const qsizetype first = m_bar.texts.indexOf(waiting + QLatin1Char('0'));
    QVERIFY2(first > 0, qPrintable(m_bar.texts.join(QLatin1Char('|'))));
    QCOMPARE(m_bar.texts.at(first - 1), QStringLiteral("Processing: b.mobi"));
    qsizetype at = first;
    for (int pass = 0; m_bar.texts.at(at).startsWith(waiting); ++pass, ++at)
        QCOMPARE(m_bar.texts.at(at), waiting + QString::number(pass));
    QVERIFY(at - first >= 4);
    QCOMPARE(m_bar.texts.at(at), QStringLiteral("Processing: b.mobi"));
    QCOMPARE(m_bar.texts.at(at + 1), QStringLiteral("Processing: c.mobi"));
    // The position moved once, at pass 50, to the place the wait began at.
    QCOMPARE(m_bar.positions, (QList<double>{1.0 / 3 * 100, 2.0 / 3 * 100, 67, 100, 0}));
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

void TestJobsRun::busyGuardAndHourglass_data()
{
    QTest::addColumn<QString>("jobs"); // "-": no setting
    QTest::newRow("no setting") << "-";
    QTest::newRow("2") << "2";
}

void TestJobsRun::busyGuardAndHourglass()
{
    QFETCH(QString, jobs);
    if (jobs != QLatin1String("-"))
        Settings::SaveSetting(SettingsKey::Jobs, jobs);
    addBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")});
    useStandIn(false);
    QMap<QString, int> pointerAt; // the pointer when the bar first showed a text
    bool clicked = false;
    m_bar.onText = [&](const QString& text) {
        if (!pointerAt.contains(text))
            pointerAt.insert(text, m_window.pointer);
        if (!clicked && text == QLatin1String("Processing: b.mobi")) {
            clicked = true;
            m_window.pointer = 0; // as a folder scan that ends does
            run();
            // It returned at once and showed nothing.
            QVERIFY(m_activity.converting());
            QVERIFY(m_dialogs.shown.isEmpty());
        }
    };
    run();

    QVERIFY(clicked);
    QCOMPARE(Timeline(timelineFile()).size(), 3);
    // The hourglass at every row, put back at the next one; the default at the end.
    for (const char* name : {"a.mobi", "b.mobi", "c.mobi"})
        QCOMPARE(pointerAt.value(QStringLiteral("Processing: ") + QLatin1String(name)), 11);
    QCOMPARE(pointerAt.value(QStringLiteral("Progress Bar")), 0);
    QCOMPARE(m_window.pointer, 0);
    QVERIFY(!m_activity.converting());
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

QTEST_MAIN(TestJobsRun)
#include "tst_jobsrun.moc"
