// "Start Converting" with the "Jobs" setting, over views of its own and the stand-in converter
// that keeps a timeline of its calls.
#include "ConvertTestSupport.h"
#include "RecordingBar.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "TimelineStandIn.h"
#include "base/FileRows.h"
#include "base/PointerHost.h"
#include "base/Settings.h"
#include "convert/ConversionRun.h"
#include "convert/Deployment.h"
#include "convert/Jobs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using ConvertTest::Call;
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

QStringList Names(const QList<Call>& calls)
{
    QStringList names;
    for (const Call& call : calls)
        names << call.name;
    return names;
}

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
    void rowsAddedDuringTheRunAreConverted();
    void waitsInPassesWhileEverySlotIsBusy();
    void busyGuardAndHourglass();

private:
    QString book(const QString& name);
    void addBooks(const QStringList& names);
    // The stand-in in the place of the converter; each call sleeps that long.
    void useStandIn(double seconds);
    void run();
    QString timelineFile() const { return m_temp->filePath(QStringLiteral("timeline.log")); }
    // The rows in the order the bar said "Processing:" for them.
    QStringList processed() const;

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
    ListRows m_rows;
    WatchedBar m_bar;
    Window m_window;
    ScriptedDialogs m_dialogs;
    bool m_converting = false;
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
    m_converting = false;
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

void TestJobsRun::useStandIn(double seconds)
{
    ConvertTest::KeepTimelineIn(timelineFile(), seconds);
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(ConvertTest::TimelineArchive);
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
                                m_converting,
                                QStringLiteral("Tavrel Converter")};
    ConversionRun::StartConverting(views);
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
    // Long enough for every start to come before the first end, also on a busy machine.
    useStandIn(atOnce > 1 ? 1.0 : 0.3);
    run();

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
    QVERIFY(!m_converting);
}

void TestJobsRun::failuresAreNamedInListOrder()
{
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    addBooks({QStringLiteral("a long fail.mobi"), QStringLiteral("b fail.mobi"),
              QStringLiteral("c.mobi"), QStringLiteral("d fail.mobi"), QStringLiteral("e.mobi")});
    useStandIn(0.4);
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
    QVERIFY(endOf(QStringLiteral("a long fail.mobi")) > endOf(QStringLiteral("b fail.mobi")));
    const QString error = QStringLiteral(": not a MOBI book or damaged");
    QCOMPARE(m_dialogs.messages(),
             QStringList{QStringLiteral("Done.\n\n3 of 5 files could not be converted:\n"
                                        "a long fail.mobi") +
                         error + QStringLiteral("\nb fail.mobi") + error +
                         QStringLiteral("\nd fail.mobi") + error});
    // The details, with the converter's own lines, keep the same order.
    const QString details = m_dialogs.shown.last().details;
    const qsizetype a = details.indexOf(QStringLiteral("a long fail.mobi"));
    const qsizetype b = details.indexOf(QStringLiteral("b fail.mobi"));
    const qsizetype d = details.indexOf(QStringLiteral("d fail.mobi"));
    QVERIFY2(a >= 0 && a < b && b < d, qPrintable(details));
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("c.pdf"))));
    QVERIFY(QFile::exists(m_books->filePath(QStringLiteral("e.pdf"))));
}

void TestJobsRun::rowsAddedDuringTheRunAreConverted()
{
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    addBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi")});
    useStandIn(0.6);
    // "c" arrives while both slots are busy and no row waits, "d" while one slot is free.
    bool addedC = false;
    bool addedD = false;
    m_bar.onText = [&](const QString& text) {
        if (!addedC && text == QLatin1String("Processing: b.mobi")) {
            addedC = true;
            QTimer::singleShot(300, [&] { addBooks({QStringLiteral("c.mobi")}); });
        }
        if (!addedD && text == QLatin1String("Processing: c.mobi")) {
            addedD = true;
            QTimer::singleShot(100, [&] { addBooks({QStringLiteral("d.mobi")}); });
        }
    };
    run();

    QCOMPARE(processed(), (QStringList{QStringLiteral("a.mobi"), QStringLiteral("b.mobi"),
                                       QStringLiteral("c.mobi"), QStringLiteral("d.mobi")}));
    QCOMPARE(Timeline(timelineFile()).size(), 4);
    for (const char* pdf : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        QVERIFY2(QFile::exists(m_books->filePath(QLatin1String(pdf))), pdf);
    // Each row's place is taken with the count of its moment.
    QCOMPARE(m_bar.positions, (QList<double>{50, 100, 100, 100, 0}));
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

void TestJobsRun::waitsInPassesWhileEverySlotIsBusy()
{
    // Both slots stay busy for seven and a half seconds: the wait for the third row animates.
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    addBooks(
        {QStringLiteral("a long.mobi"), QStringLiteral("b long.mobi"), QStringLiteral("c.mobi")});
    useStandIn(2.5);
    run();

    const QString waiting = QStringLiteral("Processing: b long.mobi, Please wait.. ");
    const qsizetype first = m_bar.texts.indexOf(waiting + QLatin1Char('0'));
    QVERIFY2(first > 0, qPrintable(m_bar.texts.join(QLatin1Char('|'))));
    QCOMPARE(m_bar.texts.at(first - 1), QStringLiteral("Processing: b long.mobi"));
    qsizetype at = first;
    for (int pass = 0; m_bar.texts.at(at).startsWith(waiting); ++pass, ++at)
        QCOMPARE(m_bar.texts.at(at), waiting + QString::number(pass));
    QVERIFY(at - first >= 3);
    QCOMPARE(m_bar.texts.at(at), QStringLiteral("Processing: b long.mobi"));
    QCOMPARE(m_bar.texts.at(at + 1), QStringLiteral("Processing: c.mobi"));
    // The position moved once, at pass 50, to the place the wait began at.
    QCOMPARE(m_bar.positions, (QList<double>{1.0 / 3 * 100, 2.0 / 3 * 100, 67, 100, 0}));
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

void TestJobsRun::busyGuardAndHourglass()
{
    Settings::SaveSetting(SettingsKey::Jobs, QStringLiteral("2"));
    addBooks({QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")});
    useStandIn(0.4);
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
            QVERIFY(m_converting);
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
    QVERIFY(!m_converting);
    QCOMPARE(m_dialogs.messages(), QStringList{QStringLiteral("Done.")});
}

QTEST_MAIN(TestJobsRun)
#include "tst_jobsrun.moc"
