// End to end: the run folder and the conversion jobs with the real converter.
#include "ConvertTestSupport.h"
#include "E2eWindow.h"
#include "RunEnd.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Settings.h"
#include "convert/RunFolder.h"
#include "filelist/FileListView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using ConvertTest::Book;
using ConvertTest::Entries;
using ConvertTest::ModeOf;
using ConvertTest::PdfText;

namespace
{

// Runs real conversions, either through the window or through a separate probe program, then
// inspects the run folder made under m_temp, the output folders and the converter processes.
// RunFolders keeps each entry of the temporary folder whose name contains RunFolder::Prefix.
// LockIsFree tests a run folder's lock with flock, and ConvertersOf finds ebook-convert processes
// by their arguments. convert fills the list, ticks the output-folder option and can call a hook
// every 10 ms during the run, which tests use to sample file modes or to kill a converter
// mid-book. Each probe gets its own HOME and XDG_CONFIG_HOME under m_work. Most tests end by
// checking that m_temp is empty.
QStringList RunFolders(const QString& temp)
{
    QStringList folders;
    const QStringList names = Entries(temp).filter(QLatin1String(RunFolder::Prefix));
    for (const QString& name : names)
        folders << temp + QLatin1Char('/') + name;
    return folders;
}

// A missing lock file counts as free. Otherwise a non-blocking exclusive flock is tried: success
// means no other open file holds the lock, and closing the descriptor releases it again at once.
bool LockIsFree(const QString& runFolder)
{
    const int fd = ::open(QFile::encodeName(runFolder + QStringLiteral("/lock")).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The converter processes converting this input: their command line names it.
QList<pid_t> ConvertersOf(const QString& input)
{
    QList<pid_t> found;
    const auto processes = TestSupport::ProcessArguments();
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        const QByteArray line = it.value().join(' ');
        // A command line that mentions tavrel-job is skipped, so only ebook-convert itself is
        // picked. The input must match one whole argument, not just part of one.
        if (line.contains("ebook-convert") && !line.contains("tavrel-job") &&
            it.value().contains(QFile::encodeName(input)))
            found << static_cast<pid_t>(it.key());
    }
    return found;
}

} // namespace

class TestE2eRunFolder : public QObject, protected E2eWindow
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void privateWhateverTheUmask();
    void twoInstancesAtOnce();
    void fullDiskLeavesNothingBroken();
    void neitherOptionWritesNothing();
    void killedConverterLeavesNothingBehind();
    void closedWindowStillGivesAWholePdf();
    void swappedNamesNeverRedirectTheOutput();

private:
    // A copy of test book i under the name, in the books folder.
    QString place(qsizetype i, const QString& name);
    // Converts the rows with "Save results to this folder:"; the hook runs every few ms.
    void convert(const QStringList& inputs, const QString& output,
                 const std::function<void()>& hook = {});
    // Each probe is kept in m_probes, so cleanup kills it, waits up to 10 s and deletes it, even
    // when a test stops early.
    QProcess* startProbe(const QString& mode, const QString& output, const QStringList& inputs,
                         const QString& name);

    QTemporaryDir m_work;
    QList<Book> m_books;
    // m_in is recreated in each init, so every test places its copies in a fresh, empty folder;
    // m_work lives for the whole case and also holds the probes' homes.
    std::unique_ptr<QTemporaryDir> m_in;
    QList<QProcess*> m_probes;
};

void TestE2eRunFolder::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_books = ConvertTest::TestBooks(m_work.path());
    QVERIFY(m_books.size() >= 2);
}

void TestE2eRunFolder::init()
{
    openWindow();
    m_in = std::make_unique<QTemporaryDir>();
}

void TestE2eRunFolder::cleanup()
{
    for (QProcess* probe : std::as_const(m_probes)) {
        probe->kill();
        probe->waitForFinished(10000);
        delete probe;
    }
    m_probes.clear();
    closeWindow();
}

QString TestE2eRunFolder::place(qsizetype i, const QString& name)
{
    // i wraps modulo the book count, so more copies than books can be made: with two books, i = 2
    // gives book 0.
    return TestSupport::WriteFile(m_in->filePath(name),
                                  TestSupport::ReadFile(m_books[i % m_books.size()].path));
}

void TestE2eRunFolder::convert(const QStringList& inputs, const QString& output,
                               const std::function<void()>& hook)
{
    for (const QString& input : inputs)
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(input);
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(output);
    // The timer fires only while the event loop turns inside ConvertAndWait, and it is destroyed,
    // and so stopped, when convert returns.
    QTimer sampler;
    if (hook) {
        QObject::connect(&sampler, &QTimer::timeout, hook);
        sampler.start(10);
    }
    QVERIFY(ConvertAndWait(*m_form));
    // A failing QVERIFY here returns from convert only: the test is marked failed, but the
    // caller's later lines still run.
    QVERIFY(!m_form->converting());
}

QProcess* TestE2eRunFolder::startProbe(const QString& mode, const QString& output,
                                       const QStringList& inputs, const QString& name)
{
    auto* probe = new QProcess;
    m_probes << probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = m_work.filePath(name);
    QDir().mkpath(home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    probe->setProcessEnvironment(environment);
    probe->start(QStringLiteral(CONVERSION_PROBE), QStringList{mode, output} + inputs);
    return probe;
}

void TestE2eRunFolder::privateWhateverTheUmask()
{
    // With umask 0, new files and folders would be open to everyone unless the program sets their
    // modes itself.
    const ConvertTest::ScopedUmask umask(0);
    QTemporaryDir out;
    const QStringList inputs = {place(0, QStringLiteral("a.mobi")),
                                place(1, QStringLiteral("b.mobi"))};
    QMap<QString, mode_t> seen;
    // Modes are ORed over every sample, so a path that ever had a wider mode shows it in the
    // result; a key that was never set stays 0 and fails the exact checks.
    convert(inputs, out.path(), [&] {
        for (const QString& run : RunFolders(m_temp->path())) {
            seen[QStringLiteral("run")] |= ModeOf(run);
            seen[QStringLiteral("lock")] |= ModeOf(run + QStringLiteral("/lock"));
            seen[QStringLiteral("calibre")] |= ModeOf(run + QStringLiteral("/calibre"));
            seen[QStringLiteral("converter")] |=
                ModeOf(run + QStringLiteral("/calibre/ebook-convert"));
            for (const QString& job : Entries(run).filter(QStringLiteral("job-"))) {
                const QString folder = run + QLatin1Char('/') + job;
                seen[QStringLiteral("job")] |= ModeOf(folder);
                seen[QStringLiteral("job tmp")] |= ModeOf(folder + QStringLiteral("/tmp"));
                seen[QStringLiteral("job log")] |= ModeOf(folder + QStringLiteral("/log"));
            }
        }
    });
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    // Seen while the run went on: nothing in the run folder is open to others.
    QCOMPARE(seen.value(QStringLiteral("run")), mode_t(0700));
    QCOMPARE(seen.value(QStringLiteral("job")), mode_t(0700));
    QCOMPARE(seen.value(QStringLiteral("job tmp")), mode_t(0700));
    QCOMPARE(seen.value(QStringLiteral("lock")), mode_t(0600));
    QCOMPARE(seen.value(QStringLiteral("job log")), mode_t(0600));
    // calibre must have been seen at least once; for it and for the converter, only the group and
    // other write bits (022) must be clear.
    QVERIFY(seen.value(QStringLiteral("calibre")) != 0);
    QCOMPARE(seen.value(QStringLiteral("calibre")) & 022, mode_t(0));
    QCOMPARE(seen.value(QStringLiteral("converter")) & 022, mode_t(0));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString pdf =
            out.filePath(QFileInfo(inputs[i]).completeBaseName() + QStringLiteral(".pdf"));
        QVERIFY2(PdfText(pdf).contains(m_books[i].phrase.simplified()), qPrintable(pdf));
    }
    // After the run the temporary folder is empty, so the run folder went away with it.
    QCOMPARE(Entries(m_temp->path()), QStringList());
}

void TestE2eRunFolder::twoInstancesAtOnce()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QStringList inputs;
    // Three copies, "book 0.mobi" to "book 2.mobi", go to both probes, so two instances convert
    // the same inputs at once into different folders.
    for (int i = 0; i < 3; ++i)
        inputs << place(i, QStringLiteral("book %1.mobi").arg(i));
    QProcess* one =
        startProbe(QStringLiteral("finish"), first.path(), inputs, QStringLiteral("one"));
    QProcess* two =
        startProbe(QStringLiteral("finish"), second.path(), inputs, QStringLiteral("two"));
    // Each probe gets up to 600 s and must print "Done." and exit with code 0.
    QVERIFY(one->waitForFinished(600000));
    QVERIFY(two->waitForFinished(600000));
    QCOMPARE(QString::fromUtf8(one->readAllStandardOutput()).trimmed(), QStringLiteral("Done."));
    QCOMPARE(QString::fromUtf8(two->readAllStandardOutput()).trimmed(), QStringLiteral("Done."));
    QCOMPARE(one->exitCode(), 0);
    QCOMPARE(two->exitCode(), 0);
    for (const QString& out : {first.path(), second.path()}) {
        for (int i = 0; i < 3; ++i) {
            const QString pdf = out + QStringLiteral("/book %1.pdf").arg(i);
            QVERIFY2(PdfText(pdf).contains(m_books[i % m_books.size()].phrase.simplified()),
                     qPrintable(pdf));
        }
    }
    QCOMPARE(Entries(m_temp->path()), QStringList());
}

void TestE2eRunFolder::fullDiskLeavesNothingBroken()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir out;
    QCOMPARE(
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=512k"), QStringLiteral("tavrel-full"), out.path()}),
        0);
    // Its destructor unmounts the tmpfs however the test returns, including through a failed
    // QCOMPARE.
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{out.path()};

    // Converting a.mobi into this folder targets this same name, so the test can show that the old
    // result is not replaced by a cut-off file.
    const QByteArray good = "%PDF-1.4 the good result of an earlier run\n%%EOF\n";
    TestSupport::WriteFile(out.filePath(QStringLiteral("a.pdf")), good);
    // Fill the disk up to a few kilobytes.
    struct statvfs space {
    };
    QCOMPARE(::statvfs(QFile::encodeName(out.path()).constData(), &space), 0);
    // f_bavail blocks times f_frsize gives the bytes free to unprivileged writers; the filler
    // leaves 4096 of them, or fills nothing if less than that is free.
    const qint64 free = qint64(space.f_bavail) * qint64(space.f_frsize);
    TestSupport::WriteFile(out.filePath(QStringLiteral("filler")),
                           QByteArray(qMax<qint64>(0, free - 4096), 'x'));
    // This listing must equal the one after the run: no new or temporary entries may remain.
    const QStringList before = Entries(out.path());

    convert({place(0, QStringLiteral("a.mobi")), place(1, QStringLiteral("b.mobi"))}, out.path());
    const QStringList messages = m_dialogs->messages();
    // There must be exactly one message; a.mobi comes first and b.mobi after a line break, and
    // their reasons are not fixed by the test.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(
                 QStringLiteral("Done.\n\n2 of 2 files could not be converted:\na.mobi: ")),
             qPrintable(messages.first()));
    QVERIFY2(messages.first().contains(QStringLiteral("\nb.mobi: ")), qPrintable(messages.first()));
    // The old PDF is whole, no new one is cut off, and nothing half-made is left.
    QCOMPARE(TestSupport::ReadFile(out.filePath(QStringLiteral("a.pdf"))), good);
    QCOMPARE(Entries(out.path()), before);
    QCOMPARE(Entries(m_temp->path()), QStringList());
}

void TestE2eRunFolder::neitherOptionWritesNothing()
{
    QTemporaryDir out;
    const QString input = place(0, QStringLiteral("a.mobi"));
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(input);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    for (const char* option : {"Option1", "Option2"}) {
        // Auto-exclusion is turned off first, because setChecked(false) cannot uncheck an
        // auto-exclusive radio button; with both off, no save option is chosen.
        TestSupport::Control<QRadioButton>(*m_form, option)->setAutoExclusive(false);
        TestSupport::Control<QRadioButton>(*m_form, option)->setChecked(false);
    }
    // The program folder is listed before the run, so the test can show that nothing was written
    // there either.
    const QStringList programFolder = Entries(TestSupport::ProgramFolder());
    QVERIFY(ConvertAndWait(*m_form));
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\n1 of 1 file could not be converted:\n"
                                        "a.mobi: no save option is selected")});
    // No converter was started for the input; the output folder stays empty and the input folder
    // still holds only a.mobi.
    QVERIFY(ConvertersOf(input).isEmpty());
    QCOMPARE(Entries(out.path()), QStringList());
    QCOMPARE(Entries(m_in->path()), QStringList{QStringLiteral("a.mobi")});
    QCOMPARE(Entries(m_temp->path()), QStringList());
    QCOMPARE(Entries(TestSupport::ProgramFolder()), programFolder);
}

void TestE2eRunFolder::killedConverterLeavesNothingBehind()
{
    // A converter per book, so that the one converting the victim can be told by its arguments.
    Settings::SaveSetting(SettingsKey::WarmConverter, QStringLiteral("0"));
    QTemporaryDir out;
    const QString victim = place(0, QStringLiteral("victim.mobi"));
    const QString next = place(1, QStringLiteral("next.mobi"));
    // calibreTemp records the files in the job's tmp folder at the moment of the kill; killed
    // makes the hook act only once.
    QStringList calibreTemp;
    bool killed = false;
    convert({victim, next}, out.path(), [&] {
        if (killed)
            return;
        // Once calibre has made its own temporary files, its converter is killed.
        for (const QString& run : RunFolders(m_temp->path())) {
            for (const QString& job : Entries(run).filter(QStringLiteral("job-"))) {
                const QString tmp = run + QLatin1Char('/') + job + QStringLiteral("/tmp");
                // A job whose tmp folder is still empty is passed over, and so is the case where
                // no converter names the victim yet; later ticks try again.
                if (Entries(tmp).isEmpty())
                    continue;
                const QList<pid_t> converters = ConvertersOf(victim);
                if (converters.isEmpty())
                    continue;
                for (const QString& entry : Entries(tmp))
                    calibreTemp << tmp + QLatin1Char('/') + entry;
                // SIGKILL is signal 9 and cannot be caught, which the expected message reports as
                // "stopped by signal 9".
                for (const pid_t pid : converters)
                    ::kill(pid, SIGKILL);
                killed = true;
                return;
            }
        }
    });
    QVERIFY(killed);
    QVERIFY(!calibreTemp.isEmpty());
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\n1 of 2 files could not be converted:\n"
                                        "victim.mobi: stopped by signal 9")});
    // The next book still converts, and its PDF is the only entry in the output folder: the victim
    // left no partial file.
    QVERIFY(PdfText(out.filePath(QStringLiteral("next.pdf")))
                .contains(m_books[1 % m_books.size()].phrase.simplified()));
    QCOMPARE(Entries(out.path()), QStringList{QStringLiteral("next.pdf")});
    // calibre's temporary files went with the run folder.
    for (const QString& left : std::as_const(calibreTemp))
        QVERIFY2(!QFileInfo::exists(left), qPrintable(left));
    QCOMPARE(Entries(m_temp->path()), QStringList());
}

void TestE2eRunFolder::closedWindowStillGivesAWholePdf()
{
    QTemporaryDir out;
    const QString input = place(0, QStringLiteral("closed.mobi"));
    const QString pdf = out.filePath(QStringLiteral("closed.pdf"));
    // In "close" mode the probe is expected to print "closing while" once the book has started,
    // and then exit normally with code 0.
    QProcess* probe = startProbe(QStringLiteral("close"), out.path(), {input}, QStringLiteral("p"));
    QVERIFY(probe->waitForFinished(120000));
    // The window ended the program at once, mid-book.
    QVERIFY2(probe->readAllStandardOutput().contains("closing while"),
             "the probe never saw the book start");
    QCOMPARE(probe->exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe->exitCode(), 0);
    // There is no PDF yet when the program has ended, so the book was still being converted.
    QVERIFY(!QFile::exists(pdf));

    // The book goes on without the window; its PDF appears whole or not at all, and nothing
    // else ever stands in the output folder.
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms for up to 300 s; at every poll the folder holds either nothing or only the
    // final PDF.
    while (!QFile::exists(pdf) && clock.elapsed() < 300000) {
        const QStringList entries = Entries(out.path());
        QVERIFY2(entries.isEmpty() || entries == QStringList{QStringLiteral("closed.pdf")},
                 qPrintable(entries.join(QLatin1Char(' '))));
        QTest::qWait(50);
    }
    QVERIFY(PdfText(pdf).contains(m_books[0].phrase.simplified()));
    QCOMPARE(Entries(out.path()), QStringList{QStringLiteral("closed.pdf")});

    // Its run folder stays until the job has ended, and the next run removes it.
    const QStringList left = RunFolders(m_temp->path());
    QCOMPARE(left.size(), 1);
    // Waits up to 60 s until the lock can be taken. Then another conversion must leave m_temp
    // empty, which shows it removed the old run folder.
    QTRY_VERIFY_WITH_TIMEOUT(LockIsFree(left.first()), 60000);
    QTemporaryDir again;
    convert({place(1, QStringLiteral("again.mobi"))}, again.path());
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(Entries(m_temp->path()), QStringList());
}

void TestE2eRunFolder::swappedNamesNeverRedirectTheOutput()
{
    // Another user who can write in the output folder swaps every name there for a link to a
    // file only this user may write; the run must never write through one.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to act as a second user");
    QTemporaryDir secrets;
    // secrets allows others only to search it, so the other user can name the victim's path in its
    // links but cannot read or change the file.
    QVERIFY(QFile::setPermissions(secrets.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ExeOther));
    const QString victim = TestSupport::WriteFile(secrets.filePath(QStringLiteral("secret")),
                                                  "nobody else may write this\n");
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
    QTemporaryDir out;
    // 0x7777 sets every read, write and execute flag of QFileDevice, so the other user can create
    // and replace names in the output folder.
    QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
    const QString input = place(0, QStringLiteral("a.mobi"));
    // The other user: links at the final name first, then over any name that shows up.
    QProcess other;
    // The shell runs as user and group 65534 with no extra groups; $1 is the output folder and $2
    // the victim. It links a.pdf first, touches started, then keeps turning every .tavrel-* or
    // *.pdf name that is not yet a link into one.
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cd \"$1\" || exit 1; ln -s \"$2\" a.pdf; touch started; "
                                "while :; do for f in .tavrel-* *.pdf; do [ -L \"$f\" ] || "
                                "ln -sf \"$2\" \"$f\" 2>/dev/null; done; done"),
                 QStringLiteral("sh"), out.path(), victim});
    QVERIFY(other.waitForStarted());
    // The conversion waits up to 10 s until the loop is running, so the swapping is already going
    // on when the run starts.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out.filePath(QStringLiteral("started"))), 10000);
    convert({input}, out.path());
    other.kill();
    other.waitForFinished();
    // The victim keeps its bytes and its mode 0600, so no write or permission change went through
    // a link.
    QCOMPARE(TestSupport::ReadFile(victim), QByteArray("nobody else may write this\n"));
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(victim).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
}

QTEST_MAIN(TestE2eRunFolder)
#include "tst_e2e_runfolder.moc"
