/*
 * Tests RunFolder: which base folder BasePath takes from TEMP, TMPDIR or /tmp, how CheckBase
 * resolves a base and refuses one that others could change, the modes, lock and signature of the
 * folder Create makes, which leftovers of earlier runs Create removes, and the job folders it
 * hands out. init saves the environment and makes a fresh folder before every test function and
 * row, and cleanup puts the variables back and reopens the folder so it can be deleted. A forked
 * LockHolder acts as another live run by keeping a folder's lock taken, and LockIsFree probes that
 * lock without waiting.
 */
#include "ConvertTestSupport.h"
#include "base/RuntimeError.h"
#include "convert/Deployment.h"
#include "convert/RunFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ConvertTest::ModeOf;

namespace
{

// A user id that the "o" setup step and the "other user" leftover chown folders to, so that they
// belong to a user other than the root account running the test; rows that use it are skipped
// unless the effective uid is 0.
constexpr uid_t Nobody = 65534;

// Encodes a path the way Qt encodes file names, for the raw system calls below.
QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Opens the lock without following a link and tries an exclusive flock without waiting, so it
// returns true only when no other open file holds the lock. A fresh open makes its own open file
// description, so even a lock held by this process's run shows as busy. Closing the descriptor
// releases the lock straight away if it was taken. A missing lock, or a link named lock, counts as
// not free.
bool LockIsFree(const QString& folder)
{
    const int fd = ::open(Native(folder + QStringLiteral("/lock")).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A process of its own that holds a folder's lock until it is ended, like another instance's
// live run.
class LockHolder
{
public:
    // Forks a child that opens the lock, takes it exclusively and writes one byte to a pipe; the
    // parent blocks until it reads that byte, so the lock is held before the constructor returns.
    // If pipe fails, no child is forked and m_pid stays -1.
    explicit LockHolder(const QString& folder)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        // The child never returns into the test: pause waits for the destructor's SIGKILL, and
        // _exit skips the cleanup inherited from the parent.
        if (m_pid == 0) {
            const int fd = ::open(Native(folder + QStringLiteral("/lock")).constData(), O_RDONLY);
            ::flock(fd, LOCK_EX);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // SIGKILL ends the child, and the lock is released as its descriptors close; waitpid reaps it
    // so it does not stay a zombie.
    ~LockHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Copying is deleted because two copies would kill and reap the same child twice.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    // Stays -1 when no child was made; because of the > 0 test in the destructor, a failed fork's
    // -1 is treated the same way.
    pid_t m_pid = -1;
};

} // namespace

class TestRunFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void baseIsTempUnchanged_data();
    void baseIsTempUnchanged();
    void baseIsReadAtEachUse();
    void tmpdirWhenNoTemp();
    void systemTempWhenNeither();
    void checkBase_data();
    void checkBase();
    void runFolderIsPrivateWhateverTheUmask();
    void leftovers_data();
    void leftovers();
    void jobFoldersArePrivate();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Builds the case named by the row below the test folder; returns the base to check.
    QString build(const QString& setup);

    // A unique_ptr so that init can make a new folder for every test function and data row, and
    // cleanup can delete it after loosening its mode.
    std::unique_ptr<QTemporaryDir> m_dir;
    // These three hold the values of TEMP, XDG_RUNTIME_DIR and TMPDIR read in init, which cleanup
    // writes back because the tests change them.
    QByteArray m_savedTemp;
    QByteArray m_savedRuntime;
    QByteArray m_savedTmpdir;
};

void TestRunFolder::init()
{
    // QtTest calls init before every test function and every data row, so each row starts with its
    // own empty folder.
    m_savedTemp = qgetenv("TEMP");
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_savedTmpdir = qgetenv("TMPDIR");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRunFolder::cleanup()
{
    qputenv("TEMP", m_savedTemp);
    qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    qputenv("TMPDIR", m_savedTmpdir);
    // Folders given away or locked down in a row must not stop the removal.
    ::chmod(Native(m_dir->path()).constData(), 0700);
    // Deleting the QTemporaryDir removes the folder and everything made in it.
    m_dir.reset();
}

void TestRunFolder::baseIsTempUnchanged_data()
{
    // The suffixes add one or two separators to TEMP, and BasePath must return the value just as
    // it was given.
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << QString();
    QTest::newRow("trailing separator") << QStringLiteral("/");
    QTest::newRow("doubled separator") << QStringLiteral("//");
}

void TestRunFolder::baseIsTempUnchanged()
{
    QFETCH(QString, suffix);
    const QString value = m_dir->path() + suffix;
    qputenv("TEMP", Native(value));
    // Points the runtime variable at nothing, so only TEMP can explain the result.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    QCOMPARE(RunFolder::BasePath(), value);
    // The run folder lands directly in it.
    const std::unique_ptr<RunFolder> run = RunFolder::Create();
    // Comparing canonical paths on both sides lets a TEMP value ending in "//" match the folder
    // itself.
    QCOMPARE(QFileInfo(run->path()).dir().canonicalPath(), QDir(m_dir->path()).canonicalPath());
}

void TestRunFolder::baseIsReadAtEachUse()
{
    QTemporaryDir other;
    qputenv("TEMP", Native(m_dir->path()));
    QCOMPARE(RunFolder::BasePath(), m_dir->path());
    // Two calls on either side of a change to TEMP must give two different answers, which a cached
    // value would not.
    qputenv("TEMP", Native(other.path()));
    QCOMPARE(RunFolder::BasePath(), other.path());
}

void TestRunFolder::tmpdirWhenNoTemp()
{
    qunsetenv("TEMP");
    // Never the runtime folder: it is small and in memory.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    // TMPDIR is taken when TEMP is unset, even though XDG_RUNTIME_DIR is also set.
    qputenv("TMPDIR", Native(m_dir->path()));
    QCOMPARE(RunFolder::BasePath(), m_dir->path());
    // An empty TEMP counts as not set.
    qputenv("TEMP", "");
    QCOMPARE(RunFolder::BasePath(), m_dir->path());
}

void TestRunFolder::systemTempWhenNeither()
{
    qunsetenv("TEMP");
    qunsetenv("TMPDIR");
    // The runtime variable names a real folder here, and /tmp is still chosen.
    qputenv("XDG_RUNTIME_DIR", Native(m_dir->path()));
    QCOMPARE(RunFolder::BasePath(), QStringLiteral("/tmp"));
    // The shared, sticky system folder is a fine base: each run makes a private folder in it.
    QCOMPARE(RunFolder::CheckBase(QStringLiteral("/tmp")), QStringLiteral("/tmp"));
}

void TestRunFolder::checkBase_data()
{
    // The setup is a list of steps below the test folder:
    //   d NAME MODE      a folder with that mode
    //   f NAME           a file
    //   l NAME TARGET    a link (TARGET relative to the test folder unless it starts with "/")
    //   o NAME           give NAME to another user (root only)
    // The base is the last word of the row's "base" column.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("resolved"); // "" when refused
    QTest::addColumn<QString>("reason");   // part of the refusal
    QTest::addColumn<bool>("needsRoot");

    QTest::newRow("private folder") << "d b 0700"
                                    << "b"
                                    << "b"
                                    << "" << false;
    QTest::newRow("trailing separator") << "d b 0700"
                                        << "b/"
                                        << "b"
                                        << "" << false;
    // c/../b/. resolves to b; c exists, so the ".." goes through a real folder.
    QTest::newRow("dot and dot-dot") << "d b 0700;d c 0700"
                                     << "c/../b/."
                                     << "b"
                                     << "" << false;
    QTest::newRow("readable by all") << "d b 0755"
                                     << "b"
                                     << "b"
                                     << "" << false;
    QTest::newRow("missing") << ""
                             << "b"
                             << ""
                             << "No such file" << false;
    QTest::newRow("missing below a folder") << "d b 0700"
                                            << "b/c"
                                            << ""
                                            << "No such file" << false;
    QTest::newRow("a file") << "f b"
                            << "b"
                            << ""
                            << "not a folder" << false;
    // 0702 gives write access to others and 0720 to the group, and each of them is refused with
    // its own reason.
    QTest::newRow("writable by others") << "d b 0702"
                                        << "b"
                                        << ""
                                        << "writable by others" << false;
    QTest::newRow("writable by the group") << "d b 0720"
                                           << "b"
                                           << ""
                                           << "writable by the group" << false;
    // 01777 adds the sticky bit to write for all, and that folder is accepted.
    QTest::newRow("sticky and writable by all") << "d b 01777"
                                                << "b"
                                                << "b"
                                                << "" << false;
    // Ancestors are checked too: a 0777 parent refuses p/b, and the reason names p.
    QTest::newRow("inside a folder writable by others") << "d p 0777;d p/b 0700"
                                                        << "p/b"
                                                        << ""
                                                        << "p: writable by others" << false;
    // A sticky parent does not refuse the private folder inside it.
    QTest::newRow("inside a sticky folder") << "d p 01777;d p/b 0700"
                                            << "p/b"
                                            << "p/b"
                                            << "" << false;
    QTest::newRow("link to a private folder") << "d b 0700;l a b"
                                              << "a"
                                              << "b"
                                              << "" << false;
    // The link target is absolute, yet the result is still b below the test folder.
    QTest::newRow("absolute link") << "d b 0700;l a /B"
                                   << "a"
                                   << "b"
                                   << "" << false;
    QTest::newRow("link through a link") << "d b 0700;l a b;l c a"
                                         << "c"
                                         << "b"
                                         << "" << false;
    QTest::newRow("link to a folder writable by others") << "d b 0777;l a b"
                                                         << "a"
                                                         << ""
                                                         << "writable by others" << false;
    // The target ../b is private, but the link itself sits in p, which others can write, so the
    // refusal names p.
    QTest::newRow("link inside a folder writable by others") << "d b 0700;d p 0777;l p/a ../b"
                                                             << "p/a"
                                                             << ""
                                                             << "p: writable by others" << false;
    QTest::newRow("link to a file") << "f b;l a b"
                                    << "a"
                                    << ""
                                    << "not a folder" << false;
    QTest::newRow("dangling link") << "l a nothing"
                                   << "a"
                                   << ""
                                   << "No such file" << false;
    // a and c point at each other, so resolving them never reaches a folder.
    QTest::newRow("link loop") << "l a c;l c a"
                               << "a"
                               << ""
                               << "too many links" << false;
    // These rows need root to chown and are skipped by checkBase otherwise.
    QTest::newRow("owned by another user") << "d b 0700;o b"
                                           << "b"
                                           << ""
                                           << "owned by another user" << true;
    // The sticky bit does not excuse a base that belongs to another user.
    QTest::newRow("sticky, owned by another user") << "d b 01777;o b"
                                                   << "b"
                                                   << ""
                                                   << "owned by another user" << true;
    QTest::newRow("inside a folder of another user") << "d p 0755;d p/b 0700;o p"
                                                     << "p/b"
                                                     << ""
                                                     << "p: owned by another user" << true;
    QTest::newRow("link to a folder of another user") << "d b 0755;o b;l a b"
                                                      << "a"
                                                      << ""
                                                      << "owned by another user" << true;
}

// Runs the ";"-separated steps in order, so a parent is made before its children, and a link may
// point at a name that does not exist. Returns a message naming the first step that failed, or an
// empty string when every step succeeded.
QString TestRunFolder::build(const QString& setup)
{
    const QStringList steps = setup.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QByteArray native = Native(path(words.value(1)));
        // mkdir's mode is reduced by the umask, so chmod afterwards sets the exact mode; words[2]
        // is read in octal, for example "01777" gives 1023.
        if (words[0] == QLatin1String("d")) {
            if (::mkdir(native.constData(), 0700) != 0 ||
                ::chmod(native.constData(), words[2].toUInt(nullptr, 8)) != 0)
                return QStringLiteral("setup failed: ") + step;
        } else if (words[0] == QLatin1String("f")) {
            // Opening for writing creates the empty file, which is closed when the QFile goes out
            // of scope.
            QFile file(path(words[1]));
            if (!file.open(QIODevice::WriteOnly))
                return QStringLiteral("setup failed: ") + step;
        } else if (words[0] == QLatin1String("l")) {
            // "/B" stands for the absolute path of b.
            const QString target =
                words[2].startsWith(QLatin1Char('/')) ? path(words[2].mid(1).toLower()) : words[2];
            // The target is stored as written, so a relative one resolves from the link's folder,
            // as ../b does from p/a.
            if (::symlink(Native(target).constData(), native.constData()) != 0)
                return QStringLiteral("setup failed: ") + step;
        } else if (words[0] == QLatin1String("o")) {
            // Gives the entry to Nobody, which only root can do.
            if (::chown(native.constData(), Nobody, Nobody) != 0)
                return QStringLiteral("setup failed: ") + step;
        }
    }
    return {};
}

void TestRunFolder::checkBase()
{
    QFETCH(QString, setup);
    QFETCH(QString, base);
    QFETCH(QString, resolved);
    QFETCH(QString, reason);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString failed = build(setup);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString folder = path(base);
    // The test folder's own ancestors are the system's; they pass.
    const QString root = RunFolder::CheckBase(m_dir->path());
    if (!resolved.isEmpty()) {
        // Expected paths are built on CheckBase's own answer for the test folder, so a link among
        // its ancestors still compares equal.
        QCOMPARE(RunFolder::CheckBase(folder), root + QLatin1Char('/') + resolved);
        return;
    }
    try {
        RunFolder::CheckBase(folder);
        // Reached only when CheckBase returns instead of throwing.
        QFAIL("an unsafe folder was accepted");
    } catch (const RuntimeError& error) {
        // The message names the folder that was asked for and why it was refused.
        QVERIFY2(error.description().contains(folder), qPrintable(error.description()));
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
        QVERIFY2(error.description().startsWith(QStringLiteral("Temporary folder refused")),
                 qPrintable(error.description()));
    }
    // Nothing is made in a refused base.
    qputenv("TEMP", Native(folder));
    QVERIFY_THROWS_EXCEPTION(RuntimeError, RunFolder::Create());
    // A folder can be listed only when it is readable, and then no entry in it may contain the run
    // prefix.
    if (QFileInfo(folder).isDir() && QFileInfo(folder).isReadable())
        QVERIFY(QDir(folder)
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .filter(QLatin1String(RunFolder::Prefix))
                    .isEmpty());
}

void TestRunFolder::runFolderIsPrivateWhateverTheUmask()
{
    std::unique_ptr<RunFolder> run;
    {
        // With umask 0, any mode left to the umask would come out open, so 0700 and 0600 show that
        // Create sets those modes itself.
        const ConvertTest::ScopedUmask umask(0);
        // The ScopedUmask is gone when this block ends, so the checks below run under the previous
        // umask.
        run = RunFolder::Create(m_dir->path());
    }
    QVERIFY(QFileInfo(run->path()).fileName().startsWith(QLatin1String(RunFolder::Prefix)));
    QCOMPARE(ModeOf(run->path()), mode_t(0700));
    QCOMPARE(ModeOf(run->filePath(QLatin1String(RunFolder::LockName))), mode_t(0600));
    // The lock is held while the run lives, and close-on-exec until a job hands it on.
    QVERIFY(!LockIsFree(run->path()));
    QVERIFY(::fcntl(run->lockDescriptor(), F_GETFD) & FD_CLOEXEC);
    // Signed with the folder's own name and the run's start, which no user's folder carries.
    QFile lock(run->filePath(QLatin1String(RunFolder::LockName)));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    const QByteArray signature = lock.readAll();
    // The start time is the text after the last space, with whitespace trimmed, read as seconds.
    const QByteArray started = signature.mid(signature.lastIndexOf(' ') + 1).trimmed();
    // Allows up to a minute between Create and this check.
    QVERIFY(qAbs(started.toLongLong() - ::time(nullptr)) < 60);
    // Recomputing the signature with LockSignature from the folder's name and that time must give
    // the whole file byte for byte.
    QCOMPARE(signature,
             RunFolder::LockSignature(QFile::encodeName(QFileInfo(run->path()).fileName()),
                                      started.toLongLong()));
    // A second run beside it gets a folder of its own and leaves the first alone.
    const std::unique_ptr<RunFolder> second = RunFolder::Create(m_dir->path());
    QVERIFY(second->path() != run->path());
    QVERIFY(QFileInfo::exists(run->path()));
    const QString gone = run->path();
    // remove deletes the whole folder, lock included.
    run->remove();
    QVERIFY(!QFileInfo::exists(gone));
}

void TestRunFolder::leftovers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("lock free") << "free" << true;
    // A folder holding Deployment's partial archive next to the usual content is still removed
    // when its lock is free.
    QTest::newRow("killed while writing the archive") << "archive part" << true;
    QTest::newRow("lock held by another process") << "held" << false;
    QTest::newRow("no lock, just made") << "lockless" << false;
    // With no lock, the folder's age and its emptiness decide: an hour-old empty folder is
    // removed, and one holding files is kept.
    QTest::newRow("no lock, long ago, empty") << "lockless old" << true;
    QTest::newRow("no lock, long ago, holding files") << "lockless old full" << false;
    // The lock's content proves the folder a run's: a user's folder shaped like one is kept.
    QTest::newRow("a lock the program did not sign") << "unsigned" << false;
    QTest::newRow("a lock signed for another folder") << "signed elsewhere" << false;
    QTest::newRow("a lock signed in the future") << "signed later" << false;
    QTest::newRow("a link by the name") << "link" << false;
    QTest::newRow("a file by the name") << "file" << false;
    QTest::newRow("another user's") << "other user" << false;
    // Only what a run makes: its name, its mode and what it puts there.
    QTest::newRow("a name longer than a run's") << "long name" << false;
    QTest::newRow("open to others") << "open" << false;
    QTest::newRow("holding a file of the user's") << "user's file" << false;
}

void TestRunFolder::leftovers()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    // Each row builds one folder named with the run prefix followed by "oLd123", or by the longer
    // "old-notes" for the "long name" row.
    const QString leftover = path(QLatin1String(RunFolder::Prefix) +
                                  (kind == QLatin1String("long name") ? QStringLiteral("old-notes")
                                                                      : QStringLiteral("oLd123")));
    // calibre/ebook-convert is the content every row gives the folder except the link, file and
    // empty rows; thesis.txt is the extra file that keeps a folder.
    const QString content = leftover + QStringLiteral("/calibre/ebook-convert");
    std::unique_ptr<LockHolder> holder;
    QTemporaryDir elsewhere;
    // The link's target holds a calibre folder, so removing the leftover must not follow the link
    // into it.
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("calibre"))));
        QVERIFY(QFile::link(elsewhere.path(), leftover));
    } else if (kind == QLatin1String("file")) {
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // "lockless old" gets an empty folder; every other kind gets calibre/ebook-convert.
        if (kind != QLatin1String("lockless old")) {
            QVERIFY(QDir().mkpath(QFileInfo(content).path()));
            QFile file(content);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(leftover));
        }
        // Lockless kinds get no lock file. The rest get one signed for this folder an hour back,
        // 3600 seconds, unless the kind asks for no signature, another folder's or a future one.
        if (!kind.startsWith(QLatin1String("lockless"))) {
            QFile lock(leftover + QStringLiteral("/lock"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            const QByteArray name = QFile::encodeName(QFileInfo(leftover).fileName());
            const qint64 now = ::time(nullptr);
            if (kind == QLatin1String("unsigned"))
                lock.write("kept\n");
            else if (kind == QLatin1String("signed elsewhere"))
                lock.write(RunFolder::LockSignature("tavrel-run-other1", now - 3600));
            else if (kind == QLatin1String("signed later"))
                lock.write(RunFolder::LockSignature(name, now + 3600));
            else
                lock.write(RunFolder::LockSignature(name, now - 3600));
        }
        // 0755 for "open" and 0700 otherwise, set after the content is written so the mode is
        // exact whatever the umask made.
        QCOMPARE(::chmod(Native(leftover).constData(), kind == QLatin1String("open") ? 0755 : 0700),
                 0);
        if (kind == QLatin1String("archive part")) {
            QFile part(leftover + QLatin1Char('/') + Deployment::ArchivePartName);
            QVERIFY(part.open(QIODevice::WriteOnly));
        }
        if (kind == QLatin1String("user's file")) {
            QFile thesis(leftover + QStringLiteral("/thesis.txt"));
            QVERIFY(thesis.open(QIODevice::WriteOnly));
        }
        // The child holds the lock, so Create below finds it busy.
        if (kind == QLatin1String("held"))
            holder = std::make_unique<LockHolder>(leftover);
        if (kind.startsWith(QLatin1String("lockless old"))) {
            // UTIME_OMIT keeps the access time, and the modification time is set an hour back;
            // this runs after every entry is written, because adding an entry would renew the
            // folder's time.
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, Native(leftover).constData(), times, 0), 0);
        }
        if (kind == QLatin1String("other user")) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            // Skips unless the effective uid is 0, because only root can chown to Nobody.
            QCOMPARE(::chown(Native(leftover).constData(), Nobody, Nobody), 0);
        }
    }
    // The removal checked below must already have happened when Create returns.
    const std::unique_ptr<RunFolder> run = RunFolder::Create(m_dir->path());
    // isSymLink makes a link that survived count as kept even if exists(), which follows the link,
    // reported false.
    QCOMPARE(!QFileInfo(leftover).exists() && !QFileInfo(leftover).isSymLink(), removed);
    // What a link named like a run folder points at is never touched.
    if (kind == QLatin1String("link"))
        QVERIFY(QFileInfo(elsewhere.filePath(QStringLiteral("calibre"))).isDir());
    // The new run's own folder is never taken for a leftover.
    QVERIFY(QFileInfo(run->path()).isDir());
}

void TestRunFolder::jobFoldersArePrivate()
{
    // With umask 0, modes that came from the umask would be open, so 0700 proves that modes are
    // set explicitly.
    const ConvertTest::ScopedUmask umask(0);
    const std::unique_ptr<RunFolder> run = RunFolder::Create(m_dir->path());
    const QString first = run->makeJobFolder();
    const QString second = run->makeJobFolder();
    // A folder made inside a job folder is private too, and MakeFolder throws when the path
    // already exists.
    RunFolder::MakeFolder(first + QStringLiteral("/tmp"));
    QVERIFY(first != second);
    // Each job folder lies directly in the run folder.
    QCOMPARE(QFileInfo(first).path(), run->path());
    QCOMPARE(ModeOf(first), mode_t(0700));
    QCOMPARE(ModeOf(first + QStringLiteral("/tmp")), mode_t(0700));
    QVERIFY_THROWS_EXCEPTION(RuntimeError, RunFolder::MakeFolder(first + QStringLiteral("/tmp")));
}

// Runs the tests with a QCoreApplication, since no GUI is involved.
QTEST_GUILESS_MAIN(TestRunFolder)
#include "tst_runfolder.moc"
