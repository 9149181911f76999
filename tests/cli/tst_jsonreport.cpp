// The --report lines: valid JSON whatever the bytes of a name.
#include "cli/Arguments.h"
#include "cli/JsonReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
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
    void refusal_data();
    void refusal();
    void namesNotUtf8AreRefusedAlike();
    void failedWriteIsNamed();
    void leftoverOfAKilledRunIsRemoved();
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
    QCOMPARE(report->finish(), std::nullopt);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.jsonl")});
    struct stat info {
    };
    QVERIFY(::stat(QFile::encodeName(file).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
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
    QCOMPARE(report->finish(), std::nullopt);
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

void TestJsonReport::refusal_data()
{
    // The report is named in a folder holding the book "a.mobi" and the PDF "a.pdf" the run
    // makes; the file named is made as the row says first.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a new file") << "report.jsonl"
                                << "" << QString();
    QTest::newRow("an earlier report") << "report.jsonl"
                                       << "file" << QString();
    QTest::newRow("a listed book") << "a.mobi"
                                   << ""
                                   << "it is a book to convert";
    QTest::newRow("a listed book by another name") << "other.mobi"
                                                   << "hard link to a.mobi"
                                                   << "it is a book to convert";
    QTest::newRow("the PDF of the run, not made yet") << "a.pdf"
                                                      << ""
                                                      << "a PDF of this run goes there";
    QTest::newRow("the PDF of the run, spelled with a dot") << "./a.pdf"
                                                            << ""
                                                            << "a PDF of this run goes there";
    QTest::newRow("a folder") << "shelf"
                              << "folder"
                              << "it is a folder";
    QTest::newRow("a link to a file") << "link.jsonl"
                                      << "link to a.mobi"
                                      << "it is a link";
    QTest::newRow("a link to nothing") << "dangling.jsonl"
                                       << "link to nothing"
                                       << "it is a link";
    QTest::newRow("a link to a device") << "null.jsonl"
                                        << "link to /dev/null" << QString();
}

void TestJsonReport::refusal()
{
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString book = folder.filePath(QStringLiteral("a.mobi"));
    QFile bookFile(book);
    QVERIFY(bookFile.open(QIODevice::WriteOnly));
    bookFile.close();
    const QString file = folder.path() + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(file);
    if (make == QLatin1String("file")) {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    } else if (make == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(file));
    } else if (make == QLatin1String("hard link to a.mobi")) {
        QVERIFY(::link(QFile::encodeName(book).constData(), native.constData()) == 0);
    } else if (make.startsWith(QLatin1String("link to "))) {
        const QString target = make.mid(8) == QLatin1String("nothing")
                                   ? folder.filePath(QStringLiteral("nothing"))
                               : make.mid(8).startsWith(QLatin1Char('/')) ? make.mid(8)
                                                                          : book;
        QVERIFY(QFile::link(target, file));
    }
    const auto refused =
        JsonReport::Refusal(file, {book}, {folder.filePath(QStringLiteral("a.pdf"))});
    QCOMPARE(refused.value_or(QString()), reason);
}

void TestJsonReport::namesNotUtf8AreRefusedAlike()
{
    // Named by its bytes, as the command line carries them: a book and a link to it.
    QTemporaryDir folder;
    const QByteArray book = QFile::encodeName(folder.path()) + "/lat\xe9.mobi";
    const QByteArray link = QFile::encodeName(folder.path()) + "/lat\xe9.jsonl";
    const int fd = ::open(book.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    QCOMPARE(::symlink(book.constData(), link.constData()), 0);
    const QString bookName = CommandLine::DecodedArgument(book);
    QCOMPARE(JsonReport::Refusal(bookName, {bookName}, {}).value_or(QString()),
             QStringLiteral("it is a book to convert"));
    QCOMPARE(
        JsonReport::Refusal(CommandLine::DecodedArgument(link), {bookName}, {}).value_or(QString()),
        QStringLiteral("it is a link"));
}

void TestJsonReport::failedWriteIsNamed()
{
    QString error;
    auto report = JsonReport::Open(QStringLiteral("/dev/full"), error);
    QVERIFY2(report, qPrintable(error));
    report->write({"/in/a.mobi", "/out/a.pdf", QStringLiteral("converted"), {}, {}, 1});
    QCOMPARE(report->finish(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

void TestJsonReport::leftoverOfAKilledRunIsRemoved()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("report.jsonl"));
    QString error;
    auto killed = JsonReport::Open(file, error);
    QVERIFY2(killed, qPrintable(error));
    // A run killed while it writes: its temporary file stays, unlocked once the run is gone.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    const QString part = folder.path() + QLatin1Char('/') + left.first();
    QVERIFY(QFile::copy(part, part + QStringLiteral(".copy")));
    killed.reset();
    QVERIFY(QFile::rename(part + QStringLiteral(".copy"), part));
    QFile::remove(file);
    auto next = JsonReport::Open(file, error);
    QVERIFY2(next, qPrintable(error));
    QCOMPARE(next->finish(), std::nullopt);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.jsonl")});
}

QTEST_GUILESS_MAIN(TestJsonReport)
#include "tst_jsonreport.moc"
