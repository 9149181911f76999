// The converter logs of failed books, kept below the user's state folder.
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "convert/KeptLogs.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// Tests KeptLogs, which copies a failed book's converter log into a per-run folder under
// XDG_STATE_HOME. It creates nothing before the first log, names duplicates apart and prunes old
// run folders.
class TestKeptLogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void folderFollowsTheEnvironment_data();
    void folderFollowsTheEnvironment();
    void logsAreCopiedUnderTheRunsDate();
    void runsOfTheSameSecondKeepApart();
    void manyBooksOfOneNameAllKept();
    void stateFolderOthersCanWriteKeepsNothing();
    void fullStateFolderLeavesNoRunFolder();
    void oldRunsArePruned();

private:
    // Every path here lies inside the test's temporary folder, which init() makes the state
    // folder.
    QString state() const { return m_temp->filePath(QStringLiteral("state")); }
    QString logs() const { return state() + QStringLiteral("/tavrel-converter/logs"); }
    QString log(const QByteArray& text);

    std::unique_ptr<QTemporaryDir> m_temp;
    QDateTime m_started;
    // The run's folder name.
    QString m_run;
};

void TestKeptLogs::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    // Pointing XDG_STATE_HOME into a fresh temporary folder keeps each test's logs apart from the
    // user's and from the other tests.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state()));
    m_started = QDateTime::currentDateTime();
    // The expected run folder name is the start time to the second, so two KeptLogs made in the
    // same second share it unless KeptLogs sets them apart.
    m_run = m_started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

QString TestKeptLogs::log(const QByteArray& text)
{
    // A static counter numbers the source logs job1.log, job2.log and so on for the whole process,
    // so no call overwrites an earlier source, even across tests.
    static int made = 0;
    return TestSupport::WriteFile(m_temp->filePath(QStringLiteral("job%1.log").arg(++made)), text);
}

void TestKeptLogs::folderFollowsTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("state"); // "-": unset
    QTest::addColumn<QString>("folder");
    const QString home = QDir::homePath() + QStringLiteral("/.local/state/tavrel-converter/logs");
    // A trailing slash on the variable does not double the separator. Unset, empty or relative
    // values all fall back to ~/.local/state.
    QTest::newRow("absolute") << QByteArray("/var/x/")
                              << QStringLiteral("/var/x/tavrel-converter/logs");
    QTest::newRow("unset") << QByteArray("-") << home;
    QTest::newRow("empty") << QByteArray("") << home;
    QTest::newRow("relative is ignored") << QByteArray("state") << home;
}

void TestKeptLogs::folderFollowsTheEnvironment()
{
    QFETCH(QByteArray, state);
    QFETCH(QString, folder);
    if (state == "-")
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
    QCOMPARE(KeptLogs::Folder(), folder);
}

void TestKeptLogs::logsAreCopiedUnderTheRunsDate()
{
    KeptLogs kept(m_started);
    // runFolder() stays empty, and no folder is created, until the first keep() call.
    QCOMPARE(kept.runFolder(), QString());
    // Nothing is made before the first log.
    QVERIFY(!QFileInfo::exists(state()));

    QCOMPARE(KeptLogs::RunName(m_started), m_run);
    const QString run = logs() + QLatin1Char('/') + m_run;
    const QString first = kept.keep(QStringLiteral("a.mobi"), log("calibre said no\n"));
    QCOMPARE(first, run + QStringLiteral("/a.mobi.log"));
    QCOMPARE(kept.runFolder(), run);
    QCOMPARE(TestSupport::ReadFile(first), QByteArray("calibre said no\n"));
    // Kept logs are owner-only: the files are 0600, and both the run folder and the logs folder
    // are 0700.
    QCOMPARE(ConvertTest::ModeOf(first), mode_t(0600));
    QCOMPARE(ConvertTest::ModeOf(run), mode_t(0700));
    QCOMPARE(ConvertTest::ModeOf(logs()), mode_t(0700));

    // A second book of that name, one whose name holds a line break, one too long for a
    // name with ".log" added, and a log that is gone.
    QCOMPARE(kept.keep(QStringLiteral("a.mobi"), log("second")),
             run + QStringLiteral("/a.mobi (2).log"));
    const QString odd = QStringLiteral("line\nbreak.mobi");
    QCOMPARE(kept.keep(odd, log("third")), run + QLatin1Char('/') + odd + QStringLiteral(".log"));
    // 250 x's plus ".mobi" is 255 characters, and adding ".log" would make 259. The book name is
    // cut to 251 characters, ending in the dot, so the kept name is exactly 255.
    const QString longName = QString(250, QLatin1Char('x')) + QStringLiteral(".mobi");
    const QString cut = kept.keep(longName, log("fourth"));
    // Cut at its end to the longest name the system takes.
    const QString cutName = QString(250, QLatin1Char('x')) + QStringLiteral("..log");
    QCOMPARE(cut, run + QLatin1Char('/') + cutName);
    // A source log that does not exist gives an empty path and leaves no file; the listing below
    // holds only four entries.
    QCOMPARE(kept.keep(QStringLiteral("gone.mobi"), m_temp->filePath(QStringLiteral("none"))),
             QString());
    QStringList names = ConvertTest::Entries(run);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.mobi (2).log"), QStringLiteral("a.mobi.log"),
                                 odd + QStringLiteral(".log"), cutName}));
    QCOMPARE(TestSupport::ReadFile(run + QStringLiteral("/a.mobi (2).log")), QByteArray("second"));
}

void TestKeptLogs::manyBooksOfOneNameAllKept()
{
    // Past the thousandth a log of the name once went missing without a word.
    KeptLogs kept(m_started);
    const QString source = log("calibre said no\n");
    QSet<QString> paths;
    // 1001 keeps of one name must give 1001 distinct, non-empty paths, the last numbered (1001).
    for (int i = 1; i <= 1001; ++i) {
        const QString path = kept.keep(QStringLiteral("a.mobi"), source);
        QVERIFY2(!path.isEmpty(), qPrintable(QString::number(i)));
        paths.insert(path);
    }
    QCOMPARE(paths.size(), 1001);
    QVERIFY(
        paths.contains(logs() + QLatin1Char('/') + m_run + QStringLiteral("/a.mobi (1001).log")));
}

void TestKeptLogs::runsOfTheSameSecondKeepApart()
{
    KeptLogs one(m_started);
    // Of two runs started in the same second, the second gets the run name with "-2" appended
    // instead of sharing the first's folder.
    KeptLogs two(m_started);
    const QString a = one.keep(QStringLiteral("a.mobi"), log("one"));
    const QString b = two.keep(QStringLiteral("a.mobi"), log("two"));
    QCOMPARE(a, logs() + QLatin1Char('/') + m_run + QStringLiteral("/a.mobi.log"));
    QCOMPARE(b, logs() + QLatin1Char('/') + m_run + QStringLiteral("-2/a.mobi.log"));
    QCOMPARE(TestSupport::ReadFile(b), QByteArray("two"));
}

void TestKeptLogs::stateFolderOthersCanWriteKeepsNothing()
{
    QVERIFY(QDir().mkpath(state()));
    // 0x7777 sets every read, write and execute flag for owner, user, group and others, so others
    // can write to the state folder. keep() then gives an empty path and creates nothing inside
    // it.
    QVERIFY(QFile::setPermissions(state(), QFileDevice::Permissions(0x7777)));
    KeptLogs kept(m_started);
    QCOMPARE(kept.keep(QStringLiteral("a.mobi"), log("text")), QString());
    QCOMPARE(ConvertTest::Entries(state()), QStringList());
}

void TestKeptLogs::fullStateFolderLeavesNoRunFolder()
{
    // A 64 KiB tmpfs that can't always be mounted; when it isn't, the test is skipped with the
    // reason.
    const ConvertTest::MountedFolder full(ConvertTest::MountedFolder::Kind::Tmpfs, 64 * 1024);
    if (!full.mounted())
        QSKIP(qPrintable(full.whyNot()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(full.path()));
    {
        QFile filler(full.path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 4096-byte blocks until a write or a flush falls short, leaving the filesystem
        // full.
        while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {
        }
    }
    {
        // The inner scopes close the filler and destroy kept before the check, so the listing sees
        // what remains once KeptLogs is gone.
        KeptLogs kept(m_started);
        // The folders are made, the log finds no room.
        QCOMPARE(kept.keep(QStringLiteral("a.mobi"), log(QByteArray(64 * 1024, 'x'))), QString());
    }
    // The run folder made for the failed copy must not remain, so the logs folder ends empty.
    QCOMPARE(ConvertTest::Entries(full.path() + QStringLiteral("/tavrel-converter/logs")),
             QStringList());
}

void TestKeptLogs::oldRunsArePruned()
{
    const QDateTime now = QDateTime::currentDateTime();
    // A folder one day past KeepDays, and its "-2" twin, are old enough to prune. One a day inside
    // KeepDays is not, and "my notes" is not a run name at all.
    const QString old = KeptLogs::RunName(now.addDays(-KeptLogs::KeepDays - 1));
    const QString recent = KeptLogs::RunName(now.addDays(-KeptLogs::KeepDays + 1));
    const QStringList folders{old, old + QStringLiteral("-2"), recent, QStringLiteral("my notes")};
    for (const QString& folder : folders) {
        QVERIFY(QDir().mkpath(logs() + QLatin1Char('/') + folder));
        TestSupport::WriteFile(logs() + QLatin1Char('/') + folder + QStringLiteral("/b.mobi.log"),
                               "old");
    }
    // Pruned when a run keeps its first log.
    KeptLogs kept;
    // Pruning happens on the first keep(). Afterwards only the recent run, "my notes" and this
    // run's own folder remain.
    QVERIFY(!kept.keep(QStringLiteral("a.mobi"), log("new")).isEmpty());
    const QStringList left = ConvertTest::Entries(logs());
    QCOMPARE(left.size(), 3);
    QVERIFY(left.contains(recent));
    QVERIFY(left.contains(QStringLiteral("my notes")));
    QVERIFY(left.contains(QFileInfo(kept.runFolder()).fileName()));
}

QTEST_GUILESS_MAIN(TestKeptLogs)
#include "tst_keptlogs.moc"
