/*
 * Exercises the main window, Form1, through Qt Test. Each case builds a Form1 around a
 * ScriptedDialogs object, which logs every dialog it is asked to show in `shown` and answers from
 * queues such as `folderAnswers`. The case then calls Form_Load and checks widgets looked up by
 * object name, along with the values written through Settings. Keys a case depends on are seeded
 * with SaveSetting before Form_Load, because Form_Load reads them at start-up. Covered here are
 * title shortening, the fixed geometry and tab order, restoring and saving the two options and the
 * folder text, the "..." folder button, and the mouse pointer rules.
 */
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/Settings.h"
#include "filelist/FileListView.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

using Settings::GetSetting;
using Settings::SaveSetting;

// Qt Test runs each private slot as a test case, and a slot named X_data supplies the table rows
// that X fetches with QFETCH.
class TestForm1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every case, so settings written by one case never reach the next.
    void init() { TestSupport::FreshStart(); }
    void applicationTitle_data();
    void applicationTitle();
    void layout();
    void firstStart();
    void storedOptions_data();
    void storedOptions();
    void optionTypeMismatchGoesOn();
    void storedEmptyText();
    void optionClicksStoreBoth();
    void typingStoresEveryText();
    void browseCancelChangesNothing();
    void browsePicksFolder_data();
    void browsePicksFolder();
    void pointerFollowsButtonsButNeverHourglass_data();
    void pointerFollowsButtonsButNeverHourglass();
};

// In the rows, a multi-word product loses its last word ("Tavrel Converter Software" becomes
// "Tavrel Converter"), and a single word is kept. A ten-word name comes back as only its first
// seven words, so a longer name is cut further than one word.
void TestForm1::applicationTitle_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("title");
    QTest::newRow("product name") << "Tavrel Converter Software"
                                  << "Tavrel Converter";
    QTest::newRow("one word") << "Tavrel"
                              << "Tavrel";
    QTest::newRow("long") << "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa"
                          << "Alpha Beta Gamma Delta Epsilon Zeta Eta";
}

void TestForm1::applicationTitle()
{
    QFETCH(QString, product);
    QFETCH(QString, title);
    // SetApplicationTitle is static, so the rule is checked without building a form.
    QCOMPARE(Form1::SetApplicationTitle(product), title);
}

void TestForm1::layout()
{
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    QCOMPARE(form.windowTitle(), QStringLiteral("Tavrel Converter Software"));
    QCOMPARE(form.ApplicationTitle(), QStringLiteral("Tavrel Converter"));
    // Minimum equal to maximum means the user cannot resize the window, and the flag check below
    // means it cannot be maximised either.
    QCOMPARE(form.size(), QSize(536, 446));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

    struct Expect {
        QWidget* widget;
        QRect rect;
        QString caption;
    };
    // geometry() is relative to the parent widget. So Option1, Option2 and Frame3 are placed
    // inside Frame5, and Text1 and PushButton9 are placed inside Frame3. Text1's (16, 20), for
    // example, is measured from Frame3's corner, which itself sits at (32, 36) in Frame5.
    const QList<Expect> expected = {
        {TestSupport::Control<FileListView>(form, "ListView1"), {8, 8, 520, 169}, {}},
        {TestSupport::Control<ProgressBar>(form, "ProgressBar1"), {8, 411, 520, 27}, {}},
        {TestSupport::Control<QPushButton>(form, "PushButton1"),
         {8, 183, 256, 27},
         QStringLiteral("Add MOBI File(s)")},
        {TestSupport::Control<QPushButton>(form, "PushButton4"),
         {272, 183, 256, 27},
         QStringLiteral("Add All MOBI File(s) In Folder")},
        {TestSupport::Control<QPushButton>(form, "PushButton2"),
         {8, 376, 520, 27},
         QStringLiteral("Start Converting")},
        {TestSupport::Control<QPushButton>(form, "PushButton6"),
         {8, 217, 256, 27},
         QStringLiteral("Clear List")},
        {TestSupport::Control<QPushButton>(form, "PushButton7"),
         {272, 217, 256, 27},
         QStringLiteral("Load Sample/Example Files")},
        {TestSupport::Control<QGroupBox>(form, "Frame5"),
         {8, 247, 520, 121},
         QStringLiteral("Save Option")},
        {TestSupport::Control<QRadioButton>(form, "Option1"),
         {16, 20, 241, 17},
         QStringLiteral("Save results to this folder:")},
        {TestSupport::Control<QRadioButton>(form, "Option2"),
         {16, 94, 241, 17},
         QStringLiteral("Save results in folder of original file")},
        {TestSupport::Control<QGroupBox>(form, "Frame3"), {32, 36, 456, 54}, QString()},
        {TestSupport::Control<QLineEdit>(form, "Text1"), {16, 20, 378, 23}, {}},
        {TestSupport::Control<QPushButton>(form, "PushButton9"),
         {400, 20, 40, 23},
         QStringLiteral("...")},
    };
    // Captions are compared only for buttons and group boxes; the empty caption given to the list,
    // progress bar and line edit is never checked.
    for (const Expect& e : expected) {
        QCOMPARE(e.widget->geometry(), e.rect);
        if (auto* b = qobject_cast<QAbstractButton*>(e.widget))
            QCOMPARE(b->text(), e.caption);
        if (auto* g = qobject_cast<QGroupBox*>(e.widget))
            QCOMPARE(g->title(), e.caption);
    }
    QCOMPARE(TestSupport::Control<QPushButton>(form, "PushButton9")->parentWidget(),
             TestSupport::Control<QGroupBox>(form, "Frame3"));
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->parentWidget(),
             TestSupport::Control<QGroupBox>(form, "Frame3"));
    QCOMPARE(TestSupport::Control<QGroupBox>(form, "Frame3")->parentWidget(),
             TestSupport::Control<QGroupBox>(form, "Frame5"));
    QCOMPARE(TestSupport::Control<ProgressBar>(form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
    // The progress bar must start empty, at position 0, before any conversion.
    QCOMPARE(TestSupport::Control<ProgressBar>(form, "ProgressBar1")->position(), 0.0);
    QCOMPARE(TestSupport::Control<FileListView>(form, "ListView1")->headerItem()->text(0),
             QStringLiteral("MOBI File(s)"));
    QCOMPARE(TestSupport::Control<FileListView>(form, "ListView1")->columnWidth(0), 487);
    QVERIFY(TestSupport::Control<FileListView>(form, "ListView1")
                ->toolTip()
                .startsWith(QLatin1String("Drag and drop files here.")));
    QCOMPARE(TestSupport::Control<QPushButton>(form, "PushButton1")->font().pointSizeF(), 11.25);
    QVERIFY(TestSupport::Control<QPushButton>(form, "PushButton1")->font().bold());
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->font().pointSizeF(), 9.0);

    // Tab order as designed.
    const QList<QWidget*> order = {TestSupport::Control<FileListView>(form, "ListView1"),
                                   TestSupport::Control<ProgressBar>(form, "ProgressBar1"),
                                   TestSupport::Control<QPushButton>(form, "PushButton1"),
                                   TestSupport::Control<QPushButton>(form, "PushButton4"),
                                   TestSupport::Control<QPushButton>(form, "PushButton2"),
                                   TestSupport::Control<QPushButton>(form, "PushButton6"),
                                   TestSupport::Control<QPushButton>(form, "PushButton7"),
                                   TestSupport::Control<QGroupBox>(form, "Frame5"),
                                   TestSupport::Control<QRadioButton>(form, "Option1"),
                                   TestSupport::Control<QRadioButton>(form, "Option2"),
                                   TestSupport::Control<QGroupBox>(form, "Frame3"),
                                   TestSupport::Control<QLineEdit>(form, "Text1"),
                                   TestSupport::Control<QPushButton>(form, "PushButton9")};
    // Walks the focus ring once from ListView1 until it comes back round, keeping only the listed
    // controls in the order first met. Any other widgets in the chain therefore do not disturb the
    // comparison.
    QList<QWidget*> chain;
    QWidget* w = TestSupport::Control<FileListView>(form, "ListView1");
    do {
        if (order.contains(w) && !chain.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != TestSupport::Control<FileListView>(form, "ListView1"));
    QCOMPARE(chain, order);
    // Loading and laying out the window must not raise any dialog.
    QCOMPARE(dialogs.shown.size(), 0);
}

// With no stored Text1 key, Form_Load fills Text1 with the desktop folder, always ending in '/',
// and saves that value at once. Option1 is selected and Frame3 enabled by default.
void TestForm1::firstStart()
{
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    // GetSetting returns the given fallback when the key is missing, so "absent" proves the fresh
    // start left no Text1 key.
    QVERIFY(GetSetting(QStringLiteral("Text1"), QStringLiteral("absent")) ==
            QStringLiteral("absent"));
    form.Form_Load();
    const QString desktop = Main::DesktopFolderPath();
    QVERIFY(desktop.endsWith(QLatin1Char('/')));
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), desktop);
    QCOMPARE(GetSetting(QStringLiteral("Text1"), QStringLiteral("absent")), desktop);
    QVERIFY(TestSupport::Control<QRadioButton>(form, "Option1")->isChecked());
    QVERIFY(!TestSupport::Control<QRadioButton>(form, "Option2")->isChecked());
    QVERIFY(TestSupport::Control<QGroupBox>(form, "Frame3")->isEnabled());
    QCOMPARE(dialogs.shown.size(), 0);
}

// Columns are the stored Option1/Option2 texts, the expected checked states, and the texts stored
// after loading. In "both", two "True" values leave only Option2 checked and rewrite Option1 as
// "False". In "numbers", Option1 is already checked by design, so "-1" changes no button and both
// texts survive unchanged.
void TestForm1::storedOptions_data()
{
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<bool>("selected1");
    QTest::addColumn<bool>("selected2");
    QTest::addColumn<QString>("stored1");
    QTest::addColumn<QString>("stored2");
    // Option2 set last wins; selecting a button that was not selected stores both keys.
    QTest::newRow("second option") << "False"
                                   << "True" << false << true << "False"
                                   << "True";
    QTest::newRow("neither") << "False"
                             << "False" << false << false << "False"
                             << "False";
    QTest::newRow("both") << "True"
                          << "True" << false << true << "False"
                          << "True";
    QTest::newRow("numbers") << "-1"
                             << "0" << true << false << "-1"
                             << "0";
}

void TestForm1::storedOptions()
{
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(bool, selected1);
    QFETCH(bool, selected2);
    QFETCH(QString, stored1);
    QFETCH(QString, stored2);
    SaveSetting(QStringLiteral("Option1"), option1);
    SaveSetting(QStringLiteral("Option2"), option2);
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    QCOMPARE(TestSupport::Control<QRadioButton>(form, "Option1")->isChecked(), selected1);
    QCOMPARE(TestSupport::Control<QRadioButton>(form, "Option2")->isChecked(), selected2);
    // Frame3, the folder box, is enabled exactly when Option1 is selected.
    QCOMPARE(TestSupport::Control<QGroupBox>(form, "Frame3")->isEnabled(), selected1);
    QCOMPARE(GetSetting(QStringLiteral("Option1"), {}), stored1);
    QCOMPARE(GetSetting(QStringLiteral("Option2"), {}), stored2);
    QCOMPARE(dialogs.shown.size(), 0);
}

// "yes" cannot be read as a boolean, so Form_Load raises one error dialog. Its text comes from
// ErrorReportText with "Type mismatch", Tag::FormLoad and 134, and loading carries on afterwards.
void TestForm1::optionTypeMismatchGoesOn()
{
    SaveSetting(QStringLiteral("Option1"), QStringLiteral("yes"));
    SaveSetting(QStringLiteral("Text1"), QStringLiteral("/kept/"));
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    QCOMPARE(dialogs.messages(),
             QStringList({ErrorReportText(QStringLiteral("Type mismatch"), Tag::FormLoad, 134)}));
    QCOMPARE(dialogs.shown[0].title, QStringLiteral("Application Error"));
    // The option keeps its design-time state and the rest of the start-up still ran.
    QVERIFY(TestSupport::Control<QRadioButton>(form, "Option1")->isChecked());
    QVERIFY(TestSupport::Control<QGroupBox>(form, "Frame3")->isEnabled());
    // Text1 is restored after the failed option, which shows the error did not stop the later
    // start-up steps.
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), QStringLiteral("/kept/"));
    QCOMPARE(TestSupport::Control<FileListView>(form, "ListView1")->headerItem()->text(0),
             QStringLiteral("MOBI File(s)"));
}

// A stored empty Text1 counts as present: the desktop default is not put in, and the key stays
// empty instead of being rewritten.
void TestForm1::storedEmptyText()
{
    SaveSetting(QStringLiteral("Text1"), QString());
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), QString());
    QCOMPARE(GetSetting(QStringLiteral("Text1"), QStringLiteral("absent")), QString());
}

// The form is shown so the simulated clicks reach the radio buttons. Disabling Frame3 also
// disables its children, Text1 and PushButton9, since a disabled Qt parent disables everything
// inside it. Each click writes both option keys.
void TestForm1::optionClicksStoreBoth()
{
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    form.show();
    QTest::mouseClick(TestSupport::Control<QRadioButton>(form, "Option2"), Qt::LeftButton);
    QVERIFY(TestSupport::Control<QRadioButton>(form, "Option2")->isChecked());
    QVERIFY(!TestSupport::Control<QRadioButton>(form, "Option1")->isChecked());
    QVERIFY(!TestSupport::Control<QGroupBox>(form, "Frame3")->isEnabled());
    QVERIFY(!TestSupport::Control<QLineEdit>(form, "Text1")->isEnabled());
    QVERIFY(!TestSupport::Control<QPushButton>(form, "PushButton9")->isEnabled());
    QCOMPARE(GetSetting(QStringLiteral("Option1"), {}), QStringLiteral("False"));
    QCOMPARE(GetSetting(QStringLiteral("Option2"), {}), QStringLiteral("True"));

    QTest::mouseClick(TestSupport::Control<QRadioButton>(form, "Option1"), Qt::LeftButton);
    QVERIFY(TestSupport::Control<QGroupBox>(form, "Frame3")->isEnabled());
    QCOMPARE(GetSetting(QStringLiteral("Option1"), {}), QStringLiteral("True"));
    QCOMPARE(GetSetting(QStringLiteral("Option2"), {}), QStringLiteral("False"));
}

void TestForm1::typingStoresEveryText()
{
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    form.show();
    // Cleared before connecting, so the clear's own textChanged is not recorded.
    TestSupport::Control<QLineEdit>(form, "Text1")->clear();
    QStringList stored;
    // Qt calls slots in the order they were connected, so this lambda runs after any slot
    // connected earlier to the same signal. It records the stored text as it stands after each
    // keystroke: four characters give four snapshots, showing the text is saved on every change.
    connect(TestSupport::Control<QLineEdit>(form, "Text1"), &QLineEdit::textChanged, this,
            [&] { stored << GetSetting(QStringLiteral("Text1"), QStringLiteral("?")); });
    QTest::keyClicks(TestSupport::Control<QLineEdit>(form, "Text1"), QStringLiteral("/out"));
    QCOMPARE(stored, QStringList({QStringLiteral("/"), QStringLiteral("/o"), QStringLiteral("/ou"),
                                  QStringLiteral("/out")}));

    // A restart restores the text exactly, without adding a separator.
    ScriptedDialogs again;
    Form1 restarted(again);
    restarted.Form_Load();
    QCOMPARE(TestSupport::Control<QLineEdit>(restarted, "Text1")->text(), QStringLiteral("/out"));
}

// No folder answer is queued, so the scripted folder dialog comes back cancelled. It must still
// open with "Please select folder:" at the folder stored under LastFolderDot.
void TestForm1::browseCancelChangesNothing()
{
    SaveSetting(QStringLiteral("LastFolderDot"), QStringLiteral("/books"));
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    const QString before = TestSupport::Control<QLineEdit>(form, "Text1")->text();
    form.PushButton9_Click();
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].kind, QStringLiteral("folder"));
    QCOMPARE(dialogs.shown[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(dialogs.shown[0].extra, QStringLiteral("/books"));
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), before);
    QCOMPARE(GetSetting(QStringLiteral("Text1"), {}), before);
    QCOMPARE(GetSetting(QStringLiteral("LastFolderDot"), {}), QStringLiteral("/books"));
}

// The chosen folder gets a '/' appended unless it already ends in one ("/" stays "/"). Quotes,
// '$', ';' and a leading '-' are kept literally.
void TestForm1::browsePicksFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text");
    QTest::newRow("folder") << "/home/u/Books"
                            << "/home/u/Books/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("odd name") << "/tmp/a \"b\" $c; -d"
                              << "/tmp/a \"b\" $c; -d/";
}

void TestForm1::browsePicksFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, text);
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    // The answer is queued before the press, because the scripted dialog takes its reply from the
    // queue when shown.
    dialogs.folderAnswers.enqueue(chosen);
    form.PushButton9_Click();
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), text);
    QCOMPARE(GetSetting(QStringLiteral("Text1"), {}), text);
    // LastFolderDot keeps the folder as chosen, without the '/' added to Text1.
    QCOMPARE(GetSetting(QStringLiteral("LastFolderDot"), {}), chosen);
    QVERIFY(TestSupport::Control<QRadioButton>(form, "Option1")->isChecked());

    // The next press opens the dialog on the folder chosen before.
    form.PushButton9_Click();
    QCOMPARE(dialogs.shown.last().extra, chosen);
    QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->text(), text);
}

// Each row gives where the pointer goes after hovering PushButton2. An empty name means the window
// itself, at a point the test checks has no child.
void TestForm1::pointerFollowsButtonsButNeverHourglass_data()
{
    QTest::addColumn<QString>("over"); // the control moved over after a button, "" the window
    QTest::addColumn<QPoint>("at");
    QTest::newRow("frame") << QStringLiteral("Frame5") << QPoint(5, 5);
    QTest::newRow("inner frame") << QStringLiteral("Frame3") << QPoint(3, 3);
    // The gap between "Add MOBI File(s)" and "Add All MOBI File(s) In Folder".
    QTest::newRow("gap between buttons") << QString() << QPoint(Twips(4020), Twips(2950));
    QTest::newRow("window margin") << QString() << QPoint(Twips(60), Twips(4000));
}

void TestForm1::pointerFollowsButtonsButNeverHourglass()
{
    QFETCH(QString, over);
    QFETCH(QPoint, at);
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    form.show();
    // Waiting for the window to be exposed lets the synthetic mouse moves reach it.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* target = over.isEmpty() ? &form : form.findChild<QWidget*>(over);
    QVERIFY(target);
    if (over.isEmpty())
        QCOMPARE(form.childAt(at), nullptr); // nothing but the window there
    QTest::mouseMove(TestSupport::Control<QPushButton>(form, "PushButton2"));
    QCOMPARE(form.MousePointer(), Pointer::Custom);
    QVERIFY(form.MouseIcon() != nullptr);
    QCOMPARE(form.cursor().shape(), Qt::BitmapCursor);
    QTest::mouseMove(target, at);
    QCOMPARE(form.MousePointer(), Pointer::Default);
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);

    // Busy (a walk, say), the window shows the hourglass and the hover leaves it.
    const Activity::Walk walk(form.activity());
    form.setMousePointer(Pointer::Hourglass);
    QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
    QTest::mouseMove(TestSupport::Control<QPushButton>(form, "PushButton1"));
    QTest::mouseMove(target, at);
    QCOMPARE(form.MousePointer(), Pointer::Hourglass);
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
