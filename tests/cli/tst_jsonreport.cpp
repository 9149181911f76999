// The --report lines: valid JSON whatever the bytes of a name.
#include "cli/JsonReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestJsonReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void string_data();
    void string();
    void lineOfEachStatus();
    void fileAppearsWhenTheRunEnds();
    void pipeIsWrittenAsItIs();
    void folderIsRefused();
};

void TestJsonReport::string_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QByteArray("/in/a b.mobi") << QByteArray("\"/in/a b.mobi\"");
    QTest::newRow("quote and backslash")
        << QByteArray("it's \"x\" \\ y") << QByteArray("\"it's \\\"x\\\" \\\\ y\"");
    QTest::newRow("line break, tab, escape")
        << QByteArray("a\nb\tc\x1b[2J\x7f") << QByteArray("\"a\\nb\\tc\\u001b[2J\\u007f\"");
    QTest::newRow("control character beyond ASCII") << QByteArray("a\xc2\x9b"
                                                                  "1m\xc2\xa0")
                                                    << QByteArray("\"a\\u009b1m\xc2\xa0\"");
    QTest::newRow("other scripts as they are") << QByteArray("Кириллица 書名 \xf0\x9f\x93\x96")
                                               << QByteArray("\"Кириллица 書名 \xf0\x9f\x93\x96\"");
    // Bytes that are not UTF-8, each as \udc80 + byte.
    QTest::newRow("stray bytes") << QByteArray("/in/\xff\xfe.mobi")
                                 << QByteArray("\"/in/\\udcff\\udcfe.mobi\"");
    QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << QByteArray("\"a\\udce2\\udc82\"");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\"\\udcc0\\udcaf\"");
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QByteArray("\"\\udced\\udca0\\udc80\"");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QByteArray("\"\\udcf4\\udc90\\udc80\\udc80\"");
}

void TestJsonReport::string()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, json);
    const QByteArray made = JsonReport::String(bytes);
    QCOMPARE(made, json);
    // Every escape is plain ASCII; what is left is valid UTF-8.
    QVERIFY(QString::fromUtf8(made).toUtf8() == made);
    if (!made.contains("\\udc")) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson("[" + made + "]", &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.array().first().toString().toUtf8(), bytes);
    }
}

void TestJsonReport::lineOfEachStatus()
{
    const QByteArray converted =
        JsonReport::Line({"/in/a.mobi", "/out/a.pdf", QStringLiteral("converted"), {}, {}, 41.25});
    QCOMPARE(converted, QByteArray("{\"book\":\"/in/a.mobi\",\"pdf\":\"/out/a.pdf\",\"status\":"
                                   "\"converted\",\"reason\":null,\"log\":null,\"seconds\":41.250}"
                                   "\n"));
    const QByteArray failed = JsonReport::Line({"/in/b\nc.mobi",
                                                {},
                                                QStringLiteral("failed"),
                                                QStringLiteral("protected by DRM"),
                                                "/logs/b\nc.mobi.log",
                                                2});
    QVERIFY(failed.endsWith("}\n"));
    QCOMPARE(failed.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(failed).object();
    QCOMPARE(object.value(QStringLiteral("book")).toString(), QStringLiteral("/in/b\nc.mobi"));
    QVERIFY(object.value(QStringLiteral("pdf")).isNull());
    QCOMPARE(object.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    QCOMPARE(object.value(QStringLiteral("reason")).toString(), QStringLiteral("protected by DRM"));
    QCOMPARE(object.value(QStringLiteral("log")).toString(), QStringLiteral("/logs/b\nc.mobi.log"));
    QCOMPARE(object.value(QStringLiteral("seconds")).toDouble(), 2.0);
}

void TestJsonReport::fileAppearsWhenTheRunEnds()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("report.jsonl"));
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier report\n");
    old.close();
    QString error;
    auto report = JsonReport::Open(file, error);
    QVERIFY2(report, qPrintable(error));
    report->write({"/in/a.mobi", "/out/a.pdf", QStringLiteral("converted"), {}, {}, 1});
    // Written as the book ends, under a temporary name beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QVERIFY(report->finish());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.jsonl")});
    QFile done(file);
    QVERIFY(done.open(QIODevice::ReadOnly));
    QCOMPARE(
        done.readAll(),
        JsonReport::Line({"/in/a.mobi", "/out/a.pdf", QStringLiteral("converted"), {}, {}, 1}));
}

void TestJsonReport::pipeIsWrittenAsItIs()
{
    QTemporaryDir folder;
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("fifo")));
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // The reader opens first, so that opening for writing does not wait.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QString error;
    auto report = JsonReport::Open(QFile::decodeName(fifo), error);
    QVERIFY2(report, qPrintable(error));
    const JsonReport::Record record{"/in/a.mobi", {}, QStringLiteral("skipped"), {}, {}, 0};
    report->write(record);
    char buffer[512] = {};
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    QCOMPARE(QByteArray(buffer, int(got)), JsonReport::Line(record));
    QVERIFY(report->finish());
    ::close(reader);
    QCOMPARE(QDir(folder.path()).entryList(QDir::System | QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("fifo")});
}

void TestJsonReport::folderIsRefused()
{
    QTemporaryDir folder;
    QString error;
    QVERIFY(!JsonReport::Open(folder.path(), error));
    QCOMPARE(error, QStringLiteral("is a folder"));
    QVERIFY(!JsonReport::Open(folder.filePath(QStringLiteral("gone/report")), error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestJsonReport)
#include "tst_jsonreport.moc"
