/*
 * Drives OutputClaims through ordered sequences of book-to-PDF claims and checks the refusal text
 * each claim returns, first in an ordinary temporary folder and then on a FAT-mounted one.
 * initTestCase builds one fixed tree of books, symbolic links and a hard link, so data rows can
 * reach the same file or folder under different spellings. claimInOrder gives one fresh
 * OutputClaims the listed books, claims each row in order, and compares the optional message with
 * the text its verdict word expands to. The FAT rows depend on names that ignore case, and they
 * are skipped when no FAT folder can be mounted.
 */
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "convert/OutputClaims.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

// QtTest runs the private slots in declaration order, and each _data slot supplies the rows for
// the slot of the same name without the suffix.
class TestOutputClaims : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void claims_data();
    void claims();
    void onFat_data();
    void onFat();

private:
    // Claims each row ("book > PDF", "book > PDF | below" for a kept folder) in order, the
    // listed books told first, and compares the verdicts: "" converts, "clash" another book
    // holds the name, "self" the PDF would be the book, "listed" it would be another listed one.
    void claimInOrder(const QString& folder, const QStringList& listed, const QStringList& rows,
                      const QStringList& verdicts);

    // Holds the tree that initTestCase builds once for every claims row; the QTemporaryDir deletes
    // it and all its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestOutputClaims::initTestCase()
{
    // Every later path depends on this folder existing, so a failure here stops the setup before
    // any file is written.
    QVERIFY(m_dir.isValid());
    const QString d = m_dir.path();
    // Each file's content is its own name, so the files are distinct; z/Y.mobi and z/Y.MOBI are
    // two files only because this file system tells case apart.
    for (const char* name :
         {"x/book.mobi", "y/book.mobi", "x/doc.pdf", "x/doc.mobi", "z/Y.mobi", "z/Y.MOBI"})
        TestSupport::WriteFile(d + QLatin1Char('/') + QLatin1String(name), name);
    QVERIFY(QDir().mkpath(d + QStringLiteral("/out")));
    // Creates a symbolic link at d/name and stores the target exactly as given, so a relative
    // target resolves from the link's own folder: out/linked leads to d/elsewhere and
    // out/alias.pdf to d/x/doc.pdf.
    auto link = [&](const char* target, const char* name) {
        return ::symlink(
                   target,
                   QFile::encodeName(d + QLatin1Char('/') + QLatin1String(name)).constData()) == 0;
    };
    QVERIFY(link("x/book.mobi", "link.mobi"));
    QVERIFY(link("out", "outlink"));
    QVERIFY(link("x", "xlink"));
    // elsewhere lies outside out, so out/linked is a kept folder that is reached only through a
    // link.
    QVERIFY(QDir().mkpath(d + QStringLiteral("/elsewhere")));
    QVERIFY(link("../elsewhere", "out/linked"));
    QVERIFY(link("../x/doc.pdf", "out/alias.pdf"));
    // A hard link gives the same file a second name with no link to follow, so hard.mobi and
    // x/book.mobi can be recognised as one book only by comparing the files themselves.
    QVERIFY(::link(QFile::encodeName(d + QStringLiteral("/x/book.mobi")).constData(),
                   QFile::encodeName(d + QStringLiteral("/hard.mobi")).constData()) == 0);
}

void TestOutputClaims::claims_data()
{
    // Each row: "book > PDF", relative to the test folder, claimed in this order; the verdicts:
    // "" converts, "clash" another book holds the name, "self" the PDF would be the book.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("verdicts");
    auto row = [](const char* name, const QStringList& rows, const QStringList& verdicts) {
        QTest::newRow(name) << rows << verdicts;
    };
    row("two books, one PDF name: the first keeps it",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > out/book.pdf"}, {"", "clash"});
    row("different names", {"x/book.mobi > out/a.pdf", "y/book.mobi > out/b.pdf"}, {"", ""});
    row("the same book twice", {"x/book.mobi > out/book.pdf", "x/book.mobi > out/book.pdf"},
        {"", ""});
    row("the same book through a link", {"x/book.mobi > out/book.pdf", "link.mobi > out/book.pdf"},
        {"", ""});
    row("the same book through a hard link",
        {"hard.mobi > out/book.pdf", "x/book.mobi > out/book.pdf"}, {"", ""});
    row("the folder through a link",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > outlink/book.pdf"}, {"", "clash"});
    // x/../out//book.pdf must be resolved to out/book.pdf before it can be matched as the same
    // name that the first book already holds.
    row("the folder spelled with dots",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > x/../out//book.pdf"}, {"", "clash"});
    row("extensions differing in case beside each other",
        {"z/Y.mobi > z/Y.pdf", "z/Y.MOBI > z/Y.pdf"}, {"", "clash"});
    // The second book's refused claim must not take the name, so its third claim still clashes
    // with the first book instead of counting as a repeat of its own claim.
    row("a clash claims nothing",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > out/book.pdf", "y/book.mobi > out/book.pdf"},
        {"", "clash", "clash"});
    row("a PDF beside itself", {"x/doc.pdf > x/doc.pdf"}, {"self"});
    row("the book's folder through a link", {"x/doc.pdf > xlink/doc.pdf"}, {"self"});
    row("the PDF name a link to the book", {"x/doc.pdf > out/alias.pdf"}, {"self"});
    // Refusing doc.pdf as its own PDF still records x/doc.pdf as taken, so the next book that
    // wants that name gets "clash" instead of "".
    row("a book refused as its own PDF keeps the name",
        {"x/doc.pdf > x/doc.pdf", "x/doc.mobi > x/doc.pdf"}, {"self", "clash"});
    // out/linked reaches elsewhere through a link, so the claim is refused with the ELOOP text
    // that claimInOrder builds for the verdict "link".
    row("a kept folder that is a link is not held", {"x/book.mobi > out/linked/book.pdf | linked"},
        {"link"});
    // "..extra" and "..." are ordinary folder names, not references to a parent, so both stay
    // below out and both claims are accepted.
    row("a kept folder named like a way out is one of the tree",
        {"x/book.mobi > out/..extra/book.pdf | ..extra", "y/book.mobi > out/.../book.pdf | ..."},
        {"", ""});
}

void TestOutputClaims::claims()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, verdicts);
    // No books are listed beforehand here, so no row can get the "listed" verdict.
    claimInOrder(m_dir.path(), {}, rows, verdicts);
}

void TestOutputClaims::onFat_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("verdicts");
    auto row = [](const char* name, const QStringList& listed, const QStringList& rows,
                  const QStringList& verdicts) {
        QTest::newRow(name) << listed << rows << verdicts;
    };
    row("names differing in case", {}, {"a/Book.mobi > Book.pdf", "b/BOOK.mobi > BOOK.pdf"},
        {"", "clash"});
    row("kept folders differing in case", {},
        {"a/Book.mobi > Sub/Book.pdf | Sub", "b/Book.mobi > SUB/book.pdf | SUB"}, {"", "clash"});
    row("the book itself in another case", {}, {"doc.PDF > doc.pdf"}, {"self"});
    // x.mobi's PDF x.pdf is the listed book X.PDF on FAT, which ignores case, so that claim is
    // refused as "listed"; X.PDF's own PDF X.pdf is then refused as the book itself.
    row("a listed book in another case", {"X.PDF", "x.mobi"}, {"x.mobi > x.pdf", "X.PDF > X.pdf"},
        {"listed", "self"});
    row("different names", {}, {"a/Book.mobi > Book.pdf", "b/Other.mobi > Other.pdf"}, {"", ""});
}

void TestOutputClaims::onFat()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, verdicts);
    const ConvertTest::MountedFolder fat(ConvertTest::MountedFolder::Kind::Fat, 8 * 1024 * 1024);
    // When the mount cannot be made, the case is skipped with whyNot()'s text instead of being
    // failed.
    if (!fat.mounted())
        QSKIP(qPrintable(fat.whyNot()));
    // On FAT, b/BOOK.mobi and b/Book.mobi are the same entry, so the second write goes to the file
    // the first one made.
    for (const char* name : {"a/Book.mobi", "b/BOOK.mobi", "b/Book.mobi", "b/Other.mobi", "doc.PDF",
                             "X.PDF", "x.mobi"})
        TestSupport::WriteFile(fat.path() + QLatin1Char('/') + QLatin1String(name), name);
    claimInOrder(fat.path(), listed, rows, verdicts);
}

void TestOutputClaims::claimInOrder(const QString& folder, const QStringList& listed,
                                    const QStringList& rows, const QStringList& verdicts)
{
    const QString d = folder + QLatin1Char('/');
    OutputClaims claims;
    QStringList books;
    for (const QString& book : listed)
        books << d + book;
    // The listed books are given before any claim, so a claim can be refused as "listed" even for
    // a book that is claimed only later.
    claims.listBooks(books);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // "x/book.mobi > out/book.pdf | sub" splits into pair {"x/book.mobi", "out/book.pdf |
        // sub"} and then target {"out/book.pdf", "sub"}; without " | ", value(1) returns an empty
        // kept folder.
        const QStringList pair = rows[i].split(QStringLiteral(" > "));
        const QStringList target = pair[1].split(QStringLiteral(" | "));
        const QString output = d + target[0];
        const QString below = target.value(1);
        QString expected;
        // Each verdict word expands to the full expected refusal, and "" leaves it empty; for
        // "link" the text ends with the PDF's folder, for example d/out/linked when the output is
        // d/out/linked/book.pdf.
        if (verdicts[i] == QLatin1String("clash"))
            expected = QStringLiteral("another book in this list has the same PDF name (") +
                       output + QLatin1Char(')');
        else if (verdicts[i] == QLatin1String("self"))
            expected = QStringLiteral("the PDF would replace the book itself");
        else if (verdicts[i] == QLatin1String("link"))
            expected = QStringLiteral("cannot write in the output folder: ") +
                       QString::fromLocal8Bit(std::strerror(ELOOP)) + QStringLiteral(": ") +
                       QFileInfo(output).path();
        else if (verdicts[i] == QLatin1String("listed"))
            expected = QStringLiteral("the PDF would replace another book in this list (") +
                       output + QLatin1Char(')');
        // value_or turns an accepted claim, which has no message, into an empty string, so
        // accepted and refused rows are compared the same way.
        QCOMPARE(claims.claim(d + pair[0], output, below).value_or(QString()), expected);
        // A claimed folder is held and a kept one made, never through a link below the chosen
        // one: the book is refused with the reason instead.
        if (expected.isEmpty())
            QVERIFY(!claims.heldFolder(output).isEmpty());
    }
}

// Runs the tests with a QCoreApplication, since no GUI is involved.
QTEST_GUILESS_MAIN(TestOutputClaims)
#include "tst_outputclaims.moc"
