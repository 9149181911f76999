// The list of book formats the program takes, and what is made of it.
#include "base/BookFormats.h"

#include <QtTest>

// Checks the table of book formats: each format's type, pattern and description, their order,
// which format a path belongs to, and how dialog patterns are built.
class TestBookFormats : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formats_data();
    void formats();
    void order();
    void formatOfAFile_data();
    void formatOfAFile();
    void pattern_data();
    void pattern();
};

void TestBookFormats::formats_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("mimeType");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("book");
    // mobi and prc share one MIME type, so a format has to be found by its extension, not by its
    // type.
    QTest::newRow("mobi") << "mobi"
                          << "application/x-mobipocket-ebook"
                          << "*.mobi"
                          << "a MOBI book";
    QTest::newRow("azw3") << "azw3"
                          << "application/vnd.amazon.mobi8-ebook"
                          << "*.azw3"
                          << "an AZW3 book";
    QTest::newRow("azw") << "azw"
                         << "application/vnd.amazon.ebook"
                         << "*.azw"
                         << "an AZW book";
    QTest::newRow("prc") << "prc"
                         << "application/x-mobipocket-ebook"
                         << "*.prc"
                         << "a PRC book";
}

void TestBookFormats::formats()
{
    QFETCH(QString, extension);
    // A format is found by its index in Extensions(), which also shows that All() and Extensions()
    // list the formats in the same order.
    const qsizetype at = BookFormats::Extensions().indexOf(extension);
    QVERIFY2(at >= 0, qPrintable(extension));
    const BookFormats::Format& format = BookFormats::All()[at];
    QTEST(format.mimeType, "mimeType");
    QTEST(format.pattern(), "pattern");
    QTEST(format.book, "book");
}

void TestBookFormats::order()
{
    // MOBI first, as the file dialog's choices and the help name them.
    QCOMPARE(BookFormats::Extensions(), (QStringList{"mobi", "azw3", "azw", "prc"}));
}

void TestBookFormats::formatOfAFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension"); // "" for none
    // Matching ignores case, looks only at the last suffix and needs a real name before the dot.
    QTest::newRow("mobi") << "/in/a.mobi"
                          << "mobi";
    QTest::newRow("any case") << "/in/A.AZW3"
                              << "azw3";
    QTest::newRow("azw is not azw3") << "/in/a.azw"
                                     << "azw";
    QTest::newRow("last extension") << "/in/a.azw3.prc"
                                    << "prc";
    QTest::newRow("another format") << "/in/a.epub" << QString();
    QTest::newRow("kfx is not taken") << "/in/a.kfx" << QString();
    QTest::newRow("no extension") << "/in/mobi" << QString();
    // ".mobi" is a name with no suffix, so it has no format; a dot in a folder name does not count
    // either.
    QTest::newRow("a dot name") << "/in/.mobi" << QString();
    QTest::newRow("dot in a folder") << "/in/x.mobi/book" << QString();
}

void TestBookFormats::formatOfAFile()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    const BookFormats::Format* format = BookFormats::ForFile(path);
    // A null result means no format and compares as an empty string.
    QCOMPARE(format ? format->extension : QString(), extension);
}

void TestBookFormats::pattern_data()
{
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("one") << QStringList{"mobi"} << "*.mobi";
    QTest::newRow("every format") << BookFormats::Extensions() << "*.mobi;*.azw3;*.azw;*.prc";
    // "*" becomes "*.*" for every file; other entries keep their case and are joined with ";".
    QTest::newRow("every file") << QStringList{"*"} << "*.*";
    QTest::newRow("as typed") << QStringList{"MOBI", "txt"} << "*.MOBI;*.txt";
}

void TestBookFormats::pattern()
{
    QFETCH(QStringList, extensions);
    QTEST(BookFormats::Pattern(extensions), "pattern");
}

QTEST_GUILESS_MAIN(TestBookFormats)
#include "tst_bookformats.moc"
