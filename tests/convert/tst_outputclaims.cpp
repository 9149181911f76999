#include "TestSupport.h"
#include "convert/OutputClaims.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

class TestOutputClaims : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void claims_data();
    void claims();

private:
    QTemporaryDir m_dir;
};

void TestOutputClaims::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString d = m_dir.path();
    for (const char* name :
         {"x/book.mobi", "y/book.mobi", "x/doc.pdf", "x/doc.mobi", "z/Y.mobi", "z/Y.MOBI"})
        TestSupport::WriteFile(d + QLatin1Char('/') + QLatin1String(name), name);
    QVERIFY(QDir().mkpath(d + QStringLiteral("/out")));
    auto link = [&](const char* target, const char* name) {
        return ::symlink(
                   target,
                   QFile::encodeName(d + QLatin1Char('/') + QLatin1String(name)).constData()) == 0;
    };
    QVERIFY(link("x/book.mobi", "link.mobi"));
    QVERIFY(link("out", "outlink"));
    QVERIFY(link("x", "xlink"));
    QVERIFY(link("../x/doc.pdf", "out/alias.pdf"));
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
    row("the folder spelled with dots",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > x/../out//book.pdf"}, {"", "clash"});
    row("extensions differing in case beside each other",
        {"z/Y.mobi > z/Y.pdf", "z/Y.MOBI > z/Y.pdf"}, {"", "clash"});
    row("a clash claims nothing",
        {"x/book.mobi > out/book.pdf", "y/book.mobi > out/book.pdf", "y/book.mobi > out/book.pdf"},
        {"", "clash", "clash"});
    row("a PDF beside itself", {"x/doc.pdf > x/doc.pdf"}, {"self"});
    row("the book's folder through a link", {"x/doc.pdf > xlink/doc.pdf"}, {"self"});
    row("the PDF name a link to the book", {"x/doc.pdf > out/alias.pdf"}, {"self"});
    row("a book refused as its own PDF keeps the name",
        {"x/doc.pdf > x/doc.pdf", "x/doc.mobi > x/doc.pdf"}, {"self", "clash"});
}

void TestOutputClaims::claims()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, verdicts);
    const QString d = m_dir.path() + QLatin1Char('/');
    OutputClaims claims;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QStringList pair = rows[i].split(QStringLiteral(" > "));
        const QString output = d + pair[1];
        QString expected;
        if (verdicts[i] == QLatin1String("clash"))
            expected = QStringLiteral("another book in this list has the same PDF name (") +
                       output + QLatin1Char(')');
        else if (verdicts[i] == QLatin1String("self"))
            expected = QStringLiteral("the PDF would replace the book itself");
        QCOMPARE(claims.claim(d + pair[0], output).value_or(QString()), expected);
    }
}

QTEST_GUILESS_MAIN(TestOutputClaims)
#include "tst_outputclaims.moc"
