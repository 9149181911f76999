/*
 * Tests where TempFolder::Path looks and which folders Check refuses. Path should return TEMP
 * exactly as given while it is set and nonempty, then XDG_RUNTIME_DIR, then UserFallbackFolder.
 * That last folder is under /tmp, exists after the call, belongs to the effective user and has no
 * group or other permission bits. init gives each row a fresh folder and saves both variables, and
 * cleanup puts them back, so no row sees another's environment. Check throws RuntimeError for each
 * unsafe kind of path, and Path passes that refusal on with the path named in its description.
 */
#include "base/RuntimeError.h"
#include "convert/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class TestTempFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void tempIsUsedUnchanged_data();
    void tempIsUsedUnchanged();
    void tempIsReadAtEachUse();
    void runtimeFolderWhenNoTemp();
    void fallbackFolderUnderTmp();
    void unsafeFolderIsRefused_data();
    void unsafeFolderIsRefused();

private:
    // A fresh folder for every test row.
    std::unique_ptr<QTemporaryDir> m_temp;
    QTemporaryDir& dir() { return *m_temp; }
    QByteArray m_savedTemp;
    QByteArray m_savedRuntime;
};

void TestTempFolder::init()
{
    m_savedTemp = qgetenv("TEMP");
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Reassigning the unique_ptr deletes the previous row's folder with everything in it, so the
    // "safe" and "candidate" entries that unsafeFolderIsRefused creates never carry over into the
    // next row.
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(dir().isValid());
}

void TestTempFolder::cleanup()
{
    qputenv("TEMP", m_savedTemp);
    qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
}

void TestTempFolder::tempIsUsedUnchanged_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << QString();
    QTest::newRow("trailing separator") << QStringLiteral("/");
    QTest::newRow("doubled separator") << QStringLiteral("//");
}

void TestTempFolder::tempIsUsedUnchanged()
{
    QFETCH(QString, suffix);
    // The separator rows expect no normalising: with "//" appended, Path hands back both
    // separators.
    const QString value = dir().path() + suffix;
    qputenv("TEMP", QFile::encodeName(value));
    // A missing runtime folder means the expected value can only have come from TEMP.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    QCOMPARE(TempFolder::Path(), value);
}

void TestTempFolder::tempIsReadAtEachUse()
{
    QTemporaryDir other;
    qputenv("TEMP", QFile::encodeName(dir().path()));
    QCOMPARE(TempFolder::Path(), dir().path());
    // Nothing is cached: the second call sees the new TEMP.
    qputenv("TEMP", QFile::encodeName(other.path()));
    QCOMPARE(TempFolder::Path(), other.path());
}

void TestTempFolder::runtimeFolderWhenNoTemp()
{
    qunsetenv("TEMP");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir().path()));
    QCOMPARE(TempFolder::Path(), dir().path());
    // An empty TEMP counts as not set.
    qputenv("TEMP", "");
    QCOMPARE(TempFolder::Path(), dir().path());
}

void TestTempFolder::fallbackFolderUnderTmp()
{
    qunsetenv("TEMP");
    qunsetenv("XDG_RUNTIME_DIR");
    // With neither variable set, Path must fall back and leave the folder in place, since the
    // lstat below has to find it.
    const QString folder = TempFolder::Path();
    QCOMPARE(folder, TempFolder::UserFallbackFolder());
    QVERIFY(folder.startsWith(QStringLiteral("/tmp/")));
    struct stat info {
    };
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    // 077 masks every group and other bit, so any of them set fails the row.
    QCOMPARE(info.st_mode & 077, 0u);
}

void TestTempFolder::unsafeFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a link to a folder") << QStringLiteral("link");
    QTest::newRow("a link, trailing separator") << QStringLiteral("link/");
    QTest::newRow("writable by others") << QStringLiteral("others");
    QTest::newRow("writable by the group") << QStringLiteral("group");
    QTest::newRow("sticky and world-writable") << QStringLiteral("sticky");
    QTest::newRow("owned by another user") << QStringLiteral("owner");
}

void TestTempFolder::unsafeFolderIsRefused()
{
    QFETCH(QString, kind);
    const QString safe = dir().filePath(QStringLiteral("safe"));
    QVERIFY(QDir().mkdir(safe));
    // Mode 0700 makes this folder pass Check, and the link rows point at it, so those rows differ
    // from a good folder only by being a link.
    QVERIFY(QFile::setPermissions(safe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QString folder = dir().filePath(QStringLiteral("candidate"));
    const QByteArray native = QFile::encodeName(folder);
    if (kind == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind.startsWith(QLatin1String("link"))) {
        QVERIFY(QFile::link(safe, folder));
        // With a trailing separator, the path resolves through the link to the safe folder, yet
        // the row still expects a refusal. native was encoded before this append, so TEMP below
        // gets the path without the separator.
        if (kind.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(QDir().mkdir(folder));
        // 0702 and 0720 add write for others or the group alone. 01777 is world-writable even with
        // the sticky bit. The owner row keeps 0700, so only ownership differs.
        const mode_t mode = kind == QLatin1String("others")   ? 0702
                            : kind == QLatin1String("group")  ? 0720
                            : kind == QLatin1String("sticky") ? 01777
                                                              : 0700;
        QCOMPARE(::chmod(native.constData(), mode), 0);
        if (kind == QLatin1String("owner")) {
            // Giving a folder to another user needs root, so the owner row is skipped for everyone
            // else. It hands the folder to uid and gid 65534.
            if (::geteuid() != 0)
                QSKIP("only root can give a folder away");
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
    }
    // The safe folder itself passes.
    TempFolder::Check(safe);
    QVERIFY_THROWS_EXCEPTION(RuntimeError, TempFolder::Check(folder));
    qputenv("TEMP", native);
    try {
        TempFolder::Path();
        QFAIL("an unsafe folder was accepted");
    } catch (const RuntimeError& error) {
        // The refusal has to name the candidate path, without the trailing separator the link row
        // appended to folder.
        QVERIFY(error.description().contains(dir().filePath(QStringLiteral("candidate"))));
    }
}

QTEST_GUILESS_MAIN(TestTempFolder)
#include "tst_tempfolder.moc"
