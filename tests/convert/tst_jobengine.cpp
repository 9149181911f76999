// The engine that runs conversion jobs side by side, with the stand-in converter that keeps a
// timeline of its calls.
#include "ConvertTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "TimelineStandIn.h"
#include "base/ErrorReport.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace
{

// Hands every row over and waits in the event loop until the engine is idle.
void RunAll(JobEngine& engine, const QList<JobEngine::Row>& rows)
{
    // Exercises JobEngine against a deployed converter archive that appends each call to a
    // timeline file and holds each call until the gate with its book's name is opened in the gates
    // folder. init points TEMP at a fresh folder, installs that archive as the source and deploys
    // it; cleanup removes the deployment, then drops the source. Each test builds rows of dummy
    // books and listens to jobStarted or jobFinished. It uses a TimelineWatch callback to open
    // gates or stop the engine once enough calls are recorded, then waits in RunAll for the engine
    // to go idle.
    engine.addAll(rows);
    // Waits up to two minutes. On timeout the failure is recorded and only RunAll returns, so the
    // caller's checks still run on whatever finished.
    QVERIFY(QTest::qWaitFor([&] { return engine.isIdle(); }, 120000));
}

} // namespace

class TestJobEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void runsInOrderWithinTheSlots_data();
    void runsInOrderWithinTheSlots();
    void reportsEachRowOnce();
    void stopAllEndsTheRunningAndStartsNoMore();
    void updateSkipsUpToDatePdfs_data();
    void updateSkipsUpToDatePdfs();

private:
    QList<JobEngine::Row> rows(const QStringList& names);
    QString timelineFile() const { return m_temp->filePath(QStringLiteral("timeline.log")); }
    // The folder of the stand-in's gates; each call waits for its own.
    QString gates() const { return m_temp->filePath(QStringLiteral("gates")); }
    void openGates(const QStringList& names);

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
    std::optional<Deployment::Deployed> m_deployed;
    ScriptedDialogs m_dialogs;
};

void TestJobEngine::init()
{
    TestSupport::FreshStart();
    m_temp = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    // TEMP points at this test's own folder, which also holds the timeline and gates, so nothing
    // is shared between tests.
    qputenv("TEMP", QFile::encodeName(m_temp->path()));
    QVERIFY(QDir(m_temp->path()).mkdir(QStringLiteral("gates")));
    ConvertTest::KeepTimelineIn(timelineFile(), gates());
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(ConvertTest::TimelineArchive);
    Handler h(m_dialogs, Tag::StartConverting);
    m_deployed = Deployment::Deploy(h);
    QVERIFY(m_deployed.has_value());
    // A good deployment must not show any dialog.
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestJobEngine::cleanup()
{
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Remove(h, m_deployed);
    // The source is dropped only after Remove, while the deployment it installed is being taken
    // down.
    m_source.reset();
}

QList<JobEngine::Row> TestJobEngine::rows(const QStringList& names)
{
    QList<JobEngine::Row> list;
    int row = 0;
    for (const QString& name : names) {
        // Every input has the same dummy content; only the name decides how the converter call
        // behaves.
        const QString input = TestSupport::WriteFile(m_books->filePath(name), "not really a book");
        // Row numbers start at 1, and the output sits next to the input under the name
        // Conversion::PdfName gives.
        list.append({++row, input, m_books->filePath(Conversion::PdfName(input))});
    }
    return list;
}

void TestJobEngine::openGates(const QStringList& names)
{
    for (const QString& name : names)
        ConvertTest::OpenGate(gates(), name);
}

void TestJobEngine::runsInOrderWithinTheSlots_data()
{
    QTest::addColumn<int>("slots");
    QTest::addColumn<int>("atOnce");
    QTest::newRow("one") << 1 << 1;
    // A slot count of 0 still runs one job at a time; 8 slots with 5 rows can run at most 5 at
    // once.
    QTest::newRow("none counts as one") << 0 << 1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("more than the rows") << 8 << 5;
}

void TestJobEngine::runsInOrderWithinTheSlots()
{
    QFETCH(int, slots);
    QFETCH(int, atOnce);
    JobEngine engine(*m_deployed->folder, m_deployed->converter, slots);
    QList<int> started;
    int most = 0;
    connect(&engine, &JobEngine::jobStarted, this, [&](const JobEngine::Row& row) {
        started << row.row;
        // Sampled at every start, so most is the highest number the engine itself ever had
        // running.
        most = std::max(most, engine.running());
    });
    const QStringList names{QStringLiteral("a.mobi"), QStringLiteral("b.mobi"),
                            QStringLiteral("c.mobi"), QStringLiteral("d.mobi"),
                            QStringLiteral("e.mobi")};
    // Every converter waits until as many run at once as may; then all go on.
    bool opened = false;
    const ConvertTest::TimelineWatch watch(
        timelineFile(), [&](const QList<ConvertTest::Call>& calls) {
            // The gates open only once exactly atOnce calls are running, so the run proves that
            // many ran together and, by the MostAtOnce check, never more.
            if (!opened && ConvertTest::Running(calls).size() == atOnce) {
                opened = true;
                openGates(names);
            }
        });
    const QList<JobEngine::Row> list = rows(names);
    RunAll(engine, list);

    QVERIFY(opened);
    // Rows start in list order whatever the number of slots.
    QCOMPARE(started, (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(most, atOnce);
    QCOMPARE(engine.running(), 0);
    const QList<ConvertTest::Call> calls = ConvertTest::Timeline(timelineFile());
    QCOMPARE(calls.size(), 5);
    QCOMPARE(ConvertTest::MostAtOnce(calls), atOnce);
    for (const JobEngine::Row& row : list)
        QVERIFY(QFile::exists(row.output));
}

void TestJobEngine::reportsEachRowOnce()
{
    JobEngine engine(*m_deployed->folder, m_deployed->converter, 2);
    QMap<int, ConversionJob::Result> results;
    QList<int> order;
    connect(&engine, &JobEngine::jobFinished, this, [&](const JobEngine::Outcome& outcome) {
        order << outcome.row.row;
        results.insert(outcome.row.row, outcome.result);
    });
    // The first row's converter goes on only once the second's report came.
    openGates({QStringLiteral("b.mobi"), QStringLiteral("c fail.mobi")});
    // This handler is connected after the recorder, so row 2's outcome is recorded before row 1's
    // gate opens.
    connect(&engine, &JobEngine::jobFinished, this, [&](const JobEngine::Outcome& outcome) {
        if (outcome.row.row == 2)
            openGates({QStringLiteral("a fail.mobi")});
    });
    RunAll(engine, rows({QStringLiteral("a fail.mobi"), QStringLiteral("b.mobi"),
                         QStringLiteral("c fail.mobi")}));

    QCOMPARE(order.size(), 3);
    // Row 1 started first but is reported after row 2: outcomes come as jobs end, each once, not
    // in row order.
    QVERIFY(order.indexOf(2) < order.indexOf(1));
    QVERIFY(!results[1].converted);
    // Rows whose names contain "fail" end with exit code 1 and are not converted.
    QCOMPARE(results[1].exitCode, 1);
    QVERIFY(results[2].converted);
    QVERIFY(!results[3].converted);
    QCOMPARE(results[3].exitCode, 1);
}

void TestJobEngine::stopAllEndsTheRunningAndStartsNoMore()
{
    JobEngine engine(*m_deployed->folder, m_deployed->converter, 2);
    QList<JobEngine::Outcome> outcomes;
    connect(&engine, &JobEngine::jobFinished, this,
            [&](const JobEngine::Outcome& outcome) { outcomes << outcome; });
    // Stopped once both converters have begun; their gates stay shut, so only the stop can end
    // them (a gate never opened ends its call with code 4, not as stopped).
    const ConvertTest::TimelineWatch watch(timelineFile(),
                                           [&](const QList<ConvertTest::Call>& calls) {
                                               // The stopping() guard keeps later timeline changes
                                               // from calling stopAll again.
                                               if (calls.size() == 2 && !engine.stopping())
                                                   engine.stopAll();
                                           });
    RunAll(engine,
           rows({QStringLiteral("a.mobi"), QStringLiteral("b.mobi"), QStringLiteral("c.mobi")}));

    QVERIFY(engine.stopping());
    // The third row never starts after the stop, so there are only two outcomes and two timeline
    // calls.
    QCOMPARE(outcomes.size(), 2);
    for (const JobEngine::Outcome& outcome : outcomes) {
        QVERIFY(outcome.result.stopped);
        QVERIFY(!outcome.result.converted);
        QVERIFY(!QFile::exists(outcome.row.output));
    }
    QCOMPARE(ConvertTest::Timeline(timelineFile()).size(), 2);
}

void TestJobEngine::updateSkipsUpToDatePdfs_data()
{
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<qint64>("pdfAge"); // seconds the PDF is older than the book
    QTest::addColumn<bool>("skipped");
    // A negative age means the PDF is newer; a PDF exactly as old as the book also counts as up to
    // date.
    QTest::newRow("PDF newer") << true << qint64(-60) << true;
    QTest::newRow("as new as the book") << true << qint64(0) << true;
    QTest::newRow("book newer") << true << qint64(60) << false;
    QTest::newRow("PDF missing") << false << qint64(0) << false;
}

void TestJobEngine::updateSkipsUpToDatePdfs()
{
    QFETCH(bool, pdf);
    QFETCH(qint64, pdfAge);
    QFETCH(bool, skipped);
    const QList<JobEngine::Row> list = rows({QStringLiteral("a.mobi")});
    const JobEngine::Row& row = list.first();
    // The book's time is set an hour back, so every PDF time derived from it stays in the past.
    const QDateTime book = QDateTime::currentDateTime().addSecs(-3600);
    auto setTime = [](const QString& path, const QDateTime& when) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    setTime(row.input, book);
    if (pdf) {
        TestSupport::WriteFile(row.output, "an earlier PDF");
        // Example: pdfAge 60 puts the PDF one minute before the book, so the book is newer and
        // must be converted again.
        setTime(row.output, book.addSecs(-pdfAge));
    }
    // The gate is opened in every row, so a book that is not skipped can finish instead of
    // waiting.
    openGates({QStringLiteral("a.mobi")});
    JobEngine engine(*m_deployed->folder, m_deployed->converter, 1);
    engine.setUpdateOnly(true);
    QList<JobEngine::Outcome> outcomes;
    connect(&engine, &JobEngine::jobFinished, this,
            [&](const JobEngine::Outcome& outcome) { outcomes << outcome; });
    RunAll(engine, list);

    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().skipped, skipped);
    QVERIFY(!outcomes.first().failure);
    QVERIFY(engine.failures().isEmpty());
    // A skipped book's converter never ran, and its PDF is as it was.
    QCOMPARE(ConvertTest::Timeline(timelineFile()).size(), skipped ? 0 : 1);
    // A skipped book leaves the earlier PDF's content in place; a converted one replaces it.
    QCOMPARE(TestSupport::ReadFile(row.output) == "an earlier PDF", skipped);
}

QTEST_GUILESS_MAIN(TestJobEngine)
#include "tst_jobengine.moc"
