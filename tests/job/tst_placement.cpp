// Putting a PDF in place through held folders, on the kinds of folder PDFs are written to.
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "job/Placement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using ConvertTest::Entries;
using ConvertTest::MountedFolder;

namespace
{

// It opens with a PDF header and ends with %%EOF, so the "whole" row of producedPdf expects
// CheckProduced to report no problem for it.
const QByteArray Pdf = "%PDF-1.4\nthe book's pages\n%%EOF\n";

// A descriptor closed with its guard.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Copies are deleted so each descriptor has one guard and is closed once; a negative value
    // from a failed open is kept for the test to check, and the destructor skips it.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

int OpenPath(const QString& path, int flags = O_RDONLY)
{
    // O_CLOEXEC is added to every open; the 0600 mode only counts when the flags include O_CREAT,
    // as for the filler file.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
}

// A file holding the bytes, open for reading, the way the converter leaves its PDF.
int Produced(const QString& folder, const QByteArray& bytes)
{
    // Every caller passes m_work, so the produced file never shows up in the listing of the folder
    // under test.
    return OpenPath(TestSupport::WriteFile(folder + QStringLiteral("/produced.pdf"), bytes));
}

} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void placesAWholePdf_data();
    void placesAWholePdf();
    void asksTheFolderAboutCase_data();
    void asksTheFolderAboutCase();
    void removesOnlyLeftovers_data();
    void removesOnlyLeftovers();
    void fullFolderLeavesNothing_data();
    void fullFolderLeavesNothing();
    void linkAtTheFinalNameIsReplacedNotFollowed();
    void swappedFolderIsNoLongerThere_data();
    void swappedFolderIsNoLongerThere();
    void foldersBelowFollowNoLink();
    void hiddenNames_data();
    void hiddenNames();
    void producedPdf_data();
    void producedPdf();

private:
    void addKinds();
    // The folder of the row's kind, or a skip.
    QString folderOfKind(const QString& kind, qint64 bytes = 8 * 1024 * 1024);

    // Parent of the local-kind folders, the produced PDFs and the link targets, for the whole test
    // case.
    QTemporaryDir m_work;
    // Each local-kind call replaces it, so QTemporaryDir's destructor removes the previous row's
    // folder.
    std::unique_ptr<QTemporaryDir> m_plain;
    // Kept after a failed mount so the caller can read whyNot() for its skip message.
    std::unique_ptr<MountedFolder> m_mounted;
};

void TestPlacement::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void TestPlacement::addKinds()
{
    QTest::addColumn<QString>("kind");
    // The test machine's temporary folder (ext4 or the like): unnamed files, case kept.
    QTest::newRow("local disk") << QStringLiteral("local");
    QTest::newRow("tmpfs") << QStringLiteral("tmpfs");
    // FAT as on USB sticks and e-readers: no unnamed files, names folded.
    QTest::newRow("FAT") << QStringLiteral("fat");
}

QString TestPlacement::folderOfKind(const QString& kind, qint64 bytes)
{
    // Drops the previous row's mount first, so at most one mounted folder exists at a time.
    m_mounted.reset();
    if (kind == QLatin1String("local")) {
        // The XXXXXX template gives each row a new, uniquely named folder inside m_work, so rows
        // never see each other's files.
        m_plain = std::make_unique<QTemporaryDir>(m_work.filePath(QStringLiteral("XXXXXX")));
        return m_plain->path();
    }
    m_mounted = std::make_unique<MountedFolder>(
        kind == QLatin1String("fat") ? MountedFolder::Kind::Fat : MountedFolder::Kind::Tmpfs,
        bytes);
    // An empty path means the mount failed; callers then skip with m_mounted->whyNot().
    return m_mounted->mounted() ? m_mounted->path() : QString();
}

void TestPlacement::placesAWholePdf_data()
{
    addKinds();
}

void TestPlacement::placesAWholePdf()
{
    QFETCH(QString, kind);
    const QString folder = folderOfKind(kind);
    if (folder.isEmpty())
        QSKIP(qPrintable(m_mounted->whyNot()));
    // An older PDF at the final name shows that placing replaces it, and that it keeps its old
    // content until place() has finished.
    TestSupport::WriteFile(folder + QStringLiteral("/Book.pdf"), "an older PDF");
    const Fd source(Produced(m_work.path(), Pdf));
    // OutputPlace works relative to this held folder descriptor, not to the path.
    const Fd held(Placement::HoldFolder(folder.toStdString()));
    QVERIFY(held.fd >= 0);
    {
        Placement::OutputPlace place(held.fd, "Book.pdf");
        QCOMPARE(place.prepare(), 0);
        // False is expected only on FAT, which has no unnamed files; there the write goes to a
        // hidden name, which the next check must still not see.
        QCOMPARE(place.unnamed(), kind != QLatin1String("fat"));
        // Until it is whole, nothing new is seen in the folder under any name.
        QCOMPARE(Entries(folder), QStringList{QStringLiteral("Book.pdf")});
        QCOMPARE(TestSupport::ReadFile(folder + QStringLiteral("/Book.pdf")),
                 QByteArray("an older PDF"));
        // Zero means success here; any other value is an errno, as fullFolderLeavesNothing shows.
        QCOMPARE(place.place(source.fd), 0);
    }
    QCOMPARE(Entries(folder), QStringList{QStringLiteral("Book.pdf")});
    QCOMPARE(TestSupport::ReadFile(folder + QStringLiteral("/Book.pdf")), Pdf);
}

void TestPlacement::asksTheFolderAboutCase_data()
{
    addKinds();
}

void TestPlacement::asksTheFolderAboutCase()
{
    QFETCH(QString, kind);
    const QString folder = folderOfKind(kind);
    if (folder.isEmpty())
        QSKIP(qPrintable(m_mounted->whyNot()));
    const Fd held(Placement::HoldFolder(folder.toStdString()));
    QVERIFY(held.fd >= 0);
    // True is expected only for FAT, whose names are folded; the next check shows that any probe
    // file it makes is gone afterwards.
    QCOMPARE(Placement::FoldsCase(held.fd), kind == QLatin1String("fat"));
    // The question leaves nothing behind.
    QCOMPARE(Entries(folder), QStringList());
}

void TestPlacement::removesOnlyLeftovers_data()
{
    addKinds();
}

void TestPlacement::removesOnlyLeftovers()
{
    QFETCH(QString, kind);
    const QString folder = folderOfKind(kind);
    if (folder.isEmpty())
        QSKIP(qPrintable(m_mounted->whyNot()));
    // Three distinct names in the hidden-name format; each loop draws again on a clash so that the
    // three files stay separate.
    const QString left = QString::fromStdString(Placement::RandomHiddenName());
    QString live;
    do
        live = QString::fromStdString(Placement::RandomHiddenName());
    while (live == left);
    QString notes;
    do
        notes = QString::fromStdString(Placement::RandomHiddenName());
    while (notes == left || notes == live);
    // Unlocked and holding PDF content, it is the one file RemoveLeftovers may delete.
    TestSupport::WriteFile(folder + QLatin1Char('/') + left, "%PDF-1.4 a killed run's PDF");
    TestSupport::WriteFile(folder + QLatin1Char('/') + live, "%PDF-1.4 a PDF being written");
    // Named as ours, but its content is not a PDF or a report: the user's.
    TestSupport::WriteFile(folder + QLatin1Char('/') + notes, "notes of the user's");
    // Names that only look alike, and the user's own files.
    for (const char* name :
         {".tavrel-abc.pdf", ".tavrel-abcdef.pdf.bak", "tavrel-abcdef.pdf", "Book.pdf"})
        TestSupport::WriteFile(folder + QLatin1Char('/') + QLatin1String(name), "keep");
    // A run still writing holds its file locked.
    const Fd writing(OpenPath(folder + QLatin1Char('/') + live, O_RDWR));
    QVERIFY(writing.fd >= 0);
    // LOCK_NB makes the lock fail at once rather than wait; the lock is held until writing closes
    // at the end of the test, as by a run still writing.
    QCOMPARE(::flock(writing.fd, LOCK_EX | LOCK_NB), 0);
    const QStringList before = Entries(folder);

    const Fd held(Placement::HoldFolder(folder.toStdString()));
    QVERIFY(held.fd >= 0);
    // Exactly one removal is expected: live is locked, notes holds no PDF, and the other names
    // don't match the hidden format.
    QCOMPARE(Placement::RemoveLeftovers(held.fd), 1);
    QStringList expected = before;
    expected.removeOne(left);
    QCOMPARE(Entries(folder), expected);
    // A second pass finds nothing, so the count covers only files removed by that call.
    QCOMPARE(Placement::RemoveLeftovers(held.fd), 0);
}

void TestPlacement::fullFolderLeavesNothing_data()
{
    addKinds();
}

void TestPlacement::fullFolderLeavesNothing()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("local"))
        QSKIP("the machine's own disk is not filled");
    // A 1 MiB mount is small enough for the filler below to use up its space.
    const QString folder = folderOfKind(kind, 1024 * 1024);
    if (folder.isEmpty())
        QSKIP(qPrintable(m_mounted->whyNot()));
    TestSupport::WriteFile(folder + QStringLiteral("/a.pdf"), "the older PDF");
    // Up to a few kilobytes left; the PDF is larger.
    const Fd filler(OpenPath(folder + QStringLiteral("/filler"), O_WRONLY | O_CREAT));
    QVERIFY(filler.fd >= 0);
    const QByteArray block(4096, 'x');
    // Writes 4096-byte blocks until a write comes back short or fails, which leaves at most a few
    // kilobytes free.
    while (::write(filler.fd, block.constData(), std::size_t(block.size())) == block.size()) {
    }
    const QStringList before = Entries(folder);
    // About 256 KiB plus header and ending, far more than the space left.
    const Fd source(Produced(m_work.path(), QByteArray("%PDF-1.4\n") + QByteArray(256 * 1024, 'p') +
                                                QByteArray("\n%%EOF\n")));
    const Fd held(Placement::HoldFolder(folder.toStdString()));
    int error = 0;
    {
        Placement::OutputPlace place(held.fd, "a.pdf");
        QCOMPARE(place.prepare(), 0);
        error = place.place(source.fd);
    }
    // The failure must come from place(), since prepare() still returned 0 above.
    QVERIFY2(error == ENOSPC, strerror(error));
    // For ENOSPC the message is a fixed lead-in followed by strerror's text.
    QCOMPARE(QString::fromStdString(Placement::PlacingProblem(error, false)),
             QStringLiteral("the PDF could not be written in the output folder: No space left on "
                            "device"));
    // The same listing as before shows that no hidden or unnamed file was left behind, and the old
    // a.pdf keeps its content.
    QCOMPARE(Entries(folder), before);
    QCOMPARE(TestSupport::ReadFile(folder + QStringLiteral("/a.pdf")), QByteArray("the older PDF"));
}

void TestPlacement::linkAtTheFinalNameIsReplacedNotFollowed()
{
    const QString folder = folderOfKind(QStringLiteral("local"));
    const QString victim =
        TestSupport::WriteFile(m_work.filePath(QStringLiteral("victim")), "nobody may write this");
    // a.pdf starts as a symbolic link to a file outside the folder.
    QVERIFY(QFile::link(victim, folder + QStringLiteral("/a.pdf")));
    const Fd source(Produced(m_work.path(), Pdf));
    const Fd held(Placement::HoldFolder(folder.toStdString()));
    {
        Placement::OutputPlace place(held.fd, "a.pdf");
        QCOMPARE(place.prepare(), 0);
        QCOMPARE(place.place(source.fd), 0);
    }
    // The target is unchanged and a.pdf is now a regular file holding the PDF, so the link itself
    // was replaced rather than written through.
    QCOMPARE(TestSupport::ReadFile(victim), QByteArray("nobody may write this"));
    QVERIFY(!QFileInfo(folder + QStringLiteral("/a.pdf")).isSymLink());
    QCOMPARE(TestSupport::ReadFile(folder + QStringLiteral("/a.pdf")), Pdf);
}

void TestPlacement::swappedFolderIsNoLongerThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("link");
    QTest::newRow("a link in its place") << QStringLiteral("local") << true;
    QTest::newRow("another folder in its place") << QStringLiteral("local") << false;
    QTest::newRow("another folder in its place on FAT") << QStringLiteral("fat") << false;
}

void TestPlacement::swappedFolderIsNoLongerThere()
{
    QFETCH(QString, kind);
    QFETCH(bool, link);
    const QString base = folderOfKind(kind);
    if (base.isEmpty())
        QSKIP(qPrintable(m_mounted->whyNot()));
    // A subfolder is held so it can be renamed inside base, which stays where it is.
    const QString out = base + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    const Fd held(Placement::HoldFolder(out.toStdString()));
    QVERIFY(held.fd >= 0);
    // StillAt is true while the path still leads to the held folder.
    QVERIFY(Placement::StillAt(held.fd, out.toStdString()));

    // Another user renames the folder and puts something of the runner's in its place.
    const QString own = m_work.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(own));
    // The held descriptor follows the folder to moved, and the path out now names whatever is put
    // there next.
    QVERIFY(QDir().rename(out, base + QStringLiteral("/moved")));
    if (link)
        QVERIFY(QFile::link(own, out));
    else
        QVERIFY(QDir().mkpath(out));
    // Both a link and a new folder at the same path make StillAt false.
    QVERIFY(!Placement::StillAt(held.fd, out.toStdString()));
    // Opened again, a link there is refused.
    const Fd again(Placement::HoldFolder(out.toStdString()));
    // A new plain folder at the path opens normally; a link there makes HoldFolder fail with
    // ELOOP.
    QCOMPARE(again.fd >= 0, !link);
    if (link)
        QCOMPARE(errno, ELOOP);
    // own stays empty, so nothing was made through the link.
    QCOMPARE(Entries(own), QStringList());
}

void TestPlacement::foldersBelowFollowNoLink()
{
    const QString top = folderOfKind(QStringLiteral("local"));
    const QString own = m_work.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(own));
    QVERIFY(QFile::link(own, top + QStringLiteral("/linked")));
    const Fd held(Placement::HoldFolder(top.toStdString()));
    QVERIFY(held.fd >= 0);

    // With true, the missing x, y and z are made one by one; with false, the missing w below fails
    // with ENOENT.
    const Fd made(Placement::HoldBelow(held.fd, "x/y/z", true));
    QVERIFY(made.fd >= 0);
    QVERIFY(QFileInfo(top + QStringLiteral("/x/y/z")).isDir());
    const Fd missing(Placement::HoldBelow(held.fd, "w", false));
    QCOMPARE(missing.fd, -1);
    QCOMPARE(errno, ENOENT);
    // A link as the whole path or as any step fails with ELOOP; a path holding .. fails with
    // EINVAL, even though x/.. would lead back to the held folder.
    for (const char* refused : {"linked", "linked/sub", "x/../linked"}) {
        const Fd fd(Placement::HoldBelow(held.fd, refused, true));
        QVERIFY2(fd.fd < 0, refused);
        QCOMPARE(errno, QByteArray(refused).contains("..") ? EINVAL : ELOOP);
    }
    QCOMPARE(Entries(own), QStringList());
}

void TestPlacement::hiddenNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hidden");
    // Any name RandomHiddenName makes must pass IsHiddenName.
    QTest::newRow("made") << QString::fromStdString(Placement::RandomHiddenName()) << true;
    // Together the rows set the format: a leading dot, the fixed prefix, a run of letters and
    // digits where three is too few and a dash is not allowed, and .pdf as the very ending.
    QTest::newRow("mixed case") << QStringLiteral(".tavrel-aZ09bY.pdf") << true;
    QTest::newRow("short") << QStringLiteral(".tavrel-abc.pdf") << false;
    QTest::newRow("other ending") << QStringLiteral(".tavrel-abcdef.pdf.part") << false;
    QTest::newRow("not hidden") << QStringLiteral("tavrel-abcdef.pdf") << false;
    QTest::newRow("odd character") << QStringLiteral(".tavrel-abc-ef.pdf") << false;
    QTest::newRow("a user's PDF") << QStringLiteral("Book.pdf") << false;
}

void TestPlacement::hiddenNames()
{
    QFETCH(QString, name);
    QFETCH(bool, hidden);
    QCOMPARE(Placement::IsHiddenName(name.toStdString()), hidden);
}

void TestPlacement::producedPdf_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");
    QTest::newRow("whole") << Pdf << QString();
    // Empty, headerless and cut-off files each get a message; a whole PDF gets an empty string.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("no PDF was written");
    QTest::newRow("not a PDF") << QByteArray("<html>\n%%EOF\n")
                               << QStringLiteral("the converter left a damaged PDF");
    QTest::newRow("cut off") << QByteArray("%PDF-1.4\nhalf of it")
                             << QStringLiteral("the converter left a damaged PDF");
}

void TestPlacement::producedPdf()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    const Fd fd(Produced(m_work.path(), bytes));
    QCOMPARE(QString::fromStdString(Placement::CheckProduced(fd.fd)), problem);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
