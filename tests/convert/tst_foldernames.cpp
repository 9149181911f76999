// The names FAT and exFAT can hold and how they tell names apart.
#include "convert/FolderNames.h"

#include <QtTest>

// Table-driven checks of FolderNames. FatNameProblem must return nothing for an acceptable name;
// otherwise it returns a reason that contains the row's "named" text: the quoted character, a U+
// code for a control character, or a phrase for a trailing dot, a trailing space or excess length.
// SimpleUpper must map Latin-1, Greek and Cyrillic case pairs to the same string, while keeping µ
// and μ, ß and ẞ, ß and ss, and ſ and s apart.
class TestFolderNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fatNameProblem_data();
    void fatNameProblem();
    void simpleUpper_data();
    void simpleUpper();
};

void TestFolderNames::fatNameProblem_data()
{
    QTest::addColumn<QString>("name");
    // What the reason must name; "" when the name is fine.
    QTest::addColumn<QString>("named");
    QTest::newRow("plain") << QStringLiteral("Dune.pdf") << QString();
    QTest::newRow("blanks and dots inside") << QStringLiteral("a. b .pdf") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("Maße µ 東京.pdf") << QString();
    QTest::newRow("question mark") << QStringLiteral("what?.pdf") << QStringLiteral("\"?\"");
    QTest::newRow("colon") << QStringLiteral("a:b") << QStringLiteral("\":\"");
    QTest::newRow("asterisk") << QStringLiteral("a*.pdf") << QStringLiteral("\"*\"");
    QTest::newRow("quote") << QStringLiteral("say \"hi\".pdf") << QStringLiteral("\"\"\"");
    QTest::newRow("less") << QStringLiteral("a<b.pdf") << QStringLiteral("\"<\"");
    QTest::newRow("greater") << QStringLiteral("a>b.pdf") << QStringLiteral("\">\"");
    QTest::newRow("bar") << QStringLiteral("a|b.pdf") << QStringLiteral("\"|\"");
    QTest::newRow("backslash") << QStringLiteral("a\\b.pdf") << QStringLiteral("\"\\\"");
    // A control character is named by its code point, since the tab itself wouldn't show in a
    // message.
    QTest::newRow("control") << QStringLiteral("a\tb.pdf") << QStringLiteral("U+0009");
    QTest::newRow("trailing dot") << QStringLiteral("Vol. 2.") << QStringLiteral("ending in a dot");
    QTest::newRow("trailing space")
        << QStringLiteral("Vol 2 ") << QStringLiteral("ending in a space");
    // The boundary: 251 + 4 = 255 characters passes, while 252 + 4 = 256 is rejected.
    QTest::newRow("255 long") << QString(251, QLatin1Char('a')) + QStringLiteral(".pdf")
                              << QString();
    QTest::newRow("256 long") << QString(252, QLatin1Char('a')) + QStringLiteral(".pdf")
                              << QStringLiteral("longer than 255");
}

void TestFolderNames::fatNameProblem()
{
    QFETCH(QString, name);
    QFETCH(QString, named);
    const std::optional<QString> problem = FolderNames::FatNameProblem(name);
    // Whether there is a problem must agree with whether the row expects one, so acceptable names
    // fail on any reason at all.
    QCOMPARE(problem.has_value(), !named.isEmpty());
    if (problem)
        QVERIFY2(problem->contains(named), qPrintable(*problem));
}

void TestFolderNames::simpleUpper_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("ASCII") << QStringLiteral("Dune.pdf") << QStringLiteral("DUNE.PDF") << true;
    QTest::newRow("Latin-1") << QStringLiteral("été.pdf") << QStringLiteral("ÉTÉ.pdf") << true;
    QTest::newRow("Greek") << QStringLiteral("σοφία.pdf") << QStringLiteral("ΣΟΦΊΑ.pdf") << true;
    QTest::newRow("Cyrillic") << QStringLiteral("книга.pdf") << QStringLiteral("КНИГА.pdf") << true;
    // Full folding would make these one; the sticks' tables keep them apart.
    QTest::newRow("micro sign and mu")
        << QStringLiteral("µ.pdf") << QStringLiteral("μ.pdf") << false;
    QTest::newRow("sharp s and capital")
        << QStringLiteral("Maße.pdf") << QStringLiteral("MAẞE.pdf") << false;
    QTest::newRow("sharp s and ss")
        << QStringLiteral("Maße.pdf") << QStringLiteral("MASSE.pdf") << false;
    QTest::newRow("long s") << QStringLiteral("ſ.pdf") << QStringLiteral("s.pdf") << false;
    QTest::newRow("different") << QStringLiteral("a.pdf") << QStringLiteral("b.pdf") << false;
}

void TestFolderNames::simpleUpper()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    // Only the equality of the two results is checked, not any particular uppercase spelling.
    QCOMPARE(FolderNames::SimpleUpper(first) == FolderNames::SimpleUpper(second), same);
}

QTEST_GUILESS_MAIN(TestFolderNames)
#include "tst_foldernames.moc"
