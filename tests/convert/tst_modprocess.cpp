#include "RecordingBar.h"
#include "convert/modProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <unistd.h>

namespace
{

const QString Shell = QStringLiteral("/bin/sh");

int RunScript(const QString& script, RunOutput* output = nullptr, ProgressView* bar = nullptr,
              const QString& previousText = {}, int previousPosition = 0, int count = 1)
{
    return RunAndWait(Shell, {QStringLiteral("-c"), script}, 0, bar, previousText, previousPosition,
                      count, output);
}

} // namespace

class TestModProcess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowStyle_data();
    void windowStyle();
    void stepAndCap_data();
    void stepAndCap();
    void animationPosition_data();
    void animationPosition();
    void waitingText_data();
    void waitingText();

    void exitCode_data();
    void exitCode();
    void missingProgram_data();
    void missingProgram();
    void argumentsNeverReachAShell();
    void outputIsMergedAndKept();
    void twentyMegabytesDoNotStall();
    void environmentForRoot();
    void shortRunRestoresText_data();
    void shortRunRestoresText();
    void eventsRunWhileWaiting();
    void longRunAnimatesBar();
};

void TestModProcess::windowStyle_data()
{
    QTest::addColumn<std::optional<int>>("style");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << std::optional<int>() << 6;
    QTest::newRow("hidden") << std::optional<int>(0) << 0;
    QTest::newRow("normal") << std::optional<int>(1) << 1;
    QTest::newRow("six") << std::optional<int>(6) << 6;
    QTest::newRow("negative") << std::optional<int>(-1) << 6;
    QTest::newRow("seven") << std::optional<int>(7) << 6;
}

void TestModProcess::windowStyle()
{
    QFETCH(std::optional<int>, style);
    QFETCH(int, expected);
    QCOMPARE(modProcess::NormalizeWindowStyle(style), expected);
}

void TestModProcess::stepAndCap_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("cap");
    QTest::newRow("3 rows, first") << 3 << 33 << 3 << 63;  // 3.33 and 63.33
    QTest::newRow("3 rows, last") << 3 << 100 << 3 << 130; // 130.33
    QTest::newRow("one row") << 1 << 100 << 10 << 190;
    QTest::newRow("2 rows") << 2 << 50 << 5 << 95;
    QTest::newRow("4 rows: 2.5 to even") << 4 << 25 << 2 << 48; // step 2.5 -> 2, cap 48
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
    QTest::newRow("before pass 50") << 3 << 33 << 49 << false << 0.0;
    QTest::newRow("pass 50") << 3 << 33 << 50 << true << 33.0;
    QTest::newRow("pass 51") << 3 << 33 << 51 << false << 0.0;
    QTest::newRow("pass 199") << 3 << 33 << 199 << false << 0.0;
    QTest::newRow("pass 200") << 3 << 33 << 200 << true << 36.0;
    QTest::newRow("pass 350") << 3 << 33 << 350 << true << 39.0;
    QTest::newRow("pass 1400 below cap") << 3 << 33 << 1400 << true << 60.0;
    QTest::newRow("pass 1550 reaches cap") << 3 << 33 << 1550 << true << 63.0;
    QTest::newRow("pass 3050 stays at cap") << 3 << 33 << 3050 << true << 63.0;
    QTest::newRow("one row, pass 50") << 1 << 100 << 50 << true << 100.0;
    QTest::newRow("one row, pass 200 above 100") << 1 << 100 << 200 << true << 110.0;
    QTest::newRow("one row, pass 350") << 1 << 100 << 350 << true << 120.0;
    QTest::newRow("one row, at cap") << 1 << 100 << 50 + 150 * 20 << true << 190.0;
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

void TestModProcess::exitCode_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("expected");
    QTest::newRow("success") << QStringLiteral("exit 0") << 0;
    QTest::newRow("failure") << QStringLiteral("exit 3") << 3;
    QTest::newRow("highest") << QStringLiteral("exit 255") << 255;
    QTest::newRow("after a pause") << QStringLiteral("sleep 0.3; exit 7") << 7;
    QTest::newRow("killed by a signal") << QStringLiteral("kill -9 $$") << -1;
}

void TestModProcess::exitCode()
{
    QFETCH(QString, script);
    QFETCH(int, expected);
    RunOutput output;
    QCOMPARE(RunScript(script, &output), expected);
    QVERIFY(output.started);
}

void TestModProcess::missingProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing path") << QStringLiteral("/nonexistent/folder/ebook-convert")
                                  << -2147221451;
    QTest::newRow("missing name") << QStringLiteral("tavrel-no-such-program") << -2147221451;
    QTest::newRow("not executable") << QStringLiteral("NOT_EXECUTABLE") << -2147221504 + 70;
    QTest::newRow("a folder") << QStringLiteral("/tmp") << -2147221504 + 70;
}

void TestModProcess::missingProgram()
{
    QFETCH(QString, program);
    QFETCH(int, expected);
    QTemporaryDir dir;
    if (program == QLatin1String("NOT_EXECUTABLE")) {
        program = dir.filePath(QStringLiteral("plain.sh"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    RecordingBar bar;
    RunOutput output;
    QCOMPARE(RunAndWait(program, {QStringLiteral("x")}, 0, &bar, QStringLiteral("Processing: x"),
                        33, 3, &output),
             expected);
    // Nothing touches the bar when the start fails.
    QVERIFY(bar.texts.isEmpty());
    QVERIFY(bar.positions.isEmpty());
    QVERIFY(!output.started);
    QVERIFY(!output.startError.isEmpty());
}

void TestModProcess::argumentsNeverReachAShell()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("planted"));
    const QStringList arguments = {QStringLiteral("a \"quoted\" name"),
                                   QStringLiteral("$(touch ") + marker + QLatin1Char(')'),
                                   QStringLiteral("; touch ") + marker,
                                   QStringLiteral("`touch ") + marker + QLatin1Char('`'),
                                   QStringLiteral("-leading"),
                                   QStringLiteral("Кириллица 書"),
                                   QString()};
    RunOutput output;
    QCOMPARE(RunAndWait(QStringLiteral("/usr/bin/printf"),
                        QStringList{QStringLiteral("[%s]\\n")} + arguments, 0, nullptr, {}, 0, 1,
                        &output),
             0);
    QString expected;
    for (const QString& argument : arguments)
        expected += QLatin1Char('[') + argument + QStringLiteral("]\n");
    QCOMPARE(QString::fromUtf8(output.tail), expected);
    QVERIFY(!QFile::exists(marker));
}

void TestModProcess::outputIsMergedAndKept()
{
    RunOutput output;
    QCOMPARE(
        RunScript(QStringLiteral("echo first; echo second >&2; printf 'last line  \\n\\n  \\n'; "
                                 "exit 1"),
                  &output),
        1);
    QCOMPARE(QString::fromUtf8(output.tail), QStringLiteral("first\nsecond\nlast line  \n\n  \n"));
    QCOMPARE(output.lastLine(), QStringLiteral("last line"));
    QCOMPARE(output.totalBytes, output.tail.size());

    RunOutput silent;
    QCOMPARE(RunScript(QStringLiteral("exit 0"), &silent), 0);
    QCOMPARE(silent.lastLine(), QString());
}

void TestModProcess::twentyMegabytesDoNotStall()
{
    // 20 MB on standard output and 20 MB on standard error, then a last line.
    const QString script = QStringLiteral(
        "head -c 20000000 /dev/zero | tr '\\0' x; head -c 20000000 /dev/zero | tr '\\0' y >&2; "
        "echo; echo 'the end'");
    RunOutput output;
    QCOMPARE(RunScript(script, &output), 0);
    QCOMPARE(output.totalBytes, qint64(40000000 + 1 + 8));
    QCOMPARE(output.tail.size(), RunOutput::TailLimit);
    QCOMPARE(output.lastLine(), QStringLiteral("the end"));
}

void TestModProcess::environmentForRoot()
{
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    QVERIFY(!modProcess::ChildEnvironment(false).contains(
        QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")));
    QCOMPARE(
        modProcess::ChildEnvironment(true).value(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")),
        QStringLiteral("1"));
    // The rest of the environment is passed on.
    qputenv("TAVREL_PROBE", "kept");
    QCOMPARE(modProcess::ChildEnvironment(false).value(QStringLiteral("TAVREL_PROBE")),
             QStringLiteral("kept"));

    RunOutput output;
    QCOMPARE(RunScript(QStringLiteral("echo \"[${QTWEBENGINE_DISABLE_SANDBOX-unset}]\""), &output),
             0);
    QCOMPARE(output.lastLine(),
             ::geteuid() == 0 ? QStringLiteral("[1]") : QStringLiteral("[unset]"));
}

void TestModProcess::shortRunRestoresText_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("after");
    QTest::newRow("with text") << QStringLiteral("Processing: a.mobi")
                               << QStringLiteral("Processing: a.mobi");
    QTest::newRow("empty text") << QString() << QStringLiteral("Progress Bar");
}

void TestModProcess::shortRunRestoresText()
{
    QFETCH(QString, previous);
    QFETCH(QString, after);
    RecordingBar bar;
    bar.setPosition(33.3);
    bar.positions.clear();
    QCOMPARE(RunScript(QStringLiteral("sleep 0.2"), nullptr, &bar, previous, 33, 3), 0);
    // Under 50 passes the bar only gets its text back; the position is left alone.
    QCOMPARE(bar.texts, QStringList{after});
    QVERIFY(bar.positions.isEmpty());
    QCOMPARE(bar.position(), 33.3);
}

void TestModProcess::eventsRunWhileWaiting()
{
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(RunScript(QStringLiteral("sleep 0.6")), 0);
    // The wait lasts as long as the process and lets the timer fire meanwhile.
    QVERIFY(clock.elapsed() >= 500);
    QVERIFY2(fired >= 3, qPrintable(QString::number(fired)));
}

void TestModProcess::longRunAnimatesBar()
{
    // A process of six and a half seconds reaches the waiting text.
    RecordingBar bar;
    QCOMPARE(RunScript(QStringLiteral("sleep 6.5"), nullptr, &bar,
                       QStringLiteral("Processing: a.mobi"), 33, 3),
             0);
    QVERIFY2(bar.texts.size() >= 2, qPrintable(bar.texts.join(QLatin1Char('|'))));
    QCOMPARE(bar.texts.first(), QStringLiteral("Processing: a.mobi, Please wait.. 0"));
    for (qsizetype i = 0; i + 1 < bar.texts.size(); ++i)
        QCOMPARE(bar.texts.at(i),
                 QStringLiteral("Processing: a.mobi, Please wait.. ") + QString::number(i));
    QCOMPARE(bar.texts.last(), QStringLiteral("Processing: a.mobi"));
    QCOMPARE(bar.positions, QList<double>{33.0});
}

QTEST_GUILESS_MAIN(TestModProcess)
#include "tst_modprocess.moc"
