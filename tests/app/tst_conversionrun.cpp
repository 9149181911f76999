/*
 * Tests the "Start Converting" run of the main form from end to end. Each test drives a real Form1
 * that shares a ScriptedDialogs object, and a Deployment::ScopedArchiveSource chooses which
 * converter archive a run unpacks. A test fills the file list, picks a save option and calls
 * click(), which polls the progress bar, mouse pointer and converting flag every 5 ms until
 * ConvertAndWait returns. A hook given to click() can act in the middle of a run. Outcomes are
 * read from the converter calls recorded under TEMP, the dialogs shown, the files left on disk and
 * the form's final state.
 */
#include "ConvertTestSupport.h"
#include "RunEnd.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "app/SampleFiles.h"
#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/Settings.h"
#include "convert/Deployment.h"
#include "convert/RunFolder.h"
#include "filelist/FileListView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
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
    // Progress bar position in percent. With three rows, the second row shows 200/3 (about 66.67)
    // and the third shows 100.
    double position;
    QString text;
    // The value of Form1::MousePointer() at the moment of sampling.
    int pointer;
    // The value of Form1::converting() at the moment of sampling.
    bool converting;
    // Used by QList::contains/indexOf and by click()'s de-duplication, so two samples must match
    // in every field.
    bool operator==(const Sample& other) const
    {
        // qFuzzyCompare is relative, so it cannot match two values at or near zero. Adding 1.0 to
        // both sides lets a bar at rest (0.0) equal another at 0.0, while values like 66.67 still
        // compare by their fraction.
        return qFuzzyCompare(1.0 + position, 1.0 + other.position) && text == other.text &&
               pointer == other.pointer && converting == other.converting;
    }
};

} // namespace

// Qt Test runs init before each slot below and cleanup after it, so every test starts with a fresh
// form, fresh temporary folders and an empty sample list.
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
    void pdfSettingsAreReadForEveryRow();
    void secondClickDuringARunDoesNothing();
    void failedRowsAreNamedAndTheBatchGoesOn();
    void killedConverterIsNamedWithItsSignal();
    void neitherOptionWritesNothing();
    void relativeNamesAreTakenFromTheStartFolder();
    void twoBooksWithOnePdfName();
    void failedDeploymentEndsTheRunWithOneMessage_data();
    void failedDeploymentEndsTheRunWithOneMessage();
    void replacedConverterIsNeverRun();
    void theListHoldsStillDuringARun();
    void booksAddedDuringARunAreNeverReplaced();
    void actionsDuringARun_data();
    void actionsDuringARun();
    void closingTheWindowLeavesTheBookInHand();

private:
    // TEMP for the run: the run folders, and the calls.log written by ConvertTest::RecordCallsIn,
    // both appear here.
    QString temp() const { return m_temp->path(); }
    // Folder holding the book files added to the list. PDFs made "beside the original" land here
    // too.
    QString books() const { return m_books->path(); }
    // A book file in the books folder; returns its path.
    QString book(const QString& name);
    // Puts the stand-in converter's archive in the place of the program's resource.
    void useStandIn(Deployment::ArchiveSource source = ConvertTest::StandInArchive);
    // The messages shown in "Application Error" boxes, as "line: description".
    QStringList errorReports() const;
    // Clicks "Start Converting" while sampling the window between the run's steps; the hook
    // runs at each sample. A "gated" book's converter goes on only once its row was seen.
    void click(const std::function<void(const Sample&)>& hook = {});

    // Owned here so TEMP stays valid until the next init replaces it. Entries(temp()) then shows
    // what each run left behind.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_books;
    // Folder named by STANDIN_GATE. click() writes an empty file named after a gated book here
    // once that book's converter call is recorded.
    std::unique_ptr<QTemporaryDir> m_gates;
    // Form1 holds a reference to this object, so it must outlive m_form; cleanup resets them in
    // that order.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
    // Reset first in cleanup, which ends the archive override before the form goes away.
    std::unique_ptr<Deployment::ScopedArchiveSource> m_source;
    // Only consecutive distinct samples are kept, so a row shown over many ticks appears once.
    QList<Sample> m_samples;
};

// Order matters. TEMP and STANDIN_GATE are set and call recording begins before the form is built,
// so everything the run reads from the environment already points into this test's folders.
void TestConversionRun::init()
{
    // Resets state shared between tests before any folder or form is made.
    TestSupport::FreshStart();
    m_temp = std::make_unique<QTemporaryDir>();
    m_books = std::make_unique<QTemporaryDir>();
    // Runs unpack into TEMP, so pointing it at m_temp keeps every run folder inside a folder this
    // test owns.
    qputenv("TEMP", QFile::encodeName(temp()));
    m_gates = std::make_unique<QTemporaryDir>();
    qputenv("STANDIN_GATE", QFile::encodeName(m_gates->path()));
    ConvertTest::RecordCallsIn(temp());
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<Form1>(*m_dialogs);
    // Loading the form may show dialogs. Clearing them afterwards leaves only the run's own boxes
    // for the checks.
    m_form->Form_Load();
    m_dialogs->shown.clear();
    m_samples.clear();
}

void TestConversionRun::cleanup()
{
    // The archive override is released first, then the form, then the dialogs that the form refers
    // to.
    m_source.reset();
    m_form.reset();
    m_dialogs.reset();
}

QString TestConversionRun::book(const QString& name)
{
    // Every book has the same content. Tests that check a file is untouched compare it against
    // this text.
    return TestSupport::WriteFile(books() + QLatin1Char('/') + name, "not really a book");
}

void TestConversionRun::useStandIn(Deployment::ArchiveSource source)
{
    // Each call replaces any earlier override. The source is a callable that returns the archive
    // bytes, so a test can pass a lambda that returns altered bytes.
    m_source = std::make_unique<Deployment::ScopedArchiveSource>(std::move(source));
}

QStringList TestConversionRun::errorReports() const
{
    QStringList reports;
    for (const ScriptedDialogs::Shown& shown : m_dialogs->shown) {
        // Only boxes whose title is ErrorBoxTitle count. "Done." and other messages are skipped.
        if (shown.title != ErrorBoxTitle)
            continue;
        const QString marker =
            QStringLiteral("\r\n") + Tag::StartConverting + QStringLiteral("at line ");
        const qsizetype at = shown.text.indexOf(marker);
        // Takes exactly three characters after the marker as the line number, then the whole text
        // before the marker as the description.
        reports << shown.text.mid(at + marker.size(), 3) + QStringLiteral(": ") +
                       shown.text.left(at);
    }
    return reports;
}

void TestConversionRun::click(const std::function<void(const Sample&)>& hook)
{
    // A local timer: it lives only as long as this call, so sampling stops when the run has ended.
    QTimer sampler;
    // Runs on the event loop that ConvertAndWait keeps turning, so each tick sees the form between
    // two of the run's steps.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const Sample sample{TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->position(),
                            TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
                            m_form->MousePointer(), m_form->converting()};
        // Adds a sample only when it differs from the last one kept, so m_samples is the sequence
        // of distinct states the window went through.
        if (m_samples.isEmpty() || !(m_samples.last() == sample))
            m_samples << sample;
        if (hook)
            hook(sample);
        // A gated book goes on once its converter has started and its row was seen.
        const QString processing = QStringLiteral("Processing: ");
        if (!sample.text.startsWith(processing) || !sample.text.contains(QLatin1String("gated")))
            return;
        // QString::section returns the whole text when ", Please wait" is absent. Both
        // "Processing: b gated.mobi" and "Processing: b gated.mobi, Please wait..." therefore give
        // "b gated.mobi".
        const QString name =
            sample.text.mid(processing.size()).section(QStringLiteral(", Please wait"), 0, 0);
        // The gate opens only after a recorded call names this book as its input, so a hook sees
        // the row while exactly that converter is running.
        for (const QStringList& call : RecordedCalls(temp())) {
            if (call.value(0) == books() + QLatin1Char('/') + name)
                TestSupport::WriteFile(m_gates->filePath(name), "");
        }
    });
    // Started before the run so that the first tick can land on the earliest state shown.
    sampler.start(5);
    // QVERIFY returns from click() on failure, so the calling test goes on to its own checks,
    // which then fail on the missing results.
    QVERIFY(ConvertAndWait(*m_form, 120000));
}

void TestConversionRun::emptyList()
{
    // A save option is set so that only the empty list can cause the message.
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    click();
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown.first().text, QStringLiteral("No files added."));
    QCOMPARE(m_dialogs->shown.first().title, m_form->ApplicationTitle());
    QCOMPARE(m_dialogs->shown.first().icon, Dialogs::Icon::None);
    QCOMPARE(m_form->MousePointer(), 0);
    QVERIFY(!m_form->converting());
    // Not even calls.log exists: nothing was deployed and no converter was called.
    QCOMPARE(Entries(temp()), QStringList());
}

// Three ways the "this folder" option can lack a usable folder. "FILE" is turned into a real
// file's path by the test.
void TestConversionRun::missingOutputFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing") << QStringLiteral("/nonexistent/out");
    QTest::newRow("a file") << QStringLiteral("FILE");
}

void TestConversionRun::missingOutputFolder()
{
    QFETCH(QString, folder);
    // Points Text1 at an existing book file, which exists but is not a folder.
    if (folder == QLatin1String("FILE"))
        folder = book(QStringLiteral("a.mobi"));
    // Writes a.mobi again, to the same path; the row and the "FILE" case then name one file.
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a.mobi")));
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
    // The default ConvertTest::StandInArchive source is used.
    useStandIn();
    // a.mobi is not gated and may pass between two ticks, so only the two gated rows are sure to
    // be sampled.
    for (const char* name : {"a.mobi", "b gated.mobi", "c gated.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")
        ->clear(); // does not matter under the second option
    click();

    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(m_dialogs->shown.first().title, m_form->ApplicationTitle());
    // Two gated rows are seen at their place with the hourglass.
    const Sample second{200.0 / 3, QStringLiteral("Processing: b gated.mobi"), 11, true};
    // The last row fills the bar: 3 / 3 * 100 = 100.
    const Sample third{100.0, QStringLiteral("Processing: c gated.mobi"), 11, true};
    QVERIFY(m_samples.contains(second));
    QVERIFY(m_samples.contains(third));
    // indexOf finds the first matching sample, so this checks the order in which the rows were
    // shown.
    QVERIFY(m_samples.indexOf(second) < m_samples.indexOf(third));
    // At rest again.
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->position(), 0.0);
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
    QCOMPARE(m_form->MousePointer(), 0);
    QVERIFY(!m_form->converting());
    // The run folder is gone with the converter tree.
    QCOMPARE(Entries(temp()), QStringList{QStringLiteral("calls.log")});
    QCOMPARE(RecordedCalls(temp()).size(), 3);
    const QStringList first = RecordedCalls(temp()).first();
    // Each recorded call lists the input book first, then the output path.
    QCOMPARE(first.value(0), books() + QStringLiteral("/a.mobi"));
    // The converter writes into a job folder first. The final PDF beside the book is checked
    // separately.
    QVERIFY(ConvertTest::IsInsideItsJobFolder(first.value(1)));
    QVERIFY(QFile::exists(books() + QStringLiteral("/a.pdf")));
}

void TestConversionRun::outputPaths_data()
{
    // Option 1 saves to the folder in Text1, and option 2 saves beside the original book.
    QTest::addColumn<int>("option"); // 0: neither
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedOutput"); // OUT and BOOKS stand for the folders
    // Only the last suffix is swapped: "Moby Dick.mobi" becomes "Moby Dick.pdf", and "a.b.mobi"
    // becomes "a.b.pdf".
    QTest::newRow("this folder") << 1 << QStringLiteral("OUT") << QStringLiteral("Moby Dick.mobi")
                                 << QStringLiteral("OUT/Moby Dick.pdf");
    QTest::newRow("this folder, trailing separator")
        << 1 << QStringLiteral("OUT/") << QStringLiteral("a.mobi") << QStringLiteral("OUT/a.pdf");
    QTest::newRow("beside the original")
        << 2 << QStringLiteral("/nonexistent") << QStringLiteral("a.b.mobi")
        << QStringLiteral("BOOKS/a.b.pdf");
    // A leading dash, quotes, "$", ";" and backticks must reach the converter as one argument and
    // give a PDF with the same stem.
    QTest::newRow("odd name") << 2 << QString() << QStringLiteral("-it's \"$x\"; `y`.mobi")
                              << QStringLiteral("BOOKS/-it's \"$x\"; `y`.pdf");
    // An empty expected output marks the case where no converter may start.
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
    // Replaces the OUT and BOOKS placeholders in a copy of the text. The parameter is taken by
    // value so the fetched data is left unchanged.
    auto expand = [&](QString text) {
        return text.replace(QStringLiteral("OUT"), out.path())
            .replace(QStringLiteral("BOOKS"), books());
    };
    useStandIn();
    const QString input = book(name);
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(input);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(expand(folder));
    // Auto-exclusive radio buttons ignore setChecked(false) on the checked button of their group.
    // Exclusivity is turned off first so that both can end unchecked.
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
    if (expectedOutput.isEmpty()) {
        // No output path: no converter starts, and the closing message says why.
        QCOMPARE(calls.size(), 0);
        QCOMPARE(m_dialogs->messages(),
                 QStringList{QStringLiteral("Done.\n\n1 of 1 file could not be converted:\n") +
                             name + QStringLiteral(": no save option is selected")});
        // The output folder stays empty, and the books folder holds only the input, so nothing was
        // written anywhere.
        QCOMPARE(Entries(out.path()), QStringList());
        QCOMPARE(Entries(books()), QStringList{name});
    } else {
        QCOMPARE(calls.size(), 1);
        // The recorded input is the exact path added to the list, odd characters included.
        QCOMPARE(calls.first().value(0), input);
        QVERIFY2(ConvertTest::IsInsideItsJobFolder(calls.first().value(1)),
                 qPrintable(calls.first().value(1)));
        QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
        // QFile::exists accepts the doubled separator in "OUT//a.pdf" from the trailing-separator
        // row, so that row checks the same file.
        QVERIFY(QFile::exists(expand(expectedOutput)));
    }
}

void TestConversionRun::optionsAreReadForEveryRow()
{
    QTemporaryDir out;
    useStandIn();
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a gated.mobi")));
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("b.mobi")));
    // The run starts under option 1 with Text1 naming out, and a hook switches to option 2 partway
    // through.
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    bool switched = false;
    click([&](const Sample& sample) {
        // Only once the first row's converter runs: the row's text is shown before its
        // options are read.
        if (!switched && sample.text == QLatin1String("Processing: a gated.mobi") &&
            RecordedCalls(temp()).size() == 1) {
            TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
            switched = true;
        }
    });
    QVERIFY(switched);
    const QList<QStringList> calls = RecordedCalls(temp());
    QCOMPARE(calls.size(), 2);
    QVERIFY(ConvertTest::IsInsideItsJobFolder(calls.at(0).at(1)));
    QVERIFY(ConvertTest::IsInsideItsJobFolder(calls.at(1).at(1)));
    // The first book keeps the option that was set when its row began.
    QVERIFY(QFile::exists(out.path() + QStringLiteral("/a gated.pdf")));
    // The second book sees option 2, so the option is read again for each row.
    QVERIFY(QFile::exists(books() + QStringLiteral("/b.pdf")));
}

void TestConversionRun::pdfSettingsAreReadForEveryRow()
{
    useStandIn();
    for (const char* name : {"a gated.mobi", "b.mobi", "c.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    bool switched = false;
    click([&](const Sample& sample) {
        if (!switched && sample.text == QLatin1String("Processing: a gated.mobi") &&
            RecordedCalls(temp()).size() == 1) {
            // The settings change while the first, gated book converts; it is held until the
            // sampler has seen its row.
            Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("A4"));
            Settings::SaveSetting(SettingsKey::PageMargins, QStringLiteral("thin"));
            Settings::SaveSetting(SettingsKey::PageNumbers, QStringLiteral("True"));
            switched = true;
        }
    });
    QVERIFY(switched);
    const QList<QStringList> calls = RecordedCalls(temp());
    QCOMPARE(calls.size(), 3);
    // Nothing set: the book and the PDF, as always.
    QCOMPARE(calls.at(0).size(), 2);
    // Then what the settings ask; margins that can't be read are calibre's own.
    const QStringList asked{QStringLiteral("--paper-size"), QStringLiteral("a4"),
                            QStringLiteral("--pdf-page-numbers")};
    // mid(2) skips the input and output paths and leaves only the options.
    QCOMPARE(calls.at(1).mid(2), asked);
    QCOMPARE(calls.at(2).mid(2), asked);
    // The value that can't be read is named once.
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\nThe PDF settings \"PageMargins\" (\"thin\") "
                                        "could not be read; calibre's own were used in their "
                                        "place.")});
}

void TestConversionRun::secondClickDuringARunDoesNothing()
{
    useStandIn();
    TestSupport::Control<FileListView>(*m_form, "ListView1")
        ->AddRow(book(QStringLiteral("a gated.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    int clicks = 0;
    // Acts once, on the first sample of a run under way that already shows a row.
    click([&](const Sample& sample) {
        if (clicks == 0 && sample.converting &&
            sample.text.startsWith(QLatin1String("Processing"))) {
            ++clicks;
            // Called from inside the sampler's tick, which runs within the first click's run.
            m_form->PushButton2_Click();
            // It returned at once: the run is still under way and nothing was shown.
            QVERIFY(m_form->converting());
            QVERIFY(m_dialogs->shown.isEmpty());
        }
    });
    QCOMPARE(clicks, 1);
    // One call only: the second press started no converter of its own.
    QCOMPARE(RecordedCalls(temp()).size(), 1);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    QVERIFY(!m_form->converting());
}

void TestConversionRun::failedRowsAreNamedAndTheBatchGoesOn()
{
    useStandIn();
    // Names beginning with "fail" are expected to be refused by the converter with a MobiError, as
    // the messages below show.
    for (const char* name : {"fail one.mobi", "good.mobi", "fail two.mobi", "gone.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    // A folder in the PDF's place can't be replaced by it.
    QVERIFY(QFile::remove(books() + QStringLiteral("/gone.mobi")));
    QVERIFY(QDir().mkdir(books() + QStringLiteral("/gone.pdf")));
    click();
    // Every row is attempted, failed ones included, so the batch goes on past each failure.
    QCOMPARE(RecordedCalls(temp()).size(), 4);
    QCOMPARE(m_dialogs->messages(),
             QStringList{
                 QStringLiteral("Done.\n\n3 of 4 files could not be converted:\n"
                                "fail one.mobi: not a MOBI book or damaged\n"
                                "fail two.mobi: not a MOBI book or damaged\n"
                                "gone.mobi: the PDF could not be put in place: Is a directory: ") +
                 books() + QStringLiteral("/gone.pdf")});
    // The details keep what the converter said.
    const QString details = m_dialogs->shown.last().details;
    // The details add the converter's own error line under each failure, indented by four spaces,
    // after the same summary lines.
    QVERIFY2(details.startsWith(
                 QStringLiteral("fail one.mobi: not a MOBI book or damaged\n"
                                "    calibre.ebooks.mobi.MobiError: Unknown book type\n"
                                "fail two.mobi: not a MOBI book or damaged\n"
                                "    calibre.ebooks.mobi.MobiError: Unknown book type\n"
                                "gone.mobi: the PDF could not be put in place: Is a directory: ")),
             qPrintable(details));
    QVERIFY(QFile::exists(books() + QStringLiteral("/good.pdf")));
    // The folder that blocked gone.pdf is left as it was.
    QVERIFY(QFileInfo(books() + QStringLiteral("/gone.pdf")).isDir());
    // Nothing half-made is left beside the results.
    QCOMPARE(Entries(books()).filter(QStringLiteral(".tavrel-")), QStringList());
}

void TestConversionRun::killedConverterIsNamedWithItsSignal()
{
    useStandIn();
    for (const char* name : {"killed.mobi", "good.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    click();
    // The converter for killed.mobi is expected to end by signal 9. The next book still converts.
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\n1 of 2 files could not be converted:\n"
                                        "killed.mobi: stopped by signal 9")});
    // The killed book leaves no PDF, not even a partial one. Entries are listed in sorted order
    // here.
    QCOMPARE(Entries(books()), (QStringList{QStringLiteral("good.mobi"), QStringLiteral("good.pdf"),
                                            QStringLiteral("killed.mobi")}));
}

void TestConversionRun::neitherOptionWritesNothing()
{
    useStandIn();
    QTemporaryDir out;
    for (const char* name : {"a.mobi", "b.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    for (const char* option : {"Option1", "Option2"}) {
        // Same reason as in outputPaths: auto-exclusive buttons cannot be unchecked while
        // exclusive.
        TestSupport::Control<QRadioButton>(*m_form, option)->setAutoExclusive(false);
        TestSupport::Control<QRadioButton>(*m_form, option)->setChecked(false);
    }
    // Snapshot taken before the run, so the check can show that the program folder gained or lost
    // nothing.
    const QStringList programFolder = Entries(ProgramFolder());
    click();
    QCOMPARE(m_dialogs->messages(),
             QStringList{QStringLiteral("Done.\n\n2 of 2 files could not be converted:\n"
                                        "a.mobi: no save option is selected\n"
                                        "b.mobi: no save option is selected")});
    // Nothing was deployed, run or written.
    QCOMPARE(RecordedCalls(temp()).size(), 0);
    // Not even calls.log exists: with no save option, no archive was unpacked and no converter was
    // called.
    QCOMPARE(Entries(temp()), QStringList());
    QCOMPARE(Entries(out.path()), QStringList());
    QCOMPARE(Entries(books()), (QStringList{QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}));
    QCOMPARE(Entries(ProgramFolder()), programFolder);
    QVERIFY(!m_form->converting());
    QCOMPARE(m_form->MousePointer(), 0);
}

// The PDF folder "pdf" and TEMP "tmp" are given relative to the start folder. Each run makes the
// program folder current, so the second run must still resolve both names from the start folder.
void TestConversionRun::relativeNamesAreTakenFromTheStartFolder()
{
    useStandIn();
    QTemporaryDir start;
    QVERIFY(QDir(start.path()).mkdir(QStringLiteral("pdf")));
    RunFolder::MakeFolder(start.path() + QStringLiteral("/tmp"));
    const QString saved = QDir::currentPath();
    // Changes process-wide state. It is restored below, before any QCOMPARE can return early.
    SetStartFolder(start.path());
    qputenv("TEMP", "tmp");
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(QStringLiteral("pdf"));
    // Each run makes the program folder current; the second must not see "pdf" there.
    for (const char* name : {"a.mobi", "b.mobi"}) {
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
        click();
    }
    // Restored before the checks so that a failed comparison cannot leave the current folder or
    // start folder changed for later tests.
    QDir::setCurrent(saved);
    SetStartFolder({});
    QCOMPARE(m_dialogs->messages(),
             (QStringList{QStringLiteral("Done."), QStringLiteral("Done.")}));
    QCOMPARE(Entries(start.path() + QStringLiteral("/pdf")),
             (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
    // Both run folders were made in the relative TEMP, and removed.
    QCOMPARE(Entries(start.path() + QStringLiteral("/tmp")), QStringList());
    // Calls are still recorded in m_temp, since RecordCallsIn was set up in init.
    QCOMPARE(RecordedCalls(temp()).size(), 3);
}

void TestConversionRun::twoBooksWithOnePdfName()
{
    useStandIn();
    QTemporaryDir out;
    // Two different books, x/a.mobi and y/a.mobi, both map to out/a.pdf. x/a.mobi appears twice,
    // as the same book.
    for (const char* name : {"x/a.mobi", "y/a.mobi", "x/a.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    click();
    // The first converts, the same book again too; the other book is named and not run.
    const QList<QStringList> calls = RecordedCalls(temp());
    QCOMPARE(calls.size(), 2);
    // Both calls are for x/a.mobi; y/a.mobi never reached the converter.
    for (const QStringList& call : calls)
        QCOMPARE(call.value(0), books() + QStringLiteral("/x/a.mobi"));
    QCOMPARE(m_dialogs->shown.size(), 1);
    // The clash names the shared output path in parentheses.
    QCOMPARE(m_dialogs->shown.first().details,
             QStringLiteral("a.mobi: another book in this list has the same PDF name (") +
                 out.path() + QStringLiteral("/a.pdf)"));
    QCOMPARE(Entries(out.path()), QStringList{QStringLiteral("a.pdf")});
}

void TestConversionRun::failedDeploymentEndsTheRunWithOneMessage_data()
{
    QTest::addColumn<QString>("failure");
    // Only the start of the report is compared, because the run folder's full name varies with
    // each run.
    QTest::addColumn<QString>("report"); // the start of the one report: line and description
    QTest::newRow("refused temporary folder")
        << "refused"
        << "110: Temporary folder refused (writable by others): TEMP";
    QTest::newRow("unzip status not 0")
        << "damaged"
        << "122: The converter archive could not be unpacked (unzip status not 0) "
           "into TEMP/tavrel-run-";
    // The archive unpacks fine but holds only a readme, so the converter program is not found in
    // it.
    QTest::newRow("launcher missing") << "no launcher"
                                      << "124: The converter is missing from the unpacked archive: "
                                         "TEMP/tavrel-run-";
}

void TestConversionRun::failedDeploymentEndsTheRunWithOneMessage()
{
    QFETCH(QString, failure);
    QFETCH(QString, report);
    // Fills in this test's TEMP path in the expected report.
    report.replace(QStringLiteral("TEMP"), temp());
    if (failure == QLatin1String("refused")) {
        useStandIn();
        // Adds write permission for others to TEMP, which the run refuses before unpacking.
        QVERIFY(QFile::setPermissions(temp(), QFile::permissions(temp()) | QFile::WriteOther));
    } else if (failure == QLatin1String("damaged")) {
        // Only the first 60 bytes of the good archive are kept, so unpacking fails.
        useStandIn([] { return ConvertTest::StandInArchive().left(60); });
    } else {
        useStandIn([] {
            // A well-formed zip holding "calibre/readme.txt" and no converter program.
            return ConvertTest::ZipBytes(
                {{QStringLiteral("calibre/readme.txt"), "nothing to run"}});
        });
    }
    for (const char* name : {"a.mobi", "b.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    click();
    // One message, before the first row; no converter started, nothing left behind.
    QCOMPARE(m_dialogs->shown.size(), 1);
    const QStringList reports = errorReports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().startsWith(report), qPrintable(reports.first()));
    QCOMPARE(m_dialogs->shown.first().icon, Dialogs::Icon::Warning);
    // No sample ever showed a row, so the run stopped before its first book.
    for (const Sample& sample : std::as_const(m_samples))
        QVERIFY(!sample.text.startsWith(QLatin1String("Processing")));
    QCOMPARE(RecordedCalls(temp()).size(), 0);
    // TEMP is empty, not even calls.log: the failed run folder was removed.
    QCOMPARE(Entries(temp()), QStringList());
    QCOMPARE(Entries(books()), (QStringList{QStringLiteral("a.mobi"), QStringLiteral("b.mobi")}));
    QVERIFY(!m_form->converting());
    QCOMPARE(m_form->MousePointer(), 0);
    // The bar is back at rest with its idle text.
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->position(), 0.0);
}

void TestConversionRun::replacedConverterIsNeverRun()
{
    useStandIn();
    for (const char* name : {"a gated.mobi", "b.mobi", "c.mobi"})
        TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(book(QLatin1String(name)));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    bool replaced = false;
    // Swaps the unpacked converter while the first gated book is still held at its gate.
    click([&](const Sample& sample) {
        // Once the first row's converter runs, it is swapped for another file.
        if (replaced || sample.text != QLatin1String("Processing: a gated.mobi") ||
            RecordedCalls(temp()).size() != 1)
            return;
        // Exactly one run folder exists for this run.
        const QStringList runs = Entries(temp()).filter(QStringLiteral("tavrel-run-"));
        QCOMPARE(runs.size(), 1);
        const QString converter =
            temp() + QLatin1Char('/') + runs.first() + QStringLiteral("/calibre/ebook-convert");
        const QString other =
            TestSupport::WriteFile(converter + QStringLiteral(".new"),
                                   "#!/bin/sh\ntouch \"$STANDIN_CALLS_LOG.planted\"\n");
        // Owner read and execute only, so the new file can be run in place of the original.
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::ExeOwner));
        // The original is moved aside and the new file is renamed to the original's path. The
        // converter path therefore names a different file than the one unpacked.
        QVERIFY(QFile::rename(converter, converter + QStringLiteral(".old")));
        QVERIFY(QFile::rename(other, converter));
        replaced = true;
    });
    QVERIFY(replaced);
    // One report at the converter's step; the rows from there on are named, none ran.
    const QStringList reports = errorReports();
    QCOMPARE(reports.size(), 1);
    // The report names step 150 and the replaced converter.
    QVERIFY2(reports.first().startsWith(QStringLiteral("150: The converter was replaced")),
             qPrintable(reports.first()));
    QCOMPARE(RecordedCalls(temp()).size(), 1);
    // The planted script never ran.
    QVERIFY(!QFile::exists(temp() + QStringLiteral("/calls.log.planted")));
    QCOMPARE(m_dialogs->messages().last(),
             QStringLiteral("Done.\n\n2 of 3 files could not be converted:\n"
                            "b.mobi: not converted: the converter was replaced\n"
                            "c.mobi: not converted: the converter was replaced"));
    // The book already being converted still finishes; only the rows after it are refused.
    QVERIFY(QFile::exists(books() + QStringLiteral("/a gated.pdf")));
    // The run folder, with both the .old and swapped files, is removed after the run.
    QCOMPARE(Entries(temp()), QStringList{QStringLiteral("calls.log")});
}

void TestConversionRun::theListHoldsStillDuringARun()
{
    useStandIn();
    // Kept as a raw pointer: the list belongs to m_form, which outlives this test body.
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    for (const char* name : {"a gated.mobi", "b.mobi", "c.mobi"})
        list->AddRow(book(QLatin1String(name)));
    QVERIFY(QDir(books()).mkdir(QStringLiteral("more")));
    const QString added = book(QStringLiteral("more/d.mobi"));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    // The window is shown so rows have on-screen geometry for the mouse events below.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // d.mobi is expected at the end: the folder scan during the run adds it, and it converts too.
    const QStringList listed{books() + QStringLiteral("/a gated.mobi"),
                             books() + QStringLiteral("/b.mobi"),
                             books() + QStringLiteral("/c.mobi"), added};
    // RowText is 1-based, like RowCount.
    auto rows = [&] {
        QStringList texts;
        for (int i = 1; i <= list->RowCount(); ++i)
            texts << list->RowText(i);
        return texts;
    };
    // Maps a 1-based row to the 0-based topLevelItem and returns its centre on the viewport.
    auto rowCentre = [&](int row) {
        return list->visualItemRect(list->topLevelItem(row - 1)).center();
    };

    bool tried = false;
    click([&](const Sample& sample) {
        // While the first book's converter waits at its gate.
        if (tried || sample.text != QLatin1String("Processing: a gated.mobi") ||
            RecordedCalls(temp()).size() != 1)
            return;
        tried = true;
        // A folder scan started now ends with the pointer reset, not the hourglass.
        m_dialogs->inputAnswers << QStringLiteral("mobi");
        m_dialogs->folderAnswers << books() + QStringLiteral("/more");
        m_form->PushButton4_Click();
        // The pointer is back to 0 after the scan ends, even with the run still going.
        QCOMPARE(m_form->MousePointer(), 0);
        // The scan's row is already listed, so adding still works during a run.
        QCOMPARE(rows(), listed);
        // The third row dragged over the second.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowCentre(3));
        QTest::mouseMove(list->viewport(), rowCentre(2));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rowCentre(2));
        QCOMPARE(rows(), listed);
        // Delete, a double-click and "Clear List".
        list->setCurrentItem(list->topLevelItem(1));
        // Delete on row 2, a double-click on it, and then "Clear List" (PushButton6); all are
        // checked together below.
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre(2));
        TestSupport::Control<QPushButton>(*m_form, "PushButton6")->click();
        QCOMPARE(rows(), listed);
    });

    QVERIFY(tried);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    // Every book converted once, the one the scan added too.
    QStringList converted;
    for (const QStringList& call : RecordedCalls(temp()))
        converted << call.value(0);
    // The order of calls matches the list, with the scanned d.mobi last.
    QCOMPARE(converted, listed);
    for (const QString& path : listed)
        QVERIFY2(QFile::exists(path.chopped(5) + QStringLiteral(".pdf")), qPrintable(path));
    // Once the run has ended the rows can go again.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(rows(), (QStringList{listed[0], listed[2], listed[3]}));
}

void TestConversionRun::booksAddedDuringARunAreNeverReplaced()
{
    useStandIn();
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    // The first book's converter is expected to stay running until the run stops it, which gives
    // the hook time to add rows.
    list->AddRow(book(QStringLiteral("a hang.mobi")));
    list->AddRow(book(QStringLiteral("b.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    // While the first book converts, the files its PDF and the next one's would replace are
    // added to the list.
    const QString first = book(QStringLiteral("a hang.pdf"));
    const QString second = book(QStringLiteral("b.pdf"));
    bool added = false;
    click([&](const Sample& sample) {
        // Acts while a hang.mobi's converter is running.
        if (added || sample.text != QLatin1String("Processing: a hang.mobi") ||
            RecordedCalls(temp()).size() != 1)
            return;
        added = true;
        // Each added file is both the target of an earlier book's PDF and a book whose own PDF
        // path is itself.
        list->AddRow(first);
        list->AddRow(second);
    });
    QVERIFY(added);
    // The running book is stopped, the next one not started; the added files stay as they were.
    QCOMPARE(RecordedCalls(temp()).size(), 1);
    for (const QString& file : {first, second})
        QCOMPARE(TestSupport::ReadFile(file), QByteArray("not really a book"));
    QCOMPARE(m_dialogs->shown.size(), 1);
    // Four lines: each original book against the file that blocks it, then each added file against
    // itself.
    QCOMPARE(m_dialogs->shown.first().details,
             (QStringList{QStringLiteral("a hang.mobi: the PDF would replace another book in this "
                                         "list (") +
                              first + QLatin1Char(')'),
                          QStringLiteral("b.mobi: the PDF would replace another book in this "
                                         "list (") +
                              second + QLatin1Char(')'),
                          QStringLiteral("a hang.pdf: the PDF would replace the book itself"),
                          QStringLiteral("b.pdf: the PDF would replace the book itself")})
                 .join(QLatin1Char('\n')));
}

void TestConversionRun::actionsDuringARun_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("converted"); // the books, in the order they converted
    QTest::addColumn<QStringList>("listAfter");
    // Three books whose conversions run long enough for an action to happen partway through the
    // batch.
    const QStringList three{"a slow.mobi", "b slow.mobi", "c slow.mobi"};
    // Boxes and the menu: the batch goes on while they stand open, the closing message waits.
    QTest::newRow("PDF Settings left open") << "dialog" << three << three;
    // sample.mobi joins the list through the question and converts after the three.
    QTest::newRow("samples' question left open")
        << "samples" << three + QStringList{"sample.mobi"} << three + QStringList{"sample.mobi"};
    QTest::newRow("context menu opened and dismissed") << "menu" << three << three;
    // The menu took the release: no drag is left behind to reorder the rows afterwards.
    QTest::newRow("right click, then the mouse moved") << "right click" << three << three;
    // "Start Converting" during a walk starts the run beside it; the walk's rows convert too.
    QTest::newRow("Start Converting during a walk")
        << "walk" << three + QStringList{"d.mobi", "e.mobi"}
        << three + QStringList{"d.mobi", "e.mobi"};
    // Only d.mobi is added, so it is converted last.
    QTest::newRow("rows added") << "add" << three + QStringList{"d.mobi"}
                                << three + QStringList{"d.mobi"};
    // The list holds still.
    QTest::newRow("Delete") << "delete" << three << three;
    QTest::newRow("Clear List") << "clear" << three << three;
}

void TestConversionRun::actionsDuringARun()
{
    QFETCH(QString, action);
    QFETCH(QStringList, converted);
    QFETCH(QStringList, listAfter);
    useStandIn();
    QTemporaryDir out;
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    for (const char* name : {"a slow.mobi", "b slow.mobi", "c slow.mobi"})
        list->AddRow(book(QLatin1String(name)));
    QVERIFY(QDir(books()).mkdir(QStringLiteral("more")));
    // d.mobi and e.mobi are found by the "walk" scan. The "add" row lists d.mobi directly.
    book(QStringLiteral("more/d.mobi"));
    book(QStringLiteral("more/e.mobi"));
    const QString samplePath = book(QStringLiteral("sample.mobi"));
    // Saves sample.mobi's path, scrambled with SampleFiles::SampleKey, under the Snapshot setting.
    // The "samples" row expects that file to join the list.
    Settings::SaveSetting(SettingsKey::Snapshot,
                          SampleFiles::ScrambleText(samplePath, SampleFiles::SampleKey));
    TestSupport::Control<QRadioButton>(*m_form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(*m_form, "Text1")->setText(out.path());
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QWidget* viewport = list->viewport();
    // Reduces paths to file names so the expectations do not depend on the temporary folders.
    auto names = [](const QStringList& paths) {
        QStringList fileNames;
        for (const QString& path : paths)
            fileNames << QFileInfo(path).fileName();
        return fileNames;
    };
    auto rows = [&] {
        QStringList texts;
        for (int i = 1; i <= list->RowCount(); ++i)
            texts << list->RowText(i);
        return names(texts);
    };
    auto calls = [&] {
        QStringList inputs;
        for (const QStringList& call : RecordedCalls(temp()))
            inputs << call.value(0);
        return names(inputs);
    };
    // True once there are at least as many calls as expected and each expected book has its PDF in
    // out. For example, "a slow.mobi" needs "a slow.pdf".
    auto allConverted = [&] {
        if (calls().size() < converted.size())
            return false;
        for (const QString& name : converted)
            if (!QFile::exists(out.filePath(QFileInfo(name).completeBaseName() + ".pdf")))
                return false;
        return true;
    };
    // Sends a plain move with no button held, straight to the viewport. If a drag had been left
    // behind, this would reorder the rows.
    auto moveWithNoButton = [&](int over) {
        const QPoint at = list->visualItemRect(list->topLevelItem(over - 1)).center();
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    };

    // A box held open: the event loop runs in it until every book has converted, and a moment
    // more, in which only the closing message would be left to come.
    int convertedInBox = -1;
    // Starts non-empty so the final check fails if no box was ever held open.
    QStringList messagesInBox{QStringLiteral("not opened")};
    // Runs inside the dialog's show, so this nested wait is where the event loop keeps converting.
    // Waits up to 30000 ms for every book, then 300 ms more for a closing message that must not
    // come.
    auto holdBoxOpen = [&] {
        // Raised while the box is held and lowered before returning, so ScriptedDialogs sees a box
        // standing open during the wait.
        ++m_dialogs->openBoxes;
        const bool everyBook = QTest::qWaitFor(allConverted, 30000);
        QTest::qWait(300);
        convertedInBox = everyBook ? int(calls().size()) : -1;
        messagesInBox = m_dialogs->messages();
        --m_dialogs->openBoxes;
    };
    // Called by ScriptedDialogs as each box is shown. Only the box that matches the current action
    // is held.
    m_dialogs->onShow = [&](const ScriptedDialogs::Shown& shown) {
        if ((action == QLatin1String("dialog") && shown.kind == QLatin1String("pdf settings")) ||
            (action == QLatin1String("samples") && shown.kind == QLatin1String("question")))
            holdBoxOpen();
    };
    // The menu is a popup with a loop of its own; the test closes it as Escape would.
    QTimer menuWatch;
    // Fires from inside the menu's own loop. Without a popup it returns at once, so it can run for
    // the whole test.
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        if (action == QLatin1String("menu")) {
            // Counts the menu as one open box, once, for as long as the test holds it open.
            if (m_dialogs->openBoxes == 0)
                ++m_dialogs->openBoxes;
            // The menu stays open on later ticks until every book has converted.
            if (!allConverted())
                return;
            QTest::qWait(300);
            convertedInBox = int(calls().size());
            messagesInBox = m_dialogs->messages();
            --m_dialogs->openBoxes;
        }
        // The timer is stopped before Escape, so closing the menu cannot run this handler a second
        // time.
        menuWatch.stop();
        QTest::keyClick(popup, Qt::Key_Escape);
    });
    menuWatch.start(20);

    // Runs one action from the event loop while the first row converts. Each branch matches one
    // data row's action.
    auto act = [&] {
        if (action == QLatin1String("dialog")) {
            m_form->findChild<QAction*>(QStringLiteral("PdfSettingsAction"))->trigger();
        } else if (action == QLatin1String("samples")) {
            TestSupport::Control<QPushButton>(*m_form, "PushButton7")->click();
        } else if (action == QLatin1String("menu") || action == QLatin1String("right click")) {
            const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
            // QTest::mousePress does not bring up a context menu. The QContextMenuEvent below
            // opens it, and sendEvent returns only after the menu closes.
            QTest::mousePress(viewport, Qt::RightButton, {}, at);
            // The menu the platform asks for with the press; its loop runs until closed.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QCoreApplication::sendEvent(viewport, &menu);
            // Moves over the rows after the menu has gone, with the right press never released.
            // Any drag begun by that press would reorder them.
            for (int over : {2, 3, 1})
                moveWithNoButton(over);
        } else if (action == QLatin1String("add")) {
            list->AddRow(books() + QStringLiteral("/more/d.mobi"));
        } else if (action == QLatin1String("delete")) {
            list->setCurrentItem(list->topLevelItem(1));
            QTest::keyClick(list, Qt::Key_Delete);
        } else if (action == QLatin1String("clear")) {
            TestSupport::Control<QPushButton>(*m_form, "PushButton6")->click();
        }
    };

    // The walk case cannot use click(), because the run has to start from inside the scan.
    if (action == QLatin1String("walk")) {
        // The press comes from inside the walk, which lets events run as it goes.
        bool pressedDuringWalk = false;
        m_dialogs->inputAnswers << QStringLiteral("mobi");
        m_dialogs->folderAnswers << books() + QStringLiteral("/more");
        // Queued before the scan begins, so it runs once the walk turns the event loop. It records
        // that the walk was under way at that moment.
        QTimer::singleShot(0, m_form.get(), [&] {
            pressedDuringWalk = m_form->activity().walking();
            m_form->PushButton2_Click();
        });
        m_form->PushButton4_Click();
        QVERIFY(pressedDuringWalk);
        // The run was started from the queued lambda, so the test waits for its end here instead
        // of through click().
        QVERIFY(WaitForRunEnd(*m_form, 60000));
    } else {
        bool acted = false;
        // Acts once, when the first book's row appears; startsWith allows for any text after the
        // name.
        click([&](const Sample& sample) {
            if (acted || !sample.text.startsWith(QLatin1String("Processing: a slow.mobi")))
                return;
            acted = true;
            // From the event loop, not from inside the sampler's own timer.
            QTimer::singleShot(0, m_form.get(), act);
        });
        QVERIFY(acted);
    }

    // Books converted in the listed order, with nothing converted twice.
    QCOMPARE(calls(), converted);
    QVERIFY(allConverted());
    QCOMPARE(rows(), listAfter);
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("Done.")});
    // Only these actions hold a box open; for each, the batch must finish inside it.
    if (action == QLatin1String("dialog") || action == QLatin1String("samples") ||
        action == QLatin1String("menu")) {
        // Every book converted while the box stood open; the closing message came after it.
        QCOMPARE(convertedInBox, int(converted.size()));
        // No message had been shown while the box stood open: "Done." came only after it closed.
        QCOMPARE(messagesInBox, QStringList());
    }
    // No drag was left behind: moving over the rows with no button held moves nothing.
    QVERIFY(!list->Dragging());
    for (int over : {2, 3, 1})
        moveWithNoButton(over);
    QCOMPARE(rows(), listAfter);
    QVERIFY(!m_form->converting());
    QCOMPARE(m_form->MousePointer(), 0);
    // The release the menu took, owed to the test's mouse.
    if (action == QLatin1String("menu") || action == QLatin1String("right click"))
        QTest::mouseRelease(viewport, Qt::RightButton, {}, QPoint(5, 5));
}

void TestConversionRun::closingTheWindowLeavesTheBookInHand()
{
    useStandIn();
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    list->AddRow(book(QStringLiteral("a gated.mobi")));
    list->AddRow(book(QStringLiteral("b.mobi")));
    TestSupport::Control<QRadioButton>(*m_form, "Option2")->setChecked(true);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Pressed directly instead of through click(), which would wait for the run to end.
    m_form->PushButton2_Click();
    // One recorded call: the gated first book is now held at its gate.
    QVERIFY(QTest::qWaitFor([&] { return RecordedCalls(temp()).size() == 1; }, 30000));
    // Closed mid-book, and the program's teardown: no wait, no closing message.
    m_form->close();
    m_form.reset();
    // No dialogs were shown: no wait and no "Done." once the form was gone.
    QVERIFY(m_dialogs->messages().isEmpty());
    // The book in hand goes on without the window; no other starts.
    TestSupport::WriteFile(m_gates->filePath(QStringLiteral("a gated.mobi")), "");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(books() + QStringLiteral("/a gated.pdf")), 30000);
    // Still one call: b.mobi was never started after the window closed.
    QCOMPARE(RecordedCalls(temp()).size(), 1);
    QVERIFY(!QFile::exists(books() + QStringLiteral("/b.pdf")));
    // The run folder stays for the next run's sweep.
    QCOMPARE(Entries(temp()).filter(QStringLiteral("tavrel-run-")).size(), 1);
}

QTEST_MAIN(TestConversionRun)
#include "tst_conversionrun.moc"
