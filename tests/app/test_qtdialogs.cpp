// The real message box, built but never run modally: the closing message of a long run must fit
// the screen, with the whole list in its details.
#include "app/QtDialogs.h"
#include "convert/Conversion.h"

#include <QMessageBox>
#include <QScreen>
#include <QtTest>

class TestQtDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void closingMessageFitsTheScreen_data();
    void closingMessageFitsTheScreen();
};

void TestQtDialogs::closingMessageFitsTheScreen_data()
{
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("reasonLength");
    QTest::newRow("one") << 1 << 30;
    QTest::newRow("ninety") << 90 << 30;
    QTest::newRow("ninety with long converter lines") << 90 << 290;
}

void TestQtDialogs::closingMessageFitsTheScreen()
{
    QFETCH(int, failed);
    QFETCH(int, reasonLength);
    QList<Conversion::Failure> failures;
    for (int i = 1; i <= failed; ++i) {
        const QString said = QStringLiteral("Error: %1 ").arg(i).leftJustified(reasonLength, u'x');
        failures.append(
            {QStringLiteral("a rather long book title number %1.mobi").arg(i), said, said});
    }
    const QString details = Conversion::ClosingDetails(failures);
    QtDialogs dialogs;
    const auto box =
        dialogs.messageBox(Conversion::ClosingMessage(failed, failures),
                           QStringLiteral("Tavrel Converter"), Dialogs::Icon::None, details);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // The smallest screen the program is meant for is 1024 x 768.
    QVERIFY2(box->frameGeometry().height() <= 700, qPrintable(QString::number(box->height())));
    QVERIFY2(box->frameGeometry().width() <= 1000, qPrintable(QString::number(box->width())));
    QCOMPARE(box->detailedText(), details);
    for (int i = 1; i <= failed; ++i)
        QVERIFY(box->detailedText().contains(QStringLiteral("number %1.mobi:").arg(i)));
    // Return still closes the box with OK, not the details button.
    QTest::keyClick(box.get(), Qt::Key_Return);
    QTRY_VERIFY(!box->isVisible());
    QCOMPARE(box->clickedButton(), box->button(QMessageBox::Ok));
}

QTEST_MAIN(TestQtDialogs)
#include "test_qtdialogs.moc"
