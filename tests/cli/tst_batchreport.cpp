// What the conversion without a window writes on the standard error, and how it hears Ctrl-C.
#include "cli/Arguments.h"
#include "cli/BatchReport.h"
#include "cli/ScreenColumns.h"
#include "cli/StopSignals.h"
#include "cli/TerminalText.h"

#include <QSignalSpy>
#include <QtTest>
#include <csignal>

namespace
{

// A carriage return followed by the erase-to-end-of-line sequence. Every terminal progress line
// starts with it, so each redraw overwrites the previous one in place.
const QString Clear = QStringLiteral("\r\x1b[K");

// Collects each piece the report writes, in order. The writer lambda captures this, so a Written
// must outlive any report it feeds.
struct Written {
    QStringList pieces;
    BatchReport::Writer writer()
    {
        return [this](const QString& text) { pieces << text; };
    }
    // Joins the pieces without separators, giving the text exactly as a terminal would receive it.
    QString all() const { return pieces.join(QString()); }
};

// Two failed books with their reasons. The summary rows expect both names, in this order, followed
// by the count.
QList<Conversion::Failure> TwoFailures()
{
    return {{QStringLiteral("b.mobi"), QStringLiteral("not a MOBI book")},
            {QStringLiteral("d.mobi"), QStringLiteral("stopped by signal 9")}};
}

} // namespace

class TestBatchReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void progressLine_data();
    void progressLine();
    void columns_data();
    void columns();
    void timeLeft_data();
    void timeLeft();
    void terminalUpdatesOneLine();
    void plainLinePerFinishedBook();
    void summary_data();
    void summary();
    void skippedBooksAreNoFailures();
    void printable_data();
    void printable();
    void namesAreEscaped();
    void stopSignalsReachTheEventLoop_data();
    void stopSignalsReachTheEventLoop();
};

void TestBatchReport::progressLine_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("failed");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("left");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("line");

    // Times are in milliseconds: 3000 is shown as 0:03, and a time left of -1 means no pace is
    // known yet, shown as "--:--".
    QTest::newRow("first book, no pace yet")
        << 0 << 0 << qint64(3000) << qint64(-1) << "a.mobi" << 80
        << "[0/20] 0 failed, 0:03 elapsed, ETA --:-- - Processing: a.mobi";
    // 250000 ms is 4:10, and 5720000 ms is 5720 s, which is 1 h 35 min 20 s, so the ETA gains an
    // hours field.
    QTest::newRow("hours")
        << 12 << 1 << qint64(250000) << qint64(5720000) << "Moby Dick.mobi" << 80
        << "[12/20] 1 failed, 4:10 elapsed, ETA 1:35:20 - Processing: Moby Dick.mobi";
    // An empty name drops the whole " - Processing:" part.
    QTest::newRow("no book in hand") << 20 << 2 << qint64(61000) << qint64(0) << "" << 80
                                     << "[20/20] 2 failed, 1:01 elapsed, ETA 0:00";
    // When only the name is too long, it is cut in the middle, keeping its start and its ending
    // with the extension. The line comes to 68 of 70 columns.
    QTest::newRow("long name cut in the middle")
        << 2 << 0 << qint64(0) << qint64(0)
        << "The Extraordinary and Very Long Chronicle of the River.mobi" << 70
        << QStringLiteral(
               "[2/20] 0 failed, 0:00 elapsed, ETA 0:00 - Processing: The Ext\u2026er.mobi");
    // When the fixed part alone is too wide, the whole line is cut in the middle. At 30 columns it
    // keeps 14 columns, an ellipsis and 14 more, giving 29.
    QTest::newRow("narrow terminal") << 2 << 0 << qint64(0) << qint64(0) << "a.mobi" << 30
                                     << QStringLiteral("[2/20] 0 faile\u2026psed, ETA 0:00");
    // Each of these characters takes two columns: cut by characters the line would wrap.
    QTest::newRow("wide characters cut by columns")
        << 2 << 0 << qint64(0) << qint64(0)
        << QStringLiteral("東京の川の長い長い物語と海の話です第二巻.mobi") << 80
        << QStringLiteral("[2/20] 0 failed, 0:00 elapsed, ETA 0:00 - Processing: "
                          "東京の川の長\u2026第二巻.mobi");
}

void TestBatchReport::progressLine()
{
    QFETCH(int, done);
    QFETCH(int, failed);
    QFETCH(qint64, elapsed);
    QFETCH(qint64, left);
    QFETCH(QString, name);
    QFETCH(int, columns);
    const QString line =
        BatchReport::ProgressLine({done, 20, failed, elapsed, left, name}, columns);
    QTEST(line, "line");
    // Strictly less than the terminal width: each line leaves at least one column free.
    QVERIFY(ScreenColumns::Width(line) < columns);
}

void TestBatchReport::columns_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("ASCII") << QStringLiteral("a.mobi") << 6;
    QTest::newRow("accented Latin") << QStringLiteral("été") << 3;
    // A combining accent takes no column, so "e" plus U+0301 counts as one.
    QTest::newRow("combining accent") << QStringLiteral("e\u0301te\u0301") << 3;
    // CJK, Hangul and full-width Latin characters take two columns each.
    QTest::newRow("CJK") << QStringLiteral("東京") << 4;
    QTest::newRow("Hangul syllables") << QStringLiteral("한국어") << 6;
    QTest::newRow("full-width Latin") << QStringLiteral("ＡＢ") << 4;
    // A character outside the first plane is a surrogate pair in QString, yet counts once, as two
    // columns, not per UTF-16 unit.
    QTest::newRow("emoji beyond the first plane") << QStringLiteral("\U0001F600") << 2;
    QTest::newRow("CJK beyond the first plane") << QStringLiteral("\U00020000") << 2;
    // The direction override takes no column.
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Ex") << 1;
    QTest::newRow("Hebrew") << QStringLiteral("שלום") << 4;
}

void TestBatchReport::columns()
{
    QFETCH(QString, text);
    QTEST(ScreenColumns::Width(text), "width");
    // Cut to fewer columns it never takes more than it was given.
    for (int room = 0; room < ScreenColumns::Width(text); ++room)
        QVERIFY(ScreenColumns::Width(ScreenColumns::Elided(text, room)) <= room);
}

void TestBatchReport::timeLeft_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("ran");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<qint64>("left");
    QTest::newRow("nothing ran yet") << qint64(5000) << 0 << 10 << qint64(-1);
    // The pace is 60000 ms / 3 books = 20000 ms per book, so 6 remaining books take 120000 ms.
    QTest::newRow("even pace") << qint64(60000) << 3 << 6 << qint64(120000);
    // Nothing left means 0, and before any book has ended the result is -1.
    QTest::newRow("all ended") << qint64(60000) << 3 << 0 << qint64(0);
}

void TestBatchReport::timeLeft()
{
    QFETCH(qint64, elapsed);
    QFETCH(int, ran);
    QFETCH(int, remaining);
    QTEST(BatchReport::TimeLeft(elapsed, ran, remaining), "left");
}

void TestBatchReport::terminalUpdatesOneLine()
{
    Written out;
    // The clock lambda reads now by reference, so the test sets the exact elapsed time before each
    // call.
    qint64 now = 0;
    // The options are terminal output on, quiet off and 120 columns, so progress is redrawn on one
    // line.
    BatchReport report(3, {true, false, 120}, out.writer(), [&] { return now; });
    // Builds each expected piece with ProgressLine at the same width. The test therefore checks
    // which numbers each redraw carries and the Clear prefix, not the layout.
    auto line = [](int done, int failed, qint64 elapsed, qint64 left, const char* name) -> QString {
        return Clear + BatchReport::ProgressLine(
                           {done, 3, failed, elapsed, left, QString::fromUtf8(name)}, 120);
    };
    report.started(1, QStringLiteral("a.mobi"));
    now = 1000;
    // A tick with no event still redraws, with the new elapsed time.
    report.tick();
    report.started(2, QStringLiteral("b.mobi"));
    now = 10000;
    report.finished(QStringLiteral("a.mobi"), std::nullopt);
    // The book in hand is the one started last that has not ended.
    now = 20000;
    // At 20000 ms: a book that ended and a failed one both count toward done.
    report.finished(QStringLiteral("b.mobi"), QStringLiteral("damaged"));
    // In terminal mode a skip writes no line of its own; it only advances the count.
    report.skipped(QStringLiteral("c.mobi"));
    report.summary({{QStringLiteral("b.mobi"), QStringLiteral("damaged")}}, false);
    // The trace: the tick repeats the first line at 1000 ms. After a.mobi ends at 10000 ms, one
    // book has run, so the ETA is 10000 / 1 × 2 = 20000. After b.mobi fails at 20000 ms, it is
    // 20000 / 2 × 1 = 10000. The skip completes 3 of 3 with 0 left. The summary then clears the
    // progress line before its text.
    QCOMPARE(
        out.pieces,
        QStringList({line(0, 0, 0, -1, "a.mobi"), line(0, 0, 1000, -1, "a.mobi"),
                     line(0, 0, 1000, -1, "b.mobi"), line(1, 0, 10000, 20000, "b.mobi"),
                     line(2, 1, 20000, 10000, ""), line(3, 1, 20000, 0, ""), Clear,
                     QStringLiteral("b.mobi: damaged\n1 of 3 files could not be converted\n")}));
    // Nothing but the last piece ends a line: the progress stays on one.
    for (qsizetype i = 0; i + 1 < out.pieces.size(); ++i)
        QVERIFY(!out.pieces[i].contains(QLatin1Char('\n')));
}

void TestBatchReport::plainLinePerFinishedBook()
{
    Written out;
    // Without a terminal, starting a book writes nothing, and each ending writes one line.
    BatchReport report(3, {false, false, 80}, out.writer());
    report.started(1, QStringLiteral("a.mobi"));
    report.started(2, QStringLiteral("b.mobi"));
    report.finished(QStringLiteral("b.mobi"), QStringLiteral("not a MOBI book"));
    report.started(3, QStringLiteral("c.mobi"));
    report.finished(QStringLiteral("a.mobi"), std::nullopt);
    report.finished(QStringLiteral("c.mobi"), std::nullopt);
    // The bracketed number counts endings in order, not the index passed to started: b.mobi ends
    // first and so is [1/3].
    QCOMPARE(out.all(), QStringLiteral("[1/3] Failed: b.mobi: not a MOBI book\n"
                                       "[2/3] Converted: a.mobi\n"
                                       "[3/3] Converted: c.mobi\n"));
}

void TestBatchReport::summary_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("finished");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("unlisted");
    QTest::addColumn<QString>("text");

    const QString named = QStringLiteral("b.mobi: not a MOBI book\n"
                                         "d.mobi: stopped by signal 9\n");
    const QString failures = named + QStringLiteral("2 of 5 files could not be converted\n");
    // Quiet drops the "Done" line when all converted, but never drops failures or the count.
    QTest::newRow("all converted")
        << false << false << 5 << false << 0 << "Done: 5 files converted\n";
    QTest::newRow("all converted, quiet") << true << false << 5 << false << 0 << "";
    QTest::newRow("failures") << false << true << 5 << false << 0 << failures;
    QTest::newRow("failures, quiet") << true << true << 5 << false << 0 << failures;
    // A stopped batch reports how many books ended out of the total of 5.
    QTest::newRow("stopped") << false << false << 2 << true << 0 << "Stopped after 2 of 5 files\n";
    QTest::newRow("stopped with failures")
        << true << true << 3 << true << 0
        << failures + QStringLiteral("Stopped after 3 of 5 files\n");
    // Files the walks could not name count as not converted.
    QTest::newRow("unlisted, the rest converted")
        << false << false << 5 << false << 1
        << "1 of 6 files could not be converted (1 could not be listed)\n";
    QTest::newRow("unlisted, quiet")
        << true << false << 5 << false << 2
        << "2 of 7 files could not be converted (2 could not be listed)\n";
    // The folder of the kept logs is told once, escaped as a whole.
    QTest::newRow("kept logs")
        << false << true << 5 << false << 0
        << named + QStringLiteral("The converter's logs of these books are kept in "
                                  "$'/state/new\\nline/2026-12-13_01-02-03'\n2 of 5 files could "
                                  "not be converted\n");
    // With two named failures and 1 unlisted file, 2 + 1 = 3 of 5 + 1 = 6.
    QTest::newRow("unlisted and failures")
        << false << true << 5 << false << 1
        << named + QStringLiteral("3 of 6 files could not be converted (1 could not be listed)\n");
}

void TestBatchReport::summary()
{
    QFETCH(bool, quiet);
    QFETCH(bool, failed);
    QFETCH(int, finished);
    QFETCH(bool, stopped);
    QFETCH(int, unlisted);
    Written out;
    BatchReport report(5, {false, quiet, 80}, out.writer());
    // Calling finished once per book sets the count used by "Stopped after N". The cleared pieces
    // drop those per-book lines, so only the summary text is compared.
    for (int i = 0; i < finished; ++i)
        report.finished(QStringLiteral("x.mobi"), std::nullopt);
    out.pieces.clear();
    QList<Conversion::Failure> failures = failed ? TwoFailures() : QList<Conversion::Failure>();
    // Only the row tagged "kept logs" gives the second failure a log path. The summary prints that
    // path's folder once, escaped because it holds a newline.
    if (QByteArray(QTest::currentDataTag()) == "kept logs")
        failures[1].log = QStringLiteral("/state/new\nline/2026-12-13_01-02-03/d.mobi.log");
    report.summary(failures, stopped, unlisted);
    QTEST(out.all(), "text");
}

void TestBatchReport::skippedBooksAreNoFailures()
{
    Written out;
    BatchReport report(3, {false, false, 80}, out.writer());
    // Skips are numbered in one sequence with conversions, and their names are escaped like any
    // other.
    report.skipped(QStringLiteral("a\nb.mobi"));
    report.finished(QStringLiteral("c.mobi"), std::nullopt);
    report.skipped(QStringLiteral("d.mobi"));
    // No failures and no stop, so the summary counts converted and skipped books separately.
    report.summary({}, false);
    QCOMPARE(out.all(), QStringLiteral("[1/3] Skipped: $'a\\nb.mobi' (up to date)\n"
                                       "[2/3] Converted: c.mobi\n"
                                       "[3/3] Skipped: d.mobi (up to date)\n"
                                       "Done: 1 converted, 2 skipped\n"));
}

void TestBatchReport::printable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // A name with nothing unsafe is shown unchanged, quotes, backslash and dollar sign included.
    QTest::newRow("plain, quotes and all") << "it's a \\ \"book\" $x.mobi"
                                           << "it's a \\ \"book\" $x.mobi";
    QTest::newRow("letters of any script") << "Кириллица 書.mobi"
                                           << "Кириллица 書.mobi";
    // Any unsafe character wraps the whole name in $'…', with the character written as a C-style
    // escape.
    QTest::newRow("newline") << "a\nb.mobi"
                             << "$'a\\nb.mobi'";
    // ESC is written as \033 and BEL as \a, so no escape sequence reaches the terminal.
    QTest::newRow("terminal title and clear screen") << "\x1b]0;owned\x07\x1b[2Jx.mobi"
                                                     << "$'\\033]0;owned\\a\\033[2Jx.mobi'";
    // Inside $'…' a quote becomes \' and a backslash becomes \\, while in the plain form above
    // they stay as they are.
    QTest::newRow("quote and backslash beside a tab") << "it's\t\\.mobi"
                                                      << "$'it\\'s\\t\\\\.mobi'";
    // Carriage return becomes \r, and DEL is written in octal as \177.
    QTest::newRow("carriage return and delete") << "a\rb\x7f"
                                                << "$'a\\rb\\177'";
    QTest::newRow("control character beyond ASCII") << QStringLiteral("a\u0085b") << "$'a\\u0085b'";
    // It would turn the rest of the line around.
    QTest::newRow("right-to-left override")
        << QStringLiteral("\u202Efdp.exe.mobi") << "$'\\u202efdp.exe.mobi'";
    QTest::newRow("isolate and mark")
        << QStringLiteral("a\u2067b\u200Fc") << "$'a\\u2067b\\u200fc'";
    // U+1F4DA is written D83D DCDA: its second half is no stray byte.
    QTest::newRow("a character beyond U+FFFF")
        << QStringLiteral("\U0001F4DA Reading.mobi") << QStringLiteral("\U0001F4DA Reading.mobi");
    // DecodedArgument keeps an invalid byte recognizable, so Printable shows the original byte as
    // \x and its hex.
    QTest::newRow("a byte that is not UTF-8")
        << CommandLine::DecodedArgument(QByteArray("lat\xe9.mobi")) << "$'lat\\xe9.mobi'";
}

void TestBatchReport::printable()
{
    QFETCH(QString, name);
    QTEST(CommandLine::Printable(name), "shown");
}

void TestBatchReport::namesAreEscaped()
{
    // The name holds a clear-screen sequence, then a newline followed by text that looks like a
    // progress line of its own.
    const QString name = QStringLiteral("\x1b[2Jx\n[2/2] Converted: y.mobi");
    const QString shown = CommandLine::Printable(name);
    for (const bool terminal : {true, false}) {
        Written out;
        BatchReport report(2, {terminal, false, 200}, out.writer());
        report.started(1, name);
        report.finished(name, QStringLiteral("not a MOBI book"));
        // The third field of this failure is its log, here set to the same name. The check below
        // expects it escaped on an indented line beneath the failure.
        report.summary({{name, QStringLiteral("not a MOBI book"), name}}, false);
        // One line per book and per failure: the name never breaks one or moves the cursor.
        const QString all = out.all();
        // A raw newline before "[2/2]" would let the name fake a progress line of its own.
        QVERIFY2(!all.contains(QLatin1Char('\n') + QStringLiteral("[2/2]")), qPrintable(all));
        QVERIFY(!all.contains(QStringLiteral("\x1b[2J")));
        QVERIFY2(all.contains(shown + QStringLiteral(": not a MOBI book\n    ") + shown +
                              QLatin1Char('\n')),
                 qPrintable(all));
        // The terminal mode's first piece is the progress line, while the plain mode's output
        // starts with the failure line.
        if (terminal)
            QVERIFY(out.pieces.first().contains(QStringLiteral("Processing: ") + shown));
        else
            QVERIFY(all.startsWith(QStringLiteral("[1/2] Failed: ") + shown));
    }
}

void TestBatchReport::stopSignalsReachTheEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestBatchReport::stopSignalsReachTheEventLoop()
{
    QFETCH(int, signal);
    {
        // The watcher exists only inside this block, so its destruction can be checked afterwards.
        StopSignals watcher;
        QSignalSpy spy(&watcher, &StopSignals::stopRequested);
        QVERIFY(::raise(signal) == 0);
        // A second raise reaches the watcher too, so the handler stays in place after the first
        // signal. Otherwise the second signal would take its default action.
        QVERIFY(::raise(signal) == 0);
        // The emissions arrive through the event loop, not during raise. QTRY_COMPARE keeps
        // processing events until the count reaches 2 or it times out.
        QTRY_COMPARE(spy.size(), 2);
        // The signal's first argument, and caught(), both give the number of the signal that
        // arrived.
        QCOMPARE(spy[0][0].toInt(), signal);
        QCOMPARE(watcher.caught(), signal);
    }
    // The default action is back once the watcher is gone.
    struct sigaction now {
    };
    // A null new action makes sigaction only read the current one.
    QVERIFY(::sigaction(signal, nullptr, &now) == 0);
    QVERIFY(now.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(TestBatchReport)
#include "tst_batchreport.moc"
