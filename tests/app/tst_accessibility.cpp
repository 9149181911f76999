// The window as screen readers see it through Qt's accessibility interfaces, and as it is used
// with the keyboard alone.
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "base/Settings.h"
#include "filelist/FileListView.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// Lets the Role enum serve as a typed data column in namesAndRoles_data and be read back with
// QFETCH.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace
{

// The events sent for one object while a test looks; only there while the handler is.
struct SeenEvent {
    QAccessible::Event type;
    QVariant value;
};
// The object whose events RecordEvent keeps; events for any other object are dropped, and it is
// null between tests.
QObject* g_watched = nullptr;
// Filled in arrival order by RecordEvent and read by progressEvents. Cleanup empties it so that no
// test sees another test's events.
QList<SeenEvent> g_seen;

// Update handler installed by progressEvents: keeps the type of each event sent for the watched
// object, with the new value when the value changed.
void RecordEvent(QAccessibleEvent* event)
{
    if (event->object() != g_watched)
        return;
    QVariant value;
    // Only a value-change event carries a value; for every other type the recorded value stays a
    // null QVariant.
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    g_seen.append({event->type(), value});
}

// Stops the whole run with the control's object name when it has no accessible interface, so later
// calls never go through a null pointer.
QAccessibleInterface* Interface(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // As when a screen reader runs: without one Qt sends no accessibility events at all.
        QPlatformAccessibility* platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QVERIFY(QAccessible::isActive());
    }
    // Each test starts from a fresh settings store and a newly loaded window, so rows, focus and
    // options set by one test can't reach the next.
    void init()
    {
        TestSupport::FreshStart();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_form = std::make_unique<Form1>(*m_dialogs);
        m_form->Form_Load();
    }
    void cleanup()
    {
        // The handler and the watched pointer are cleared before the window is destroyed, so no
        // handler is left comparing against a bar that no longer exists.
        QAccessible::installUpdateHandler(nullptr);
        g_watched = nullptr;
        g_seen.clear();
        // The form goes before the dialogs because it was built holding a reference to them.
        m_form.reset();
        m_dialogs.reset();
    }

    void namesAndRoles_data();
    void namesAndRoles();
    void windowIsAWindow();
    void captionsStay();
    void progressValue_data();
    void progressValue();
    void progressTextIsItsName();
    void progressEvents();
    void tabOrder_data();
    void tabOrder();
    void keysPressFocusedButton_data();
    void keysPressFocusedButton();
    void deleteRemovesRowChosenByKeyboard();
    void keyboardFocusIsVisible();

private:
    void showAndActivate();
    QWidget* control(const char* name) { return TestSupport::Control<QWidget>(*m_form, name); }

    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
};

// The keyboard tests need the window shown and active; otherwise key clicks and Tab have no focus
// widget to act on.
void TestAccessibility::showAndActivate()
{
    m_form->show();
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Each row names a control by its object name, with the role, name and description a screen reader
// should get; "" expects an empty text.
void TestAccessibility::namesAndRoles_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("list") << "ListView1" << QAccessible::Tree << "MOBI files to convert"
                          << "Drag and drop files here, or add them with the buttons below. "
                             "Delete or a double-click removes the selected file.";
    QTest::newRow("progress bar") << "ProgressBar1" << QAccessible::ProgressBar << "Progress Bar"
                                  << "Progress of the conversion";
    QTest::newRow("start") << "PushButton2" << QAccessible::Button << "Start Converting"
                           << "";
    QTest::newRow("add files") << "PushButton1" << QAccessible::Button << "Add MOBI File(s)"
                               << "";
    QTest::newRow("option 1") << "Option1" << QAccessible::RadioButton
                              << "Save results to this folder:"
                              << "";
    QTest::newRow("outer frame") << "Frame5" << QAccessible::Grouping << "Save Option"
                                 << "";
    // Without a caption it would borrow "Save Option" from the frame around it.
    QTest::newRow("inner frame") << "Frame3" << QAccessible::Grouping << ""
                                 << "";
    QTest::newRow("output folder")
        << "Text1" << QAccessible::EditableText << "Folder for the PDFs"
        << "The PDFs go to this folder when \"Save results to this folder:\" is selected.";
    QTest::newRow("browse") << "PushButton9" << QAccessible::Button
                            << "Choose the folder for the PDFs"
                            << "Opens a folder dialog; the folder chosen goes into the box "
                               "beside it.";
}

// Besides the texts, this walks parent links up from the control and expects to reach the window's
// interface; a null parent before that fails the comparison.
void TestAccessibility::namesAndRoles()
{
    QFETCH(QString, object);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QAccessibleInterface* iface = Interface(control(qPrintable(object)));
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    // Reachable from the window, as a screen reader walks it.
    QAccessibleInterface* window = Interface(m_form.get());
    QAccessibleInterface* up = iface;
    while (up && up != window)
        up = up->parent();
    QCOMPARE(up, window);
}

// The top-level form must report the Window role and carry the program's name as its accessible
// name.
void TestAccessibility::windowIsAWindow()
{
    QAccessibleInterface* window = Interface(m_form.get());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Tavrel Converter Software"));
}

void TestAccessibility::captionsStay()
{
    // Names for screen readers only: what the window shows is as before.
    QCOMPARE(TestSupport::Control<QPushButton>(*m_form, "PushButton9")->text(),
             QStringLiteral("..."));
    // The inner frame shows no title, in step with its empty accessible name in namesAndRoles.
    QCOMPARE(TestSupport::Control<QGroupBox>(*m_form, "Frame3")->title(), QString());
    QCOMPARE(TestSupport::Control<QPushButton>(*m_form, "PushButton9")->toolTip(), QString());
    QCOMPARE(TestSupport::Control<QLineEdit>(*m_form, "Text1")->toolTip(), QString());
    QCOMPARE(TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1")->text(),
             QStringLiteral("Progress Bar"));
    // Only the start of the tooltip is checked; it differs from the list's accessible description,
    // which names the add buttons and the Delete key.
    QVERIFY(TestSupport::Control<FileListView>(*m_form, "ListView1")
                ->toolTip()
                .startsWith(QLatin1String("Drag and drop files here. Double-click")));
}

// The position is what the test sets. The value and valueText are what the interface reports: the
// value held within 0..100, the text as a whole percent, so 37.4 reads "37%".
void TestAccessibility::progressValue_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("valueText");
    QTest::newRow("start") << 0.0 << 0.0 << "0%";
    QTest::newRow("fraction") << 37.4 << 37.4 << "37%";
    QTest::newRow("whole") << 100.0 << 100.0 << "100%";
    // The last row of a long run can carry the bar past its end; it is drawn full.
    QTest::newRow("past the end") << 130.0 << 100.0 << "100%";
    QTest::newRow("below the start") << -5.0 << 0.0 << "0%";
}

void TestAccessibility::progressValue()
{
    QFETCH(double, position);
    QFETCH(double, value);
    QFETCH(QString, valueText);
    auto* bar = TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1");
    // The bar itself keeps the position as set, so 130 stays 130; only the accessible value is
    // held to the range.
    bar->setPosition(position);
    QAccessibleInterface* iface = Interface(bar);
    QAccessibleValueInterface* values = iface->valueInterface();
    QVERIFY(values);
    QCOMPARE(values->minimumValue().toDouble(), 0.0);
    QCOMPARE(values->maximumValue().toDouble(), 100.0);
    QCOMPARE(values->currentValue().toDouble(), value);
    QCOMPARE(iface->text(QAccessible::Value), valueText);
    // A screen reader can't move it.
    values->setCurrentValue(12.0);
    QCOMPARE(bar->position(), position);
    // Read-only and not focusable, in step with the bar's absence from the Tab order checked in
    // tabOrder.
    QVERIFY(iface->state().readOnly);
    QVERIFY(!iface->state().focusable);
}

// The text the bar shows doubles as its accessible name, so each progress message is read out as
// it changes, and the idle caption returns as the name.
void TestAccessibility::progressTextIsItsName()
{
    auto* bar = TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1");
    QAccessibleInterface* iface = Interface(bar);
    bar->setText(QStringLiteral("Processing: a book.mobi, Please wait.. 3"));
    QCOMPARE(iface->text(QAccessible::Name),
             QStringLiteral("Processing: a book.mobi, Please wait.. 3"));
    bar->setText(QStringLiteral("Progress Bar"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Progress Bar"));
}

// Seven changes should give four events: 25 once, 130 reported as 100, the new text once, and 0.
// The repeated 25, the repeated text and 140 (already drawn full) send none.
void TestAccessibility::progressEvents()
{
    auto* bar = TestSupport::Control<ProgressBar>(*m_form, "ProgressBar1");
    g_watched = bar;
    QAccessible::installUpdateHandler(RecordEvent);
    using E = QAccessible::Event;

    bar->setPosition(25.0);
    bar->setPosition(25.0); // no change, no event
    bar->setPosition(130.0);
    bar->setPosition(140.0); // still drawn full: nothing new to hear
    bar->setText(QStringLiteral("Processing: b.mobi"));
    bar->setText(QStringLiteral("Processing: b.mobi"));
    bar->setPosition(0.0);

    QList<E> types;
    for (const SeenEvent& e : g_seen)
        types << e.type;
    QCOMPARE(types, QList<E>({E::ValueChanged, E::ValueChanged, E::NameChanged, E::ValueChanged}));
    QCOMPARE(g_seen[0].value.toDouble(), 25.0);
    // The event for 130 carries 100, the value as drawn, not the position that was set.
    QCOMPARE(g_seen[1].value.toDouble(), 100.0);
    QCOMPARE(g_seen[3].value.toDouble(), 0.0);
}

// In both rows the five buttons sit between the list and the save options; only what follows them
// depends on the chosen option.
void TestAccessibility::tabOrder_data()
{
    QTest::addColumn<bool>("option2");
    QTest::addColumn<QStringList>("order");
    const QStringList buttons = {QStringLiteral("PushButton1"), QStringLiteral("PushButton4"),
                                 QStringLiteral("PushButton2"), QStringLiteral("PushButton6"),
                                 QStringLiteral("PushButton7")};
    QTest::newRow("save to a folder")
        << false
        << (QStringList{QStringLiteral("ListView1")} + buttons +
            QStringList{QStringLiteral("Option1"), QStringLiteral("Text1"),
                        QStringLiteral("PushButton9")});
    // The folder box and its button are off with the second option.
    QTest::newRow("save beside the books") << true
                                           << (QStringList{QStringLiteral("ListView1")} + buttons +
                                               QStringList{QStringLiteral("Option2")});
}

void TestAccessibility::tabOrder()
{
    QFETCH(bool, option2);
    QFETCH(QStringList, order);
    // Option2 is clicked before the window is shown, so the controls it switches off are already
    // out of the chain when Tab starts.
    if (option2)
        TestSupport::Control<QRadioButton>(*m_form, "Option2")->click();
    showAndActivate();
    control("ListView1")->setFocus(Qt::OtherFocusReason);
    QStringList visited;
    // Records the focus widget before each Tab, giving order.size() stops from the list onward;
    // the last Tab should wrap focus back to the list.
    for (int i = 0; i < order.size(); ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, order);
    // Round again to the list, and back the other way.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ListView1"));
    // Backtab from the list must reach the last control of the chain, so the chain is a loop in
    // both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), order.last());
}

// Key and modifiers are stored as int columns and turned back into Qt::Key and
// Qt::KeyboardModifiers in the test.
void TestAccessibility::keysPressFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Keypad Enter is sent with KeypadModifier, as a real keypad sends it.
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestAccessibility::keysPressFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    showAndActivate();
    // "Start Converting" on an empty list only says so.
    QWidget* start = control("PushButton2");
    start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly one message, so a single key press clicked the button once.
    QCOMPARE(m_dialogs->messages(), QStringList{QStringLiteral("No files added.")});

    // "..." opens the folder dialog; nothing chosen changes nothing.
    const QString before = TestSupport::Control<QLineEdit>(*m_form, "Text1")->text();
    QWidget* browse = control("PushButton9");
    browse->setFocus(Qt::TabFocusReason);
    QTest::keyClick(browse, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(m_dialogs->shown.last().kind, QStringLiteral("folder"));
    QCOMPARE(TestSupport::Control<QLineEdit>(*m_form, "Text1")->text(), before);
    // shown counts every box and dialog, so two entries mean that each key press acted exactly
    // once.
    QCOMPARE(m_dialogs->shown.size(), 2);

    // Keys with Ctrl or Alt are not a press.
    start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(start, Qt::Key_Return, Qt::ControlModifier);
    // Still two entries after Ctrl+Return: the focused button did not act.
    QCOMPARE(m_dialogs->shown.size(), 2);
}

// Rows are numbered from 1. After Home and Down, row 2 (b.mobi) is selected; Delete removes it,
// leaving a.mobi at 1 and c.mobi moved up to 2.
void TestAccessibility::deleteRemovesRowChosenByKeyboard()
{
    auto* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    list->AddRow(QStringLiteral("/books/a.mobi"));
    list->AddRow(QStringLiteral("/books/b.mobi"));
    list->AddRow(QStringLiteral("/books/c.mobi"));
    showAndActivate();
    control("PushButton1")->setFocus(Qt::OtherFocusReason);
    // Backtab from the first button lands on the list, the control before it in the Tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), list);
    // Home picks the first row, Down the next.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->IndexOf(list->SelectedItem()), 2);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->RowCount(), 2);
    QCOMPARE(list->RowText(1), QStringLiteral("/books/a.mobi"));
    QCOMPARE(list->RowText(2), QStringLiteral("/books/c.mobi"));
}

// Compares grabbed images of each control before and after it takes focus; any pixel difference
// counts as a visible focus mark.
void TestAccessibility::keyboardFocusIsVisible()
{
    showAndActivate();
    QWidget* start = control("PushButton2");
    const QImage unfocused = start->grab().toImage();
    control("PushButton4")->setFocus(Qt::OtherFocusReason);
    // Start gets focus through a Tab press, as a keyboard user gives it, rather than through
    // setFocus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), start);
    QVERIFY2(start->grab().toImage() != unfocused, "the focused button looks as before");
    // The same for the folder box's button and an option.
    for (const char* name : {"PushButton9", "Option1"}) {
        QWidget* w = control(name);
        const QImage before = w->grab().toImage();
        // TabFocusReason makes this focus count as coming from the keyboard.
        w->setFocus(Qt::TabFocusReason);
        QVERIFY2(w->grab().toImage() != before, name);
    }
}

// QTEST_MAIN makes the application object the widgets need; the moc include is there because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
