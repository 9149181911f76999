/*
 * Tests PdfSettingsDialog, which edits three Settings keys: page size, margins and page numbers.
 * Some cases set options in code and call accept. Others seed the keys and build the dialog to see
 * what it shows, or drive a shown dialog by key presses sent to the focus widget through Press and
 * Type. The remaining cases check accessible names and the order of the page-size list, and
 * confirm that Form1 opens the dialog by Ctrl+comma and by a context-menu action without changing
 * its own layout.
 */
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/PdfSettingsDialog.h"
#include "base/Settings.h"
#include "convert/PdfSettings.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QtTest>

using Kind = PdfOptions::PageSize::Kind;

class TestPdfSettingsDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void okWritesTheKeys_data();
    void okWritesTheKeys();
    void showsWhatIsStored();
    void fromTheKeyboardAlone();
    void cancelWritesNothing();
    void controlsAreNamed();
    void pageSizeListStartsWithCalibres();
    void windowOpensItWithoutAControl();

private:
    // Shared by every case, so init empties its log of shown dialogs.
    ScriptedDialogs m_dialogs;
};

namespace
{

QString Stored(const QString& key)
{
    // Missing keys read as "absent", so a key written as empty text can be told apart from one
    // never written.
    return Settings::GetSetting(key, QStringLiteral("absent"));
}

// Sends a key to whatever has the focus, as a user's key press would go.
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

void Type(const QString& text)
{
    // Ctrl+A selects the current content first, so the typed text replaces it. A spin box ends up
    // holding exactly "119" rather than the old value with 119 appended.
    Press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), text);
}

} // namespace

void TestPdfSettingsDialog::init()
{
    TestSupport::FreshStart();
    m_dialogs.shown.clear();
}

// Margins "" means calibre's own margins. The page size is given in its stored spelling: "" for
// calibre's own, a name, or width x height in millimetres such as "119x158.5".
void TestPdfSettingsDialog::okWritesTheKeys_data()
{
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<QString>("margins"); // "" for calibre's
    QTest::addColumn<bool>("pageNumbers");

    QTest::newRow("calibre's own") << QString() << QString() << false;
    QTest::newRow("from the locale") << QStringLiteral("locale") << QString() << false;
    QTest::newRow("A4, numbered") << QStringLiteral("a4") << QString() << true;
    QTest::newRow("legal, no margins") << QStringLiteral("legal") << QStringLiteral("0") << false;
    QTest::newRow("custom with margins")
        << QStringLiteral("119x158.5") << QStringLiteral("3") << true;
}

void TestPdfSettingsDialog::okWritesTheKeys()
{
    QFETCH(QString, pageSize);
    QFETCH(QString, margins);
    QFETCH(bool, pageNumbers);
    PdfOptions options;
    // Dereferenced unchecked, so every row's page size text must parse.
    options.pageSize = *PdfOption::ParsePageSize(pageSize.toStdString());
    if (!margins.isEmpty())
        options.marginsMm = PdfOption::ParseMillimetres(margins.toStdString());
    options.pageNumbers = pageNumbers;

    PdfSettingsDialog dialog(m_dialogs);
    dialog.setOptions(options);
    QVERIFY(dialog.options() == options);
    // accept() is called without showing the dialog. Each key must then hold the row's own
    // spelling, and calibre's margins are stored as empty text, not left absent.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Stored(SettingsKey::PageSize), pageSize);
    QCOMPARE(Stored(SettingsKey::PageMargins), margins);
    QCOMPARE(Stored(SettingsKey::PageNumbers), Settings::BooleanText(pageNumbers));
    // Reading the keys back must rebuild options equal to those set, closing the round trip.
    QVERIFY(PdfSettings::Read().options == options);
    QVERIFY(m_dialogs.shown.isEmpty());
}

void TestPdfSettingsDialog::showsWhatIsStored()
{
    // "157x209" names no listed size, so the dialog shows "Custom…" with width and height filled
    // in and enabled. A stored margin ticks OwnMargins.
    Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("157x209"));
    Settings::SaveSetting(SettingsKey::PageMargins, QStringLiteral("2.5"));
    Settings::SaveSetting(SettingsKey::PageNumbers, QStringLiteral("True"));
    PdfSettingsDialog dialog(m_dialogs);
    QCOMPARE(TestSupport::Control<QComboBox>(dialog, "PageSize")->currentText(),
             QStringLiteral("Custom\u2026"));
    QCOMPARE(TestSupport::Control<QDoubleSpinBox>(dialog, "PageWidth")->value(), 157.0);
    QCOMPARE(TestSupport::Control<QDoubleSpinBox>(dialog, "PageHeight")->value(), 209.0);
    QVERIFY(TestSupport::Control<QDoubleSpinBox>(dialog, "PageWidth")->isEnabled());
    QVERIFY(TestSupport::Control<QCheckBox>(dialog, "OwnMargins")->isChecked());
    QCOMPARE(TestSupport::Control<QDoubleSpinBox>(dialog, "PageMargins")->value(), 2.5);
    QVERIFY(TestSupport::Control<QCheckBox>(dialog, "PageNumbers")->isChecked());

    // A stored value it can't read shows calibre's own.
    Settings::SaveSetting(SettingsKey::PageSize, QStringLiteral("A9"));
    PdfSettingsDialog unreadable(m_dialogs);
    QCOMPARE(TestSupport::Control<QComboBox>(unreadable, "PageSize")->currentIndex(), 0);
    QVERIFY(!TestSupport::Control<QDoubleSpinBox>(unreadable, "PageWidth")->isEnabled());
}

// Focus starts on PageSize. End picks the last entry, "Custom…", which enables width and height so
// that Tab reaches them. Space ticks OwnMargins, making PageMargins the next stop.
void TestPdfSettingsDialog::fromTheKeyboardAlone()
{
    PdfSettingsDialog dialog(m_dialogs);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The page size first; its last entry is "Custom…", whose width and height follow.
    QCOMPARE(QApplication::focusWidget(), TestSupport::Control<QComboBox>(dialog, "PageSize"));
    Press(Qt::Key_End);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PageWidth"));
    Type(QStringLiteral("119"));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PageHeight"));
    Type(QStringLiteral("158"));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("OwnMargins"));
    Press(Qt::Key_Space);
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PageMargins"));
    Type(QStringLiteral("3"));
    // The mnemonic reaches the page numbers from anywhere, and ticks them.
    Press(Qt::Key_N, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("PageNumbers"));
    // QTRY_VERIFY keeps processing events until the box is ticked or its timeout runs out.
    QTRY_VERIFY(TestSupport::Control<QCheckBox>(dialog, "PageNumbers")->isChecked());
    Press(Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Whole-number sizes are stored without decimals, as "119x158".
    QCOMPARE(Stored(SettingsKey::PageSize), QStringLiteral("119x158"));
    QCOMPARE(Stored(SettingsKey::PageMargins), QStringLiteral("3"));
    QCOMPARE(Stored(SettingsKey::PageNumbers), QStringLiteral("True"));
}

// Even after changing the size and ticking page numbers, Escape rejects the dialog and none of the
// three keys is written.
void TestPdfSettingsDialog::cancelWritesNothing()
{
    PdfSettingsDialog dialog(m_dialogs);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    Press(Qt::Key_End);
    Press(Qt::Key_N, Qt::AltModifier);
    QTRY_VERIFY(TestSupport::Control<QCheckBox>(dialog, "PageNumbers")->isChecked());
    Press(Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    for (const QString& key :
         {SettingsKey::PageSize, SettingsKey::PageMargins, SettingsKey::PageNumbers})
        QCOMPARE(Stored(key), QStringLiteral("absent"));
}

void TestPdfSettingsDialog::controlsAreNamed()
{
    PdfSettingsDialog dialog(m_dialogs);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("PDF Settings"));
    const QList<QPair<const char*, QString>> named{
        {"PageSize", QStringLiteral("Page size")},
        {"PageWidth", QStringLiteral("Page width in millimetres")},
        {"PageHeight", QStringLiteral("Page height in millimetres")},
        {"OwnMargins", QStringLiteral("Margins of my own:")},
        {"PageMargins", QStringLiteral("Margins in millimetres")},
        {"PageNumbers", QStringLiteral("Number the pages")}};
    for (const auto& [name, text] : named) {
        QWidget* control = TestSupport::Control<QWidget>(dialog, name);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY2(accessible, name);
        // The list's name is checked on the widget, and its label through the accessibility Label
        // relation, whose name must be "Page size:".
        if (qobject_cast<QComboBox*>(control)) {
            // A list is read out by its entry and the label it is labelled by.
            QCOMPARE(control->accessibleName(), text);
            const auto labels = accessible->relations(QAccessible::Label);
            QVERIFY(!labels.isEmpty());
            QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Page size:"));
            continue;
        }
        QCOMPARE(accessible->text(QAccessible::Name), text);
    }
}

void TestPdfSettingsDialog::pageSizeListStartsWithCalibres()
{
    PdfSettingsDialog dialog(m_dialogs);
    auto* list = TestSupport::Control<QComboBox>(dialog, "PageSize");
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    // Entry 0 is calibre's default and the last is "Custom…", the ends other cases rely on through
    // index 0 and the End key.
    QCOMPARE(items, (QStringList{"Default (Letter)", "From my locale", "A0", "A1", "A2", "A3", "A4",
                                 "A5", "A6", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "Letter",
                                 "Legal", QStringLiteral("Custom\u2026")}));
}

void TestPdfSettingsDialog::windowOpensItWithoutAControl()
{
    Form1 form(m_dialogs);
    form.Form_Load();
    // The log is cleared after Form_Load, so the counts below include only the PDF dialog.
    m_dialogs.shown.clear();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QWidget*> before = form.findChildren<QWidget*>();
    QList<QRect> geometries;
    for (const QWidget* control : before)
        geometries << control->geometry();

    // Ctrl+comma pressed on the window must open the dialog once, logged with kind "pdf settings".
    QTest::keyClick(&form, Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(m_dialogs.shown.size(), 1);
    QCOMPARE(m_dialogs.shown[0].kind, QStringLiteral("pdf settings"));

    // In the window's context menu, by name.
    QCOMPARE(form.contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* action = form.findChild<QAction*>(QStringLiteral("PdfSettingsAction"));
    QVERIFY(action);
    QVERIFY(form.actions().contains(action));
    QCOMPARE(action->text(), QStringLiteral("PDF Settings..."));
    action->trigger();
    QCOMPARE(m_dialogs.shown.size(), 2);

    // No control moved, was resized or added.
    QCOMPARE(form.findChildren<QWidget*>(), before);
    for (qsizetype i = 0; i < before.size(); ++i)
        QCOMPARE(before[i]->geometry(), geometries[i]);
    QCOMPARE(form.size(), QSize(Form1::ClientWidth, Form1::ClientHeight));
}

QTEST_MAIN(TestPdfSettingsDialog)
#include "tst_pdfsettingsdialog.moc"
