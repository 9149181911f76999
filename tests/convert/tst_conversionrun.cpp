/*
 * Drives Form1's conversion run end to end through PushButton2_Click, with a ScriptedDialogs given
 * to the form whose shown list the tests read back. Each test function gets fresh temporary and
 * books folders, with TEMP pointed at the former, so Entries(temp()) and RecordedCalls(temp()) see
 * only that test's leftovers and converter invocations. click() samples the progress bar, mouse
 * pointer and converting flag on a timer while the run is under way. Its optional hook acts on the
 * form mid-run, which is how tests add rows, switch options or click again during a run. The
 * checks then compare the recorded calls, the closing message and the window at rest.
 */
#include "ConvertTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "base/ErrorReport.h"
#include "filelist/FileListView.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using ConvertTest::Entries;
using ConvertTest::RecordedCalls;

namespace
{

// What the window showed while a run was under way, sampled between its steps.
struct Sample {
    // Progress bar position as a percentage of the rows: with three rows the second shows 200.0 /
    // 3, about 66.67, and the last shows 100.
    double position;
    QString text;
    // Form1::MousePointer() at the time of the sample; the tests expect 0 once the window is at
    // rest.
    int pointer;
    bool converting;
    bool operator==(const Sample& other) const
    {
        // qFuzzyCompare cannot compare a value against 0, so both sides are offset by 1.0;
        // positions 0 and 0 become 1.0 and 1.0 and compare equal, and 200.0 / 3 matches a bar
        // value within rounding.
        return qFuzzyCompare(1.0 + position, 1.0 + other.position) && text == other.text &&
               pointer == other.pointer && converting == other.converting;
    }
};

} // namespace

// QtTest runs each private slot as a test, with init before and cleanup after every one; a slot
// with a _data twin runs once per row that the twin adds.
class TestConversionRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void emptyList();
    void missingOutputFolder_data();
    void missingOutputFolder();
    void barFollowsTheRows();
    void outputPaths_data();
    void outputPaths();
    void optionsAreReadForEveryRow();
    void secondClickDuringARunDoesNothing();
    void rowAddedDuringARunIsNotConverted();
    void failedRowsAreNamedAndTheBatchGoesOn();
    void refusedTempFolderIsReportedAndTheRunEnds();

private:
    QString temp() const { return m_temp->path(); }
    QString books() const { return m_books->path(); }
    // A book file in the books folder; returns its path.
    QString book(const QString& name);
    // Plants the stand-in converter as a leftover archive: the run uses it unchanged.
    void plantConverter();
    // Clicks "Start Converting" while sampling the window every few milliseconds; the hook
    // runs at each sample.
    void click(const std::function<void(const Sample&)>& hook = {});

    // Both folders are made again in init for every test function, and QTemporaryDir removes each
    // folder with its contents when destroyed.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    // Declared before m_form, so even without cleanup the form is destroyed before the dialogs it
    // was constructed with.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
    // Distinct consecutive samples from the latest click(), in the order they were seen; cleared
    // in init.
    QList<Sample> m_samples;
};

void TestConversionRun::init()
{
    // Runs before every test function, so no state from an earlier test reaches the form.
    TestSupport::FreshStart();
    m_temp = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    // TEMP names this test's own folder before the form exists, so whatever the run puts in the
    // temporary folder lands where Entries(temp()) and RecordedCalls(temp()) look.
    qputenv("TEMP", QFile::encodeName(temp()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<Form1>(*m_dialogs);
    m_form->Form_Load();
    // Anything Form_Load showed is dropped, so checks such as shown.size() == 1 count only boxes
    // the test itself caused.
    m_dialogs->shown.clear();
    m_samples.clear();
}

void TestConversionRun::cleanup()
{
    // The form was constructed with *m_dialogs, so it is destroyed before them.
    m_form.reset();
    m_dialogs.reset();
}

QString TestConversionRun::book(const QString& name)
{
    // Every book holds the same placeholder text; the returned path is books() and name joined by
    // '/', as WriteFile reports it.
    return TestSupport::WriteFile(books() + QLatin1Char('/') + name, "not really a book");
}

void TestConversionRun::plantConverter()
{
    // Writes temp()/calibre.zip with a single entry, calibre/ebook-convert, holding
    // ConvertTest::FakeConverterScript(). A failed QVERIFY here returns only from this helper, but
    // QtTest still records the test function as failed.
    QVERIFY(ConvertTest::MakeZip(
        temp() + QStringLiteral("/calibre.zip"),
        {{QStringLiteral("calibre/ebook-convert"), ConvertTest::FakeConverterScript()}}));
}

void TestConversionRun::click(const std::function<void(const Sample&)>& hook)
{
    // The timer lives on the stack and stops when click returns. It can only fire while
    // PushButton2_Click lets the event loop run, so every sample is taken from inside the run.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const Sample sample{TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->position(),
                            TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
                            m_form->MousePointer(), m_form->converting()};
        // Only changes are kept: ten identical ticks during one row leave a single entry, so
        // indexOf compares distinct states in the order they appeared.
        if (m_samples.isEmpty() || !(m_samples.last() == sample))
            m_samples << sample;
        // The hook sees every tick, including ones equal to the previous sample, so each hook
        // guards its action with a flag or counter.
        if (hook)
            hook(sample);
    });
    sampler.start(5);
    m_form->PushButton2_Click();
}

void TestConversionRun::emptyList()
{
    // Option2 needs no folder, so the empty list is the only thing that can stop this run.
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    click();
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown.first().text, QStringLiteral("No files added."));
    QCOMPARE(m_dialogs->shown.first().title, m_form->ApplicationTitle());
    QCOMPARE(m_dialogs->shown.first().icon, Dialogs::Icon::None);
    QCOMPARE(m_form->MousePointer(), 0);
    QVERIFY(!m_form->converting());
    // The temporary folder is still empty, so the list is checked before anything is deployed.
    QCOMPARE(Entries(temp()), QStringList());
}

void TestConversionRun::missingOutputFolder_data()
{
    QTest::addColumn<QString>("folder");
    // The three rows cover an empty Text1, a path that does not exist and a path that names a
    // file.
    QTest::newRow("empty") << QString();
    QTest::newRow("missing") << QStringLiteral("/nonexistent/out");
    // FILE is a marker that the test swaps for the path of a real file in this test's books
    // folder.
    QTest::newRow("a file") << QStringLiteral("FILE");
}

void TestConversionRun::missingOutputFolder()
{
    QFETCH(QString, folder);
    if (folder == QLatin1String("FILE"))
        folder = book(QStringLiteral("a.mobi"));
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a.mobi")));
    // Option1 makes the run use Text1 as the output folder, so the folder check decides the
    // outcome for each row.
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(folder);
    click();
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Folder does not exist. Please select another folder.")});
    QCOMPARE(m_dialogs->shown.first().title, m_form->ApplicationTitle());
    QCOMPARE(m_form->MousePointer(), 0);
    QVERIFY(!m_form->converting());
    // Nothing was deployed.
    QCOMPARE(Entries(temp()), QStringList());
}

void TestConversionRun::barFollowsTheRows()
{
    plantConverter();
    for (const char* name : {"a.mobi", "b slow.mobi", "c slow.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")
        ->clear(); // does not matter under the second option
    click();

    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(m_dialogs->shown.first().title, m_form->ApplicationTitle());
    // Two slow rows are seen at their place with the hourglass.
    const Sample second{200.0 / 3, QStringLiteral("Processing: b slow.mobi"), 11, true};
    const Sample third{100.0, QStringLiteral("Processing: c slow.mobi"), 11, true};
    QVERIFY(m_samples.contains(second));
    QVERIFY(m_samples.contains(third));
    // m_samples keeps changes in the order they were seen, so the second row must show before the
    // third.
    QVERIFY(m_samples.indexOf(second) < m_samples.indexOf(third));
    // At rest again.
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->position(), 0.0);
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
    QCOMPARE(m_form->MousePointer(), 0);
    QVERIFY(!m_form->converting());
    // The leftover archive was used and deleted, and the tree is gone.
    QCOMPARE(Entries(temp()), QStringList{QStringLiteral("calls.log")});
    // One call per row, in list order. Each recorded call is the input path followed by the output
    // path, here a.mobi becoming a.pdf beside it under Option2.
    QCOMPARE(RecordedCalls(temp()).size(), 3);
    QCOMPARE(RecordedCalls(temp()).first(), (QStringList{books() + QStringLiteral("/a.mobi"),
                                                         books() + QStringLiteral("/a.pdf")}));
}

void TestConversionRun::outputPaths_data()
{
    // Option 1 checks Option1, option 2 checks Option2, and 0 leaves both unchecked.
    QTest::addColumn<int>("option"); // 0: neither
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedOutput"); // OUT and BOOKS stand for the folders
    // With Option1 the output is the Text1 folder joined with the book's base name and .pdf.
    QTest::newRow("this folder") << 1 << QStringLiteral("OUT") << QStringLiteral("Moby Dick.mobi")
                                 << QStringLiteral("OUT/Moby Dick.pdf");
    // A folder typed with a trailing '/' still gives OUT/a.pdf, with no doubled separator.
    QTest::newRow("this folder, trailing separator")
        << 1 << QStringLiteral("OUT/") << QStringLiteral("a.mobi") << QStringLiteral("OUT/a.pdf");
    // Option2 ignores Text1, even a missing folder, and only the last suffix changes: a.b.mobi
    // becomes a.b.pdf.
    QTest::newRow("beside the original")
        << 2 << QStringLiteral("/nonexistent") << QStringLiteral("a.b.mobi")
        << QStringLiteral("BOOKS/a.b.pdf");
    // A leading dash, quotes, $, ; and backquotes must reach the converter unchanged in both
    // arguments.
    QTest::newRow("odd name") << 2 << QString() << QStringLiteral("-it's \"$x\"; `y`.mobi")
                              << QStringLiteral("BOOKS/-it's \"$x\"; `y`.pdf");
    // With no option checked the converter is still called, with an empty output argument.
    QTest::newRow("neither option")
        << 0 << QStringLiteral("OUT") << QStringLiteral("a.mobi") << QString();
}

void TestConversionRun::outputPaths()
{
    QFETCH(int, option);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expectedOutput);
    QTemporaryDir out;
    // Swaps the real folder paths in for OUT and BOOKS, both in the text typed into Text1 and in
    // the expected output.
    auto expand = [&](QString text) {
        return text.replace(QStringLiteral("OUT"), out.path())
            .replace(QStringLiteral("BOOKS"), books());
    };
    plantConverter();
    const QString input = book(name);
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(input);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(expand(folder));
    // A checked auto-exclusive radio button ignores setChecked(false), so exclusivity is turned
    // off before both buttons are unchecked.
    if (option == 0) {
        TestSupport::Control<QRadioButton>(*m_form, "Option1")->setAutoExclusive(false);
        TestSupport::Control<QRadioButton>(*m_form, "Option2")->setAutoExclusive(false);
        TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(false);
        TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(false);
    } else {
        (option == 1 ? TestSupport::Control<QRadioButton>(*m_form, "Option1")
                     : TestSupport::Control<QRadioButton>(*m_form, "Option2"))
            ->setChecked(true);
    }
    click();

    const QList<QStringList> calls = RecordedCalls(temp());
    QCOMPARE(calls.size(), 1);
    // In the neither case expand(QString()) is empty, so the call must carry an empty second
    // argument.
    QCOMPARE(calls.first(), (QStringList{input, expand(expectedOutput)}));
    if (expectedOutput.isEmpty()) {
        // No output path: the converter fails and the closing message says so.
        QCOMPARE(m_dialogs->messages(),
                 QStringList{QStringLiteral("Done.\n\n1 of 1 file could not be converted:\n") +
                             name + QStringLiteral(": No output file given")});
    } else {
        QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
        // On success the PDF exists at the expected path, for example OUT/Moby Dick.pdf.
        QVERIFY(QFile::exists(expand(expectedOutput)));
    }
}

void TestConversionRun::optionsAreReadForEveryRow()
{
    QTemporaryDir out;
    plantConverter();
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a slow.mobi")));
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("b.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    bool switched = false;
    // Once the first row shows as processing, Option2 is checked. The second row must then go
    // beside its original, which shows that the options are read for each row and not once per
    // run.
    click([&](const Sample& sample) {
        if (!switched && sample.text == QLatin1String("Processing: a slow.mobi")) {
            TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
            switched = true;
        }
    });
    QVERIFY(switched);
    const QList<QStringList> calls = RecordedCalls(temp());
    QCOMPARE(calls.size(), 2);
    // The first row was started under Option1, so its output went to the chosen folder.
    QCOMPARE(calls.at(0).at(1), out.path() + QStringLiteral("/a slow.pdf"));
    QCOMPARE(calls.at(1).at(1), books() + QStringLiteral("/b.pdf"));
}

void TestConversionRun::secondClickDuringARunDoesNothing()
{
    plantConverter();
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a slow.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    int clicks = 0;
    // Clicks again the first time a sample shows a row being processed; the counter keeps it to
    // one click although the hook runs at every tick.
    click([&](const Sample& sample) {
        if (clicks == 0 && sample.converting &&
            sample.text.startsWith(QLatin1String("Processing"))) {
            ++clicks;
            m_form->PushButton2_Click();
            // It returned at once: the run is still under way and nothing was shown.
            QVERIFY(m_form->converting());
            QVERIFY(m_dialogs->shown.isEmpty());
        }
    });
    QCOMPARE(clicks, 1);
    // Still one converter call and one closing message, so the inner click neither started a
    // second run nor ended the first.
    QCOMPARE(RecordedCalls(temp()).size(), 1);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QVERIFY(!m_form->converting());
}

void TestConversionRun::rowAddedDuringARunIsNotConverted()
{
    plantConverter();
    for (const char* name : {"a slow.mobi", "b.mobi", "c.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    bool added = false;
    click([&](const Sample& sample) {
        // d.mobi is written and listed while the first of the three rows is being converted.
        if (!added && sample.text == QLatin1String("Processing: a slow.mobi")) {
            TestSupport::Control<FileListView>(*m_form, "ListView1")
                ->AddRow(book(QStringLiteral("d.mobi")));
            added = true;
        }
    });
    QVERIFY(added);
    // The loop count was read before the first row; the position uses the count of the moment.
    QCOMPARE(RecordedCalls(temp()).size(), 3);
    // The sample that triggered the add was taken while three rows were listed, so the first row
    // showed 100 / 3 ≈ 33.33.
    QVERIFY(
        m_samples.contains(Sample{100.0 / 3, QStringLiteral("Processing: a slow.mobi"), 11, true}));
    // d.mobi gets no output even though it is in the list when the run ends, while c.mobi, listed
    // before the click, was converted.
    QVERIFY(!QFile::exists(books() + QStringLiteral("/d.pdf")));
    QVERIFY(QFile::exists(books() + QStringLiteral("/c.pdf")));
}

void TestConversionRun::failedRowsAreNamedAndTheBatchGoesOn()
{
    plantConverter();
    for (const char* name : {"fail one.mobi", "good.mobi", "fail two.mobi", "gone.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    // The stand-in writes nothing for a folder it can't write into.
    QVERIFY(QFile::remove(books() + QStringLiteral("/gone.mobi")));
    // gone.pdf becomes a folder, so the output path cannot be written as a file.
    QVERIFY(QDir().mkdir(books() + QStringLiteral("/gone.pdf")));
    click();
    // Every row reaches the converter, including gone.mobi whose input was removed, so one failure
    // does not stop the batch.
    QCOMPARE(RecordedCalls(temp()).size(), 4);
    // The count is failures out of all rows, and the failed rows follow in list order, each with
    // its own reason.
    QCOMPARE(m_dialogs->messages(),
             QStringList{
                 QStringLiteral("Done.\n\n3 of 4 files could not be converted:\n"
                                "fail one.mobi: calibre.ebooks.mobi.MobiError: Unknown book type\n"
                                "fail two.mobi: calibre.ebooks.mobi.MobiError: Unknown book type\n"
                                "gone.mobi: cannot write the PDF")});
    QVERIFY(QFile::exists(books() + QStringLiteral("/good.pdf")));
}

void TestConversionRun::refusedTempFolderIsReportedAndTheRunEnds()
{
    plantConverter();
    // Giving others write permission on the temporary folder makes the run refuse it, the same
    // condition the deployment tests report as writable by others.
    QVERIFY(QFile::setPermissions(temp(), QFile::permissions(temp()) | QFile::WriteOther));
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a.mobi")));
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("b.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    click();
    QStringList lines;
    // Each error box carries the tag, then "at line " and three digits; mid(at + 8, 3) takes the
    // digits, 8 being the length of "at line ".
    for (const ScriptedDialogs::Shown& shown : m_dialogs->shown) {
        if (shown.title == ErrorBoxTitle) {
            const qsizetype at = shown.text.indexOf(QStringLiteral("at line "));
            QVERIFY(shown.text.contains(QStringLiteral("\r\n") + Tag::StartConverting +
                                        QStringLiteral("at line ")));
            lines << shown.text.mid(at + 8, 3);
        }
    }
    // Every step that uses the folder reports, once per row where it runs per row.
    for (const char* line : {"110", "116", "120", "124", "158"})
        QVERIFY2(lines.contains(QLatin1String(line)), qPrintable(lines.join(QLatin1Char(' '))));
    // There are two rows, so that step must report exactly twice.
    QCOMPARE(lines.count(QStringLiteral("150")), 2);
    // The planted converter was never run, both rows are named, and the run still ended.
    QCOMPARE(RecordedCalls(temp()).size(), 0);
    // The closing message is the last box shown, after all the error boxes.
    const QString closing = m_dialogs->messages().last();
    QVERIFY2(closing.startsWith(QStringLiteral("Done.\n\n2 of 2 files could not be converted:\n"
                                               "a.mobi: the converter could not be started (53)")),
             qPrintable(closing));
    // Even after every step failed, the window is back at rest: not converting, pointer 0 and the
    // bar text reset.
    QVERIFY(!m_form->converting());
    QCOMPARE(m_form->MousePointer(), 0);
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
}

// QTEST_MAIN builds a full application object, which the form's widgets need; the moc include
// supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(TestConversionRun)
#include "tst_conversionrun.moc"
