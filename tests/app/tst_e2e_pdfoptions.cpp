// End to end: what the settings ask of the PDF (its page, margins and page numbers), through the
// window's "Start Converting" with the real calibre, the warm converter and the launcher alike.
#include "ConvertTestSupport.h"
#include "E2eWindow.h"
#include "RunEnd.h"
#include "TestSupport.h"
#include "base/Settings.h"
#include "filelist/FileListView.h"

#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using ConvertTest::Book;

namespace
{

// Checks end to end that the page size and margins saved in the settings reach the PDF that "Start
// Converting" writes, both with the warm converter and with the warm converter switched off. Each
// test saves settings, then the private convert helper ticks the output-folder option, converts
// the one row that init added and returns the expected PDF path. The PDF's page box, text or word
// positions are then compared with the expected sizes in points. Run, which calls outside tools,
// returns a program's standard output only when it ends within 60 s with code 0, and an empty
// array otherwise, so a failed tool reads as no text.
QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess run;
    run.start(program, arguments);
    return run.waitForFinished(60000) && run.exitCode() == 0 ? run.readAllStandardOutput()
                                                             : QByteArray();
}

bool Near(const QSizeF& got, const QSizeF& expected)
{
    // Allows under one point of difference on each side: 157 mm is about 445.04 pt, so a page box
    // reported as 445 still matches.
    return qAbs(got.width() - expected.width()) < 1 && qAbs(got.height() - expected.height()) < 1;
}

// Where the words of the first page lie: the smallest left and the largest right edge, in
// points (pdftotext -bbox).
struct TextBox {
    // These start past any page width and below zero, so the first word sets both edges; if there
    // are no words or pdftotext fails, left stays at 1e9 and the check that text starts near the
    // margin fails.
    double left = 1e9;
    double right = -1;
};
TextBox FirstPageText(const QString& pdf)
{
    const QString html = QString::fromUtf8(
        Run(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")}));
    // Captures only the xMin and xMax of each word element in the bbox HTML; yMin is matched to
    // anchor the pattern but not captured.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\""));
    TextBox box;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        box.left = qMin(box.left, match.captured(1).toDouble());
        box.right = qMax(box.right, match.captured(2).toDouble());
    }
    return box;
}

constexpr double PointsPerMillimetre = 72.0 / 25.4;

} // namespace

class TestE2ePdfOptions : public QObject, protected E2eWindow
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pageSizeWarmAndCold_data();
    void pageSizeWarmAndCold();
    void pageSizeOfTheLocale_data();
    void pageSizeOfTheLocale();
    void margins();
    void unreadableSettingGivesCalibresPage();

private:
    // Converts the first test book with "Start Converting" into a new folder; its PDF.
    QString convert(QTemporaryDir& out);

    // m_work holds the test books that TestBooks writes once for the whole case, and m_books lists
    // them; only the first book is ever converted here.
    QTemporaryDir m_work;
    QList<Book> m_books;
};

void TestE2ePdfOptions::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_books = ConvertTest::TestBooks(m_work.path());
    QVERIFY(!m_books.isEmpty());
}

void TestE2ePdfOptions::init()
{
    openWindow();
    // init runs before each test and cleanup closes the window after it, so each test converts
    // exactly this one row.
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(m_books[0].path);
}

void TestE2ePdfOptions::cleanup()
{
    closeWindow();
}

QString TestE2ePdfOptions::convert(QTemporaryDir& out)
{
    // Clearing the recorded dialogs leaves messages() with only this conversion's messages, which
    // lets pageSizeWarmAndCold check after each of its two runs.
    m_dialogs->shown.clear();
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    if (!ConvertAndWait(*m_form))
        return {};
    // The PDF takes the book's complete base name, so "x.y.mobi" gives "x.y.pdf"; on a failed
    // conversion an empty path is returned, and the later size checks fail.
    return out.filePath(QFileInfo(m_books[0].path).completeBaseName() + QStringLiteral(".pdf"));
}

void TestE2ePdfOptions::pageSizeWarmAndCold_data()
{
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<QSizeF>("points");

    QTest::newRow("A4") << QStringLiteral("a4") << QSizeF(595.28, 841.89);
    // A size given as width x height in millimetres: 157 x 209 mm is about 445.0 x 592.4 pt.
    QTest::newRow("a 10.3 inch screen")
        << QStringLiteral("157x209")
        << QSizeF(157 * PointsPerMillimetre, 209 * PointsPerMillimetre);
}

void TestE2ePdfOptions::pageSizeWarmAndCold()
{
    QFETCH(QString, pageSize);
    QFETCH(QSizeF, points);
    // The first run uses whatever the warm-converter setting already holds; the second turns it
    // off with "0", so the same page size is produced both ways.
    Settings::SaveSetting(SettingsKey::PageSize, pageSize);
    QTemporaryDir warmOut;
    const QString warm = convert(warmOut);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    Settings::SaveSetting(SettingsKey::WarmConverter, QStringLiteral("0"));
    QTemporaryDir coldOut;
    const QString cold = convert(coldOut);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});

    const QSizeF warmSize = ConvertTest::PdfPageSize(warm);
    QVERIFY2(Near(warmSize, points),
             qPrintable(QStringLiteral("%1 x %2 pt").arg(warmSize.width()).arg(warmSize.height())));
    // This is exact equality, unlike Near: both runs must give the same page box and the same raw
    // text.
    QCOMPARE(ConvertTest::PdfPageSize(cold), warmSize);
    const QByteArray text = ConvertTest::PdfRawText(warm);
    QVERIFY(QString::fromUtf8(text).simplified().contains(m_books[0].phrase.simplified()));
    QCOMPARE(ConvertTest::PdfRawText(cold), text);
}

void TestE2ePdfOptions::pageSizeOfTheLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QSizeF>("points");

    QTest::newRow("German: A4") << QByteArray("de_DE.UTF-8") << QSizeF(595.28, 841.89);
    QTest::newRow("American: Letter") << QByteArray("en_US.UTF-8") << QSizeF(612, 792);
}

void TestE2ePdfOptions::pageSizeOfTheLocale()
{
    QFETCH(QByteArray, locale);
    QFETCH(QSizeF, points);
    if (!ConvertTest::LocaleInstalled(locale.constData()))
        QSKIP(qPrintable(QStringLiteral("the locale %1 is not installed (scripts/install-deps.sh "
                                        "makes it)")
                             .arg(QString::fromLatin1(locale))));
    // The old values are kept, with isNull telling unset from empty, so they can be put back
    // exactly; LC_ALL is removed because it overrides LC_PAPER.
    const QByteArray all = qgetenv("LC_ALL");
    const QByteArray paper = qgetenv("LC_PAPER");
    qunsetenv("LC_ALL");
    qputenv("LC_PAPER", locale);
    Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("locale"));
    QTemporaryDir out;
    const QString pdf = convert(out);
    // These are restored before any check, so a failing QCOMPARE, which returns from the test,
    // cannot leave the locale changed for later tests.
    if (all.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", all);
    if (paper.isNull())
        qunsetenv("LC_PAPER");
    else
        qputenv("LC_PAPER", paper);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QVERIFY(Near(ConvertTest::PdfPageSize(pdf), points));
}

void TestE2ePdfOptions::margins()
{
    // On A4, 10 mm and 40 mm on every side: the text starts at the margin and ends before it.
    Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("a4"));
    // Every margin run uses the launcher, with the warm converter off.
    Settings::SaveSetting(SettingsKey::WarmConverter, QStringLiteral("0"));
    QList<TextBox> boxes;
    for (const char* margins : {"10", "40"}) {
        Settings::SaveSetting(SettingsKey::PageMargins, QLatin1String(margins));
        QTemporaryDir out;
        const QString pdf = convert(out);
        QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
        const TextBox box = FirstPageText(pdf);
        const double margin = QByteArray(margins).toDouble() * PointsPerMillimetre;
        qInfo("margins %s mm: text from %.1f to %.1f pt", margins, box.left, box.right);
        // The text must start no more than a point before the margin and less than 20 pt after it;
        // at 40 mm, left must lie in [112.39, 133.39) pt.
        QVERIFY(box.left >= margin - 1);
        QVERIFY(box.left < margin + 20);
        // The right edge of the text stays inside the right margin of the 595.28 pt A4 width, with
        // one point of slack.
        QVERIFY(box.right <= 595.28 - margin + 1);
        boxes << box;
    }
    // 30 mm more on each side: the text moved right by about that much.
    QVERIFY(qAbs(boxes[1].left - boxes[0].left - 30 * PointsPerMillimetre) < 10);
}

void TestE2ePdfOptions::unreadableSettingGivesCalibresPage()
{
    // "A9" is expected to be unreadable as a page size: the message names the key and its value,
    // and the page falls back to 612 x 792 pt.
    Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("A9"));
    QTemporaryDir out;
    const QString pdf = convert(out);
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\nThe PDF settings \"PageSize\" (\"A9\") could "
                                        "not be read; calibre's own were used in their place.")});
    QVERIFY(Near(ConvertTest::PdfPageSize(pdf), QSizeF(612, 792)));
}

QTEST_MAIN(TestE2ePdfOptions)
#include "tst_e2e_pdfoptions.moc"
