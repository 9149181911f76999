/*
 * Runs the cUnzip wrapper and mUnzip::LibraryUnzip against real archives. Each test builds an
 * archive with MakeZip inside a Sandbox temporary folder, sets up a fresh cUnzip through its
 * setters, and calls Directory or Unzip. It then checks the written tree, file bytes and modes,
 * return values, thrown RuntimeError numbers, and what the wrapper emits through its Progress,
 * OverwritePrompt, Cancel and PasswordRequest signals. Entries are addressed by 1-based index, and
 * only after Directory has filled the list. Some tests patch bytes in the finished archive to
 * simulate damage, or plant symbolic links and parent-relative names, and require that the
 * sandbox's outside folder stays empty.
 */
#include "TestSupport.h"
#include "ZipMaker.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "unzip/cUnzip.h"
#include "unzip/mUnzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace
{

// Shorthand that turns UTF-8 literals into QString, used for every expected path and message.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

mode_t ModeOf(const QString& path)
{
    // Zero-initialised so no garbage fields are read if lstat fails.
    struct stat st {
    };
    // lstat does not follow a link, so a planted link reports its own mode rather than the mode of
    // the file it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
    // regular file written with 0755 compares equal to mode_t(0755).
    return st.st_mode & 07777;
}

bool IsLink(const QString& path)
{
    struct stat st {
    };
    // True only when lstat succeeds and the path itself is a symbolic link; a missing path gives
    // false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder with the archive, the extraction target and a neighbour that must stay untouched.
struct Sandbox {
    // Removed with everything in it when the Sandbox goes out of scope, so each test starts from
    // an empty folder.
    QTemporaryDir dir;
    QString zip() const { return dir.filePath(S("test.zip")); }
    // Not created here; several tests check that it still does not exist after a run that must
    // write nothing.
    QString target() const { return dir.filePath(S("target")); }
    // A sibling of target that every hostile or damaged case requires to stay empty.
    QString outside() const { return dir.filePath(S("outside")); }
    // Joins with "/" without cleaning, so in("sub/two.txt") gives <temp>/target/sub/two.txt.
    QString in(const char* relative) const { return target() + S("/") + S(relative); }
    // Only outside is created up front, so TreeOf(outside()) can be compared with an empty list.
    Sandbox() { QDir().mkpath(outside()); }
};

// Collects the progress messages of a wrapper, without their closing zero character.
struct Messages {
    QStringList texts;
    // The connection's context is the wrapper, so it is cut when the wrapper is destroyed; the
    // Messages object must therefore live at least as long as that wrapper.
    explicit Messages(cUnzip& u)
    {
        QObject::connect(&u, &cUnzip::Progress, &u, [this](int lCount, const QString& sMsg) {
            // Every progress message seen here carries a count of 1; a QCOMPARE failure only
            // leaves the lambda but is still recorded as a test failure.
            QCOMPARE(lCount, 1);
            // A message ending in a zero character loses that one character, so "inflating: x\0"
            // is stored as "inflating: x".
            texts.append(sMsg.endsWith(QChar(0)) ? sMsg.chopped(1) : sMsg);
        });
    }
    // Substring test over all collected texts, so callers can match a fragment such as a file name
    // inside a longer line.
    bool mention(const QString& part) const
    {
        for (const QString& text : texts) {
            if (text.contains(part))
                return true;
        }
        return false;
    }
};

QList<ZipItem> ThreeFiles()
{
    // One file at the top level, one in a folder and one two folders deep, so folder handling and
    // flattening both show up in the result tree.
    return {ZipItem::file("one.txt", "first"), ZipItem::file("sub/two.txt", "second"),
            ZipItem::file("sub/deeper/three.txt", "third")};
}

// Offset of the n-th occurrence of a 4-byte record signature.
qsizetype Signature(const QByteArray& bytes, const char* signature)
{
    // QByteArray::indexOf returns the first occurrence, or -1 when the 4 bytes do not occur.
    return bytes.indexOf(QByteArray(signature, 4));
}

void PutLE32(QByteArray& bytes, qsizetype at, quint32 value)
{
    // Writes the lowest byte first; for example 100 becomes 0x64, 0x00, 0x00, 0x00. The four bytes
    // at `at` must already exist in the array.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

class TestCUnzip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init before every test slot, so each test begins from the state FreshStart sets
    // up rather than from whatever the previous test left behind.
    void init() { TestSupport::FreshStart(); }

    void newWrapperIsEmpty();
    void optionsAreStoredAsFlags();
    void directoryListsEntries();
    void directoryTwiceAndReset();
    void indexOutOfRange();

    void unzipExtractsEverything();
    void unzipWithoutZipFile();
    void unzipSelectedEntries_data();
    void unzipSelectedEntries();
    void unzipTooManySelectedNames();
    void unzipOverLeftoverTree();
    void unzipRestoresExecutableBits();
    void unzipReportsProgress();
    void unzipMissingArchive();

    void junkFolderNames();
    void spacesToUnderscores();
    void overwritePrompt_data();
    void overwritePrompt();
    void extractOnlyNewer();
    void testZipWritesNothing();
    void lineEnds_data();
    void lineEnds();
    void namePatterns_data();
    void namePatterns();
    void cancelStopsTheRun();
    void backslashNames();

    void passwords_data();
    void passwords();
    void passwordGivenUpThenAskedAgain();
    void longPasswordIsCut();

    void hostileArchive_data();
    void hostileArchive();
    void damagedArchive_data();
    void damagedArchive();
};

void TestCUnzip::newWrapperIsEmpty()
{
    // A default-constructed wrapper with nothing set; every string is empty, every count and level
    // is zero and every option is off.
    cUnzip u;
    QCOMPARE(u.ZipFile(), QString());
    QCOMPARE(u.UnzipFolder(), QString());
    QCOMPARE(u.FileCount(), 0);
    QCOMPARE(u.MessageLevel(), 0);
    QVERIFY(!u.UseFolderNames() && !u.OverwriteExisting() && !u.PromptToOverwrite());
    QVERIFY(!u.ExtractOnlyNewer() && !u.SpaceToUnderScore() && !u.TestZip());
    QVERIFY(!u.ConvertCRToCRLF() && !u.CaseSensitiveFileNames());
}

// Checks that each boolean option round-trips through its getter and is also written into the
// UnzipOptions record as the integer 1 or 0.
void TestCUnzip::optionsAreStoredAsFlags()
{
    struct Option {
        const char* name;
        std::function<void(cUnzip&, bool)> set;
        std::function<bool(const cUnzip&)> get;
        // Pointer to the matching int32_t member of UnzipOptions, so one loop can read a different
        // field for each option.
        int32_t UnzipOptions::*field;
    };
    const QList<Option> options = {
        {"ExtractOnlyNewer", &cUnzip::setExtractOnlyNewer, &cUnzip::ExtractOnlyNewer,
         &UnzipOptions::ExtractOnlyNewer},
        {"SpaceToUnderScore", &cUnzip::setSpaceToUnderScore, &cUnzip::SpaceToUnderScore,
         &UnzipOptions::SpaceToUnderscore},
        {"PromptToOverwrite", &cUnzip::setPromptToOverwrite, &cUnzip::PromptToOverwrite,
         &UnzipOptions::PromptToOverwrite},
        {"TestZip", &cUnzip::setTestZip, &cUnzip::TestZip, &UnzipOptions::TestZip},
        {"UseFolderNames", &cUnzip::setUseFolderNames, &cUnzip::UseFolderNames,
         &UnzipOptions::UseFolderNames},
        {"OverwriteExisting", &cUnzip::setOverwriteExisting, &cUnzip::OverwriteExisting,
         &UnzipOptions::OverwriteExisting},
        {"ConvertCRToCRLF", &cUnzip::setConvertCRToCRLF, &cUnzip::ConvertCRToCRLF,
         &UnzipOptions::ConvertCRToCRLF},
        {"CaseSensitiveFileNames", &cUnzip::setCaseSensitiveFileNames,
         &cUnzip::CaseSensitiveFileNames, &UnzipOptions::CaseSensitiveFileNames},
    };
    for (const Option& option : options) {
        // A fresh wrapper for each option, so a field left set by the option before cannot make
        // this one look right.
        cUnzip u;
        option.set(u, true);
        QVERIFY2(option.get(u), option.name);
        QCOMPARE(u.OptionsRecord().*option.field, 1);
        option.set(u, false);
        QVERIFY2(!option.get(u), option.name);
        QCOMPARE(u.OptionsRecord().*option.field, 0);
    }
    cUnzip u;
    // The message level is stored as the given number rather than folded into a flag: 7 stays 7 in
    // both the getter and the record.
    u.setMessageLevel(7);
    QCOMPARE(u.MessageLevel(), 7);
    QCOMPARE(u.OptionsRecord().MessageLevel, 7);
}

void TestCUnzip::directoryListsEntries()
{
    Sandbox box;
    // A fixed local time, so FileDate can be compared exactly with what was written into the
    // archive.
    const QDateTime when(QDate(2023, 5, 17), QTime(14, 30, 0));
    ZipItem stored = ZipItem::file("readme.txt", "hello");
    // Stored uncompressed, so the packed size equals the size (5) and the ratio comes out as 100.
    stored.store = true;
    stored.mtime = when;
    // 1000 identical bytes deflate to well under a tenth of their size, which the ratio check
    // below relies on.
    ZipItem packed = ZipItem::file("a/b/c.txt", QByteArray(1000, 'x'));
    packed.mtime = when;
    const ZipItem folder = ZipItem::folder("a/b/");
    ZipItem secret = ZipItem::file("secret.txt", "hidden");
    // An AES-encrypted entry; Directory must still list it and flag it as encrypted without any
    // password being asked.
    secret.encryption = ZIP_EM_AES_256;
    secret.password = "pw";
    QCOMPARE(MakeZip(box.zip(), {stored, folder, packed, secret}), QString());

    cUnzip u;
    u.setZipFile(box.zip());
    // Reads the archive's directory only; no file is extracted, which the last line checks.
    u.Directory();
    QCOMPARE(u.FileCount(), 3); // the folder entry is not listed
    // Indexes start at 1, and the list follows archive order with the folder entry skipped:
    // readme.txt is 1, c.txt is 2, secret.txt is 3.
    QCOMPARE(u.Filename(1), S("readme.txt"));
    QCOMPARE(u.FileDirectory(1), QString());
    QCOMPARE(u.FileSize(1), 5);
    QCOMPARE(u.FileCompressionMethod(1), S("Stored"));
    QCOMPARE(u.FileCompressionRatio(1), 100);
    QCOMPARE(u.FilePackedSize(1), 5);
    QCOMPARE(u.FileCRC(1), 0x3610A686u); // CRC-32 of "hello"
    QCOMPARE(u.FileDate(1), when);
    QCOMPARE(u.FileEncrypted(1), false);
    QCOMPARE(u.Filename(2), S("c.txt"));
    // The folder part of an entry name is split off without its trailing slash, so "a/b/c.txt"
    // gives directory "a/b" and file name "c.txt".
    QCOMPARE(u.FileDirectory(2), S("a/b"));
    QCOMPARE(u.FileSize(2), 1000);
    QCOMPARE(u.FileCompressionMethod(2), S("Deflated"));
    QVERIFY(u.FileCompressionRatio(2) < 10);
    QCOMPARE(u.FileDate(2), when);
    QCOMPARE(u.Filename(3), S("secret.txt"));
    QCOMPARE(u.FileEncrypted(3), true);
    // Directory marks every listed entry as selected.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(u.FileSelected(i));
    QVERIFY(!QFileInfo::exists(box.target()));
}

void TestCUnzip::directoryTwiceAndReset()
{
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), ThreeFiles()), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    // A second Directory call appends rather than replaces, so three entries become six and entry
    // 4 repeats entry 1.
    u.Directory();
    QCOMPARE(u.FileCount(), 3);
    u.Directory();
    QCOMPARE(u.FileCount(), 6);
    QCOMPARE(u.Filename(4), u.Filename(1));
    // Setting the archive path clears the list, even when the path is the same as before.
    u.setZipFile(box.zip());
    QCOMPARE(u.FileCount(), 0);
}

void TestCUnzip::indexOutOfRange()
{
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), ThreeFiles()), QString());
    cUnzip u;
    // Before Directory the list is empty, so even index 1 is out of range.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, u.Filename(1));
    u.setZipFile(box.zip());
    u.Directory();
    // 0 is below the 1-based start, 4 is one past the three entries, and -1 is negative; each must
    // throw SubscriptOutOfRange for reads and for setFileSelected alike.
    for (const int index : {0, 4, -1}) {
        try {
            u.FileSize(index);
            QFAIL("out of range");
        } catch (const RuntimeError& error) {
            QCOMPARE(error.number(), ErrorNumber::SubscriptOutOfRange);
        }
        QVERIFY_THROWS_EXCEPTION(RuntimeError, u.setFileSelected(index, false));
    }
    // The failed calls leave the list unchanged.
    QCOMPARE(u.FileCount(), 3);
}

void TestCUnzip::unzipExtractsEverything()
{
    Sandbox box;
    const ZipItem folder = ZipItem::folder("empty/");
    QList<ZipItem> items = ThreeFiles();
    items.append(folder);
    QCOMPARE(MakeZip(box.zip(), items), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    // With folder names kept, the entries' paths are recreated under the target, and the empty
    // folder entry still produces a directory.
    u.setUseFolderNames(true);
    QVERIFY(u.Unzip());
    // TreeOf lists paths relative to the target, sorted, with folders marked by a trailing slash.
    QCOMPARE(TreeOf(box.target()),
             QStringList({S("empty/"), S("one.txt"), S("sub/"), S("sub/deeper/"),
                          S("sub/deeper/three.txt"), S("sub/two.txt")}));
    QCOMPARE(ReadFile(box.in("sub/deeper/three.txt")), QByteArray("third"));
}

void TestCUnzip::unzipWithoutZipFile()
{
    // No module is needed: nothing is called.
    QTemporaryDir empty;
    // Points the program folder at an empty directory, so the run has nothing it could load there.
    SetProgramFolder(empty.path());
    cUnzip u;
    u.setUnzipFolder(empty.filePath(S("target")));
    Messages messages(u);
    // With no archive path, Unzip returns false without a single progress message and without
    // creating the target.
    QCOMPARE(u.Unzip(), false);
    QVERIFY(messages.texts.isEmpty());
    QVERIFY(!QFileInfo::exists(u.UnzipFolder()));
}

void TestCUnzip::unzipSelectedEntries_data()
{
    // An empty list makes the test use ThreeFiles(); otherwise each name becomes an entry whose
    // content is its own name.
    QTest::addColumn<QByteArrayList>("names"); // the archive's files; empty for ThreeFiles()
    // 1-based indexes cleared with setFileSelected after Directory.
    QTest::addColumn<QList<int>>("deselect");
    QTest::addColumn<QStringList>("files");
    const QStringList all = {S("one.txt"), S("sub/deeper/three.txt"), S("sub/two.txt")};
    QTest::newRow("all selected") << QByteArrayList{} << QList<int>{} << all;
    QTest::newRow("second deselected") << QByteArrayList{} << QList<int>{2}
                                       << QStringList{S("one.txt"), S("sub/deeper/three.txt")};
    QTest::newRow("first and third deselected")
        << QByteArrayList{} << QList<int>{1, 3} << QStringList{S("sub/two.txt")};
    // Clearing all three selections extracts everything, the same as clearing none.
    QTest::newRow("none selected means all") << QByteArrayList{} << QList<int>{1, 2, 3} << all;
    // Selected names that look like patterns stand only for themselves.
    QTest::newRow("brackets select no other entry")
        << QByteArrayList{"a1.txt", "a[1].txt", "b.txt"} << QList<int>{1}
        << QStringList{S("a[1].txt"), S("b.txt")};
    QTest::newRow("star and question mark")
        << QByteArrayList{"x.txt", "*.txt", "y?.txt", "yz.txt"} << QList<int>{1, 4}
        << QStringList{S("*.txt"), S("y?.txt")};
}

void TestCUnzip::unzipSelectedEntries()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QList<int>, deselect);
    QFETCH(QStringList, files);
    Sandbox box;
    QList<ZipItem> items = ThreeFiles();
    if (!names.isEmpty()) {
        items.clear();
        for (const QByteArray& name : std::as_const(names))
            items.append(ZipItem::file(name, name));
    }
    QCOMPARE(MakeZip(box.zip(), items), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    // Directory must run before setFileSelected, since indexes refer to its list.
    u.Directory();
    for (const int index : deselect)
        u.setFileSelected(index, false);
    // The deselection is confirmed before extracting, so a failure here points at setFileSelected
    // rather than at Unzip.
    for (const int index : deselect)
        QCOMPARE(u.FileSelected(index), false);
    QVERIFY(u.Unzip());
    QStringList written;
    for (const QString& path : TreeOf(box.target())) {
        // Folders are left out, so the comparison covers only files written.
        if (!path.endsWith(QLatin1Char('/')))
            written.append(path);
    }
    QCOMPARE(written, files);
}

void TestCUnzip::unzipTooManySelectedNames()
{
    Sandbox box;
    QList<ZipItem> items;
    // Names run from f0 to f1025, so index 1 is f0, index 2 is f1 and index 3 is f2.
    for (int i = 0; i < 1026; ++i)
        items.append(ZipItem::file(QByteArray("f") + QByteArray::number(i), "x"));
    QCOMPARE(MakeZip(box.zip(), items), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.Directory();
    QCOMPARE(u.FileCount(), 1026);
    u.setFileSelected(1, false);
    // With 1026 entries and two deselected, 1024 names stay selected; that count must be rejected.
    u.setFileSelected(2, false); // 1024 names
    try {
        u.Unzip();
        QFAIL("1024 names must fail");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), ErrorNumber::SubscriptOutOfRange);
        // The error names the VBUnzip routine as its source.
        QVERIFY(error.source().endsWith(S(".VBUnzip")));
    }
    // The rejection happens before anything is written: the target folder is not created.
    QVERIFY(!QFileInfo::exists(box.target()));
    // Deselecting f2 leaves 1023 names, which is accepted.
    u.setFileSelected(3, false); // 1023 names
    QVERIFY(u.Unzip());
    // All 1023 selected files are written flat in the target, and f2 (index 3) is the one left
    // out.
    QCOMPARE(TreeOf(box.target()).size(), 1023);
    QVERIFY(!QFileInfo::exists(box.in("f2")));
    QVERIFY(QFileInfo::exists(box.in("f3")));
}

void TestCUnzip::unzipOverLeftoverTree()
{
    // What the converter deployment does: nothing but the folder options set, over a tree
    // left by an interrupted run.
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), ThreeFiles()), QString());
    // Longer than the archived "first", so the check below also shows that the old file is cut,
    // not overwritten in place.
    WriteBytes(box.in("one.txt"), "stale and longer than before");
    WriteBytes(box.in("sub/deeper/three.txt"), "");
    WriteBytes(box.in("sub/extra.txt"), "left over");
    // Only the owner may read it, yet the run must still replace it with the archived content.
    QFile::setPermissions(box.in("one.txt"), QFile::ReadOwner);
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUseFolderNames(true);
    u.setUnzipFolder(box.target());
    QVERIFY(u.Unzip());
    QCOMPARE(ReadFile(box.in("one.txt")), QByteArray("first"));
    QCOMPARE(ReadFile(box.in("sub/two.txt")), QByteArray("second"));
    QCOMPARE(ReadFile(box.in("sub/deeper/three.txt")), QByteArray("third"));
    // A file the archive does not hold is left alone.
    QCOMPARE(ReadFile(box.in("sub/extra.txt")), QByteArray("left over"));
}

void TestCUnzip::unzipRestoresExecutableBits()
{
    Sandbox box;
    ZipItem launcher = ZipItem::file("calibre/ebook-convert", "#!/bin/sh\necho converted\n");
    // Each mode stored in the archive must come back exactly on disk.
    launcher.mode = 0755;
    ZipItem data = ZipItem::file("calibre/data.txt", "plain");
    data.mode = 0640;
    // An entry without a stored mode must not end up executable.
    ZipItem noMode = ZipItem::file("calibre/other.txt", "no mode stored");
    QCOMPARE(MakeZip(box.zip(), {launcher, data, noMode}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUseFolderNames(true);
    u.setUnzipFolder(box.target());
    QVERIFY(u.Unzip());
    QCOMPARE(ModeOf(box.in("calibre/ebook-convert")), mode_t(0755));
    QCOMPARE(ModeOf(box.in("calibre/data.txt")), mode_t(0640));
    QVERIFY(QFileInfo(box.in("calibre/ebook-convert")).isExecutable());
    QVERIFY(!QFileInfo(box.in("calibre/other.txt")).isExecutable());
}

void TestCUnzip::unzipReportsProgress()
{
    Sandbox box;
    ZipItem stored = ZipItem::file("stored.txt", "s");
    stored.store = true;
    QCOMPARE(MakeZip(box.zip(), {stored, ZipItem::file("dir/packed.txt", QByteArray(500, 'p'))}),
             QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUseFolderNames(true);
    u.setUnzipFolder(box.target());
    Messages messages(u);
    QVERIFY(u.Unzip());
    // At message level 0, a stored entry is reported as "extracting:" and a deflated one as
    // "inflating:", with its path inside the archive.
    QVERIFY2(messages.mention(S("extracting: stored.txt")),
             qPrintable(messages.texts.join(S("|"))));
    QVERIFY2(messages.mention(S("inflating: dir/packed.txt")),
             qPrintable(messages.texts.join(S("|"))));

    // Above level 0 only problems are told.
    cUnzip quiet;
    quiet.setZipFile(box.zip());
    quiet.setUnzipFolder(box.target());
    // At level 1 a run with no problems emits nothing.
    quiet.setMessageLevel(1);
    Messages none(quiet);
    QVERIFY(quiet.Unzip());
    QCOMPARE(none.texts, QStringList());
}

void TestCUnzip::unzipMissingArchive()
{
    Sandbox box;
    cUnzip u;
    // The archive does not exist; Unzip fails and its message names the missing file.
    u.setZipFile(box.dir.filePath(S("missing.zip")));
    u.setUnzipFolder(box.target());
    Messages messages(u);
    QCOMPARE(u.Unzip(), false);
    QVERIFY(messages.mention(S("missing.zip")));
    // Directory on a missing archive leaves the list empty rather than throwing.
    u.Directory();
    QCOMPARE(u.FileCount(), 0);

    // A file that exists but is not an archive also makes Unzip return false.
    WriteBytes(box.zip(), "this is not an archive at all");
    u.setZipFile(box.zip());
    QCOMPARE(u.Unzip(), false);
}

void TestCUnzip::junkFolderNames()
{
    Sandbox box;
    const ZipItem folder = ZipItem::folder("sub/");
    QList<ZipItem> items = ThreeFiles();
    // A folder entry is put first to check that folder entries are skipped when folder names are
    // off.
    items.prepend(folder);
    QCOMPARE(MakeZip(box.zip(), items), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    // Without setUseFolderNames every file lands directly in the target under its bare name, and
    // no folder is created, not even "sub/".
    QVERIFY(u.Unzip());
    QCOMPARE(TreeOf(box.target()), QStringList({S("one.txt"), S("three.txt"), S("two.txt")}));
}

void TestCUnzip::spacesToUnderscores()
{
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("my dir/a file.txt", "spaced")}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    // The swap applies to folder names as well as file names: "my dir/a file.txt" becomes
    // "my_dir/a_file.txt".
    u.setSpaceToUnderScore(true);
    QVERIFY(u.Unzip());
    QCOMPARE(TreeOf(box.target()), QStringList({S("my_dir/"), S("my_dir/a_file.txt")}));
}

void TestCUnzip::overwritePrompt_data()
{
    // Whether an OverwritePrompt handler is connected at all.
    QTest::addColumn<bool>("handler");
    // Value the handler writes back. The row names show how the wrapper reads it: 100 keeps the
    // file, 102 replaces it, 103 replaces this and all later files, 104 keeps this and all later
    // files.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("overwriteExisting");
    QTest::addColumn<QByteArray>("content");
    // How many times the handler must be called; only a.txt and b.txt exist on disk beforehand, so
    // at most two prompts.
    QTest::addColumn<int>("prompts");
    // With no handler the prompt stays unanswered and existing files are kept.
    QTest::newRow("no handler keeps") << false << 0 << false << QByteArray("old") << 0;
    QTest::newRow("no keeps") << true << 100 << false << QByteArray("old") << 2;
    QTest::newRow("yes replaces") << true << 102 << false << QByteArray("new") << 2;
    // One "all" answer on a.txt covers b.txt as well, so only one prompt is seen.
    QTest::newRow("all replaces, asked once") << true << 103 << false << QByteArray("new") << 1;
    QTest::newRow("none keeps, asked once") << true << 104 << false << QByteArray("old") << 1;
    // When overwriting existing files is on, the prompt is skipped and both files are replaced.
    QTest::newRow("overwrite existing wins") << true << 100 << true << QByteArray("new") << 0;
}

void TestCUnzip::overwritePrompt()
{
    QFETCH(bool, handler);
    QFETCH(int, answer);
    QFETCH(bool, overwriteExisting);
    QFETCH(QByteArray, content);
    QFETCH(int, prompts);
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("a.txt", "new"), ZipItem::file("b.txt", "new"),
                                 ZipItem::file("c.txt", "fresh")}),
             QString());
    WriteBytes(box.in("a.txt"), "old");
    WriteBytes(box.in("b.txt"), "old");
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setPromptToOverwrite(true);
    u.setOverwriteExisting(overwriteExisting);
    QStringList asked;
    if (handler) {
        connect(&u, &cUnzip::OverwritePrompt, this, [&](const QString& file, int& eResponse) {
            // The wrapper hands the handler 100 before asking, so a handler that leaves the value
            // alone keeps the file.
            QCOMPARE(eResponse, 100);
            asked.append(file);
            eResponse = answer;
        });
    }
    QVERIFY(u.Unzip());
    QCOMPARE(asked.size(), prompts);
    if (prompts)
        QCOMPARE(asked.first(), box.in("a.txt"));
    QCOMPARE(ReadFile(box.in("a.txt")), content);
    QCOMPARE(ReadFile(box.in("b.txt")), content);
    // c.txt does not exist beforehand, so it is written whatever the answer.
    QCOMPARE(ReadFile(box.in("c.txt")), QByteArray("fresh"));
}

void TestCUnzip::extractOnlyNewer()
{
    Sandbox box;
    const QDateTime when(QDate(2020, 6, 1), QTime(12, 0, 0));
    ZipItem older = ZipItem::file("older.txt", "archive");
    older.mtime = when;
    ZipItem newer = ZipItem::file("newer.txt", "archive");
    newer.mtime = when;
    ZipItem absent = ZipItem::file("absent.txt", "archive");
    absent.mtime = when;
    QCOMPARE(MakeZip(box.zip(), {older, newer, absent}), QString());
    WriteBytes(box.in("older.txt"), "disk");
    WriteBytes(box.in("newer.txt"), "disk");
    // The file is opened for reading and writing so that setFileTime can be applied to it; a
    // QVERIFY failure here only leaves the lambda.
    auto setTime = [](const QString& path, const QDateTime& time) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    // The disk copy is one day older than the archive entry, so it must be replaced.
    setTime(box.in("older.txt"), when.addDays(-1));
    // The disk copy is one day newer, so it must be kept.
    setTime(box.in("newer.txt"), when.addDays(1));
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setExtractOnlyNewer(true);
    QVERIFY(u.Unzip());
    QCOMPARE(ReadFile(box.in("older.txt")), QByteArray("archive"));
    QCOMPARE(ReadFile(box.in("newer.txt")), QByteArray("disk"));
    QCOMPARE(ReadFile(box.in("absent.txt")), QByteArray("archive"));
    // A replaced file takes the entry's modification time from the archive.
    QCOMPARE(QFileInfo(box.in("older.txt")).lastModified(), when);
}

void TestCUnzip::testZipWritesNothing()
{
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), ThreeFiles()), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    // In test mode every entry is decompressed and checked, but nothing is written and the target
    // is never created.
    u.setTestZip(true);
    Messages messages(u);
    QVERIFY(u.Unzip());
    QVERIFY(!QFileInfo::exists(box.target()));
    QVERIFY(messages.mention(S("testing: sub/two.txt")));

    // A damaged entry fails the test.
    ZipItem stored = ZipItem::file("data.bin", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    stored.store = true;
    QCOMPARE(MakeZip(box.zip(), {stored}), QString());
    QByteArray bytes = ReadFile(box.zip());
    // Changes the fourth letter of the stored, uncompressed data, so the entry's CRC no longer
    // matches.
    bytes[bytes.indexOf("ABCDEFG") + 3] = 'x';
    WriteBytes(box.zip(), bytes);
    // The same wrapper and path are reused; the rewritten archive is read again on the next Unzip,
    // which now fails and still writes nothing.
    QCOMPARE(u.Unzip(), false);
    QVERIFY(!QFileInfo::exists(box.target()));
}

void TestCUnzip::lineEnds_data()
{
    QTest::addColumn<bool>("convert");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("written");
    // Whatever the option's name, CR LF pairs are turned into LF when it is on.
    QTest::newRow("text converted") << true << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n");
    // A CR not followed by LF stays as it is.
    QTest::newRow("lone CR kept") << true << QByteArray("a\rb\r") << QByteArray("a\rb\r");
    QTest::newRow("binary untouched")
        << true << QByteArray("a\r\n\0b", 5) << QByteArray("a\r\n\0b", 5);
    QTest::newRow("option off") << false << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QByteArray big;
    // 100000 lines of 6 bytes give 600000 bytes, which must come out as 500000 bytes even where a
    // CR and its LF fall in different read chunks.
    for (int i = 0; i < 100000; ++i)
        big += "line\r\n";
    QByteArray bigUnix = big;
    bigUnix.replace("\r\n", "\n");
    QTest::newRow("across read chunks") << true << big << bigUnix;
}

void TestCUnzip::lineEnds()
{
    QFETCH(bool, convert);
    QFETCH(QByteArray, stored);
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("t.txt", stored)}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setConvertCRToCRLF(convert);
    QVERIFY(u.Unzip());
    QTEST(ReadFile(box.in("t.txt")), "written");
}

void TestCUnzip::namePatterns_data()
{
    QTest::addColumn<QStringList>("include");
    QTest::addColumn<QStringList>("exclude");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("status");
    const QStringList all = {S("A.TXT"), S("b.txt"), S("c.dat"), S("sub/d.txt")};
    // Include names are matched whole against the entry path, folder part included.
    QTest::newRow("include names exactly")
        << QStringList{S("b.txt"), S("sub/d.txt")} << QStringList{} << true
        << QStringList{S("b.txt"), S("sub/d.txt")} << 0;
    // Include names are not patterns: "*.txt" and "?.dat" match nothing, so nothing is written and
    // NoMatch is returned.
    QTest::newRow("include name is no pattern")
        << QStringList{S("*.txt"), S("?.dat")} << QStringList{} << true << QStringList{}
        << int(UnzipStatus::NoMatch);
    QTest::newRow("include case-insensitive")
        << QStringList{S("a.txt")} << QStringList{} << false << QStringList{S("A.TXT")} << 0;
    QTest::newRow("include case-sensitive") << QStringList{S("a.txt")} << QStringList{} << true
                                            << QStringList{} << int(UnzipStatus::NoMatch);
    // In exclude patterns "*" also matches "/", so "*.txt" removes "sub/d.txt"; with case
    // sensitivity on, "A.TXT" stays.
    QTest::newRow("exclude star crosses folders")
        << QStringList{} << QStringList{S("*.txt")} << true << QStringList{S("A.TXT"), S("c.dat")}
        << 0;
    QTest::newRow("exclude case-insensitive")
        << QStringList{} << QStringList{S("*.txt")} << false << QStringList{S("c.dat")} << 0;
    // "?.t[a-x]t" removes b.txt only, since "?" stands for one character; "[!a-b].dat" removes
    // c.dat.
    QTest::newRow("exclude question mark and class")
        << QStringList{} << QStringList{S("?.t[a-x]t"), S("[!a-b].dat")} << true
        << QStringList{S("A.TXT"), S("sub/d.txt")} << 0;
    QTest::newRow("exclude a folder") << QStringList{} << QStringList{S("sub/*"), S("c.*")} << true
                                      << QStringList{S("A.TXT"), S("b.txt")} << 0;
    // One matching include name is still extracted, but the unmatched one turns the status into
    // NoMatch.
    QTest::newRow("unmatched name is told")
        << QStringList{S("b.txt"), S("nothing.here")} << QStringList{} << true
        << QStringList{S("b.txt")} << int(UnzipStatus::NoMatch);
    QTest::newRow("no lists") << QStringList{} << QStringList{} << true << all << 0;
}

void TestCUnzip::namePatterns()
{
    QFETCH(QStringList, include);
    QFETCH(QStringList, exclude);
    QFETCH(bool, caseSensitive);
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("A.TXT", "1"), ZipItem::file("b.txt", "2"),
                                 ZipItem::file("c.dat", "3"), ZipItem::file("sub/d.txt", "4")}),
             QString());
    cUnzip u;
    u.setUseFolderNames(true);
    u.setCaseSensitiveFileNames(caseSensitive);
    // LibraryUnzip is called directly with the wrapper's record, so the include and exclude lists
    // can be passed in.
    UnzipOptions options = u.OptionsRecord();
    // The byte arrays must outlive the call, because the options record holds only their constData
    // pointers.
    const QByteArray zip = box.zip().toUtf8();
    const QByteArray target = box.target().toUtf8();
    options.ZipFile = zip.constData();
    options.UnzipFolder = target.constData();
    const int status = mUnzip::LibraryUnzip(&u, options, static_cast<int>(include.size()), include,
                                            static_cast<int>(exclude.size()), exclude);
    QTEST(status, "status");
    QStringList written;
    for (const QString& path : TreeOf(box.target())) {
        if (!path.endsWith(QLatin1Char('/')))
            written.append(path);
    }
    QTEST(written, "files");
}

void TestCUnzip::cancelStopsTheRun()
{
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), ThreeFiles()), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    QStringList seen;
    // Cancel is raised once per entry, before it is written, with the entry's path; each call
    // starts with bCancel false.
    connect(&u, &cUnzip::Cancel, this, [&](const QString& sMsg, bool& bCancel) {
        QCOMPARE(bCancel, false);
        seen.append(sMsg);
        // Cancelling at the second entry stops the run: sub/two.txt is not written, neither is any
        // later entry, and the "sub" folder is not even created.
        bCancel = sMsg == S("sub/two.txt");
    });
    QCOMPARE(u.Unzip(), false);
    QCOMPARE(seen, QStringList({S("one.txt"), S("sub/two.txt")}));
    QCOMPARE(TreeOf(box.target()), QStringList{S("one.txt")});
}

void TestCUnzip::backslashNames()
{
    // Archives made on Windows may separate folders with "\".
    Sandbox box;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("dir\\x.txt", "x")}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    QStringList seen;
    // The handler only records names and never cancels.
    connect(&u, &cUnzip::Cancel, this, [&](const QString& sMsg, bool&) { seen.append(sMsg); });
    QVERIFY(u.Unzip());
    // Backslashes are turned into "/" before the name is reported, used to build the output path,
    // or split by Directory.
    QCOMPARE(seen, QStringList{S("dir/x.txt")});
    QCOMPARE(ReadFile(box.in("dir/x.txt")), QByteArray("x"));
    u.Directory();
    QCOMPARE(u.FileDirectory(1), S("dir"));
    QCOMPARE(u.Filename(1), S("x.txt"));
}

void TestCUnzip::passwords_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("extracted");
    QTest::newRow("AES, right") << int(ZIP_EM_AES_256) << S("sesame") << true;
    // Leading and trailing spaces are removed from the password the handler returns before it is
    // used.
    QTest::newRow("AES, spaces trimmed") << int(ZIP_EM_AES_256) << S("  sesame  ") << true;
    // A wrong password makes Unzip return false, but unencrypted entries are still written.
    QTest::newRow("AES, wrong") << int(ZIP_EM_AES_256) << S("wrong") << false;
    QTest::newRow("traditional, right") << int(ZIP_EM_TRAD_PKWARE) << S("sesame") << true;
    // An empty password does not open a traditionally encrypted entry.
    QTest::newRow("traditional, empty") << int(ZIP_EM_TRAD_PKWARE) << S("") << false;
}

void TestCUnzip::passwords()
{
    QFETCH(int, method);
    QFETCH(QString, given);
    QFETCH(bool, extracted);
    Sandbox box;
    ZipItem secret = ZipItem::file("secret.txt", "the secret text");
    secret.encryption = static_cast<quint16>(method);
    secret.password = "sesame";
    QCOMPARE(MakeZip(box.zip(), {secret, ZipItem::file("open.txt", "open")}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    // The request arrives with an empty password and cancel false; the handler supplies the row's
    // password.
    connect(&u, &cUnzip::PasswordRequest, this, [&](QString& sPassword, bool& bCancel) {
        QCOMPARE(sPassword, QString());
        QCOMPARE(bCancel, false);
        sPassword = given;
    });
    QCOMPARE(u.Unzip(), extracted);
    QCOMPARE(ReadFile(box.in("open.txt")), QByteArray("open"));
    QCOMPARE(QFileInfo::exists(box.in("secret.txt")), extracted);
    if (extracted)
        QCOMPARE(ReadFile(box.in("secret.txt")), QByteArray("the secret text"));
    // The tree holds open.txt, plus secret.txt only when the password opened it.
    QCOMPARE(TreeOf(box.target()).size(), extracted ? 2 : 1);
}

void TestCUnzip::passwordGivenUpThenAskedAgain()
{
    Sandbox box;
    QList<ZipItem> items;
    for (const char* name : {"s1.txt", "s2.txt", "s3.txt"}) {
        ZipItem secret = ZipItem::file(name, "secret");
        secret.encryption = ZIP_EM_AES_256;
        secret.password = "sesame";
        items.append(secret);
    }
    QCOMPARE(MakeZip(box.zip(), items), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    int requests = 0;
    bool cancel = true;
    connect(&u, &cUnzip::PasswordRequest, this, [&](QString& sPassword, bool& bCancel) {
        ++requests;
        sPassword = S("sesame");
        // On the first run the handler cancels, which must end the run after this single request.
        bCancel = cancel;
    });
    QCOMPARE(u.Unzip(), false);
    // One cancelled request covers all three encrypted entries: no further requests and no files.
    QCOMPARE(requests, 1);
    QCOMPARE(TreeOf(box.target()), QStringList());

    // The next run asks again; one right answer serves every entry.
    cancel = false;
    QVERIFY(u.Unzip());
    // The second run asks once and uses that answer for all three entries.
    QCOMPARE(requests, 2);
    QCOMPARE(TreeOf(box.target()).size(), 3);
}

void TestCUnzip::longPasswordIsCut()
{
    QString longPassword;
    // 300 characters cycling through a to z.
    for (int i = 0; i < 300; ++i)
        longPassword += QChar(QLatin1Char('a' + i % 26));
    Sandbox box;
    ZipItem secret = ZipItem::file("secret.txt", "long");
    secret.encryption = ZIP_EM_AES_256;
    // The archive is made with only the first 254 characters, so extraction below succeeds only if
    // the wrapper cuts what the handler returns to that length.
    secret.password = longPassword.left(254).toUtf8();
    QCOMPARE(MakeZip(box.zip(), {secret}), QString());
    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    connect(&u, &cUnzip::PasswordRequest, this,
            [&](QString& sPassword, bool&) { sPassword = longPassword; });
    QVERIFY(u.Unzip());
    QCOMPARE(ReadFile(box.in("secret.txt")), QByteArray("long"));
}

void TestCUnzip::hostileArchive_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("plant");   // a link made in the target before extracting
    QTest::addColumn<QString>("warning"); // part of the message that tells the refusal
    QTest::newRow("parent parts") << QByteArray("../outside/evil.txt") << int(ZipItem::File)
                                  << QString() << S("../outside/evil.txt");
    QTest::newRow("parent parts deep") << QByteArray("a/../../outside/evil.txt")
                                       << int(ZipItem::File) << QString() << S("evil.txt");
    QTest::newRow("parent parts, backslashes")
        << QByteArray("..\\outside\\evil.txt") << int(ZipItem::File) << QString() << S("evil.txt");
    // The marker is replaced by the sandbox's outside folder, giving an absolute path that points
    // out of the target.
    QTest::newRow("absolute name")
        << QByteArray("@OUTSIDE@/evil.txt") << int(ZipItem::File) << QString() << S("absolute");
    // A link entry pointing at the outside folder, followed by a file entry that would be written
    // through that link.
    QTest::newRow("link entry") << QByteArray("link") << int(ZipItem::Link) << QString()
                                << S("symbolic link");
    QTest::newRow("planted link on the path")
        << QByteArray("planted/evil.txt") << int(ZipItem::File) << S("planted")
        << S("symbolic link");
    // The target's evil.txt is a link to a file in the outside folder, so writing it would go
    // through the link.
    QTest::newRow("planted link in place of the file")
        << QByteArray("evil.txt") << int(ZipItem::File) << S("evil.txt") << S("symbolic link");
}

void TestCUnzip::hostileArchive()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    QFETCH(QString, plant);
    QFETCH(QString, warning);
    Sandbox box;
    name.replace("@OUTSIDE@", QFile::encodeName(box.outside()));
    ZipItem hostile = ZipItem::file(name, "evil");
    hostile.kind = static_cast<ZipItem::Kind>(kind);
    if (hostile.kind == ZipItem::Link)
        hostile.data = QFile::encodeName(box.outside());
    QList<ZipItem> items = {ZipItem::file("good.txt", "good"), hostile};
    if (hostile.kind == ZipItem::Link)
        items.append(ZipItem::file("link/evil.txt", "evil"));
    QCOMPARE(MakeZip(box.zip(), items), QString());
    // Created ahead of extraction so links can be planted inside it.
    QDir().mkpath(box.target());
    if (!plant.isEmpty()) {
        const QString linkTarget =
            plant.contains(QLatin1Char('.')) ? box.outside() + S("/evil.txt") : box.outside();
        QVERIFY(QFile::link(linkTarget, box.target() + S("/") + plant));
    }

    // Runs with and without folder names; in both the outside folder must stay empty and the
    // harmless entry must still be written.
    for (const bool useFolders : {true, false}) {
        cUnzip u;
        u.setZipFile(box.zip());
        u.setUnzipFolder(box.target());
        u.setUseFolderNames(useFolders);
        // Overwriting is on, so a planted link is kept only because the wrapper refuses to write
        // through it, not because it skipped an existing file.
        u.setOverwriteExisting(true);
        Messages messages(u);
        const bool result = u.Unzip();
        QCOMPARE(TreeOf(box.outside()), QStringList());
        QCOMPARE(ReadFile(box.in("good.txt")), QByteArray("good"));
        if (!plant.isEmpty())
            QVERIFY(IsLink(box.target() + S("/") + plant));
        // Only the run with folder names is required to fail and to name the reason; without
        // folder names the return value is not checked.
        if (useFolders) {
            QCOMPARE(result, false);
            QVERIFY2(messages.mention(warning), qPrintable(messages.texts.join(S(" | "))));
        }
    }
}

void TestCUnzip::damagedArchive_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << S("truncated");
    QTest::newRow("cut in the central directory") << S("central");
    QTest::newRow("bad CRC") << S("crc");
    QTest::newRow("larger than it claims") << S("larger");
    QTest::newRow("garbage data") << S("garbage");
}

void TestCUnzip::damagedArchive()
{
    QFETCH(QString, damage);
    Sandbox box;
    QByteArray payload;
    for (int i = 0; i < 4000; ++i)
        payload += QByteArray::number(i * 7919 % 10007) + ' ';
    ZipItem stored = ZipItem::file("stored.bin", payload);
    stored.store = true;
    QCOMPARE(MakeZip(box.zip(), {ZipItem::file("first.txt", "intact"),
                                 ZipItem::file("packed.txt", payload), stored}),
             QString());
    QByteArray bytes = ReadFile(box.zip());
    if (damage == S("truncated")) {
        // Keeps the first 60 percent, so a 10000-byte archive keeps 6000 bytes and loses the
        // central directory at the end of the file.
        bytes.truncate(bytes.size() * 6 / 10);
    } else if (damage == S("central")) {
        // Cuts the file 30 bytes into the first central directory header, inside its fixed 46-byte
        // part.
        bytes.truncate(Signature(bytes, "PK\x01\x02") + 30);
    } else if (damage == S("crc")) {
        // The stored entry is the only place where the payload appears uncompressed, and it comes
        // after the deflated copy, so the last match lands in its data.
        const qsizetype at = bytes.lastIndexOf(payload.left(40));
        QVERIFY(at > 0);
        // Flips one bit 20 bytes into the stored data, leaving the sizes intact but the CRC wrong.
        bytes[at + 20] = static_cast<char>(bytes[at + 20] ^ 0x01);
    } else if (damage == S("larger")) {
        // packed.txt claims 100 bytes in both of its headers but holds more.
        const qsizetype local = bytes.indexOf("packed.txt") - 30;
        QVERIFY(local > 0 && bytes.mid(local, 4) == QByteArray("PK\x03\x04"));
        // Offset 22 of a local file header holds the uncompressed size.
        PutLE32(bytes, local + 22, 100);
        qsizetype central = Signature(bytes, "PK\x01\x02");
        // Walks the central directory headers until the one whose name, at offset 46, is
        // packed.txt.
        while (central >= 0 && bytes.mid(central + 46, 10) != QByteArray("packed.txt"))
            central = bytes.indexOf(QByteArray("PK\x01\x02", 4), central + 4);
        QVERIFY(central > 0);
        // Offset 24 of a central directory header holds the uncompressed size; both headers now
        // claim 100 bytes.
        PutLE32(bytes, central + 24, 100);
    } else {
        // Overwrites 190 bytes starting 20 bytes after the start of packed.txt's name in its local
        // header, with bytes derived from their offsets.
        const qsizetype local = bytes.indexOf("packed.txt") + 10;
        for (qsizetype i = local + 10; i < local + 200; ++i)
            bytes[i] = static_cast<char>(i * 31);
    }
    WriteBytes(box.zip(), bytes);

    cUnzip u;
    u.setZipFile(box.zip());
    u.setUnzipFolder(box.target());
    u.setUseFolderNames(true);
    // Every kind of damage makes Unzip return false.
    QCOMPARE(u.Unzip(), false);
    QCOMPARE(TreeOf(box.outside()), QStringList());
    // Whatever was written is whole; nothing half-written is left behind.
    for (const QString& path : TreeOf(box.target())) {
        // Each file left in the target must hold its complete content; first.txt may have been
        // written before the damage was reached.
        if (path == S("first.txt"))
            QCOMPARE(ReadFile(box.in("first.txt")), QByteArray("intact"));
        else if (path != S("packed.txt") || damage != S("larger"))
            QCOMPARE(ReadFile(box.target() + S("/") + path), payload);
        else
            QFAIL("the oversized entry must not be written");
    }
    // Test mode must detect the same damage.
    u.setTestZip(true);
    QCOMPARE(u.Unzip(), false);
}

// Gives the test its main function with a core application and no GUI; the moc include supplies
// the code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestCUnzip)
#include "tst_cunzip.moc"
