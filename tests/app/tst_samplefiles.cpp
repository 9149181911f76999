// The sample record: scrambling, the settings store, recording and loading.
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/SampleFiles.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"
#include "scan/AddFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using namespace SampleFiles;

namespace
{

// FileRows kept in a plain list. The index arguments are 1-based, so row 1 is rows[0].
class ListRows : public FileRows
{
public:
    QStringList rows;
    void AddRow(const QString& path) override { rows.append(path); }
    void RemoveRow(int index) override { rows.removeAt(index - 1); }
    void ClearRows() override { rows.clear(); }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    QString RowText(int index) const override { return rows.at(index - 1); }
};

// Builds a string of each UTF-16 code from from to to inclusive, e.g. AllCodes(1, 3) gives the
// three characters with codes 1, 2 and 3.
QString AllCodes(int from, int to)
{
    QString text;
    for (int code = from; code <= to; ++code)
        text.append(QChar(char16_t(code)));
    return text;
}

// Takes the list by value, so the caller's list keeps its order.
QStringList Sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Runs action and returns the number of the RuntimeError it throws, or 0 if it returns normally.
// Exceptions of other types pass through uncaught.
int ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RuntimeError& error) {
        return error.number();
    }
    return 0;
}

} // namespace

class TestSampleFiles : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves as the program folder for every test. init points the program at
    // it before each row.
    QTemporaryDir m_program;

    QString sample(const QString& name) const { return SampleFolder() + QLatin1Char('/') + name; }
    void writeSample(const QString& name) { TestSupport::WriteFile(sample(name), "MOBI"); }
    QStringList questions(const ScriptedDialogs& dialogs) const
    {
        QStringList out;
        for (const auto& s : dialogs.shown)
            if (s.kind == QLatin1String("question"))
                out << s.text;
        return out;
    }

private Q_SLOTS:
    // Runs before every test row, so each one starts with no sample folder and no saved settings.
    void init()
    {
        QVERIFY(m_program.isValid());
        SetProgramFolder(m_program.path());
        QDir(SampleFolder()).removeRecursively();
        Settings::ClearAll();
    }

    void scrambleRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain ascii") << QStringLiteral("/App/Samples/a.mobi|/App/Samples/b.mobi");
        QTest::newRow("codes 1 to 255") << AllCodes(1, 255);
        QTest::newRow("non-Latin path")
            << QStringLiteral("/home/Ольга/書籍/Ἰλιάς ☂ 📚.mobi|/home/دفتر/ספר.mobi");
        QTest::newRow("longer than the key") << QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaa");
    }
    void scrambleRoundTrip()
    {
        QFETCH(QString, text);
        const QString scrambled = ScrambleText(text, SampleKey);
        // One character per byte of the text, every code from 1 to 255.
        QCOMPARE(scrambled.size(), text.toUtf8().size());
        for (const QChar c : scrambled)
            QVERIFY2(c.unicode() >= 1 && c.unicode() <= 255,
                     qPrintable(QString::number(c.unicode())));
        // Empty text has nothing to change, and the size check already makes it scramble to empty.
        if (!text.isEmpty())
            QVERIFY(scrambled != text);
        QCOMPARE(UnscrambleText(scrambled, SampleKey), text);
    }

    // Each byte is added to the key byte at the same position, the key repeating, and a sum above
    // 255 has 255 taken off. For example, 'a' 0x61 + 'l' 0x6C = 0xCD, 0x93 + 0x6C = 0xFF stays,
    // and 0xC8 + 'y' 0x79 = 0x141 becomes 0x42 'B'. With key "ab", the input "aaa" gives 0xC2,
    // 0xC3 and then 0xC2 again. Unscrambling subtracts, and a result of 0 comes back as 255.
    void byteWalk_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("scrambled");
        QTest::addColumn<QByteArray>("back");
        QTest::newRow("no wrap") << QByteArray("ab") << QByteArray("lanterny")
                                 << QByteArray("\xCD\xC3") << QByteArray("ab");
        QTest::newRow("sum of exactly 255 stays")
            << QByteArray("\x93") << QByteArray("l") << QByteArray("\xFF") << QByteArray("\x93");
        QTest::newRow("wraps above 255")
            << QByteArray("\xC8") << QByteArray("y") << QByteArray("B") << QByteArray("\xC8");
        QTest::newRow("code 0 comes back as 255")
            << QByteArray(1, '\0') << QByteArray("l") << QByteArray("l") << QByteArray("\xFF");
        QTest::newRow("key starts again after its end")
            << QByteArray("aaa") << QByteArray("ab") << QByteArray("\xC2\xC3\xC2")
            << QByteArray("aaa");
    }
    void byteWalk()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, scrambled);
        QFETCH(QByteArray, back);
        QCOMPARE(ScrambleBytes(plain, key), scrambled);
        QCOMPARE(UnscrambleBytes(scrambled, key), back);
    }

    // The zero-to-255 rule that byteWalk shows on bytes also holds through the text functions.
    void codeZeroComesBackAs255()
    {
        const QString text = QStringLiteral("a") + QChar(char16_t(0)) + QStringLiteral("b");
        const QString expected = QStringLiteral("a") + QChar(char16_t(0xFF)) + QStringLiteral("b");
        QCOMPARE(UnscrambleText(ScrambleText(text, SampleKey), SampleKey), expected);
    }

    void charactersAbove255CountAsQuestionMarks()
    {
        // A foreign text: "€" can't be a scrambled code, so it unscrambles as "?" would.
        const QString withEuro = QStringLiteral("x€y");
        const QString withQuestion = QStringLiteral("x?y");
        QCOMPARE(UnscrambleText(withEuro, SampleKey), UnscrambleText(withQuestion, SampleKey));
    }

    // The limit is 32767 UTF-8 bytes. 16384 copies of U+00E9 take two bytes each, 32768 in all,
    // one past the limit though only 16384 characters.
    void overflow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("error");
        QTest::newRow("32767 bytes") << QString(32767, QLatin1Char('x')) << 0;
        QTest::newRow("32768 bytes") << QString(32768, QLatin1Char('x')) << ErrorNumber::Overflow;
        // The bytes count, not the characters.
        QTest::newRow("16384 two-byte characters")
            << QString(16384, QChar(char16_t(0xE9))) << ErrorNumber::Overflow;
    }
    void overflow()
    {
        QFETCH(QString, text);
        QFETCH(int, error);
        QCOMPARE(ErrorOf([&] { ScrambleText(text, SampleKey); }), error);
        // A stored text has one character per byte, so a stored text of the same byte count must
        // hit the same limit when unscrambled.
        const QString stored = QString(text.toUtf8().size(), QLatin1Char('x'));
        QCOMPARE(ErrorOf([&] { UnscrambleText(stored, SampleKey); }), error);
    }

    // An empty key fails only when there is text to scramble. Empty text with an empty key returns
    // empty without an error.
    void emptyKeyFails()
    {
        QCOMPARE(ErrorOf([] { ScrambleText(QStringLiteral("a"), QString()); }),
                 ErrorNumber::InvalidArgument);
        QCOMPARE(ScrambleText(QString(), QString()), QString());
    }

    // Rows mimic separators, comma lists, blanks at the ends, INI sections and quotes, and at-sign
    // type prefixes; each must come back from Settings unchanged.
    void settingsStoreKeepsEveryCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("codes 1 to 255") << AllCodes(1, 255);
        QTest::newRow("separators") << QStringLiteral("a|b=c;d\\e\nf,g");
        QTest::newRow("comma only") << QStringLiteral(",");
        QTest::newRow("list-like") << QStringLiteral("one, two,three");
        QTest::newRow("blanks at the ends") << QStringLiteral("  padded \t");
        QTest::newRow("ini syntax") << QStringLiteral("[General]\r\nkey=\"value\" #x");
        QTest::newRow("at-sign types") << QStringLiteral("@Variant(\\0\\0)");
        QTest::newRow("scrambled record")
            << ScrambleText(QStringLiteral("/opt/Тавр/Samples/a.mobi|/opt/b,c;d.mobi"), SampleKey);
    }
    void settingsStoreKeepsEveryCode()
    {
        QFETCH(QString, text);
        Settings::SaveSetting(QStringLiteral("Snapshot"), text);
        // The default "absent" would come back if the setting were not found, so a lost value
        // cannot pass as equal.
        QCOMPARE(Settings::GetSetting(QStringLiteral("Snapshot"), QStringLiteral("absent")), text);
    }

    // Three samples, one whose name has a comma and Cyrillic letters, plus a subfolder that must
    // not be recorded.
    void recordNamesEverySample()
    {
        writeSample(QStringLiteral("a.mobi"));
        writeSample(QStringLiteral("b.mobi"));
        writeSample(QStringLiteral("Сказка, часть 1.mobi"));
        QDir().mkpath(sample(QStringLiteral("not a book")));

        RecordSampleFiles();

        const QString stored = Settings::GetSetting(QStringLiteral("Snapshot"), {});
        const QString plain = UnscrambleText(stored, SampleKey);
        // The stored text has one character per UTF-8 byte of the plain record.
        QCOMPARE(stored.size(), plain.toUtf8().size());
        // Entries are joined with '|' and have no separator at the end; a trailing one would split
        // into an empty last entry.
        QVERIFY(!plain.endsWith(QLatin1Char('|')));
        const QStringList entries = plain.split(QLatin1Char('|'));
        // Listing order is the file system's; the set is what counts.
        QCOMPARE(Sorted(entries),
                 Sorted({sample(QStringLiteral("a.mobi")), sample(QStringLiteral("b.mobi")),
                         sample(QStringLiteral("Сказка, часть 1.mobi"))}));
        // The record must also follow the order of AddFolder::ListFolderFiles with pattern *.* on
        // the sample folder.
        QCOMPARE(entries, [&] {
            QStringList inListingOrder;
            for (const QString& name :
                 AddFolder::ListFolderFiles(SampleFolder(), QStringLiteral("*.*")))
                inListingOrder << sample(name);
            return inListingOrder;
        }());
    }

    void recordOfNoSamplesIsEmpty_data()
    {
        QTest::addColumn<bool>("makeFolder");
        QTest::newRow("missing folder") << false;
        QTest::newRow("empty folder") << true;
    }
    void recordOfNoSamplesIsEmpty()
    {
        QFETCH(bool, makeFolder);
        if (makeFolder)
            QVERIFY(QDir().mkpath(SampleFolder()));
        // Both a missing and an empty sample folder leave Snapshot saved as an empty string, so
        // the default "absent" must not come back.
        RecordSampleFiles();
        QCOMPARE(Settings::GetSetting(QStringLiteral("Snapshot"), QStringLiteral("absent")),
                 QString());
    }

    // The first answer, Yes, opens the sample folder and the second, No, opens nothing. The second
    // load finds each recorded path already listed and adds none.
    void loadTwiceAddsOnceAndAsksTwice()
    {
        writeSample(QStringLiteral("a.mobi"));
        writeSample(QStringLiteral("b.mobi"));
        RecordSampleFiles();
        const QStringList recorded =
            UnscrambleText(Settings::GetSetting(QStringLiteral("Snapshot"), {}), SampleKey)
                .split(QLatin1Char('|'));

        ListRows rows;
        ScriptedDialogs dialogs;
        dialogs.yesNoAnswers << true << false;
        LoadSampleFiles(rows, dialogs, QStringLiteral("Tavrel Converter"));
        QCOMPARE(rows.rows, recorded);
        LoadSampleFiles(rows, dialogs, QStringLiteral("Tavrel Converter"));
        QCOMPARE(rows.rows, recorded);

        QCOMPARE(questions(dialogs), QStringList(2, OpenFolderQuestion));
        QCOMPARE(dialogs.shown.size(), 3); // question, open (Yes), question (No)
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("Tavrel Converter"));
        QCOMPARE(dialogs.shown[1].kind, QStringLiteral("open"));
        // The open dialog receives the Samples folder under the program folder.
        QCOMPARE(dialogs.shown[1].text, m_program.path() + QStringLiteral("/Samples"));
        QCOMPARE(dialogs.shown[2].kind, QStringLiteral("question"));
    }

    // A path already in the rows is not added again, and rows the load did not add keep their
    // place.
    void rowsAlreadyListedAreNotRepeated()
    {
        writeSample(QStringLiteral("a.mobi"));
        RecordSampleFiles();
        ListRows rows;
        rows.rows = {QStringLiteral("/other/x.mobi"), sample(QStringLiteral("a.mobi"))};
        ScriptedDialogs dialogs;
        LoadSampleFiles(rows, dialogs, {});
        QCOMPARE(rows.rows,
                 QStringList({QStringLiteral("/other/x.mobi"), sample(QStringLiteral("a.mobi"))}));
    }

    // After a and b are recorded, b is deleted and c is created. Only recorded files that still
    // exist are added, and c was never in the record.
    void deletedSkippedAndLaterFilesIgnored()
    {
        writeSample(QStringLiteral("a.mobi"));
        writeSample(QStringLiteral("b.mobi"));
        RecordSampleFiles();
        QVERIFY(QFile::remove(sample(QStringLiteral("b.mobi"))));
        writeSample(QStringLiteral("c.mobi"));

        ListRows rows;
        ScriptedDialogs dialogs;
        LoadSampleFiles(rows, dialogs, {});
        QCOMPARE(rows.rows, QStringList{sample(QStringLiteral("a.mobi"))});
        QCOMPARE(questions(dialogs).size(), 1);
    }

    // Rows cover no setting, an empty one, text never scrambled, characters above 255, and a
    // scrambled record that names only missing files with an empty entry between them. None adds a
    // row, though a.mobi exists, and the question is still asked.
    void damagedRecordAddsNothingButStillAsks_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("stored");
        QTest::newRow("absent") << false << QString();
        QTest::newRow("empty") << true << QString();
        QTest::newRow("plain text, never scrambled") << true << QStringLiteral("/etc|/tmp");
        QTest::newRow("beyond single bytes") << true << QStringLiteral("☂☂☂|☂");
        QTest::newRow("scrambled names of nothing")
            << true << ScrambleText(QStringLiteral("/no/such/a.mobi||/no/b.mobi"), SampleKey);
    }
    void damagedRecordAddsNothingButStillAsks()
    {
        QFETCH(bool, present);
        QFETCH(QString, stored);
        writeSample(QStringLiteral("a.mobi")); // there, but never recorded
        if (present)
            Settings::SaveSetting(QStringLiteral("Snapshot"), stored);
        ListRows rows;
        ScriptedDialogs dialogs;
        dialogs.yesNoAnswers << false;
        LoadSampleFiles(rows, dialogs, {});
        QCOMPARE(rows.rows, QStringList());
        QCOMPARE(questions(dialogs), QStringList{OpenFolderQuestion});
        QCOMPARE(dialogs.shown.size(), 1); // No opens nothing
    }

    // 40000 stored characters are past the 32767 limit, so LoadSampleFiles throws Overflow before
    // showing any dialog.
    void tooLongRecordFailsBeforeAsking()
    {
        Settings::SaveSetting(QStringLiteral("Snapshot"), QString(40000, QLatin1Char('x')));
        ListRows rows;
        ScriptedDialogs dialogs;
        QCOMPARE(ErrorOf([&] { LoadSampleFiles(rows, dialogs, {}); }), ErrorNumber::Overflow);
        QVERIFY(dialogs.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSampleFiles)
#include "tst_samplefiles.moc"
