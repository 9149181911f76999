// The --report lines: valid JSON whatever the bytes of a name.
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "cli/Arguments.h"
#include "cli/JsonReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// The account another user's files belong to.
constexpr uid_t Nobody = 65534;

const JsonReport::Record Converted{"/in/a.mobi", "/out/a.pdf", QStringLiteral("converted"),
                                   {},           {},           1};

// A loop device over an image of the folder's, detached with the guard; empty when none.
class LoopDevice
{
public:
    explicit LoopDevice(const QString& image)
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("losetup")).isEmpty())
            return;
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"),
                      {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (losetup.waitForFinished(30000) && losetup.exitCode() == 0)
            m_device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    }
    ~LoopDevice()
    {
        if (!m_device.isEmpty())
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    QString device() const { return m_device; }

private:
    QString m_device;
};

} // namespace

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
    void target_data();
    void target();
    void isReport_data();
    void isReport();
    void flippedLinkNeverReachesTheUsersFile();
    void fatNameIsRefused();
    void nothingMadeWhenDiscarded();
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
    old.write(JsonReport::Line({"/in/old.mobi", {}, QStringLiteral("failed"), "gone", {}, 0}));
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

void TestJsonReport::target_data()
{
    // What is at the report's name before the run, and why it is refused ("" when the report
    // is written there).
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a new name") << "nothing" << QString();
    QTest::newRow("an earlier report") << "report" << QString();
    QTest::newRow("an empty file") << "empty" << QString();
    QTest::newRow("a book not listed") << "book"
                                       << "it exists and is not a report";
    QTest::newRow("a text file") << "text"
                                 << "it exists and is not a report";
    QTest::newRow("a 0444 text file") << "text 0444"
                                      << "it exists and is not a report";
    QTest::newRow("a report cut short") << "cut report"
                                        << "it exists and is not a report";
    QTest::newRow("a FIFO") << "fifo" << QString();
    QTest::newRow("/dev/null") << "/dev/null" << QString();
    QTest::newRow("a folder") << "folder"
                              << "is a folder";
    QTest::newRow("a block device over a loop image") << "disk"
                                                      << "it is a disk";
    QTest::newRow("a link to an earlier report") << "link to report"
                                                 << "it is a link";
    QTest::newRow("a link to a book") << "link to book"
                                      << "it is a link";
    QTest::newRow("a link to a FIFO") << "link to fifo" << QString();
    QTest::newRow("a link to /dev/null") << "link to /dev/null" << QString();
    QTest::newRow("a link to a block device") << "link to disk"
                                              << "it is a disk";
    QTest::newRow("another account's link to a FIFO") << "other's link to fifo"
                                                      << "it is a link of another account";
    QTest::newRow("another account's link to /dev/null") << "other's link to /dev/null"
                                                         << "it is a link of another account";
}

void TestJsonReport::target()
{
    QFETCH(QString, make);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("report.jsonl"));
    const QByteArray native = QFile::encodeName(file);
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    const QString image = folder.filePath(QStringLiteral("disk.img"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    TestSupport::WriteFile(image, QByteArray(1024 * 1024, 'd'));
    const QString target = make.startsWith(QLatin1String("link to "))           ? make.mid(8)
                           : make.startsWith(QLatin1String("other's link to ")) ? make.mid(16)
                                                                                : make;
    // The thing itself, at the report's name or, for a link, beside it.
    const QString thing = target.startsWith(QLatin1Char('/')) ? target
                          : make == target                    ? file
                                           : folder.filePath(QStringLiteral("target"));
    const QString named = make == QLatin1String("/dev/null") ? make : file;
    std::unique_ptr<LoopDevice> loop;
    const QByteArray earlier = JsonReport::Line(
        {"/in/b.mobi", {}, QStringLiteral("failed"), QStringLiteral("protected by DRM"), {}, 2});
    QString stream;
    if (target == QLatin1String("report") || target == QLatin1String("cut report")) {
        TestSupport::WriteFile(thing,
                               target == QLatin1String("report") ? earlier : earlier.left(20));
    } else if (target == QLatin1String("empty")) {
        TestSupport::WriteFile(thing, {});
    } else if (target == QLatin1String("book")) {
        TestSupport::WriteFile(thing, QByteArray(60, '\0') + "BOOKMOBI" + QByteArray(200, 'x'));
    } else if (target.startsWith(QLatin1String("text"))) {
        TestSupport::WriteFile(thing, "{\"notes\": \"the user's\"}\n");
        if (target.endsWith(QLatin1String("0444")))
            QVERIFY(::chmod(QFile::encodeName(thing).constData(), 0444) == 0);
    } else if (target == QLatin1String("fifo")) {
        QVERIFY(::rename(QFile::encodeName(fifo).constData(),
                         QFile::encodeName(thing).constData()) == 0);
        stream = thing;
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(thing));
    } else if (target == QLatin1String("disk")) {
        loop = std::make_unique<LoopDevice>(image);
        if (loop->device().isEmpty())
            QSKIP("a loop device needs root and losetup");
        // The loop device's own node under the name, or beside it for the link.
        struct stat device {
        };
        QVERIFY(::stat(QFile::encodeName(loop->device()).constData(), &device) == 0);
        QVERIFY(::mknod(QFile::encodeName(thing).constData(), S_IFBLK | 0600, device.st_rdev) == 0);
    }
    if (make != target) {
        QVERIFY(::symlink(QFile::encodeName(thing).constData(), native.constData()) == 0);
        if (make.startsWith(QLatin1String("other's"))) {
            if (::geteuid() != 0)
                QSKIP("only root can give a link to another account");
            QVERIFY(::lchown(native.constData(), Nobody, Nobody) == 0);
        }
    }
    // A reader of the pipe, there before the report opens it.
    const int reader = stream.isEmpty() ? -1
                                        : ::open(QFile::encodeName(stream).constData(),
                                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const QByteArray before =
        QFileInfo(thing).isFile() ? TestSupport::ReadFile(thing) : QByteArray();
    const QByteArray diskBefore = ConvertTest::Digest(image);

    QString error;
    std::unique_ptr<JsonReport> report = JsonReport::Open(named, error);
    QCOMPARE(report ? QString() : error, reason);
    if (report) {
        report->write(Converted);
        QCOMPARE(report->finish(), std::nullopt);
    }
    if (reader >= 0) {
        char buffer[512] = {};
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        QCOMPARE(QByteArray(buffer, int(std::max<ssize_t>(got, 0))),
                 reason.isEmpty() ? JsonReport::Line(Converted) : QByteArray());
        ::close(reader);
    }
    if (reason.isEmpty() && QFileInfo(named).isFile() && !QFileInfo(named).isSymLink())
        QCOMPARE(TestSupport::ReadFile(named), JsonReport::Line(Converted));
    if (!reason.isEmpty() && QFileInfo(thing).isFile())
        QCOMPARE(TestSupport::ReadFile(thing), before);
    QCOMPARE(ConvertTest::Digest(image), diskBefore);
    // Nothing hidden is left beside it either way.
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::Hidden | QDir::Files | QDir::System)
                 .filter(QStringLiteral(".tavrel-")),
             QStringList());
}

void TestJsonReport::isReport_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("report");
    const QByteArray line = JsonReport::Line(Converted);
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("lines of each status")
        << line + JsonReport::Line({"/in/\xff.mobi", {}, QStringLiteral("failed"), "x", "/l", 1}) +
               JsonReport::Line({"/in/c.mobi", "/out/c.pdf", QStringLiteral("skipped"), {}, {}, 0})
        << true;
    QTest::newRow("fields added later") << QByteArray("{\"book\":\"/a\",\"pdf\":null,\"status\":"
                                                      "\"failed\",\"title\":\"T\",\"seconds\":1}\n")
                                        << true;
    QTest::newRow("no line break at the end") << line.chopped(1) << false;
    QTest::newRow("a blank line") << line + "\n" << false;
    QTest::newRow("another JSON object") << QByteArray("{\"book\":\"x\"}\n") << false;
    QTest::newRow("an unknown status")
        << QByteArray("{\"book\":\"/a\",\"pdf\":null,\"status\":\"read\",\"seconds\":1}\n")
        << false;
    QTest::newRow("a line of text after a report") << line + "notes\n" << false;
    QTest::newRow("a PDF") << QByteArray("%PDF-1.4\n%%EOF\n") << false;
}

void TestJsonReport::isReport()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, report);
    QCOMPARE(JsonReport::IsReport(content), report);
}

void TestJsonReport::flippedLinkNeverReachesTheUsersFile()
{
    // In a folder everybody writes, another account flips the name between a link to
    // /dev/null and a link to the user's own file, as fast as it can.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to act as a second account");
    QTemporaryDir folder;
    QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0);
    const QString shared = folder.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
    const QString own = folder.filePath(QStringLiteral("thesis.txt"));
    TestSupport::WriteFile(own, "the user's thesis\n");
    const QByteArray before = TestSupport::ReadFile(own);
    const QString name = shared + QStringLiteral("/report.jsonl");
    QProcess other;
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cd \"$1\" || exit 1; i=0; while [ $i -lt 4000 ]; do "
                                "ln -sfn /dev/null n && mv -fT n report.jsonl; "
                                "ln -sfn \"$2\" t && mv -fT t report.jsonl; i=$((i+1)); done"),
                 QStringLiteral("sh"), shared, own});
    QVERIFY(other.waitForStarted());
    for (int i = 0; i < 200 && !QFileInfo(name).isSymLink(); ++i)
        QTest::qWait(10);
    QVERIFY(QFileInfo(name).isSymLink());
    int opened = 0;
    for (int attempt = 0; attempt < 300 && other.state() == QProcess::Running; ++attempt) {
        QString error;
        std::unique_ptr<JsonReport> report = JsonReport::Open(name, error);
        if (!report) {
            QCOMPARE(error, QStringLiteral("it is a link of another account"));
            continue;
        }
        ++opened;
        report->write(Converted);
        report->finish();
    }
    other.kill();
    other.waitForFinished();
    QCOMPARE(TestSupport::ReadFile(own), before);
    // Never written through the other account's link at all.
    QCOMPARE(opened, 0);
}

void TestJsonReport::fatNameIsRefused()
{
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 2 * 1024 * 1024);
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    QString error;
    QVERIFY(!JsonReport::Open(fat.path() + QStringLiteral("/report: today.jsonl"), error));
    QCOMPARE(error, QStringLiteral("its folder's file system does not allow \":\" in a name: "
                                   "report: today.jsonl"));
    QCOMPARE(ConvertTest::Everything(fat.path()), QStringList());
}

void TestJsonReport::nothingMadeWhenDiscarded()
{
    QTemporaryDir folder;
    const QString fresh = folder.filePath(QStringLiteral("new.jsonl"));
    const QString earlier = folder.filePath(QStringLiteral("earlier.jsonl"));
    TestSupport::WriteFile(earlier, JsonReport::Line(Converted));
    for (const QString& name : {fresh, earlier}) {
        QString error;
        std::unique_ptr<JsonReport> report = JsonReport::Open(name, error);
        QVERIFY2(report, qPrintable(error));
        report->discard();
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("earlier.jsonl")});
    QCOMPARE(TestSupport::ReadFile(earlier), JsonReport::Line(Converted));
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
