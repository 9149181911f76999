/*
 * Tests Settings' stored text values and the reading of such text as a boolean. init runs before
 * every test slot and calls TestSupport::FreshStart, and defaults relies on the store then holding
 * no value for its keys. GetSetting falls back to its second argument only for a key never saved,
 * and a later SaveSetting replaces an earlier one. Any text must come back exactly, control
 * characters and INI-like syntax included. ToBoolean takes the words and numbers in its table and
 * throws a RuntimeError numbered TypeMismatch for other text.
 */
#include "TestSupport.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"

#include <QtTest>

using Settings::GetSetting;
using Settings::SaveSetting;

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before each test function, so no slot sees values saved by another.
    void init() { TestSupport::FreshStart(); }
    void defaults();
    void storedEmptyIsNotDefault();
    void survivesNewStore();
    void toBoolean_data();
    void toBoolean();
    void typeMismatch_data();
    void typeMismatch();
    void everyCodeRoundTrips();
    void awkwardTexts_data();
    void awkwardTexts();
};

void TestSettings::defaults()
{
    // DefaultText(1) must give "1" and DefaultText(0) give "0", the texts other code later passes
    // to ToBoolean.
    QCOMPARE(GetSetting(QStringLiteral("Option1"), Settings::DefaultText(1)), QStringLiteral("1"));
    QCOMPARE(GetSetting(QStringLiteral("Option2"), Settings::DefaultText(0)), QStringLiteral("0"));
    QCOMPARE(GetSetting(QStringLiteral("Extension"), QStringLiteral("mobi")),
             QStringLiteral("mobi"));
    // BooleanText(false) spells the word "False", with a capital letter.
    QCOMPARE(GetSetting(QStringLiteral("Snapshot"), Settings::BooleanText(false)),
             QStringLiteral("False"));
    QCOMPARE(GetSetting(QStringLiteral("LastFolder"), QString()), QString());
}

void TestSettings::storedEmptyIsNotDefault()
{
    // An empty text counts as stored, so the non-empty default is not used for this key.
    SaveSetting(QStringLiteral("Text1"), QString());
    QCOMPARE(GetSetting(QStringLiteral("Text1"), QStringLiteral("/default/")), QString());
}

void TestSettings::survivesNewStore()
{
    SaveSetting(QStringLiteral("LastFolder"), QStringLiteral("/home/u/Books"));
    // Saving twice under one key keeps only the second value.
    SaveSetting(QStringLiteral("LastFolder"), QStringLiteral("/home/u/Other"));
    QCOMPARE(GetSetting(QStringLiteral("LastFolder"), QString()), QStringLiteral("/home/u/Other"));
}

void TestSettings::toBoolean_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("True") << "True" << true;
    QTest::newRow("False") << "False" << false;
    // The lower-case word is accepted as well.
    QTest::newRow("true lower case") << "true" << true;
    QTest::newRow("1") << "1" << true;
    // Any nonzero number reads as true, whether negative or fractional: "-1" and "2.5" are both
    // true, while "0" and "0.0" are false.
    QTest::newRow("-1") << "-1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("2.5") << "2.5" << true;
    QTest::newRow("0.0") << "0.0" << false;
}

void TestSettings::toBoolean()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(Settings::ToBoolean(text), expected);
}

void TestSettings::typeMismatch_data()
{
    QTest::addColumn<QString>("text");
    // None of these is a boolean word or a complete number. "1x" fails despite its leading digit,
    // and the empty text fails too.
    QTest::newRow("yes") << "yes";
    QTest::newRow("empty") << "";
    QTest::newRow("on") << "on";
    QTest::newRow("1x") << "1x";
}

void TestSettings::typeMismatch()
{
    QFETCH(QString, text);
    try {
        Settings::ToBoolean(text);
        // QFAIL ends the slot if ToBoolean returned instead of throwing.
        QFAIL("no failure");
    } catch (const RuntimeError& error) {
        // The error carries both a fixed number and a fixed description, and callers can test
        // either one.
        QCOMPARE(error.number(), ErrorNumber::TypeMismatch);
        QCOMPARE(error.description(), QStringLiteral("Type mismatch"));
    }
}

void TestSettings::everyCodeRoundTrips()
{
    QString text;
    // Codes 1 to 255 put every C0 control character and every Latin-1 character into one string;
    // the stored text must return unchanged.
    for (int code = 1; code <= 255; ++code)
        text.append(QChar(code));
    SaveSetting(QStringLiteral("Snapshot"), text);
    QCOMPARE(GetSetting(QStringLiteral("Snapshot"), QString()), text);
}

void TestSettings::awkwardTexts_data()
{
    QTest::addColumn<QString>("text");
    // Each row holds text that a line-based key=value file could misread: commas, quotes, section
    // and comment syntax, separators, non-Latin letters, edge blanks and an "@Variant(" prefix.
    // Each one must come back unchanged.
    QTest::newRow("comma list") << "/home/u/a, b/";
    QTest::newRow("quotes") << "\"quoted\" and 'single'";
    QTest::newRow("ini syntax") << "[section]\nkey=value;comment";
    QTest::newRow("separators") << "a|b|c\\d/e";
    QTest::newRow("non-Latin") << QStringLiteral("/home/ü/Книги/書籍/");
    QTest::newRow("leading and trailing blanks") << "  padded  ";
    QTest::newRow("at sign") << "@Variant(x)";
}

void TestSettings::awkwardTexts()
{
    QFETCH(QString, text);
    SaveSetting(QStringLiteral("Text1"), text);
    QCOMPARE(GetSetting(QStringLiteral("Text1"), QString()), text);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
