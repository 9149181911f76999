/*
 * Checks how failures are reported. ErrorReportText builds the message from the error text, a
 * routine tag and a step number. A Handler runs numbered steps in turn, catches whatever a step
 * throws, shows one warning box per failure and goes on with the next step. Its test method treats
 * a check that throws as true, so the guarded branch is entered.
 */
#include "ScriptedDialogs.h"
#include "base/ErrorReport.h"
#include "base/RuntimeError.h"

#include <QtTest>

class TestErrorReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exactText();
    void resumesWithNextStep();
    void failingTestEntersBranch();
    void twoFailuresTwoBoxes();
};

void TestErrorReport::exactText()
{
    // The message is the text, CR LF, "in" with the tag's routine and "at line" with the step,
    // then CR CR and a request to send a screenshot to the support address.
    QCOMPARE(ErrorReportText(QStringLiteral("File not found"), Tag::StartConverting, 154),
             QStringLiteral("File not found\r\nin Quorvex2021/08/31.Form1.PushButton2_Click at "
                            "line 154\r\rPlease email screenshot of this message to ") +
                 SupportAddress);
    QVERIFY(SupportAddress.endsWith(QLatin1String("example.com")));
}

void TestErrorReport::resumesWithNextStep()
{
    ScriptedDialogs dialogs;
    Handler h(dialogs, Tag::FormLoad);
    QStringList ran;
    h.step(100, [&] { ran << QStringLiteral("100"); });
    h.step(102, [&] {
        // Nothing after Raise runs in that step; the box names step 102, and step 104 still runs.
        Raise(ErrorNumber::FileNotFound, QStringLiteral("File not found"));
        ran << QStringLiteral("never");
    });
    h.step(104, [&] { ran << QStringLiteral("104"); });
    QCOMPARE(ran, QStringList({QStringLiteral("100"), QStringLiteral("104")}));
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown[0].title, QStringLiteral("Application Error"));
    QCOMPARE(dialogs.shown[0].icon, Dialogs::Icon::Warning);
    QCOMPARE(dialogs.shown[0].text,
             ErrorReportText(QStringLiteral("File not found"), Tag::FormLoad, 102));
}

void TestErrorReport::failingTestEntersBranch()
{
    ScriptedDialogs dialogs;
    Handler h(dialogs, Tag::StartConverting);
    bool entered = false;
    // A check that throws counts as true, so the branch runs; a check returning false gives false
    // and shows no box.
    if (h.test(106, []() -> bool { Raise(ErrorNumber::PermissionDenied, QStringLiteral("x")); }))
        entered = true;
    QVERIFY(entered);
    QVERIFY(!h.test(104, [] { return false; }));
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY(dialogs.messages()[0].contains(QLatin1String("at line 106\r\r")));
}

void TestErrorReport::twoFailuresTwoBoxes()
{
    ScriptedDialogs dialogs;
    Handler h(dialogs, Tag::ScanFolders);
    // A standard exception is reported too, with its what() text as the message; each failure gets
    // its own box, in order.
    h.step(110, [] { throw std::runtime_error("first"); });
    h.step(112, [] { Raise(ErrorNumber::Overflow, QStringLiteral("Overflow")); });
    const QStringList boxes = dialogs.messages();
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes[0].startsWith(QLatin1String("first\r\nin TobrelTitle2021/08/31.AddFolder.")));
    QVERIFY(boxes[0].contains(QLatin1String("GetSubDirectories2016 at line 110")));
    QVERIFY(boxes[1].startsWith(QLatin1String("Overflow\r\n")));
    QVERIFY(boxes[1].contains(QLatin1String("at line 112")));
}

QTEST_GUILESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
