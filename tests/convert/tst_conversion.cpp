#include "base/Main.h"
#include "convert/Conversion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Conversion::Failure;

class TestConversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outputPath_data();
    void outputPath();
    void argumentsAreAbsolute_data();
    void argumentsAreAbsolute();
    void judge_data();
    void judge();
    void closingMessage_data();
    void closingMessage();
};

void TestConversion::outputPath_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder as typed")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/Books/Moby Dick.mobi")
        << QStringLiteral("/Out/Moby Dick.pdf");
    QTest::newRow("folder with separator")
        << 1 << QStringLiteral("/Out/") << QStringLiteral("/In/a.mobi")
        << QStringLiteral("/Out/a.pdf");
    QTest::newRow("folder with doubled separator")
        << 1 << QStringLiteral("/Out//deep") << QStringLiteral("/In/a.mobi")
        << QStringLiteral("/Out/deep/a.pdf");
    QTest::newRow("beside input") << 2 << QString() << QStringLiteral("/In/a.mobi")
                                  << QStringLiteral("/In/a.pdf");
    QTest::newRow("last extension only")
        << 2 << QStringLiteral("/ignored") << QStringLiteral("/In/a.b.mobi")
        << QStringLiteral("/In/a.b.pdf");
    QTest::newRow("no extension") << 2 << QString() << QStringLiteral("/In/book")
                                  << QStringLiteral("/In/book.pdf");
    QTest::newRow("leading dot is no extension")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/In/.mobi")
        << QStringLiteral("/Out/.mobi.pdf");
    QTest::newRow("odd characters kept")
        << 2 << QString() << QStringLiteral("/In/it's \"$x\";`y` -z.mobi")
        << QStringLiteral("/In/it's \"$x\";`y` -z.pdf");
    QTest::newRow("other extension")
        << 1 << QStringLiteral("/Out") << QStringLiteral("/In/Кириллица 書.MOBI")
        << QStringLiteral("/Out/Кириллица 書.pdf");
}

void TestConversion::outputPath()
{
    QFETCH(int, option);
    QFETCH(QString, folder);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString joined = option == 1 ? Conversion::OutputInFolder(folder, input)
                                       : Conversion::OutputBesideInput(input);
    QCOMPARE(Main::CollapseBackslashes(joined), expected);
}

void TestConversion::argumentsAreAbsolute_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expectedInput");
    QTest::addColumn<QString>("expectedOutput");
    const QString here = QDir::currentPath();
    QTest::newRow("absolute") << QStringLiteral("/In/a.mobi") << QStringLiteral("/Out/a.pdf")
                              << QStringLiteral("/In/a.mobi") << QStringLiteral("/Out/a.pdf");
    QTest::newRow("leading dash") << QStringLiteral("-a.mobi") << QStringLiteral("-a.pdf")
                                  << here + QStringLiteral("/-a.mobi")
                                  << here + QStringLiteral("/-a.pdf");
    QTest::newRow("empty output stays empty")
        << QStringLiteral("/In/a.mobi") << QString() << QStringLiteral("/In/a.mobi") << QString();
}

void TestConversion::argumentsAreAbsolute()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, expectedInput);
    QFETCH(QString, expectedOutput);
    QCOMPARE(Conversion::ConverterArguments(input, output),
             (QStringList{expectedInput, expectedOutput}));
}

void TestConversion::judge_data()
{
    QTest::addColumn<QString>("outputState"); // none, fresh, stale, emptyPath
    QTest::addColumn<bool>("waited");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("reason"); // "" when the row converted
    const QByteArray saved = "Converting...\nOutput saved to   /Out/a.pdf\n";
    QTest::newRow("converted") << "fresh" << true << true << 0 << saved << QString();
    QTest::newRow("converted over an old PDF")
        << "overwritten" << true << true << 0 << saved << QString();
    QTest::newRow("non-zero exit, reason printed")
        << "none" << true << true << 1
        << QByteArray("Traceback\n  File x\ncalibre.ebooks.DRMError: book\n\n")
        << QStringLiteral("calibre.ebooks.DRMError: book");
    QTest::newRow("non-zero exit with a PDF")
        << "fresh" << true << true << 2 << QByteArray("x\n") << QStringLiteral("x");
    QTest::newRow("non-zero exit, silent") << "none" << true << true << 3 << QByteArray()
                                           << QStringLiteral("the converter ended with code 3");
    QTest::newRow("not started") << "none" << true << false << modProcess::StartFailureBase + 53
                                 << QByteArray()
                                 << QStringLiteral(
                                        "the converter could not be started (53): no such file");
    QTest::newRow("exit 0 but no PDF") << "none" << true << true << 0 << QByteArray("hm\n")
                                       << QStringLiteral("no PDF was written: hm");
    QTest::newRow("exit 0, old PDF untouched")
        << "stale" << true << true << 0 << QByteArray() << QStringLiteral("no PDF was written");
    QTest::newRow("exit 0, no output path")
        << "emptyPath" << true << true << 0 << QByteArray() << QStringLiteral("no PDF was written");
    QTest::newRow("wait interrupted")
        << "fresh" << false << true << 0 << saved
        << QStringLiteral("the wait for the converter was interrupted");
}

void TestConversion::judge()
{
    QFETCH(QString, outputState);
    QFETCH(bool, waited);
    QFETCH(bool, started);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, printed);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QString output = dir.filePath(QStringLiteral("a.pdf"));
    auto write = [&](const QByteArray& bytes) {
        QFile file(output);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    if (outputState == QLatin1String("emptyPath"))
        output.clear();
    if (outputState == QLatin1String("stale") || outputState == QLatin1String("overwritten"))
        write("%PDF old");
    const Conversion::OutputBefore before = Conversion::OutputBefore::Of(output);
    if (outputState == QLatin1String("fresh") || outputState == QLatin1String("overwritten"))
        write("%PDF-1.4 a new and longer one");

    RunOutput run;
    run.started = started;
    run.tail = printed;
    if (!started)
        run.startError = QStringLiteral("no such file");
    const std::optional<Failure> failure =
        Conversion::Judge(QStringLiteral("/In/a.mobi"), output, before, waited, exitCode, run);
    QCOMPARE(failure.has_value(), !reason.isEmpty());
    if (failure) {
        QCOMPARE(failure->fileName, QStringLiteral("a.mobi"));
        QCOMPARE(failure->reason, reason);
    }
}

void TestConversion::closingMessage_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<Failure>>("failures");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all converted") << 3 << QList<Failure>() << QStringLiteral("Done.");
    QTest::newRow("two of five")
        << 5
        << QList<Failure>{{QStringLiteral("bad.mobi"), QStringLiteral("Unknown book type")},
                          {QStringLiteral("locked.mobi"), QStringLiteral("DRMError: book")}}
        << QStringLiteral("Done.\n\n2 of 5 files could not be converted:\n"
                          "bad.mobi: Unknown book type\nlocked.mobi: DRMError: book");
    QTest::newRow("one of one") << 1
                                << QList<Failure>{{QStringLiteral("a.mobi"), QStringLiteral("x")}}
                                << QStringLiteral(
                                       "Done.\n\n1 of 1 file could not be converted:\na.mobi: x");
}

void TestConversion::closingMessage()
{
    QFETCH(int, rows);
    QFETCH(QList<Failure>, failures);
    QFETCH(QString, expected);
    QCOMPARE(Conversion::ClosingMessage(rows, failures), expected);
}

QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
