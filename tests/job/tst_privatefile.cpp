/*
 * Checks CreatePrivateFile, which makes a new file at a path and returns its descriptor. Under any
 * umask, the new file must be a regular file with mode 0600, close-on-exec, and opened with the
 * access mode asked for. If anything already holds the name (a file, a link, a dangling link or a
 * folder), the call must fail with EEXIST and change nothing.
 */
#include "job/PrivateFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestPrivateFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void ownerOnlyWhateverTheUmask_data();
    void ownerOnlyWhateverTheUmask();
    void nameTaken_data();
    void nameTaken();

private:
    QByteArray path(const char* name) const { return QFile::encodeName(m_dir.filePath(name)); }
    QTemporaryDir m_dir;
};

void TestPrivateFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile existing(m_dir.filePath(QStringLiteral("existing")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    // The link targets are relative, so they resolve inside m_dir; missing is never made, so
    // nameTaken can check that nothing was created through the dangling link.
    QCOMPARE(::symlink("existing", path("link-to-file").constData()), 0);
    QCOMPARE(::symlink("missing", path("dangling").constData()), 0);
    QCOMPARE(::mkdir(path("folder").constData(), 0700), 0);
}

void TestPrivateFile::ownerOnlyWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("access");
    QTest::newRow("usual umask, write only") << 022 << O_WRONLY;
    // 0277 would take the owner's write bit, so getting 0600 and a working write shows the mode
    // does not depend on umask.
    QTest::newRow("a umask that takes the owner's write bit") << 0277 << O_WRONLY;
    QTest::newRow("no umask, read and write") << 0 << O_RDWR;
}

void TestPrivateFile::ownerOnlyWhateverTheUmask()
{
    QFETCH(int, umask);
    QFETCH(int, access);
    // The data tag serves as the file name, so each row creates a new file.
    const QByteArray name = path(QTest::currentDataTag());
    const mode_t before = ::umask(static_cast<mode_t>(umask));
    const int fd = CreatePrivateFile(name.constData(), access);
    ::umask(before);
    QVERIFY2(fd >= 0, std::strerror(errno));
    struct stat info {
    };
    QCOMPARE(::fstat(fd, &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0600);
    QVERIFY(S_ISREG(info.st_mode));
    QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    QCOMPARE(::fcntl(fd, F_GETFL) & O_ACCMODE, access);
    QCOMPARE(::write(fd, "x", 1), ssize_t(1));
    ::close(fd);
}

void TestPrivateFile::nameTaken_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("a file") << QByteArray("existing");
    QTest::newRow("a link to a file") << QByteArray("link-to-file");
    QTest::newRow("a link to nothing") << QByteArray("dangling");
    QTest::newRow("a folder") << QByteArray("folder");
}

void TestPrivateFile::nameTaken()
{
    QFETCH(QByteArray, name);
    // Cleared first, so the EEXIST check reflects this call alone.
    errno = 0;
    QCOMPARE(CreatePrivateFile(path(name.constData()).constData(), O_WRONLY), -1);
    QCOMPARE(errno, EEXIST);
    // Nothing was made or changed through the name.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing"))));
    QFile existing(m_dir.filePath(QStringLiteral("existing")));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_privatefile.moc"
