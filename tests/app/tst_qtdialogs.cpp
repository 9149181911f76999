// The real message box, built but never run modally: the closing message of a long run must fit
// the screen, with the whole list in its details.
#include "app/QtDialogs.h"
#include "base/ErrorReport.h"
#include "convert/Conversion.h"

#include <QAccessible>
#include <QMessageBox>
#include <QScreen>
#include <QtTest>

class TestQtDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void closingMessageFitsTheScreen_data();
    void closingMessageFitsTheScreen();
    void boxesReadAsDialogsWithTheirText_data();
    void boxesReadAsDialogsWithTheirText();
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

void TestQtDialogs::boxesReadAsDialogsWithTheirText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");
    QTest::newRow("closing message") << "Tavrel Converter"
                                     << "Done."
                                     << "";
    const QList<Conversion::Failure> failed = {
        {QStringLiteral("broken.mobi"), QStringLiteral("not a MOBI book"), QString()}};
    QTest::newRow("closing message with a failure")
        << "Tavrel Converter" << Conversion::ClosingMessage(3, failed)
        << Conversion::ClosingDetails(failed);
    QTest::newRow("error report") << ErrorBoxTitle
                                  << ErrorReportText(QStringLiteral("Path not found"),
                                                     Tag::AddFiles, 104)
                                  << "";
}

void TestQtDialogs::boxesReadAsDialogsWithTheirText()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, details);
    QtDialogs dialogs;
    const auto box = dialogs.messageBox(text, title, Dialogs::Icon::None, details);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box.get());
    QVERIFY(iface);
    // An alert: the dialog kind screen readers read out whole as it opens.
    QCOMPARE(iface->role(), QAccessible::AlertMessage);
    QCOMPARE(iface->text(QAccessible::Name), title);
    // The text as shown: the carriage returns of the program's texts are line breaks on screen.
    // Over AT-SPI only the description travels with the box itself.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QCOMPARE(iface->text(QAccessible::Description), shown);
    QCOMPARE(iface->text(QAccessible::Value), shown);
    // And the label inside reads the same, for a reader that walks the box.
    bool labelFound = false;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child->role() == QAccessible::StaticText && child->text(QAccessible::Name) == shown)
            labelFound = true;
    }
    QVERIFY(labelFound);
    QTest::keyClick(box.get(), Qt::Key_Return);
    QTRY_VERIFY(!box->isVisible());
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
