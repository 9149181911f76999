// End to end: the real converter on small books, through the window's "Start Converting".
#include "ConvertTestSupport.h"
#include "E2eWindow.h"
#include "RunEnd.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Settings.h"
#include "filelist/FileListView.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

using ConvertTest::Book;
using ConvertTest::PdfText;

namespace
{

// How many books are being converted: the job logs that some process writes its standard
// output to. A converter, cold or warm, points it at its book's log only while it converts it;
// its children that inherit it count with it.
int BooksConverting()
{
    // This test's run folders only: other tests may convert at the same time.
    const QString runs =
        QDir(qEnvironmentVariable("TEMP")).canonicalPath() + QStringLiteral("/tavrel-run-");
    QSet<QString> logs;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : processes) {
        const QString target =
            QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/fd/1"));
        if (target.startsWith(runs) && target.endsWith(QLatin1String("/log")))
            logs.insert(target);
    }
    return static_cast<int>(logs.size());
}

} // namespace

class TestE2eConversion : public QObject, protected E2eWindow
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void goodAndBadBooksInOneBatch_data();
    void goodAndBadBooksInOneBatch();
    void resultsBesideTheOriginals();

private:
    void run(); // clicks "Start Converting"

    QTemporaryDir m_work;
    QList<Book> m_books;
};

void TestE2eConversion::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_books = ConvertTest::TestBooks(m_work.path());
    QVERIFY(m_books.size() >= 2);
}

void TestE2eConversion::init()
{
    openWindow();
}

void TestE2eConversion::cleanup()
{
    closeWindow();
    // The converter tree never outlives a run.
    QCOMPARE(ConvertTest::Entries(m_temp->path()), QStringList());
}

void TestE2eConversion::run()
{
    QVERIFY(ConvertAndWait(*m_form));
    QVERIFY(!m_form->converting());
    QCOMPARE(m_form->MousePointer(), 0);
}

void TestE2eConversion::goodAndBadBooksInOneBatch_data()
{
    QTest::addColumn<QString>("jobs"); // the "Jobs" setting; "" for none
    QTest::addColumn<int>("atOnce");
    QTest::newRow("one at a time") << QString() << 1;
    QTest::newRow("Jobs=2") << QStringLiteral("2") << 2;
}

void TestE2eConversion::goodAndBadBooksInOneBatch()
{
    QFETCH(QString, jobs);
    QFETCH(int, atOnce);
    if (!jobs.isEmpty())
        Settings::SaveSetting(SettingsKey::Jobs, jobs);
    QTemporaryDir in;
    QTemporaryDir out;
    auto place = [&](const QString& name, const QByteArray& bytes) {
        return TestSupport::WriteFile(in.filePath(name), bytes);
    };
    auto bookBytes = [&](qsizetype i) {
        return TestSupport::ReadFile(m_books[i % m_books.size()].path);
    };

    // Good books under names a shell would take apart.
    const QStringList goodNames = {
        QStringLiteral("it's \"quoted\".mobi"),    QStringLiteral("$HOME; rm -rf x.mobi"),
        QStringLiteral("`backtick` $(name).mobi"), QStringLiteral("-leading dash.mobi"),
        QStringLiteral("Кириллица 書名.mobi"),     QStringLiteral("with  two  spaces .mobi"),
    };
    QList<Book> good;
    for (qsizetype i = 0; i < goodNames.size(); ++i)
        good << Book{place(goodNames[i], bookBytes(i)), m_books[i % m_books.size()].phrase};

    // Bad ones.
    QByteArray random(4096, '\0');
    QRandomGenerator generator(20210831);
    for (char& byte : random)
        byte = static_cast<char>(generator.bounded(256));
    const QByteArray locked = ConvertTest::LockedWithDrm(bookBytes(0));
    QVERIFY(!locked.isEmpty());
    const QString epub = in.filePath(QStringLiteral("epub renamed.mobi"));
    QVERIFY(ConvertTest::MakeZip(
        epub, {{QStringLiteral("mimetype"), "application/epub+zip"},
               {QStringLiteral("META-INF/container.xml"),
                "<?xml version=\"1.0\"?><container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                "<rootfile full-path=\"book.opf\" media-type=\"application/oebps-package+xml\"/>"
                "</rootfiles></container>"}}));
    const QStringList badPaths = {
        place(QStringLiteral("random bytes.mobi"), random),
        place(QStringLiteral("empty.mobi"), {}),
        place(QStringLiteral("truncated.mobi"), bookBytes(1).left(100)),
        place(QStringLiteral("locked.mobi"), locked),
        epub,
        place(QStringLiteral("deleted.mobi"), bookBytes(0)),
    };

    // Rows alternate good and bad; the deleted file goes after it was added.
    QStringList rows;
    for (qsizetype i = 0; i < goodNames.size(); ++i)
        rows << good[i].path << badPaths[i];
    for (const QString& row : std::as_const(rows))
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(row);
    QVERIFY(QFile::remove(badPaths.last()));
    QHash<QString, QByteArray> before;
    for (const QString& row : std::as_const(rows))
        before.insert(row, ConvertTest::Digest(row));

    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    int most = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, BooksConverting()); });
    sampler.start(50);
    run();
    sampler.stop();
    QCOMPARE(most, atOnce);

    // Every input is as it was.
    for (const QString& row : std::as_const(rows))
        QVERIFY2(ConvertTest::Digest(row) == before.value(row), qPrintable(row));
    QVERIFY(!QFile::exists(badPaths.last()));

    // Every good book has its PDF with its text.
    for (const Book& book : std::as_const(good)) {
        const QString name = QFileInfo(book.path).completeBaseName();
        const QString pdf = out.filePath(name + QStringLiteral(".pdf"));
        QVERIFY2(QFile::exists(pdf), qPrintable(pdf));
        const QString text = PdfText(pdf);
        QVERIFY2(text.contains(book.phrase.simplified()),
                 qPrintable(name + QLatin1String(": ") + text));
    }

    // Every bad one is named, in list order, with what calibre said about it.
    const QStringList messages = m_dialogs->messages();
    QCOMPARE(messages.size(), 1);
    qInfo().noquote() << messages.first();
    QStringList lines = messages.first().split(QLatin1Char('\n'));
    QCOMPARE(lines.takeFirst(), QStringLiteral("Done."));
    QCOMPARE(lines.takeFirst(), QString());
    QCOMPARE(lines.takeFirst(), QStringLiteral("6 of 12 files could not be converted:"));
    QCOMPARE(lines.size(), badPaths.size());
    for (qsizetype i = 0; i < badPaths.size(); ++i) {
        const QString prefix = QFileInfo(badPaths[i]).fileName() + QStringLiteral(": ");
        QVERIFY2(lines[i].startsWith(prefix) && lines[i].size() > prefix.size(),
                 qPrintable(lines[i]));
    }
    // Known causes in plain words; the details keep what calibre said.
    QCOMPARE(lines[0], QStringLiteral("random bytes.mobi: not a MOBI book or damaged"));
    QCOMPARE(lines[1], QStringLiteral("empty.mobi: not a MOBI book or damaged"));
    QCOMPARE(lines[2], QStringLiteral("truncated.mobi: not a MOBI book or damaged"));
    QCOMPARE(lines[3], QStringLiteral("locked.mobi: protected by DRM"));
    QCOMPARE(lines[4], QStringLiteral("epub renamed.mobi: not a MOBI book or damaged"));
    const QString details = m_dialogs->shown.last().details;
    qInfo().noquote() << details;
    for (const char* said : {"Unknown book type", "struct.error", "DRMError"})
        QVERIFY2(details.contains(QLatin1String(said)), said);
    // The details end with the folder the converter's logs of the failed books are kept in.
    const QString said = QStringLiteral("The converter's logs of these books are kept in ");
    const QString told = details.section(QLatin1Char('\n'), -1);
    QVERIFY2(told.startsWith(said), qPrintable(details));
    const QString kept = told.mid(said.size());
    QVERIFY2(TestSupport::ReadFile(kept + QStringLiteral("/locked.mobi.log")).contains("DRMError"),
             qPrintable(kept));
    // Every failed book's log, the deleted one's too: the converter ran and said so.
    QStringList logs = ConvertTest::Entries(kept);
    logs.sort();
    QCOMPARE(logs,
             (QStringList{
                 QStringLiteral("deleted.mobi.log"), QStringLiteral("empty.mobi.log"),
                 QStringLiteral("epub renamed.mobi.log"), QStringLiteral("locked.mobi.log"),
                 QStringLiteral("random bytes.mobi.log"), QStringLiteral("truncated.mobi.log")}));
}

void TestE2eConversion::resultsBesideTheOriginals()
{
    QTemporaryDir in;
    const QString path = TestSupport::WriteFile(in.filePath(QStringLiteral("a.b.mobi")),
                                                TestSupport::ReadFile(m_books[0].path));
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(path);
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(QStringLiteral("/nonexistent"));
    run();
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QVERIFY(
        PdfText(in.filePath(QStringLiteral("a.b.pdf"))).contains(m_books[0].phrase.simplified()));
}

QTEST_MAIN(TestE2eConversion)
#include "tst_e2e_conversion.moc"
