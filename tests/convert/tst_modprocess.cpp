/*
 * Checks the waiting animation that modProcess shows on the progress bar while a converter runs.
 * It covers the step and cap arithmetic, when the position moves, the waiting text, and
 * modProcess::WaitPasses driven pass by pass. CountedWait replaces the clock, so Wait() can replay
 * any number of passes at once, and RecordingBar keeps every text and position it is given.
 * WaitPasses::pass is called once per pass with whether the wait has ended and returns true when
 * it is done. A bar whose setText throws shows that an error stops the passes.
 */
#include "RecordingBar.h"
#include "base/RuntimeError.h"
#include "convert/modProcess.h"

#include <QTimer>
#include <QtTest>

namespace
{

// A wait whose end is seen at the start of a given pass; no clock involved. That pass is
// still made in full, as the runner's last.
struct CountedWait {
    int passes = 0;
    int lastPass = 0;
    // ended() turns true when the pass about to be made is the last. With lastPass 210 it is true
    // at passes 209, and that pass still counts, giving 210.
    bool ended() const { return passes + 1 >= lastPass; }
    void waitUpTo(int) { ++passes; }
};

// The run's wait, one pass per 100 ms of the clock it does not have.
void Wait(CountedWait& wait, ProgressView* bar, const QString& previousText, int previousPosition,
          int count)
{
    modProcess::WaitPasses passes(bar, previousText, previousPosition, count);
    for (;;) {
        const bool ended = wait.ended();
        // The ending pass asks for no wait; the others ask for PassMilliseconds, which CountedWait
        // ignores.
        wait.waitUpTo(ended ? 0 : modProcess::PassMilliseconds);
        if (passes.pass(ended))
            return;
    }
}

// A bar whose text can't be set.
class FailingBar : public RecordingBar
{
public:
    void setText(const QString&) override
    {
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    }
};

} // namespace

class TestModProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stepAndCap_data();
    void stepAndCap();
    void animationPosition_data();
    void animationPosition();
    void waitingText_data();
    void waitingText();
    void shortWaitRestoresText_data();
    void shortWaitRestoresText();
    void eventsRunWhileWaiting();
    void longWaitAnimatesBar();
    void failingBarEndsTheWait();
};

void TestModProcess::stepAndCap_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("cap");
    // The rows fit a step of 10 / count and a cap of previous + 100 / count − step, both rounded
    // half to even. For 3 rows the step is 3 and the cap is 33 + 33.33 − 3 = 63.33, so 63. For 4
    // rows 2.5 rounds to 2, and 25 + 25 − 2 gives 48.
    QTest::newRow("3 rows, first") << 3 << 33 << 3 << 63;  // 3.33 and 63.33
    QTest::newRow("3 rows, last") << 3 << 100 << 3 << 130; // 130.33
    QTest::newRow("one row") << 1 << 100 << 10 << 190;
    QTest::newRow("2 rows") << 2 << 50 << 5 << 95;
    QTest::newRow("4 rows: 2.5 to even") << 4 << 25 << 2 << 48; // step 2.5 -> 2, cap 48
    // With 8 rows the raw cap is 12.5 from previous 1, or 11.5 from previous 0; both round to the
    // even 12.
    QTest::newRow("8 rows: cap 12.5 to even") << 8 << 1 << 1 << 12;
    QTest::newRow("8 rows: cap 11.5 to even") << 8 << 0 << 1 << 12;
    QTest::newRow("20 rows: 0.5 to even") << 20 << 5 << 0 << 10;
    QTest::newRow("60 rows") << 60 << 2 << 0 << 4; // 1.67 + 2
}

void TestModProcess::stepAndCap()
{
    QFETCH(int, count);
    QFETCH(int, previous);
    QFETCH(int, step);
    QFETCH(int, cap);
    QCOMPARE(modProcess::AnimationStep(count), step);
    QCOMPARE(modProcess::AnimationCap(count, previous), cap);
}

void TestModProcess::animationPosition_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("pass");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<double>("position");
    // The position moves to previous at pass 50, then by one step at every 150th pass after it.
    // Pass 1400 is 9 steps, so 33 + 27 = 60; pass 1550 reaches the cap of 63 and stays there.
    QTest::newRow("before pass 50") << 3 << 33 << 49 << false << 0.0;
    QTest::newRow("pass 50") << 3 << 33 << 50 << true << 33.0;
    QTest::newRow("pass 51") << 3 << 33 << 51 << false << 0.0;
    QTest::newRow("pass 199") << 3 << 33 << 199 << false << 0.0;
    QTest::newRow("pass 200") << 3 << 33 << 200 << true << 36.0;
    QTest::newRow("pass 350") << 3 << 33 << 350 << true << 39.0;
    QTest::newRow("pass 1400 below cap") << 3 << 33 << 1400 << true << 60.0;
    QTest::newRow("pass 1550 reaches cap") << 3 << 33 << 1550 << true << 63.0;
    QTest::newRow("pass 3050 stays at cap") << 3 << 33 << 3050 << true << 63.0;
    // For one row the step is 10 from 100, so positions go above 100 until they are held at the
    // cap of 190.
    QTest::newRow("one row, pass 50") << 1 << 100 << 50 << true << 100.0;
    QTest::newRow("one row, pass 200 above 100") << 1 << 100 << 200 << true << 110.0;
    QTest::newRow("one row, pass 350") << 1 << 100 << 350 << true << 120.0;
    QTest::newRow("one row, at cap") << 1 << 100 << 50 + 150 * 20 << true << 190.0;
    // A zero step still reports a move, to the unchanged previous position of 5.
    QTest::newRow("20 rows never move") << 20 << 5 << 350 << true << 5.0;
}

void TestModProcess::animationPosition()
{
    QFETCH(int, count);
    QFETCH(int, previous);
    QFETCH(int, pass);
    QFETCH(bool, moves);
    QFETCH(double, position);
    const std::optional<double> result = modProcess::AnimationPosition(pass, count, previous);
    QCOMPARE(result.has_value(), moves);
    if (moves)
        QCOMPARE(*result, position);
}

void TestModProcess::waitingText_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<int>("pass");
    QTest::addColumn<QString>("expected");
    // The waiting count is the pass minus 50, so pass 173 shows 123. With no previous text only
    // "Please wait.. N" is shown.
    QTest::newRow("first") << QStringLiteral("Processing: a.mobi") << 50
                           << QStringLiteral("Processing: a.mobi, Please wait.. 0");
    QTest::newRow("later") << QStringLiteral("Processing: a.mobi") << 173
                           << QStringLiteral("Processing: a.mobi, Please wait.. 123");
    QTest::newRow("no previous text") << QString() << 52 << QStringLiteral("Please wait.. 2");
}

void TestModProcess::waitingText()
{
    QFETCH(QString, previous);
    QFETCH(int, pass);
    QFETCH(QString, expected);
    QCOMPARE(modProcess::WaitingText(previous, pass), expected);
}

void TestModProcess::shortWaitRestoresText_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("after");
    QTest::newRow("with text") << QStringLiteral("Processing: a.mobi")
                               << QStringLiteral("Processing: a.mobi");
    QTest::newRow("empty text") << QString() << QStringLiteral("Progress Bar");
}

void TestModProcess::shortWaitRestoresText()
{
    QFETCH(QString, previous);
    QFETCH(QString, after);
    RecordingBar bar;
    bar.setPosition(33.3);
    // The positions list is cleared after 33.3 is set, so only what the wait itself sets is
    // recorded.
    bar.positions.clear();
    // 49 passes stay below the 50th, where the animation would begin.
    CountedWait wait{0, 49};
    Wait(wait, &bar, previous, 33, 3);
    // Under 50 passes the bar only gets its text back; the position is left alone.
    QCOMPARE(bar.texts, QStringList{after});
    QVERIFY(bar.positions.isEmpty());
    QCOMPARE(bar.position(), 33.3);
}

void TestModProcess::eventsRunWhileWaiting()
{
    // The passes are made from the event loop: a queued event runs between them, and the wait
    // ends at the first pass after it.
    bool delivered = false;
    QTimer::singleShot(0, this, [&] { delivered = true; });
    // A null bar is accepted; pass() is used here only to decide when to stop.
    modProcess::WaitPasses passes(nullptr, {}, 0, 1);
    bool over = false;
    QTimer pass;
    // The wait ends on the first timer pass that sees the zero-delay event already delivered,
    // which needs the event loop to run between passes.
    QObject::connect(&pass, &QTimer::timeout, [&] { over = passes.pass(delivered); });
    pass.start(1);
    QTRY_VERIFY(over);
    QVERIFY(delivered);
    QVERIFY(passes.passes() >= 1);
}

void TestModProcess::longWaitAnimatesBar()
{
    // 210 passes, about 21 seconds of a real converter: the waiting text counts from pass 50
    // and the position moves at passes 50 and 200; the text is set back after the last.
    RecordingBar bar;
    CountedWait wait{0, 210};
    Wait(wait, &bar, QStringLiteral("Processing: a.mobi"), 33, 3);
    QCOMPARE(wait.passes, 210);
    // There is one waiting text for each of passes 50 through 210, which is 161, plus the restored
    // text.
    QCOMPARE(bar.texts.size(), 210 - 50 + 1 + 1);
    for (qsizetype i = 0; i + 1 < bar.texts.size(); ++i)
        QCOMPARE(bar.texts.at(i),
                 QStringLiteral("Processing: a.mobi, Please wait.. ") + QString::number(i));
    QCOMPARE(bar.texts.last(), QStringLiteral("Processing: a.mobi"));
    // Positions are set at pass 50 (33) and at pass 200 (36, one step of 3).
    QCOMPARE(bar.positions, (QList<double>{33.0, 36.0}));
}

void TestModProcess::failingBarEndsTheWait()
{
    // The failure goes to the caller's handler; the wait does not go on.
    FailingBar bar;
    CountedWait wait{0, 1000};
    bool failed = false;
    try {
        Wait(wait, &bar, QStringLiteral("Processing: a.mobi"), 33, 3);
    } catch (const RuntimeError& error) {
        failed = error.number() == ErrorNumber::InvalidArgument;
    }
    QVERIFY(failed);
    // The first setText comes at pass 50 and throws, so exactly 50 passes are made.
    QCOMPARE(wait.passes, 50);
}

QTEST_GUILESS_MAIN(TestModProcess)
#include "tst_modprocess.moc"
