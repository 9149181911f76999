// The pieces of the folder scan: the walk, the file listing and the tests on names and paths.
#include "../filelist/FileListFixture.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "scan/AddFolder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileListFixture;

// Qt test class for the folder scan. init builds the fixture tree under a folder named after the
// running test function and replaces the scripted dialogs, so the boxes recorded in one test never
// show up in the next.
class TestAddFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void matchesPattern_data();
    void matchesPattern();
    void hasOddCharacters_data();
    void hasOddCharacters();
    void oddRawNames_data();
    void oddRawNames();
    void isExistingFile_data();
    void isExistingFile();
    void attributes_data();
    void attributes();

    void walkOrder();
    void walkWithoutRecursion();
    void listFolderFiles_data();
    void listFolderFiles();
    void rootPathBuilding_data();
    void rootPathBuilding();
    void failingListing_data();
    void failingListing();
    void everyFailingFolderIsDropped();
    void folderVanishingDuringWalk();
    void folderReplacedByLinkIsNotFollowed();
    void deniedFolderForUnprivilegedUser();
    void browseForFolderPassesInitialFolder();
    void unnamableFilesAreTheOnesCounted();

private:
    // One temporary folder for the whole object; every test's tree lives below it.
    QTemporaryDir m_dir;
    // Root of the current test's tree, without a trailing separator; tests append relative paths
    // that start with "/".
    QString m_tree;
    // Records each box the code under test shows; tests check that shown is empty to prove a walk
    // raised no message.
    ScriptedDialogs m_dialogs;
};

void TestAddFolder::init()
{
    TestSupport::FreshStart();
    QVERIFY(m_dir.isValid());
    // Naming the tree after the test function keeps each test's tree apart inside the one
    // temporary folder.
    m_tree = MakeTree(m_dir.path() + QLatin1Char('/') + QTest::currentTestFunction());
    // Assigning a new object drops the previous test's scripted answers, records and hooks.
    m_dialogs = ScriptedDialogs();
}

// Runs after each test function, handing the tree root to RemoveRawNames.
void TestAddFolder::cleanup()
{
    RemoveRawNames(m_tree);
}

// Rows give a name, a pattern string and the expected result; case is ignored on both sides and
// ";" joins several patterns.
void TestAddFolder::matchesPattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("extension") << "book.mobi"
                               << "*.mobi" << true;
    QTest::newRow("no regard to case") << "BOOK.MOBI"
                                       << "*.mobi" << true;
    QTest::newRow("typed in capitals") << "book.mobi"
                                       << "*.MOBI" << true;
    QTest::newRow("longer extension") << "book.mobi.bak"
                                      << "*.mobi" << false;
    QTest::newRow("other extension") << "book.epub"
                                     << "*.mobi" << false;
    QTest::newRow("all with dot") << "book.txt"
                                  << "*.*" << true;
    // "*.*" matches a name with no dot at all, so it means every file, not only names with an
    // extension.
    QTest::newRow("all without dot") << "README"
                                     << "*.*" << true;
    QTest::newRow("question mark") << "book.mobi"
                                   << "*.mob?" << true;
    QTest::newRow("question mark needs one") << "book.mob"
                                             << "*.mob?" << false;
    QTest::newRow("star inside") << "a-long-c"
                                 << "a*c" << true;
    QTest::newRow("star empty run") << "ac"
                                    << "a*c" << true;
    QTest::newRow("star no end") << "ab"
                                 << "a*c" << false;
    // The star must not stop at the first ".gz": it has to extend up to the last one, so a matcher
    // without backtracking fails this row.
    QTest::newRow("backtracking") << "x.gz.tar.gz"
                                  << "*.gz" << true;
    // A doubled dot in the pattern needs a doubled dot in the name; "book.mobi" has only one.
    QTest::newRow("typed leading dot") << "book.mobi"
                                       << "*..mobi" << false;
    // Case folding reaches beyond ASCII: capital Cyrillic letters in the name match small ones in
    // the pattern.
    QTest::newRow("Cyrillic case")
        << QStringLiteral("КНИГА.MOBI") << QStringLiteral("книга.*") << true;
    // Several patterns in one: a name that any of them matches.
    QTest::newRow("first of several") << "book.mobi"
                                      << "*.mobi;*.azw3;*.azw;*.prc" << true;
    QTest::newRow("later of several") << "BOOK.AZW"
                                      << "*.mobi;*.azw3;*.azw;*.prc" << true;
    QTest::newRow("none of several") << "book.azw4"
                                     << "*.mobi;*.azw3;*.azw;*.prc" << false;
    QTest::newRow("every file among several") << "README"
                                              << "*.mobi;*.*" << true;
    // A ";" inside a name is plain text; only the pattern is split on it.
    QTest::newRow("separator in a name") << "a;b.mobi"
                                         << "*.mobi" << true;
}

void TestAddFolder::matchesPattern()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(AddFolder::MatchesPattern(name, pattern), matches);
}

// Printable text, shell signs and non-Latin letters included, is not odd; a question mark, tab,
// newline and code points 127 to 159 are, while 160 is not.
void TestAddFolder::hasOddCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("odd");
    QTest::newRow("plain") << "Books 2021" << false;
    QTest::newRow("quotes and shell signs") << "it's \"$HOME\"; -rf" << false;
    QTest::newRow("non-Latin") << QStringLiteral("Книги 書") << false;
    QTest::newRow("accented") << QStringLiteral("Café") << false;
    QTest::newRow("question mark") << "why?" << true;
    QTest::newRow("newline") << "odd\nname" << true;
    QTest::newRow("tab") << "a\tb" << true;
    QTest::newRow("delete") << QStringLiteral("a\u007fb") << true;
    QTest::newRow("control 133") << QStringLiteral("a\u0085b") << true;
    QTest::newRow("control 159") << QStringLiteral("a\u009fb") << true;
    QTest::newRow("160 is fine") << QStringLiteral("a\u00a0b") << false;
}

void TestAddFolder::hasOddCharacters()
{
    QFETCH(QString, name);
    QFETCH(bool, odd);
    QCOMPARE(AddFolder::HasOddCharacters(name), odd);
    // The string form and its UTF-8 bytes must give the same answer, so both overloads agree on
    // every row.
    QCOMPARE(AddFolder::HasOddCharacters(QByteArrayView(name.toUtf8())), odd);
}

// Byte names that are not valid UTF-8 count as odd; only the byte overload can see them, as a
// QString can't hold them as they are.
void TestAddFolder::oddRawNames_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("odd");
    QTest::newRow("valid UTF-8") << QByteArray("\xd0\x9a\xd0\xbd") << false;
    QTest::newRow("lone byte") << QByteArray("bad\xff") << true;
    QTest::newRow("cut sequence") << QByteArray("ab\xd0") << true;
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << true;
}

void TestAddFolder::oddRawNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, odd);
    QCOMPARE(AddFolder::HasOddCharacters(QByteArrayView(raw)), odd);
}

void TestAddFolder::isExistingFile_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");
    QTest::newRow("file") << "/a.mobi" << true;
    QTest::newRow("read-only file") << "/.ro.mobi" << true;
    QTest::newRow("folder") << "/alpha" << false;
    QTest::newRow("missing") << "/nothing.mobi" << false;
    // Links are judged by their target: a link to a file counts, a dangling link or a link to a
    // folder does not.
    QTest::newRow("link to a file") << "/link.mobi" << true;
    QTest::newRow("dangling link") << "/dangling.mobi" << false;
    QTest::newRow("link to a folder") << "/linkdir" << false;
}

void TestAddFolder::isExistingFile()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);
    QCOMPARE(AddFolder::IsExistingFile(m_tree + relative), exists);
    // An empty path is never an existing file; this runs once on every row.
    QVERIFY(!AddFolder::IsExistingFile(QString()));
}

// Values are compared exactly; a trailing separator must give the same value as the bare path,
// both for a folder and for a link to one.
void TestAddFolder::attributes_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("attributes");
    QTest::newRow("file") << "/a.mobi" << 32;
    QTest::newRow("dot file") << "/.hidden.mobi" << 34;
    QTest::newRow("read-only dot file") << "/.ro.mobi" << 35;
    QTest::newRow("folder") << "/alpha" << 16;
    QTest::newRow("folder with separator") << "/alpha/" << 16;
    QTest::newRow("dot folder") << "/.dotdir" << 18;
    QTest::newRow("link to a folder") << "/linkdir" << 1040;
    QTest::newRow("link with separator") << "/linkdir/" << 1040;
}

void TestAddFolder::attributes()
{
    QFETCH(QString, relative);
    QFETCH(int, attributes);
    QCOMPARE(AddFolder::GetAttr(m_tree + relative), std::optional<int>(attributes));
    // A missing path yields an empty optional rather than any value.
    QCOMPARE(AddFolder::GetAttr(m_tree + QStringLiteral("/nothing")), std::optional<int>());
}

void TestAddFolder::walkOrder()
{
    // Level by level, each parent's children in name order; links and odd names left out.
    QStringList folders{m_tree + QLatin1Char('/')};
    // The list is both seed and result: found folders are appended in place, so the seed stays
    // first.
    AddFolder::GetSubDirectories2016(folders, true, m_dialogs);
    QCOMPARE(folders, Prefixed(m_tree, TreeFolders()));
    QVERIFY(m_dialogs.shown.isEmpty());

    // Two seeds: the children of the first come before those of the second.
    QStringList two{m_tree + QStringLiteral("/zeta/"), m_tree + QStringLiteral("/alpha/")};
    AddFolder::GetSubDirectories2016(two, true, m_dialogs);
    // Worked order: the seeds zeta and alpha stay first, then zeta's child deep, then alpha's
    // child sub, so children follow the order of their parents in the list, not name order across
    // parents.
    QCOMPARE(two, Prefixed(m_tree, {"/zeta/", "/alpha/", "/zeta/deep/", "/alpha/sub/"}));
}

void TestAddFolder::walkWithoutRecursion()
{
    QStringList folders{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(folders, false, m_dialogs);
    // Without recursion only direct children are added: .dotdir is kept, deep and sub are not, and
    // the link linkdir is left out as in the full walk.
    QCOMPARE(folders, Prefixed(m_tree, {"/", "/.dotdir/", "/alpha/", "/zeta/"}));
}

// Rows give a folder relative to the tree, a pattern and the expected bare file names.
void TestAddFolder::listFolderFiles_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    // Names are sorted with case ignored ("a.mobi" before "B.MOBI"); dot names, "~" names and a
    // link to a file are included, folders never are.
    QTest::newRow("mobi") << ""
                          << "*.mobi" << QStringList{".hidden.mobi", ".ro.mobi",  "a.mobi",
                                                     "B.MOBI",       "link.mobi", "~lock.mobi"};
    QTest::newRow("all, no folders") << "/alpha"
                                     << "*.*" << QStringList{"a1.mobi", "a2.txt"};
    QTest::newRow("separator given") << "/alpha/"
                                     << "*.txt" << QStringList{"a2.txt"};
    QTest::newRow("nothing matches") << "/zeta"
                                     << "*.epub" << QStringList{};
    // A folder that doesn't exist gives an empty list, not an error.
    QTest::newRow("missing folder") << "/gone"
                                    << "*.*" << QStringList{};
}

void TestAddFolder::listFolderFiles()
{
    QFETCH(QString, relative);
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    QCOMPARE(AddFolder::ListFolderFiles(m_tree + relative, pattern), names);
}

// Rows give a folder-list entry, a file name and the row path that must result; entries end in
// "/", and the root's entry is "//".
void TestAddFolder::rootPathBuilding_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("row");
    // The root enters the folder list as "/" followed by "/".
    QTest::newRow("root") << "//"
                          << "a.mobi"
                          << "/a.mobi";
    // The root's doubled separator must not carry into a child: "//" plus "usr" gives an entry
    // whose row path is "/usr/b.mobi".
    QTest::newRow("below root") << AddFolder::SubFolderEntry("//", "usr") << "b.mobi"
                                << "/usr/b.mobi";
    QTest::newRow("two below root")
        << AddFolder::SubFolderEntry(AddFolder::SubFolderEntry("//", "usr"), "share") << "c d.mobi"
        << "/usr/share/c d.mobi";
    QTest::newRow("ordinary folder") << "/In/"
                                     << "a.mobi"
                                     << "/In/a.mobi";
    // A folder chosen with its own trailing separator also ends in a doubled one; the row path
    // still holds a single "/".
    QTest::newRow("chosen with separator") << "/In//"
                                           << "a.mobi"
                                           << "/In/a.mobi";
}

void TestAddFolder::rootPathBuilding()
{
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QFETCH(QString, row);
    // EntryFolder turns the list entry into a folder, then RowPath joins that folder with the
    // name.
    QCOMPARE(AddFolder::RowPath(AddFolder::EntryFolder(entry), name), row);
    // Both "//" and "/" count as the root, while another folder ending in "/" does not; these
    // checks don't depend on the row.
    QVERIFY(AddFolder::IsRootFolder(QStringLiteral("//")));
    QVERIFY(AddFolder::IsRootFolder(QStringLiteral("/")));
    QVERIFY(!AddFolder::IsRootFolder(QStringLiteral("/usr/")));
}

// Rows give the error that listing alpha reports and the folder list the walk must leave.
void TestAddFolder::failingListing_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("folders");
    // Permission denied and gone: alpha leaves the list with everything below it.
    QTest::newRow("permission denied")
        << EACCES << QStringList{"/", "/.dotdir/", "/zeta/", "/zeta/deep/"};
    QTest::newRow("not found") << ENOENT << QStringList{"/", "/.dotdir/", "/zeta/", "/zeta/deep/"};
    // Any other failure keeps alpha itself, but nothing below it is found.
    QTest::newRow("other failure")
        << EIO << QStringList{"/", "/.dotdir/", "/alpha/", "/zeta/", "/zeta/deep/"};
}

void TestAddFolder::failingListing()
{
    QFETCH(int, error);
    QFETCH(QStringList, folders);
    const QString alpha = m_tree + QStringLiteral("/alpha/");
    // The fault is never passed to the walk; the walk is expected to meet it while this object
    // lives. The callback returns the error for alpha and 0, meaning no fault, for every other
    // folder.
    const AddFolder::ListingFault fault([&](const QString& f) { return f == alpha ? error : 0; });
    QStringList walked{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(walked, true, m_dialogs);
    QCOMPARE(walked, Prefixed(m_tree, folders));
    // A failed listing drops or keeps folders quietly; no box is shown.
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestAddFolder::everyFailingFolderIsDropped()
{
    // Every such folder goes, however many; the chosen folder itself can fail too.
    const AddFolder::ListingFault fault([](const QString& f) {
        // .dotdir, deep and sub fail; alpha and zeta stay because their own listings succeed,
        // while their failing children leave.
        return f.endsWith(QStringLiteral("/.dotdir/")) || f.endsWith(QStringLiteral("/deep/")) ||
                       f.endsWith(QStringLiteral("/sub/"))
                   ? EACCES
                   : 0;
    });
    QStringList walked{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(walked, true, m_dialogs);
    QCOMPARE(walked, Prefixed(m_tree, {"/", "/alpha/", "/zeta/"}));

    // The seed itself fails, so the walk ends with nothing, not even the seed.
    const AddFolder::ListingFault allFail([](const QString&) { return EACCES; });
    QStringList seed{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(seed, true, m_dialogs);
    QVERIFY(seed.isEmpty());
}

void TestAddFolder::folderVanishingDuringWalk()
{
    // While alpha is listed, zeta (already found) and its sub-folder disappear.
    const QString alpha = m_tree + QStringLiteral("/alpha/");
    // The callback runs while alpha is listed, which is after listing the root has found zeta.
    const AddFolder::ListingFault fault([&](const QString& f) {
        if (f == alpha)
            QDir(m_tree + QStringLiteral("/zeta")).removeRecursively();
        return 0;
    });
    QStringList walked{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(walked, true, m_dialogs);
    // zeta and deep are missing although zeta was already in the list, so a folder gone by the
    // time it is listed leaves quietly, with no box.
    QCOMPARE(walked, Prefixed(m_tree, {"/", "/.dotdir/", "/alpha/", "/alpha/sub/"}));
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestAddFolder::folderReplacedByLinkIsNotFollowed()
{
    // alpha was found as a folder; before it is walked a link to zeta takes its place.
    const QString dotdir = m_tree + QStringLiteral("/.dotdir/");
    // The swap happens while .dotdir is listed: after the root's listing found alpha, before alpha
    // itself is listed.
    const AddFolder::ListingFault fault([&](const QString& f) {
        if (f == dotdir) {
            QDir(m_tree).rename(QStringLiteral("alpha"), QStringLiteral("alpha-moved"));
            QFile::link(m_tree + QStringLiteral("/zeta"), m_tree + QStringLiteral("/alpha"));
        }
        return 0;
    });
    QStringList walked{m_tree + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(walked, true, m_dialogs);
    // No "/alpha/" and no "/alpha/sub/": the link now at alpha's path is not walked, and zeta's
    // content appears once, under zeta.
    QCOMPARE(walked, Prefixed(m_tree, {"/", "/.dotdir/", "/zeta/", "/zeta/deep/"}));
}

void TestAddFolder::deniedFolderForUnprivilegedUser()
{
    // A real refusal by the system: a folder its user can't read. As root, the walk runs as
    // "nobody" in a helper process; as anyone else, a folder without rights does it.
    const QString locked = m_tree + QStringLiteral("/alpha");
    QStringList command;
    // Root passes permission checks, so only a process under another user meets a real refusal.
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        // nobody may pass through the test's own folders, but not into alpha; the folders
        // above them are left as they are, and must let others pass already.
        for (QString up = QFileInfo(m_dir.path()).path(); up.size() > 1;
             up = QFileInfo(up).path()) {
            struct stat info {
            };
            if (::stat(QFile::encodeName(up).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
                QSKIP(qPrintable(QStringLiteral("other users can't pass through ") + up));
        }
        // The temporary folder and the tree are opened so others can pass and read; alpha stays
        // owner-only, so only alpha is refused.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_tree).constData(), 0755) == 0);
        ::chmod(QFile::encodeName(locked).constData(), 0700);
        command << setpriv << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                << QStringLiteral("--clear-groups") << QStringLiteral(WALK_PROBE);
    } else {
        ::chmod(QFile::encodeName(locked).constData(), 0);
        command << QStringLiteral(WALK_PROBE);
    }
    command << m_tree << QStringLiteral("*.mobi");
    QProcess probe;
    // takeFirst splits off the program, setpriv or the probe itself, leaving the rest as its
    // arguments.
    probe.start(command.takeFirst(), command);
    QVERIFY(probe.waitForFinished(30000));
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    QCOMPARE(probe.exitCode(), 0);

    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The probe prints folders, then "--", then rows; split > 0 demands at least one folder before
    // the marker.
    const qsizetype split = lines.indexOf(QStringLiteral("--"));
    QVERIFY(split > 0);
    QCOMPARE(lines.mid(0, split), Prefixed(m_tree, {"/", "/.dotdir/", "/zeta/", "/zeta/deep/"}));
    // The siblings' files are still added; nothing of alpha is. ".ro.mobi" is read-only for
    // its owner, so it is not hidden + archive.
    QCOMPARE(lines.mid(split + 1),
             Prefixed(m_tree, {"/.ro.mobi", "/a.mobi", "/B.MOBI", "/link.mobi", "/.dotdir/h.mobi",
                               "/zeta/z1.mobi", "/zeta/deep/d.mobi"}));
}

void TestAddFolder::browseForFolderPassesInitialFolder()
{
    m_dialogs.folderAnswers.enqueue(m_tree);
    // The prompt and the initial folder must reach the dialog unchanged, and the scripted answer
    // comes back as the result.
    QCOMPARE(AddFolder::BrowseForFolder(m_dialogs, QStringLiteral("Please select folder:"),
                                        QStringLiteral("/last/one")),
             m_tree);
    QCOMPARE(m_dialogs.shown.size(), 1);
    QCOMPARE(m_dialogs.shown[0].kind, QStringLiteral("folder"));
    QCOMPARE(m_dialogs.shown[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(m_dialogs.shown[0].extra, QStringLiteral("/last/one"));

    // Cancel gives "".
    QCOMPARE(AddFolder::BrowseForFolder(m_dialogs, QStringLiteral("Please select folder:"), {}),
             QString());
}

void TestAddFolder::unnamableFilesAreTheOnesCounted()
{
    // Beside the tree's "bad\xff/b.mobi": files so named, one in a good folder below a bad one,
    // and those the walk would leave out anyway ("~", a dot name, another extension).
    const QByteArray raw = QFile::encodeName(m_tree);
    const QList<QByteArray> made{"/c\xfe.mobi",     "/~\xfe.mobi",
                                 "/.h\xfe.mobi",    "/alpha/d\xfd.mobi",
                                 "/bad\xff/in.txt", "/bad\xff/deeper/more.mobi"};
    // The tree's own bad-named folder must exist already, since mkdir makes only the last level.
    QVERIFY(::mkdir(QByteArray(raw + "/bad\xff/deeper").constData(), 0755) == 0);
    for (const QByteArray& name : made)
        WriteRaw(raw + name);

    RowList rows;
    AddFolder::Unlisted unlisted;
    // AddPaths over the tree counts in unlisted.badNames the files it could not take because of
    // their names.
    AddFolder::AddPaths(rows, {m_tree}, QStringLiteral("*.mobi"), m_dialogs, &unlisted);
    const QList<QByteArray> expected{raw + "/alpha/d\xfd.mobi", raw + "/bad\xff/b.mobi",
                                     raw + "/bad\xff/deeper/more.mobi", raw + "/c\xfe.mobi"};
    // Expected are the bad-named .mobi files and the good-named file below a bad folder; the "~",
    // dot and .txt names are left out as the walk would leave them. The list is in ascending byte
    // order of the paths.
    QCOMPARE(AddFolder::UnnamableFiles(m_tree, QStringLiteral("*.mobi")), expected);
    // The count AddPaths reports must equal the number of files UnnamableFiles finds.
    QCOMPARE(unlisted.badNames, int(expected.size()));
    // The same through a trailing separator; nothing where every name is good.
    QCOMPARE(AddFolder::UnnamableFiles(m_tree + QLatin1Char('/'), QStringLiteral("*.mobi")),
             expected);
    QCOMPARE(AddFolder::UnnamableFiles(m_tree + QStringLiteral("/zeta"), QStringLiteral("*.mobi")),
             QList<QByteArray>());

    // Files go before the folder, since rmdir fails on a folder that still holds anything.
    for (const QByteArray& name : made)
        ::unlink(QByteArray(raw + name).constData());
    ::rmdir(QByteArray(raw + "/bad\xff/deeper").constData());
}

QTEST_GUILESS_MAIN(TestAddFolder)
#include "tst_addfolder.moc"
