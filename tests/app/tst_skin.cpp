/*
 * Checks the skin file kept in the program folder's x folder against a real Form1. Qt must read
 * the sheet with no warnings, the controls must keep their places and fonts, and pixels sampled
 * from the drawn window must match the expected colours. Each test builds a new window, sets the
 * sheet, shows it and waits until it is exposed before grabbing or sampling anything. init calls
 * TestSupport::FreshStart before every test so no state carries over.
 */
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/ProgressBar.h"

#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The shipped skin on the real main window: Qt reads it without complaint, it moves and
// resizes nothing, and the window wears its colours.
class TestSkin : public QObject
{
    Q_OBJECT

private:
    // An unreadable or missing file gives an empty string, which the first test rejects by
    // requiring non-empty text.
    static QString Skin()
    {
        QFile file(TestSupport::ProgramFolder() + QStringLiteral("/x/o.cjs"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The colour at a point of a control, as the window draws it.
    static QColor ColourAt(Form1& window, const QString& name, QPoint point)
    {
        // findChild searches only children, so the window itself is matched by its own object
        // name; an unknown name gives a default QColor.
        QWidget* widget = name == window.objectName() ? &window : window.findChild<QWidget*>(name);
        if (!widget)
            return {};
        // The whole window is grabbed and the control-local point is mapped into window
        // coordinates, so the sample is what the window draws there, parents and all, not the
        // control painted alone.
        const QImage image = window.grab().toImage();
        return image.pixelColor(widget->mapTo(&window, point));
    }

private Q_SLOTS:
    void init() { TestSupport::FreshStart(); }

    void skinIsReadWithoutComplaint()
    {
        const QString skin = Skin();
        QVERIFY(!skin.isEmpty());
        // Qt tells unparsable sheets and unknown properties as warnings.
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("parse|style ?sheet|unknown property"),
                               QRegularExpression::CaseInsensitiveOption));
        ScriptedDialogs dialogs;
        Form1 window(dialogs);
        window.setStyleSheet(skin);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A disabled frame and a bar with a position and caption are drawn too, so the rules for
        // those states are read and any warning they raise fails the test.
        TestSupport::Control<QGroupBox>(window, "Frame3")->setEnabled(false);
        TestSupport::Control<ProgressBar>(window, "ProgressBar1")->setPosition(40.0);
        TestSupport::Control<ProgressBar>(window, "ProgressBar1")
            ->setText(QStringLiteral("Processing: a.mobi"));
        // Grabbing forces every control to paint, which is when style-sheet problems show up as
        // warnings.
        QVERIFY(!window.grab().isNull());
    }

    void skinKeepsPlacesAndFonts()
    {
        ScriptedDialogs dialogs;
        Form1 window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        struct Before {
            QWidget* widget;
            QRect place;
            QFont font;
        };
        QList<Before> before;
        // The window's own controls; the inner parts of a control (the list's header and
        // viewport) may well change with the skin.
        static const QRegularExpression control(
            QStringLiteral("^(ListView|ProgressBar|PushButton|Frame|Option|Text)\\d+$"));
        // Only controls whose names match the pattern are recorded, so inner parts of a control
        // that the skin may resize are left out.
        for (QWidget* widget : window.findChildren<QWidget*>(control))
            before.append({widget, widget->geometry(), widget->font()});
        // Thirteen controls must match, so a renamed or missing control fails here instead of
        // being skipped.
        QCOMPARE(before.size(), 13);
        window.setStyleSheet(Skin());
        // Lets the sheet's polish and any relayout happen before the places and fonts are
        // compared.
        QCoreApplication::processEvents();
        for (const Before& b : before) {
            QCOMPARE(b.widget->geometry(), b.place);
            QCOMPARE(b.widget->font(), b.font);
        }
        // The window must keep the client size Form1 declares, so the sheet may not grow or shrink
        // it.
        QCOMPARE(window.size(), QSize(Form1::ClientWidth, Form1::ClientHeight));
    }

    void skinColours_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("frameEnabled");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("window background")
            << "Form1" << QPoint(2, 2) << true << QColor(0xee, 0xf2, 0xf6);
        QTest::newRow("save option card")
            << "Frame5" << QPoint(300, 30) << true << QColor(0xfb, 0xfc, 0xfd);
        QTest::newRow("folder panel")
            << "Frame3" << QPoint(5, 10) << true << QColor(0xf4, 0xf7, 0xfa);
        QTest::newRow("list") << "ListView1" << QPoint(260, 150) << true << QColor(Qt::white);
        QTest::newRow("folder box") << "Text1" << QPoint(300, 11) << true << QColor(Qt::white);
        // With Frame3 disabled, the same point of the text box is expected to show a grey tint
        // instead of white.
        QTest::newRow("folder box, disabled")
            << "Text1" << QPoint(300, 11) << false << QColor(0xf1, 0xf3, 0xf5);
        QTest::newRow("bar, filled part")
            << "ProgressBar1" << QPoint(60, 13) << true << QColor(0x7f, 0xa8, 0xd4);
        QTest::newRow("bar, empty part")
            << "ProgressBar1" << QPoint(460, 13) << true << QColor(Qt::white);
    }
    void skinColours()
    {
        QFETCH(QString, control);
        QFETCH(QPoint, point);
        QFETCH(bool, frameEnabled);
        QFETCH(QColor, expected);
        ScriptedDialogs dialogs;
        Form1 window(dialogs);
        window.setStyleSheet(Skin());
        TestSupport::Control<QGroupBox>(window, "Frame3")->setEnabled(frameEnabled);
        // With the bar at 50, x=60 is expected to fall in the filled part and x=460 in the empty
        // part.
        TestSupport::Control<ProgressBar>(window, "ProgressBar1")->setPosition(50.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Comparing names (#rrggbb) ignores alpha and the colour spec, so only the visible colour
        // counts.
        QCOMPARE(ColourAt(window, control, point).name(), expected.name());
    }

    void startButtonStandsOut()
    {
        ScriptedDialogs dialogs;
        Form1 window(dialogs);
        window.setStyleSheet(Skin());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Sampled beside the caption, away from text and border.
        const QColor start = ColourAt(window, QStringLiteral("PushButton2"), {20, 13});
        const QColor other = ColourAt(window, QStringLiteral("PushButton1"), {20, 13});
        // The start button must be clearly blue, with blue more than 60 above red, while another
        // button stays light, with lightness above 200.
        QVERIFY2(start.blue() > start.red() + 60, qPrintable(start.name()));
        QVERIFY2(other.lightness() > 200, qPrintable(other.name()));
    }
};

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
