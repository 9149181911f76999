/*
 * Exercises Deployment, which unpacks the converter archive into a fresh run folder under TEMP and
 * later removes it. Deploy(h) returns a Deployed record holding the run folder, the converter
 * path, the worker script and host, and the inode and device; on failure the optional is empty and
 * a warning box was shown through h. Remove(h, deployed) deletes the run folder and empties the
 * optional. Recheck compares the converter file with the recorded inode and device and throws
 * RuntimeError when they differ. ScopedArchiveSource swaps in other archive bytes for the length
 * of a scope, so tests can feed crafted zips.
 */
#include "ConvertTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "base/ErrorReport.h"
#include "base/RuntimeError.h"
#include "convert/Deployment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using ConvertTest::Entries;
using ConvertTest::ModeOf;

namespace
{

} // namespace

class TestDeployment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void resourceHoldsTheLauncher();
    void twoCleanCycles();
    void leftoversInTempAreNotUsed();
    void tempWithTrailingSeparator();
    void treeIsPrivateWhateverTheUmask();
    void failedDeploymentIsReportedOnce_data();
    void failedDeploymentIsReportedOnce();
    void replacedConverterFailsTheRecheck();

private:
    QString temp() const { return m_temp->path(); }
    // The run folders in the temporary folder.
    QStringList runFolders() const;
    QStringList reportedLines() const;

    std::unique_ptr<QTemporaryDir> m_temp;
    // One ScriptedDialogs serves every test function here; init clears its shown list.
    ScriptedDialogs m_dialogs;
};

void TestDeployment::initTestCase()
{
    // Runs once for the whole test case rather than before each function.
    TestSupport::FreshStart();
}

void TestDeployment::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    // Without a valid folder every Entries check below would mean nothing.
    QVERIFY(m_temp->isValid());
    // A new TEMP for each test function, so Entries(temp()) shows only what this test left.
    qputenv("TEMP", QFile::encodeName(temp()));
    m_dialogs.shown.clear();
}

QStringList TestDeployment::runFolders() const
{
    // Six characters of any kind after the prefix, anchored at both ends: tavrel-run-Ab3x9Q
    // matches, tavrel-run-Ab3x9Q2 does not.
    return Entries(temp()).filter(QRegularExpression(QStringLiteral("^tavrel-run-......$")));
}

QStringList TestDeployment::reportedLines() const
{
    QStringList lines;
    // Captures the tag between "\r\n" and "at line ", then the digits before "\r\r"; static so it
    // is compiled once for all calls.
    static const QRegularExpression at(QStringLiteral("\\r\\n(.*)at line (\\d+)\\r\\r"));
    for (const ScriptedDialogs::Shown& shown : m_dialogs.shown) {
        const QRegularExpressionMatch match = at.match(shown.text);
        if (shown.title == ErrorBoxTitle && match.hasMatch()) {
            // Only boxes with the error title that carry Tag::StartConverting count, so reports
            // under other tags are ignored.
            if (match.captured(1) == Tag::StartConverting)
                lines << match.captured(2);
        }
    }
    return lines;
}

void TestDeployment::resourceHoldsTheLauncher()
{
    const QByteArray archive = Deployment::LoadConverterArchive();
    // The archive must begin with the ZIP local file header signature before anything is deployed.
    QVERIFY(archive.startsWith("PK\x03\x04"));
    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    // A successful deployment shows no box at all.
    QVERIFY(m_dialogs.shown.isEmpty());
    QVERIFY(deployed);
    // The run folder holds its lock and the tree; the archive copy is gone.
    QCOMPARE(runFolders().size(), 1);
    const QString run = deployed->folder->path();
    QCOMPARE(QFileInfo(run).fileName(), runFolders().first());
    QCOMPARE(Entries(run), (QStringList{QStringLiteral("calibre"), QStringLiteral("lock")}));
    QCOMPARE(Entries(run + QStringLiteral("/calibre")),
             (QStringList{QStringLiteral("converter-worker.py"), QStringLiteral("ebook-convert")}));
    // The warm converter is the unpacked script, run by calibre's own interpreter.
    QCOMPARE(deployed->converter.worker, run + QStringLiteral("/calibre/converter-worker.py"));
    QCOMPARE(deployed->converter.workerHost, Deployment::WorkerHost);
    const QString converter = deployed->converter.path;
    QCOMPARE(converter, run + QStringLiteral("/calibre/ebook-convert"));
    // The unpacked launcher keeps its executable permission.
    QVERIFY(QFileInfo(converter).isExecutable());
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(converter).constData(), &info), 0);
    // The recorded identity must be the file's real inode and device, which Recheck later compares
    // against.
    QCOMPARE(deployed->converter.inode, quint64(info.st_ino));
    QCOMPARE(deployed->converter.device, quint64(info.st_dev));
    // The launcher hands its arguments on to the installed converter.
    QProcess launcher;
    // Allows up to 60 seconds for the converter's --version to finish.
    launcher.start(converter, {QStringLiteral("--version")});
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY2(launcher.readAllStandardOutput().contains("calibre"), "not calibre's converter");
    Deployment::Remove(h, deployed);
    // Remove leaves the temporary folder empty.
    QCOMPARE(Entries(temp()), QStringList());
}

void TestDeployment::twoCleanCycles()
{
    QString previous;
    for (int run = 0; run < 2; ++run) {
        Handler h(m_dialogs, Tag::StartConverting);
        std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
        QVERIFY(deployed);
        // Deployed: a new run folder each time.
        QCOMPARE(runFolders().size(), 1);
        // previous is empty on the first pass, so only the second pass compares two real folder
        // names.
        QVERIFY(runFolders().first() != previous);
        previous = runFolders().first();
        Deployment::Remove(h, deployed);
        // Remove empties the optional as well as deleting the folder.
        QVERIFY(!deployed);
        // Clean.
        QCOMPARE(Entries(temp()), QStringList());
    }
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestDeployment::leftoversInTempAreNotUsed()
{
    // What lies in the temporary folder itself is never unpacked, run or deleted.
    const QString archive = temp() + QStringLiteral("/calibre.zip");
    QVERIFY(ConvertTest::MakeZip(
        archive, {{QStringLiteral("calibre/ebook-convert"), "#!/bin/sh\necho planted\n"}}));
    // A plain file at temp()/calibre/ebook-convert is planted too, the same relative path the
    // archive would unpack to.
    TestSupport::WriteFile(temp() + QStringLiteral("/calibre/ebook-convert"), "planted");
    const QByteArray before = ConvertTest::Digest(archive);
    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    QVERIFY(deployed);
    QVERIFY(m_dialogs.shown.isEmpty());
    QProcess launcher;
    launcher.start(deployed->converter.path, {QStringLiteral("--version")});
    QVERIFY(launcher.waitForFinished(60000));
    // The planted script prints "planted", so seeing "calibre" shows the deployed launcher ran and
    // not the planted one.
    QVERIFY(launcher.readAllStandardOutput().contains("calibre"));
    Deployment::Remove(h, deployed);
    QCOMPARE(ConvertTest::Digest(archive), before);
    // Both planted entries are still there, and the digest shows the archive was left unchanged.
    QCOMPARE(Entries(temp()),
             (QStringList{QStringLiteral("calibre"), QStringLiteral("calibre.zip")}));
}

void TestDeployment::tempWithTrailingSeparator()
{
    qputenv("TEMP", QFile::encodeName(temp() + QLatin1Char('/')));
    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    QVERIFY(deployed);
    QVERIFY(QFileInfo(deployed->converter.path).isExecutable());
    // The run folder's parent compares equal to temp() without the trailing separator.
    QCOMPARE(QFileInfo(deployed->folder->path()).path(), temp());
    Deployment::Remove(h, deployed);
    QCOMPARE(Entries(temp()), QStringList());
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestDeployment::treeIsPrivateWhateverTheUmask()
{
    // The nested file makes the unpacker create intermediate folders, and those are checked as
    // well.
    const Deployment::ScopedArchiveSource source([] {
        return ConvertTest::ZipBytes({{QStringLiteral("calibre/ebook-convert"), "#!/bin/sh\n"},
                                      {QStringLiteral("calibre/lib/deep/data.txt"), "data"}});
    });
    // With umask 0 nothing masks the permission bits, so any missing group or other write bit was
    // cleared by Deployment itself.
    const ConvertTest::ScopedUmask umask(0);
    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    QVERIFY(deployed);
    const QString run = deployed->folder->path();
    // The run folder must be exactly owner-only.
    QCOMPARE(ModeOf(run), mode_t(0700));
    for (const char* name : {"calibre", "calibre/lib", "calibre/lib/deep",
                             "calibre/lib/deep/data.txt", "calibre/ebook-convert", "lock"}) {
        const QString path = run + QLatin1Char('/') + QLatin1String(name);
        QVERIFY2(QFileInfo::exists(path), name);
        // 022 selects the group and other write bits, and each must be clear on every entry.
        QVERIFY2((ModeOf(path) & 022) == 0, name);
    }
    Deployment::Remove(h, deployed);
}

void TestDeployment::failedDeploymentIsReportedOnce_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text"); // part of the one report
    // Each row names its failure, the number the single report must carry after "at line ", and a
    // fragment of that report's text.
    QTest::newRow("missing resource") << "resource"
                                      << "108"
                                      << "Resource with identifier '999' not found";
    QTest::newRow("refused temporary folder") << "refused"
                                              << "110"
                                              << "Temporary folder refused (writable by others)";
    QTest::newRow("full temporary folder") << "full"
                                           << "110"
                                           << "No space left on device";
    QTest::newRow("damaged archive") << "damaged"
                                     << "122"
                                     << "unzip status not 0";
    QTest::newRow("archive with an unsafe entry") << "escape"
                                                  << "122"
                                                  << "unzip status not 0";
    QTest::newRow("no launcher in the archive")
        << "no launcher"
        << "124"
        << "The converter is missing from the unpacked archive";
    QTest::newRow("launcher is a folder") << "folder launcher"
                                          << "124"
                                          << "not a file of this user";
}

void TestDeployment::failedDeploymentIsReportedOnce()
{
    QFETCH(QString, failure);
    QFETCH(QString, line);
    QFETCH(QString, text);
    QByteArray bytes;
    if (failure == QLatin1String("damaged")) {
        // Half of the real archive loses the end of the file, where ZIP keeps its central
        // directory, so unpacking fails.
        bytes = Deployment::LoadConverterArchive();
        bytes.truncate(bytes.size() / 2);
    } else if (failure == QLatin1String("escape")) {
        // The entry's name appears in both its local header and the central directory.
        // QByteArray::replace changes every copy, and the equal length of 21 bytes keeps all sizes
        // and offsets valid.
        bytes = ConvertTest::ZipBytes({{QStringLiteral("calibre/ebook-convert"), "#!/bin/sh\n"}});
        // The second entry's name, same length, made to climb out of the folder.
        bytes.replace("calibre/ebook-convert", "../../../../../../../");
    } else if (failure == QLatin1String("no launcher")) {
        bytes =
            ConvertTest::ZipBytes({{QStringLiteral("calibre/readme.txt"), "no converter here"}});
    } else if (failure == QLatin1String("folder launcher")) {
        // ebook-convert exists only as a folder holding inside.txt.
        bytes = ConvertTest::ZipBytes(
            {{QStringLiteral("calibre/ebook-convert/inside.txt"), "a folder"}});
    } else if (failure == QLatin1String("refused")) {
        QVERIFY(QFile::setPermissions(temp(), QFile::permissions(temp()) | QFile::WriteOther));
    } else if (failure == QLatin1String("full")) {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        // A 64 KiB tmpfs is mounted over temp(); mode=0700 keeps the mount from being writable by
        // others, so it fails for lack of space and not for its permissions.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                    QStringLiteral("-o"), QStringLiteral("size=64k,mode=0700"),
                                    QStringLiteral("tavrel-test"), temp()}),
                 0);
        // More than the folder holds.
        bytes = QByteArray(256 * 1024, 'x');
    }
    Deployment::ArchiveSource source;
    // The resource row asks for identifier 999 of type CUSTOM, which the expected text reports as
    // not found; rows with bytes serve those bytes as the archive.
    if (failure == QLatin1String("resource"))
        source = [] { return Deployment::LoadResourceData(QStringLiteral("CUSTOM"), 999); };
    else if (!bytes.isEmpty())
        source = [bytes] { return bytes; };
    // The swapped source stays in force until the end of the test function.
    const Deployment::ScopedArchiveSource guard(source);

    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    const bool failed = !deployed;
    deployed.reset();
    // Entries is read before umount, because unmounting uncovers the folder underneath, which
    // would say nothing about what Deploy left.
    const QStringList entries = Entries(temp());
    if (failure == QLatin1String("full"))
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {temp()}), 0);
    // The checks come after umount, so a failing QVERIFY cannot return early and leave the file
    // system mounted.
    QVERIFY(failed);
    // One report, at the failing step, naming the folder where there is one.
    QCOMPARE(reportedLines(), QStringList{line});
    const ScriptedDialogs::Shown& shown = m_dialogs.shown.first();
    QCOMPARE(shown.icon, Dialogs::Icon::Warning);
    QVERIFY2(shown.text.contains(text), qPrintable(shown.text));
    // The resource row fails before any folder exists, so only the other rows must name temp().
    if (line != QLatin1String("108"))
        QVERIFY2(shown.text.contains(temp()), qPrintable(shown.text));
    // Nothing is left behind.
    QCOMPARE(entries, QStringList());
}

void TestDeployment::replacedConverterFailsTheRecheck()
{
    Handler h(m_dialogs, Tag::StartConverting);
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
    QVERIFY(deployed);
    // A fresh deployment passes the recheck.
    Deployment::Recheck(deployed->converter);
    const QString converter = deployed->converter.path;
    // The replacement is written beside the converter and renamed onto its path, so the path stays
    // the same but the file and its inode are new.
    const QString other = TestSupport::WriteFile(converter + QStringLiteral(".new"), "#!/bin/sh\n");
    // Renaming the original away rather than deleting it keeps its inode in use, so the
    // replacement cannot be given the same number.
    QVERIFY(QFile::rename(converter, converter + QStringLiteral(".old")));
    QVERIFY(QFile::rename(other, converter));
    try {
        Deployment::Recheck(deployed->converter);
        QFAIL("a replaced converter passed");
    } catch (const RuntimeError& error) {
        // The error description names the converter's path.
        QVERIFY(error.description().contains(converter));
    }
    // Removing the run folder also takes the .old file, leaving temp() empty.
    Deployment::Remove(h, deployed);
    QCOMPARE(Entries(temp()), QStringList());
}

// No widgets are needed, so QTEST_GUILESS_MAIN creates only a core application.
QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
