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

class TestDeployment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void resourceHoldsTheLauncher();
    void twoCleanCycles();
    void leftoverArchiveIsUsedUnchanged();
    void damagedLeftoverArchiveIsStillDeleted();
    void leftoverTreeIsReplacedAndRemoved();
    void tempWithTrailingSeparator();
    void refusedTempIsReportedPerStep();
    void missingResourceIsReported();

private:
    QString temp() const { return m_temp->path(); }
    QStringList reportedLines() const;

    std::unique_ptr<QTemporaryDir> m_temp;
    ScriptedDialogs m_dialogs;
};

void TestDeployment::initTestCase()
{
    TestSupport::FreshStart();
}

void TestDeployment::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    qputenv("TEMP", QFile::encodeName(temp()));
    m_dialogs.shown.clear();
}

QStringList TestDeployment::reportedLines() const
{
    QStringList lines;
    static const QRegularExpression at(QStringLiteral("\\r\\n(.*)at line (\\d+)\\r\\r"));
    for (const ScriptedDialogs::Shown& shown : m_dialogs.shown) {
        const QRegularExpressionMatch match = at.match(shown.text);
        if (shown.title == ErrorBoxTitle && match.hasMatch()) {
            if (match.captured(1) == Tag::StartConverting)
                lines << match.captured(2);
        }
    }
    return lines;
}

void TestDeployment::resourceHoldsTheLauncher()
{
    const QByteArray archive = Deployment::LoadConverterArchive();
    QVERIFY(archive.startsWith("PK\x03\x04"));
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    QVERIFY(m_dialogs.shown.isEmpty());
    QCOMPARE(Entries(temp()), QStringList{QStringLiteral("calibre")});
    QCOMPARE(Entries(temp() + QStringLiteral("/calibre")),
             QStringList{QStringLiteral("ebook-convert")});
    const QString converter = Deployment::ConverterPath();
    QCOMPARE(converter, temp() + QStringLiteral("/calibre/ebook-convert"));
    QVERIFY(QFileInfo(converter).isExecutable());
    // The launcher hands its arguments on to the installed converter.
    QProcess run;
    run.start(converter, {QStringLiteral("--version")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.readAllStandardOutput().contains("calibre"), "not calibre's converter");
}

void TestDeployment::twoCleanCycles()
{
    for (int run = 0; run < 2; ++run) {
        Handler h(m_dialogs, Tag::StartConverting);
        Deployment::Deploy(h);
        // Deployed: the tree, and no archive copy.
        QCOMPARE(Entries(temp()), QStringList{QStringLiteral("calibre")});
        Deployment::Remove(h);
        // Clean.
        QCOMPARE(Entries(temp()), QStringList());
    }
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestDeployment::leftoverArchiveIsUsedUnchanged()
{
    const QString archive = temp() + QStringLiteral("/calibre.zip");
    QVERIFY(ConvertTest::MakeZip(archive, {{QStringLiteral("calibre/leftover.txt"), "old run"}}));
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    QVERIFY(m_dialogs.shown.isEmpty());
    QVERIFY(!QFile::exists(archive));
    QCOMPARE(Entries(temp() + QStringLiteral("/calibre")),
             QStringList{QStringLiteral("leftover.txt")});
    Deployment::Remove(h);
    QCOMPARE(Entries(temp()), QStringList());
}

void TestDeployment::damagedLeftoverArchiveIsStillDeleted()
{
    const QByteArray whole = Deployment::LoadConverterArchive();
    TestSupport::WriteFile(temp() + QStringLiteral("/calibre.zip"), whole.left(whole.size() / 2));
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    // Whatever the unzip class makes of it, the copy goes at line 124 and the steps carry on.
    QVERIFY(!QFile::exists(temp() + QStringLiteral("/calibre.zip")));
    for (const QString& line : reportedLines())
        QVERIFY2(line.toInt() <= 122, qPrintable(line));
    Deployment::Remove(h);
    QCOMPARE(Entries(temp()), QStringList());
}

void TestDeployment::leftoverTreeIsReplacedAndRemoved()
{
    TestSupport::WriteFile(temp() + QStringLiteral("/calibre/stale/file.txt"), "stale");
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    QVERIFY(QFileInfo(Deployment::ConverterPath()).isExecutable());
    Deployment::Remove(h);
    QCOMPARE(Entries(temp()), QStringList());
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestDeployment::tempWithTrailingSeparator()
{
    qputenv("TEMP", QFile::encodeName(temp() + QLatin1Char('/')));
    QCOMPARE(Deployment::ArchivePath(), temp() + QStringLiteral("//calibre.zip"));
    QCOMPARE(Deployment::ConverterPath(), temp() + QStringLiteral("//calibre/ebook-convert"));
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    QVERIFY(QFileInfo(temp() + QStringLiteral("/calibre/ebook-convert")).isExecutable());
    Deployment::Remove(h);
    QCOMPARE(Entries(temp()), QStringList());
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestDeployment::refusedTempIsReportedPerStep()
{
    // A folder that others can write to is never used: nothing is written into it.
    QVERIFY(QFile::setPermissions(temp(), QFile::permissions(temp()) | QFile::WriteOther));
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h);
    Deployment::Remove(h);
    const QStringList lines = reportedLines();
    for (const char* line : {"110", "116", "120", "124", "158"})
        QVERIFY2(lines.contains(QLatin1String(line)), qPrintable(lines.join(QLatin1Char(' '))));
    QCOMPARE(Entries(temp()), QStringList());
    const ScriptedDialogs::Shown& first = m_dialogs.shown.first();
    QCOMPARE(first.icon, Dialogs::Icon::Warning);
    QVERIFY(first.text.contains(temp()));
    QVERIFY(first.text.contains(QStringLiteral("\r\n") + Tag::StartConverting +
                                QStringLiteral("at line 110\r\rPlease email screenshot")));
}

void TestDeployment::missingResourceIsReported()
{
    Handler h(m_dialogs, Tag::StartConverting);
    Deployment::Deploy(h,
                       [] { return Deployment::LoadResourceData(QStringLiteral("CUSTOM"), 999); });
    QVERIFY(!reportedLines().isEmpty());
    QCOMPARE(reportedLines().first(), QStringLiteral("108"));
    QVERIFY(m_dialogs.shown.first().text.startsWith(
        QStringLiteral("Resource with identifier '999' not found\r\n")));
    Deployment::Remove(h);
    QVERIFY(!QFile::exists(temp() + QStringLiteral("/calibre.zip")));
}

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"
