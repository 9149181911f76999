/*
 * Checks how system error codes become the program's ErrorNumber values. ErrnoNumber maps an errno
 * plus what was sought, a file or a path, to a number, and real failed opens in a temporary folder
 * check the mapping against what the system says. RaiseErrno must throw a RuntimeError carrying
 * that number and a description made of the system text and the path.
 */
#include "base/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

class TestErrnoNumber : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mapsErrno_data();
    void mapsErrno();
    void systemAnswers_data();
    void systemAnswers();
    void raiseCarriesNumberTextAndPath();
};

void TestErrnoNumber::mapsErrno_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<Sought>("sought");
    QTest::addColumn<int>("number");
    // Permission errors map the same whether a file or a path was sought.
    QTest::newRow("EACCES") << EACCES << Sought::Path << ErrorNumber::PermissionDenied;
    QTest::newRow("EACCES file") << EACCES << Sought::File << ErrorNumber::PermissionDenied;
    QTest::newRow("EPERM") << EPERM << Sought::Path << ErrorNumber::PermissionDenied;
    QTest::newRow("ENOENT file") << ENOENT << Sought::File << ErrorNumber::FileNotFound;
    // ENOENT is the code where Sought decides the result: File gives FileNotFound, Path gives
    // PathNotFound.
    QTest::newRow("ENOENT folder") << ENOENT << Sought::Path << ErrorNumber::PathNotFound;
    // A name that runs through a file: the path, not the file, is what is missing.
    QTest::newRow("ENOTDIR") << ENOTDIR << Sought::Path << ErrorNumber::PathNotFound;
    QTest::newRow("ENOTDIR file") << ENOTDIR << Sought::File << ErrorNumber::PathNotFound;
    // Every code not mapped above, 0 included, falls to PathFileAccess.
    QTest::newRow("ENOEXEC") << ENOEXEC << Sought::File << ErrorNumber::PathFileAccess;
    QTest::newRow("ENOSPC") << ENOSPC << Sought::Path << ErrorNumber::PathFileAccess;
    QTest::newRow("EROFS") << EROFS << Sought::Path << ErrorNumber::PathFileAccess;
    QTest::newRow("EEXIST") << EEXIST << Sought::Path << ErrorNumber::PathFileAccess;
    QTest::newRow("none") << 0 << Sought::Path << ErrorNumber::PathFileAccess;
}

void TestErrnoNumber::mapsErrno()
{
    QFETCH(int, error);
    QFETCH(Sought, sought);
    QFETCH(int, number);
    QCOMPARE(ErrnoNumber(error, sought), number);
}

void TestErrnoNumber::systemAnswers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::newRow("missing file") << QStringLiteral("missing.mobi") << ErrorNumber::PathNotFound;
    QTest::newRow("missing folder") << QStringLiteral("gone/a.mobi") << ErrorNumber::PathNotFound;
    QTest::newRow("through a file") << QStringLiteral("plain/a.mobi") << ErrorNumber::PathNotFound;
}

void TestErrnoNumber::systemAnswers()
{
    // What the system really says, as the folder walk and the run folder see it.
    QFETCH(QString, name);
    QFETCH(int, number);
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // errno is saved right after the open, before any further call could overwrite it.
    const int fd = ::open(QFile::encodeName(dir.filePath(name)).constData(), O_RDONLY);
    const int error = errno;
    QCOMPARE(fd, -1);
    // Called without Sought, every case here gives PathNotFound, a plain missing file included.
    QCOMPARE(ErrnoNumber(error), number);
}

void TestErrnoNumber::raiseCarriesNumberTextAndPath()
{
    try {
        RaiseErrno(EACCES, QStringLiteral("/out/a.pdf"));
        QFAIL("no failure raised");
    } catch (const RuntimeError& failure) {
        QCOMPARE(failure.number(), ErrorNumber::PermissionDenied);
        // The description is the errno text, then ": " and the path.
        QCOMPARE(failure.description(), ErrnoText(EACCES) + QStringLiteral(": /out/a.pdf"));
        QVERIFY(!ErrnoText(EACCES).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestErrnoNumber)
#include "tst_errnonumber.moc"
