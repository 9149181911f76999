/*
 * Data-driven Qt tests of Main's path, file and folder helpers. Each `_data` slot fills a table
 * that QtTest feeds, one row at a time, to the slot of the same name; that slot reads the columns
 * with QFETCH and compares the helper's result. The later slots build real files, folders and
 * symbolic links inside a QTemporaryDir, which is removed when the slot returns. These cover the
 * existence queries, DesktopFolderPath under a swapped HOME and XDG_CONFIG_HOME, write-once file
 * creation, removal of read-only files, and tree deletion that must not follow links. Rows stands
 * in for a FileRows list, so ListContains runs without any widget.
 */
#include "TestSupport.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/RuntimeError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// In-memory FileRows whose indexes start at 1. RowText(i) and RemoveRow(i) address element i - 1,
// so RowText(1) is rows.at(0), and a helper walking from 1 to RowCount() sees each entry once.
class Rows : public FileRows
{
public:
    // Public, so the tests can fill the list directly rather than through AddRow.
    QStringList rows;
    void AddRow(const QString& p) override { rows << p; }
    // Index i maps to QStringList position i - 1, so RemoveRow(2) drops the second string.
    void RemoveRow(int i) override { rows.removeAt(i - 1); }
    void ClearRows() override { rows.clear(); }
    int RowCount() const override { return int(rows.size()); }
    QString RowText(int i) const override { return rows.at(i - 1); }
};

} // namespace

class TestHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileNameFromPath_data();
    void fileNameFromPath();
    void folderFromPath_data();
    void folderFromPath();
    void stripExtension_data();
    void stripExtension();
    void collapseBackslashes_data();
    void collapseBackslashes();
    void isFolderAndFileExists();
    void listContains();
    void desktopFolderPath();
    void desktopFolderPathFallsBack_data();
    void desktopFolderPathFallsBack();
    void writeBytesToFileKeepsExisting();
    void writeBytesToFileFailsInMissingFolder();
    void removeFileTakesReadOnly();
    void deleteFolderTree();
    void deleteFolderTreeNeverFollowsLinks();
    void deleteFolderTreeOnLinkRemovesOnlyTheLink_data();
    void deleteFolderTreeOnLinkRemovesOnlyTheLink();
};

void TestHelpers::fileNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("full path") << "/In/a.mobi"
                               << "a.mobi";
    QTest::newRow("bare name") << "a.mobi"
                               << "a.mobi";
    // A path that ends in a separator has no file-name part, so the result is empty rather than
    // the folder's last component.
    QTest::newRow("folder only") << "/In/"
                                 << "";
    // The root alone also yields an empty name.
    QTest::newRow("root") << "/"
                          << "";
}

void TestHelpers::fileNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Main::FileNameFromPath(path), expected);
}

void TestHelpers::folderFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // For every row here, the folder keeps its trailing separator, so FolderFromPath(p) +
    // FileNameFromPath(p) rebuilds p, as in "/In/" + "a.mobi".
    QTest::newRow("full path") << "/In/a.mobi"
                               << "/In/";
    // A bare name has no folder part, so the result is the empty string.
    QTest::newRow("bare name") << "a.mobi"
                               << "";
    QTest::newRow("in root") << "/a.mobi"
                             << "/";
}

void TestHelpers::folderFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Main::FolderFromPath(path), expected);
}

void TestHelpers::stripExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Only the last dot counts: "a.b.mobi" loses ".mobi" and keeps "a.b".
    QTest::newRow("two dots") << "a.b.mobi"
                              << "a.b";
    // A dot at position 0 starts a hidden name rather than an extension, so ".mobi" stays whole.
    // The ".hidden.mobi" row below still loses its last extension.
    QTest::newRow("leading dot only") << ".mobi"
                                      << ".mobi";
    // A trailing dot is removed as an empty extension.
    QTest::newRow("trailing dot") << "a."
                                  << "a";
    QTest::newRow("no dot") << "book"
                            << "book";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("dot name with extension") << ".hidden.mobi"
                                             << ".hidden";
}

void TestHelpers::stripExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Main::StripExtension(name), expected);
}

void TestHelpers::collapseBackslashes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pair") << "/Out//a.pdf"
                          << "/Out/a.pdf";
    // Inside a path, each non-overlapping pair of separators becomes one, in a single pass. Three
    // therefore give two (one pair plus the odd one), and four also give two, not one.
    QTest::newRow("three become two") << "/Out///a.pdf"
                                      << "/Out//a.pdf";
    QTest::newRow("four become two") << "/Out////a.pdf"
                                     << "/Out//a.pdf";
    // At the start of a path any run shrinks to a single separator, so "//srv" and "////srv" both
    // become "/srv". This differs from the rule for inner runs.
    QTest::newRow("leading pair") << "//srv/share//a.pdf"
                                  << "/srv/share/a.pdf";
    QTest::newRow("leading four") << "////srv/a.pdf"
                                  << "/srv/a.pdf";
    QTest::newRow("single leading") << "/dir/a.pdf"
                                    << "/dir/a.pdf";
    QTest::newRow("relative") << "dir//a.pdf"
                              << "dir/a.pdf";
    QTest::newRow("root alone") << "/"
                                << "/";
    // "//" alone is a leading run, so it gives "/".
    QTest::newRow("root twice") << "//"
                                << "/";
    // Empty input stays empty.
    QTest::newRow("empty") << ""
                           << "";
}

void TestHelpers::collapseBackslashes()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Main::CollapseBackslashes(path), expected);
}

void TestHelpers::isFolderAndFileExists()
{
    QTemporaryDir dir;
    const QString file = TestSupport::WriteFile(dir.filePath(QStringLiteral("f.mobi")), "x");
    // IsFolder answers in three ways: true for a folder, false for an existing file, and no value
    // when nothing can be found.
    QCOMPARE(Main::IsFolder(dir.path()), std::optional<bool>(true));
    QCOMPARE(Main::IsFolder(file), std::optional<bool>(false));
    // An empty path gives no value at all rather than false. The next lines show that a missing
    // path does the same, and that IsFolderTrue reads that case as false.
    QVERIFY(!Main::IsFolder(QString()).has_value());
    QVERIFY(!Main::IsFolder(dir.filePath(QStringLiteral("missing"))).has_value());
    QVERIFY(!Main::IsFolderTrue(dir.filePath(QStringLiteral("missing"))));

    QVERIFY(Main::FileExists(file));
    QVERIFY(Main::FileExists(dir.path())); // a folder counts as well
    // An empty path never counts as an existing file.
    QVERIFY(!Main::FileExists(QString()));
    QVERIFY(!Main::FileExists(dir.filePath(QStringLiteral("missing"))));
}

void TestHelpers::listContains()
{
    Rows rows;
    // An empty list holds nothing, so this check needs no rows.
    QVERIFY(!Main::ListContains(rows, QStringLiteral("/a.mobi")));
    // The strings go straight into the public list, so ListContains is reached only through
    // RowCount and RowText.
    rows.rows << QStringLiteral("/In/A.mobi") << QStringLiteral("/In/b.mobi");
    QVERIFY(Main::ListContains(rows, QStringLiteral("/In/b.mobi")));
    // "/In/a.mobi" differs from the stored "/In/A.mobi" only in case, and that is enough to miss.
    QVERIFY(!Main::ListContains(rows, QStringLiteral("/In/a.mobi"))); // case counts
    // A prefix of an entry is no match; whole texts are compared.
    QVERIFY(!Main::ListContains(rows, QStringLiteral("/In/b.mob")));
}

void TestHelpers::desktopFolderPath()
{
    const QString path = Main::DesktopFolderPath();
    // Ending in exactly one separator lets callers append a file name directly.
    QVERIFY(path.endsWith(QLatin1Char('/')));
    QVERIFY(!path.endsWith(QLatin1String("//")));
    QVERIFY(QDir::isAbsolutePath(path));
}

void TestHelpers::desktopFolderPathFallsBack_data()
{
    QTest::addColumn<QStringList>("folders"); // made below the fake home
    QTest::addColumn<QByteArray>("userDirs"); // the user-dirs.dirs text, "" for none
    QTest::addColumn<QString>("expected");    // relative to the fake home
    // With no user-dirs.dirs file, an existing Desktop folder is preferred over Documents.
    QTest::newRow("desktop") << QStringList{"Desktop", "Documents"} << QByteArray()
                             << QStringLiteral("/Desktop/");
    // Without Desktop, the Documents folder is taken.
    QTest::newRow("no desktop") << QStringList{"Documents"} << QByteArray()
                                << QStringLiteral("/Documents/");
    // With neither folder present, the home folder itself is returned, still ending in a
    // separator.
    QTest::newRow("neither") << QStringList{} << QByteArray() << QStringLiteral("/");
    // A desktop named in user-dirs.dirs, with $HOME expanded to the fake home, wins over the
    // default name.
    QTest::newRow("named desktop") << QStringList{"Schreibtisch", "Documents"}
                                   << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
                                   << QStringLiteral("/Schreibtisch/");
    // When the named desktop does not exist, the documents folder named in the same file is used,
    // not a folder called Documents.
    QTest::newRow("named desktop missing") << QStringList{"Dokumente"}
                                           << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n")
                                           << QStringLiteral("/Dokumente/");
}

void TestHelpers::desktopFolderPathFallsBack()
{
    QFETCH(QStringList, folders);
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    // home and config are separate subfolders of one temporary folder, so none of the real user's
    // folders or settings enter the lookup.
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString config = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(home));
    QVERIFY(QDir().mkpath(config));
    for (const QString& folder : std::as_const(folders))
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + folder));
    // An empty userDirs means no file is written, so the lookup falls back to its built-in names.
    if (!userDirs.isEmpty())
        TestSupport::WriteFile(config + QStringLiteral("/user-dirs.dirs"), userDirs);

    // The old values are kept and restored straight after the call, before QCOMPARE. A failing
    // QCOMPARE returns from the slot, and restoring later would leave the fake home set for the
    // tests that follow.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // QFile::encodeName gives the path in the file system's local byte encoding, which is the form
    // the environment holds.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString path = Main::DesktopFolderPath();
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    // expected is relative, so it is appended to the fake home: for example, home plus
    // "/Desktop/".
    QCOMPARE(path, home + expected);
}

void TestHelpers::writeBytesToFileKeepsExisting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calibre.zip"));
    // The payload holds a zero byte in the middle. sizeof raw - 1 drops only the terminator the
    // literal adds, so the comparison proves the write is not cut short at the inner zero.
    static const char raw[] = "PK\x03\x04 payload\0with zero";
    const QByteArray bytes(raw, sizeof raw - 1);
    Main::WriteBytesToFile(bytes, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
    f.close();

    // A second write to an existing path replaces nothing; the file still holds the first bytes.
    Main::WriteBytesToFile(QByteArray("other"), path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TestHelpers::writeBytesToFileFailsInMissingFolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/calibre.zip"));
    // When the parent folder is missing, the helper throws RuntimeError, and the check after it
    // shows no file was left behind.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, Main::WriteBytesToFile(QByteArray("x"), path));
    QVERIFY(!QFile::exists(path));
}

void TestHelpers::removeFileTakesReadOnly()
{
    QTemporaryDir dir;
    const QString path = TestSupport::WriteFile(dir.filePath(QStringLiteral("ro.mobi")), "x");
    // Mode 0444 leaves the file read-only for everyone; RemoveFile must still delete it.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    Main::RemoveFile(path);
    QVERIFY(!QFile::exists(path));
    // A missing file is no failure.
    Main::RemoveFile(path);
}

void TestHelpers::deleteFolderTree()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("calibre"));
    TestSupport::WriteFile(root + QStringLiteral("/a.txt"), "a");
    TestSupport::WriteFile(root + QStringLiteral("/.hidden"), "h");
    // WriteFile is relied on to create the missing parent folders lib/deep/er and to return the
    // path it wrote.
    const QString ro = TestSupport::WriteFile(root + QStringLiteral("/lib/deep/er/ro.bin"), "r");
    TestSupport::WriteFile(root + QStringLiteral("/lib/.dot folder/x"), "x");
    ::chmod(QFile::encodeName(ro).constData(), 0444);
    ::chmod(QFile::encodeName(root + QStringLiteral("/lib/deep/er")).constData(), 0555);

    // The tree holds a hidden file, a dot-named folder whose name contains a space, a read-only
    // file, and a folder with mode 0555. A POSIX entry can be removed only from a folder with
    // write permission, so all of these must go despite that mode.
    Main::DeleteFolderTree(root);
    QVERIFY(!QFileInfo::exists(root));
    // Only the named tree is removed; the temporary folder that held it stays.
    QVERIFY(QFileInfo::exists(dir.path()));

    // Not a folder: nothing happens.
    const QString file = TestSupport::WriteFile(dir.filePath(QStringLiteral("keep.txt")), "k");
    Main::DeleteFolderTree(file);
    // A missing path is also left alone, and the call throws nothing.
    Main::DeleteFolderTree(dir.filePath(QStringLiteral("missing")));
    QVERIFY(QFile::exists(file));
}

void TestHelpers::deleteFolderTreeNeverFollowsLinks()
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString precious = TestSupport::WriteFile(outside + QStringLiteral("/precious.txt"), "p");
    const QString root = dir.filePath(QStringLiteral("tree"));
    TestSupport::WriteFile(root + QStringLiteral("/sub/a.txt"), "a");
    // One link points at a folder outside the tree, one at a file outside it, and one at nothing.
    QVERIFY(QFile::link(outside, root + QStringLiteral("/sub/link-to-folder")));
    QVERIFY(QFile::link(precious, root + QStringLiteral("/link-to-file")));
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("nowhere")), root + QStringLiteral("/dangling")));

    // The links themselves go with the tree, while the folder and file they point at stay. The
    // dangling link must not stop the deletion either.
    Main::DeleteFolderTree(root);
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(QFile::exists(precious));
    QVERIFY(QFileInfo(outside).isDir());
}

void TestHelpers::deleteFolderTreeOnLinkRemovesOnlyTheLink_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << QString();
    QTest::newRow("trailing separator") << QStringLiteral("/");
    QTest::newRow("trailing separators") << QStringLiteral("//");
}

void TestHelpers::deleteFolderTreeOnLinkRemovesOnlyTheLink()
{
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString kept = TestSupport::WriteFile(target + QStringLiteral("/kept.txt"), "k");
    const QString link = dir.filePath(QStringLiteral("calibre"));
    QVERIFY(QFile::link(target, link));
    // With a trailing separator, POSIX path resolution goes through the link to the folder it
    // names. Every row still expects only the link to be removed and target/kept.txt to survive.
    Main::DeleteFolderTree(link + suffix);
    // The link is gone rather than replaced, and the folder it pointed at keeps its content.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(kept));
}

// The macro supplies a main that runs every private slot under a QCoreApplication with no GUI. The
// .moc include compiles the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
