/*
 * Checks the binding that carries the unzip module's callbacks to a cUnzip owner. Most tests set
 * an owner with mUnzip::ActiveUnzipScope, call one callback directly with a byte window and a
 * count, and then check the signals or the listing that result. callbacksWithoutOwner makes the
 * same calls with no owner set. The other tests run mUnzip::LibraryUnzip on a built archive to
 * check the 1023-name limit, or point the program folder at a place with no module, or at a module
 * without the entry point, and check the errors and that the active owner is cleared.
 */
#include "TestSupport.h"
#include "ZipMaker.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "unzip/cUnzip.h"
#include "unzip/mUnzip.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestUnzipBinding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { TestSupport::FreshStart(); }

    void replaceSeparators_data();
    void replaceSeparators();
    void splitEntryPath_data();
    void splitEntryPath();

    void printCallbackWindow_data();
    void printCallbackWindow();
    void printCallbackKeepsZeroBytes();
    void serviceCallbackWindow_data();
    void serviceCallbackWindow();
    void serviceCallbackCancels();
    void replaceCallbackAnswer();
    void callbacksWithoutOwner();

    void messageCallbackAddsEntry();
    void filePackedSize_data();
    void filePackedSize();
    void filePackedSizeOverflow();

    void nameLimit_data();
    void nameLimit();
    void missingModule();
    void missingEntryPoint();
    void moduleFailureDropsOwner();
};

void TestUnzipBinding::replaceSeparators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("result");
    // position is what ReplaceSeparators returns; in these rows it is the 1-based position just
    // past the last replacement in the result, or 1 when nothing is replaced: in "a::b" the "::"
    // ends at character 3, so 4.
    QTest::addColumn<int>("position");
    QTest::newRow("none") << "readme.txt"
                          << "/"
                          << "\\"
                          << "readme.txt" << 1;
    QTest::newRow("two") << "a/b/c.txt"
                         << "/"
                         << "\\"
                         << "a\\b\\c.txt" << 5;
    QTest::newRow("first character") << "/x.txt"
                                     << "/"
                                     << "\\"
                                     << "\\x.txt" << 2;
    QTest::newRow("last character") << "a/b/"
                                    << "/"
                                    << "\\"
                                    << "a\\b\\" << 5;
    QTest::newRow("longer replacement") << "a/b"
                                        << "/"
                                        << "::"
                                        << "a::b" << 4;
    // Replacing a separator with itself still counts as replacing, so the position is 5 as in the
    // "two" row.
    QTest::newRow("same separator") << "a/b/c.txt"
                                    << "/"
                                    << "/"
                                    << "a/b/c.txt" << 5;
    QTest::newRow("empty text") << ""
                                << "/"
                                << "\\"
                                << "" << 1;
}

void TestUnzipBinding::replaceSeparators()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, position);
    QCOMPARE(mUnzip::ReplaceSeparators(text, from, to), position);
    // ReplaceSeparators edits text in place, so the result column is compared against the same
    // variable.
    QTEST(text, "result");
}

void TestUnzipBinding::splitEntryPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("nested") << "a/b/c.txt"
                            << "a/b"
                            << "c.txt";
    QTest::newRow("root") << "readme.txt"
                          << ""
                          << "readme.txt";
    QTest::newRow("leading separator") << "/x.txt"
                                       << ""
                                       << "x.txt";
    QTest::newRow("folder entry") << "a/b/"
                                  << "a/b"
                                  << "";
    // Everything from the first zero character on is ignored, so the "/junk" tail never reaches
    // folder or name.
    QTest::newRow("cut at zero") << QStringLiteral("a/b.txt") + QChar(0) + QStringLiteral("/junk")
                                 << "a"
                                 << "b.txt";
}

void TestUnzipBinding::splitEntryPath()
{
    QFETCH(QString, path);
    // Both outputs start stale so each row shows SplitEntryPath overwrites them, with an empty
    // text where the path has no folder or no name.
    QString folder = QStringLiteral("stale");
    QString name = QStringLiteral("stale");
    mUnzip::SplitEntryPath(path, folder, name);
    QTEST(folder, "folder");
    QTEST(name, "name");
}

void TestUnzipBinding::printCallbackWindow_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("raised");
    // Only counts from 2 through 1023 raise Progress; 1 byte and 1024 or more are dropped, while
    // the callback still returns 0.
    QTest::newRow("1 byte") << 1 << false;
    QTest::newRow("2 bytes") << 2 << true;
    QTest::newRow("1023 bytes") << 1023 << true;
    QTest::newRow("1024 bytes") << 1024 << false;
    QTest::newRow("5000 bytes") << 5000 << false;
}

void TestUnzipBinding::printCallbackWindow()
{
    QFETCH(int, count);
    QFETCH(bool, raised);
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    QSignalSpy progress(&u, &cUnzip::Progress);
    const QByteArray bytes(count, 'm');
    QCOMPARE(mUnzip::PrintCallback(bytes.constData(), static_cast<uint32_t>(count)), 0);
    QCOMPARE(progress.size(), raised ? 1 : 0);
    if (!progress.isEmpty()) {
        QCOMPARE(progress.at(0).at(0).toInt(), 1);
        // The message carries every counted byte plus one trailing zero character, hence count +
        // 1.
        QCOMPARE(progress.at(0).at(1).toString().size(), count + 1);
    }
}

void TestUnzipBinding::printCallbackKeepsZeroBytes()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    QSignalSpy progress(&u, &cUnzip::Progress);
    mUnzip::PrintCallback("a/b c", 5);
    // An embedded zero byte does not end the text: "x\0y" with count 3 becomes four characters,
    // and "a/b c" with count 5 becomes six.
    const QByteArray withZero("x\0y", 3);
    mUnzip::PrintCallback(withZero.constData(), 3);
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.at(0).at(1).toString(), QStringLiteral("a/b c") + QChar(0));
    QCOMPARE(progress.at(0).at(1).toString().size(), 6);
    QCOMPARE(progress.at(1).at(1).toString(),
             QStringLiteral("x") + QChar(0) + QStringLiteral("y") + QChar(0));
}

void TestUnzipBinding::serviceCallbackWindow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("message"); // empty: no event
    QTest::newRow("1 byte") << QByteArray("ab") << 1 << "";
    QTest::newRow("2 bytes") << QByteArray("ab") << 2 << "ab";
    QTest::newRow("separator kept") << QByteArray("a/b") << 3 << "a/b";
    // Unlike the print callback, the service text stops at its first zero byte, so count 8 yields
    // "a/b".
    QTest::newRow("cut at zero") << QByteArray("a/b\0tail", 8) << 8 << "a/b";
    QTest::newRow("1023 bytes") << QByteArray(1023, 'n') << 1023 << QString(1023, QLatin1Char('n'));
    // 1024 bytes fall outside the window and raise no Cancel, just like a single byte.
    QTest::newRow("1024 bytes") << QByteArray(1024, 'n') << 1024 << "";
}

void TestUnzipBinding::serviceCallbackWindow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QString, message);
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    QStringList seen;
    connect(&u, &cUnzip::Cancel, this, [&](const QString& sMsg, bool&) { seen.append(sMsg); });
    // With no handler setting the flag the callback answers 0, which lets the run go on.
    QCOMPARE(mUnzip::ServiceCallback(bytes.constData(), static_cast<uint32_t>(count)), 0);
    QCOMPARE(seen, message.isEmpty() ? QStringList() : QStringList{message});
}

void TestUnzipBinding::serviceCallbackCancels()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    // seenFlag starts true so the first call proves the handler is given false on entry.
    bool seenFlag = true;
    connect(&u, &cUnzip::Cancel, this, [&](const QString& sMsg, bool& bCancel) {
        seenFlag = bCancel;
        bCancel = sMsg == QStringLiteral("stop.txt");
    });
    QCOMPARE(mUnzip::ServiceCallback("go.txt", 6), 0);
    QCOMPARE(seenFlag, false);
    // A handler that sets bCancel makes the callback return 1.
    QCOMPARE(mUnzip::ServiceCallback("stop.txt", 8), 1);
}

void TestUnzipBinding::replaceCallbackAnswer()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    // No handler is connected yet, so the answer is the default UnzipReplace::No (100).
    QCOMPARE(mUnzip::ReplaceCallback("/t/a.txt"), 100);
    QString seenFile;
    int seenAnswer = 0;
    connect(&u, &cUnzip::OverwritePrompt, this, [&](const QString& file, int& eResponse) {
        seenFile = file;
        seenAnswer = eResponse;
        eResponse = 102;
    });
    QCOMPARE(mUnzip::ReplaceCallback("/t/sub/a.txt"), 102);
    QCOMPARE(seenFile, QStringLiteral("/t/sub/a.txt"));
    // The handler saw the default 100, and its 102 (UnzipReplace::Yes) is handed back unchanged.
    QCOMPARE(seenAnswer, 100);
}

void TestUnzipBinding::callbacksWithoutOwner()
{
    // No owner is active here; each callback gives its default answer and MessageCallback must
    // simply return.
    QCOMPARE(mUnzip::PrintCallback("hello", 5), 0);
    QCOMPARE(mUnzip::ServiceCallback("hello", 5), 0);
    QCOMPARE(mUnzip::ReplaceCallback("/t/a.txt"), 100);
    mUnzip::MessageCallback(0, 1, 100, 1, 1, 2020, 0, 0, ' ', "a.txt", "Stored", 0, 0);
}

void TestUnzipBinding::messageCallbackAddsEntry()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    // Arguments run packed size, size, ratio, month, day, year, hour, minute, an unused char,
    // path, method, CRC and flags; flags 0x40 marks the entry encrypted, as the FileEncrypted
    // checks below show.
    mUnzip::MessageCallback(400, 1000, 37, 5, 17, 2023, 14, 30, ' ', "a/b/c.txt", "Deflated",
                            0xCAFEBABE, 0x40);
    mUnzip::MessageCallback(10, 10, 100, 1, 2, 2024, 3, 4, ' ', "readme.txt", "Stored", 7, 0);
    // This folder entry splits into an empty name, which AddEntry drops, so the count stays 2.
    mUnzip::MessageCallback(0, 0, 0, 1, 2, 2024, 3, 4, ' ', "a/b/", "Stored", 0, 0);
    QCOMPARE(u.FileCount(), 2);
    QCOMPARE(u.Filename(1), QStringLiteral("c.txt"));
    QCOMPARE(u.FileDirectory(1), QStringLiteral("a/b"));
    QCOMPARE(u.FileSize(1), 1000);
    QCOMPARE(u.FileCompressionRatio(1), 37);
    QCOMPARE(u.FileDate(1), QDateTime(QDate(2023, 5, 17), QTime(14, 30, 0)));
    QCOMPARE(u.FileCRC(1), 0xCAFEBABEu);
    QCOMPARE(u.FileCompressionMethod(1), QStringLiteral("Deflated"));
    QCOMPARE(u.FileEncrypted(1), true);
    QCOMPARE(u.FileSelected(1), true);
    QCOMPARE(u.Filename(2), QStringLiteral("readme.txt"));
    // An entry at the archive's root gets an empty folder.
    QCOMPARE(u.FileDirectory(2), QString());
    QCOMPARE(u.FileEncrypted(2), false);

    // The path is read within its 256-byte window only.
    QByteArray longPath(300, 'p');
    // The zero at byte 299 lies past the window, yet the name still stops at 256 characters.
    longPath[299] = '\0';
    mUnzip::MessageCallback(0, 1, 1, 1, 1, 2020, 0, 0, ' ', longPath.constData(), "Stored", 0, 0);
    QCOMPARE(u.Filename(3).size(), 256);
}

void TestUnzipBinding::filePackedSize_data()
{
    QTest::addColumn<uint>("size");
    QTest::addColumn<int>("ratio");
    QTest::addColumn<int>("packed");
    // Packed size is ratio * size / 100 taken in 64 bits: 1000 * 37 / 100 = 370, and 999 * 1 / 100
    // = 9 after truncation.
    QTest::newRow("1000 at 37") << 1000u << 37 << 370;
    QTest::newRow("999 at 1") << 999u << 1 << 9;
    QTest::newRow("empty") << 0u << 0 << 0;
    // The signed product -99 divided by 100 truncates to 0, not -1.
    QTest::newRow("negative truncates toward zero") << 0xFFFFFF9Du << 1 << 0; // size -99
    // 21474836 * 100 = 2147483600, just under the qint32 maximum 2147483647, so no overflow is
    // raised.
    QTest::newRow("largest product") << 21474836u << 100 << 21474836;
}

void TestUnzipBinding::filePackedSize()
{
    QFETCH(uint, size);
    QFETCH(int, ratio);
    QFETCH(int, packed);
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    mUnzip::MessageCallback(0, size, static_cast<int16_t>(ratio), 1, 1, 2020, 0, 0, ' ', "f.bin",
                            "Deflated", 0, 0);
    QCOMPARE(u.FilePackedSize(1), packed);
}

void TestUnzipBinding::filePackedSizeOverflow()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    // 30000000 * 100 = 3000000000 exceeds the qint32 maximum, so FilePackedSize raises Overflow
    // even though the quotient would fit.
    mUnzip::MessageCallback(0, 30000000, 100, 1, 1, 2020, 0, 0, ' ', "big.bin", "Stored", 0, 0);
    try {
        u.FilePackedSize(1);
        QFAIL("an overflow was expected");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), ErrorNumber::Overflow);
    }
    try {
        // Only one entry exists, so index 2 fails the range check.
        u.FilePackedSize(2);
        QFAIL("an out-of-range index was expected");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), ErrorNumber::SubscriptOutOfRange);
    }
}

void TestUnzipBinding::nameLimit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("fails");
    QTest::newRow("1023 names") << 1023 << false;
    // A NameList has 1024 slots and one of them must hold the empty terminator, so at most 1023
    // names fit.
    QTest::newRow("1024 names") << 1024 << true;
    QTest::newRow("5000 names") << 5000 << true;
}

void TestUnzipBinding::nameLimit()
{
    QFETCH(int, count);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("n.zip"));
    // The archive holds name0.txt and x.txt; every other generated name matches no entry.
    QCOMPARE(MakeZip(zip, {ZipItem::file("name0.txt", "zero"), ZipItem::file("x.txt", "x")}),
             QString());
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("name%1.txt").arg(i));
    cUnzip u;
    const QByteArray zipText = zip.toUtf8();
    for (const bool asExclude : {false, true}) {
        const QString out = dir.filePath(asExclude ? QStringLiteral("x") : QStringLiteral("i"));
        const QByteArray folderText = out.toUtf8();
        // The option record is copied and pointed at byte arrays that stay alive through the call.
        UnzipOptions options = u.OptionsRecord();
        options.ZipFile = zipText.constData();
        options.UnzipFolder = folderText.constData();
        try {
            // Excluding the names leaves x.txt as the only extracted entry; including them
            // extracts name0.txt alone.
            const int status = asExclude ? mUnzip::LibraryUnzip(&u, options, 0, {}, count, names)
                                         : mUnzip::LibraryUnzip(&u, options, count, names, 0, {});
            QVERIFY(!fails);
            // Included names that match no entry are told in the status.
            QCOMPARE(status, asExclude ? UnzipStatus::Ok : UnzipStatus::NoMatch);
            QCOMPARE(TreeOf(out), asExclude ? QStringList{QStringLiteral("x.txt")}
                                            : QStringList{QStringLiteral("name0.txt")});
        } catch (const RuntimeError& error) {
            QVERIFY(fails);
            QCOMPARE(error.number(), ErrorNumber::SubscriptOutOfRange);
            // On failure the error carries the binding's source, the active owner is cleared and
            // the output folder is never made.
            QCOMPARE(error.source(), mUnzip::ErrorSource());
            QVERIFY(error.source().endsWith(QStringLiteral(".VBUnzip")));
            QCOMPARE(mUnzip::ActiveUnzip(), nullptr);
            QVERIFY(!QFileInfo::exists(out));
        }
    }
}

void TestUnzipBinding::missingModule()
{
    QTemporaryDir empty;
    // With an empty program folder the module cannot be found, so listing fails with FileNotFound
    // and a description that names vbuzip10.so.
    SetProgramFolder(empty.path());
    cUnzip u;
    u.setZipFile(empty.filePath(QStringLiteral("any.zip")));
    try {
        u.Directory();
        QFAIL("a missing module must fail");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), ErrorNumber::FileNotFound);
        QCOMPARE(error.source(), QStringLiteral("tst_unzipbinding.VBUnzip"));
        QVERIFY2(error.description().contains(QStringLiteral("vbuzip10.so")),
                 qPrintable(error.description()));
    }
    // Too many names fail before the module is looked for.
    UnzipOptions options{};
    try {
        mUnzip::LibraryUnzip(&u, options, 1024, QStringList(1024, QStringLiteral("n")), 0, {});
        QFAIL("1024 names must fail");
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), ErrorNumber::SubscriptOutOfRange);
    }
    // The module is found again once the program folder has it.
    SetProgramFolder(TestSupport::ProgramFolder());
    qint32 major = -1;
    qint32 minor = -1;
    qint32 revision = -1;
    QDateTime date(QDate(2001, 2, 3), QTime(4, 5, 6));
    QString extra;
    // The module's version reads 1.0.0, the extra text is ten spaces and the date is left as it
    // was set.
    u.GetVersion(major, minor, revision, date, extra);
    QCOMPARE(major, 1);
    QCOMPARE(minor, 0);
    QCOMPARE(revision, 0);
    QCOMPARE(extra, QString(10, QLatin1Char(' ')));
    QCOMPARE(date, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
}

void TestUnzipBinding::missingEntryPoint()
{
    // NOSYMBOLS_DIR holds a module without Wiz_SingleEntryUnzip; the zip name is not empty, so
    // Unzip goes on to look up the entry point.
    SetProgramFolder(QStringLiteral(NOSYMBOLS_DIR));
    cUnzip u;
    u.setZipFile(QStringLiteral("/nonexistent/any.zip"));
    try {
        u.Unzip();
        QFAIL("a module without the entry point must fail");
    } catch (const RuntimeError& error) {
        // Error 453 is raised, with the missing entry point's name in its description.
        QCOMPARE(error.number(), 453);
        QVERIFY(error.source().endsWith(QStringLiteral(".VBUnzip")));
        QVERIFY2(error.description().contains(QStringLiteral("Wiz_SingleEntryUnzip")),
                 qPrintable(error.description()));
    }
    qint32 major = 0;
    qint32 minor = 0;
    qint32 revision = 0;
    QDateTime date;
    QString extra;
    // GetVersion also fails against this module.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, u.GetVersion(major, minor, revision, date, extra));
}

void TestUnzipBinding::moduleFailureDropsOwner()
{
    cUnzip u;
    const mUnzip::ActiveUnzipScope active(&u);
    SetProgramFolder(QStringLiteral("/nonexistent-folder"));
    u.setZipFile(QStringLiteral("/nonexistent/any.zip"));
    // The scope has set the owner, yet after the failed load the active owner is null while the
    // scope is still alive.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, u.Unzip());
    QCOMPARE(mUnzip::ActiveUnzip(), nullptr);
}

QTEST_GUILESS_MAIN(TestUnzipBinding)
#include "tst_unzipbinding.moc"
