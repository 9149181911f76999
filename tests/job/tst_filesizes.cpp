/*
 * Checks FileSizes against real temporary folders. Reached tells whether any one file below a
 * folder has at least a given size. Total adds up the sizes of everything below the folder.
 * AtLimit compares the folder's files with the process's soft RLIMIT_FSIZE. Each data row builds
 * its files and links in a fresh folder and runs both calls on the encoded path, and every row
 * also checks that a folder that doesn't exist reads as not reached and zero.
 */
#include "job/FileSizes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <unistd.h>

class TestFileSizes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizes_data();
    void sizes();
    void processLimit();
};

namespace
{

// Fills the file with exactly the given number of 'x' bytes. An open or write that falls short
// aborts the run through qFatal, since every expected size below depends on exact byte counts.
void Write(const QString& path, qsizetype bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, 'x')) != bytes)
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

void TestFileSizes::sizes_data()
{
    QTest::addColumn<QStringList>("files"); // "path:bytes", paths below the folder
    QTest::addColumn<QStringList>("links"); // "name:target" with an absolute target
    QTest::addColumn<bool>("reached");      // a file of 100 bytes or more
    QTest::addColumn<qlonglong>("total");   // of the files; a link counts as its own bytes
    QTest::newRow("empty folder") << QStringList() << QStringList() << false << 0LL;
    // 99 plus 40 make 139, which is past 100, yet Reached stays false: it looks at single files,
    // not at the sum.
    QTest::newRow("under the limit")
        << QStringList{"book.pdf:99", "log:40"} << QStringList() << false << 139LL;
    // Exactly 100 bytes counts as reached, so the threshold is inclusive.
    QTest::newRow("at the limit") << QStringList{"book.pdf:100"} << QStringList() << true << 100LL;
    // The 150-byte file sits three folders down, so Reached has to walk the whole tree, not just
    // the top level.
    QTest::newRow("deep below") << QStringList{"tmp/calibre/a/images.bin:150", "log:3"}
                                << QStringList() << true << 153LL;
    // A link is never followed, whatever it leads to.
    QTest::newRow("link to a large file")
        << QStringList{"book.pdf:10"} << QStringList{"big:LARGE"} << false << 10LL;
}

void TestFileSizes::sizes()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    // The link target lives outside the measured folder, so its 1000 bytes can only appear in the
    // results if a link is followed.
    QTemporaryDir outside;
    QTemporaryDir work;
    QVERIFY(outside.isValid() && work.isValid());
    const QString large = outside.filePath(QStringLiteral("large"));
    Write(large, 1000);
    for (const QString& entry : files) {
        const QString path = work.filePath(entry.section(QLatin1Char(':'), 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        Write(path, entry.section(QLatin1Char(':'), 1).toLongLong());
    }
    for (const QString& entry : links) {
        // Only the name part of each link entry is used; every link points at the absolute path of
        // large, whatever follows the colon.
        QVERIFY(QFile::link(large, work.filePath(entry.section(QLatin1Char(':'), 0, 0))));
    }
    const std::string folder = QFile::encodeName(work.path()).toStdString();
    QTEST(FileSizes::Reached(folder, 100), "reached");
    QFETCH(qlonglong, total);
    // A symbolic link's own size is the length of its target path. With a 10-byte book and one
    // link to a 30-byte encoded path, the expected total is 10 + 30 = 40.
    total += qlonglong(links.size()) * QFile::encodeName(large).size();
    QCOMPARE(qlonglong(FileSizes::Total(folder)), total);
    // A missing folder gives false and 0 rather than an error.
    QVERIFY(!FileSizes::Reached("/nonexistent-folder", 1));
    QCOMPARE(FileSizes::Total("/nonexistent-folder"), 0LL);
}

void TestFileSizes::processLimit()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Write(work.filePath(QStringLiteral("book.pdf")), 4096);
    const std::string folder = QFile::encodeName(work.path()).toStdString();
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
    // Without a limit nothing is ever at it.
    if (before.rlim_cur == RLIM_INFINITY)
        QVERIFY(!FileSizes::AtLimit(folder));
    // The limit as ulimit -f sets it; this process may lower its own soft limit.
    rlimit lowered = before;
    // The soft limit equals the book's 4096 bytes, so the file has reached it.
    lowered.rlim_cur = 4096;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    const bool atSmall = FileSizes::AtLimit(folder);
    // At 8192 the same 4096-byte file is below the limit.
    lowered.rlim_cur = 8192;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    const bool atLarger = FileSizes::AtLimit(folder);
    // The original limits come back before the two results are checked, so a failing QVERIFY after
    // this point doesn't leave the process limited.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
    QVERIFY(atSmall);
    QVERIFY(!atLarger);
}

QTEST_APPLESS_MAIN(TestFileSizes)
#include "tst_filesizes.moc"
