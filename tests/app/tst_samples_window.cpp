// The window's side of the samples and the skin: the first-run record in the start-up sequence,
// "Load Sample/Example Files", and ApplySkin.
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "app/SampleFiles.h"
#include "app/Skin.h"
#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/Settings.h"
#include "filelist/FileListView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <sys/stat.h>

namespace
{

// Settings key under which start-up keeps its record of the sample files; the tests read it back
// to see what was stored.
const QString Snapshot = QStringLiteral("Snapshot");

// Turns a stored record back into readable text with the samples' key, so it can be compared with
// real paths.
QString Plain(const QString& stored)
{
    return SampleFiles::UnscrambleText(stored, SampleFiles::SampleKey);
}

// Collects the text of every list row, counting rows from 1 to RowCount; an empty list gives an
// empty QStringList.
QStringList Rows(const FileListView& list)
{
    QStringList out;
    for (int i = 1; i <= list.RowCount(); ++i)
        out << list.RowText(i);
    return out;
}

// The kind of each dialog the script has shown, in the order shown, so a test can check the whole
// sequence in one comparison.
QStringList Kinds(const ScriptedDialogs& dialogs)
{
    QStringList out;
    for (const auto& s : dialogs.shown)
        out << s.kind;
    return out;
}

// The colour a widget fills its background with, read from the Window role of its palette; the
// skin tests compare it with white or the button face.
QColor Back(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window);
}

} // namespace

// Drives the main window's sample and skin handling against a temporary program folder, with every
// dialog answered by script so no test waits on a user.
class TestSamplesWindow : public QObject
{
    Q_OBJECT

private:
    // Temporary folder used as the program folder by every test; init points the program at it, so
    // samples, skins and settings are written only there.
    QTemporaryDir m_program;

    // Joins a relative name onto the temporary program folder, e.g. "Samples/a.mobi" becomes
    // "<folder>/Samples/a.mobi".
    QString path(const QString& relative) const
    {
        return m_program.path() + QLatin1Char('/') + relative;
    }
    // The form plus the two group boxes and two option buttons that a skin colours; the colour and
    // fill checks loop over this list.
    QList<QWidget*> skinnedControls(Form1& form) const
    {
        return {&form, TestSupport::Control<QGroupBox>(form, "Frame5"),
                TestSupport::Control<QGroupBox>(form, "Frame3"),
                TestSupport::Control<QRadioButton>(form, "Option1"),
                TestSupport::Control<QRadioButton>(form, "Option2")};
    }

private Q_SLOTS:
    // Before each test the program folder is set again, the Samples and x folders from an earlier
    // test are removed and all settings are cleared, so every start-up is a first run.
    void init()
    {
        QVERIFY(m_program.isValid());
        SetProgramFolder(m_program.path());
        QDir(path(QStringLiteral("Samples"))).removeRecursively();
        QDir(path(QStringLiteral("x"))).removeRecursively();
        Settings::ClearAll();
    }

    void startUpRecordsTheSamplesOnce()
    {
        TestSupport::WriteFile(path(QStringLiteral("Samples/a.mobi")), "MOBI");
        TestSupport::WriteFile(path(QStringLiteral("Samples/b.mobi")), "MOBI");
        ScriptedDialogs dialogs;
        {
            Form1 form(dialogs);
            // Each window lives in its own block so it is gone before the settings are read and
            // before the next start-up, as with separate runs.
            form.Form_Load();
        }
        const QString first = Settings::GetSetting(Snapshot, {});
        // The record is the sample paths joined by "|"; sorting makes the check independent of the
        // order in which the files were listed.
        QStringList recorded = Plain(first).split(QLatin1Char('|'));
        std::sort(recorded.begin(), recorded.end());
        QCOMPARE(recorded, QStringList({path(QStringLiteral("Samples/a.mobi")),
                                        path(QStringLiteral("Samples/b.mobi"))}));

        // A later start with a changed folder keeps the first record.
        TestSupport::WriteFile(path(QStringLiteral("Samples/c.mobi")), "MOBI");
        // Adding c.mobi and removing a.mobi changes the folder both ways, yet the stored value
        // must still equal the first one exactly.
        QVERIFY(QFile::remove(path(QStringLiteral("Samples/a.mobi"))));
        {
            Form1 form(dialogs);
            form.Form_Load();
        }
        QCOMPARE(Settings::GetSetting(Snapshot, {}), first);
        // Neither start-up may show a message.
        QCOMPARE(dialogs.messages(), QStringList());
    }

    void startUpWithoutSamplesRecordsAgainNextTime()
    {
        ScriptedDialogs dialogs;
        {
            Form1 form(dialogs);
            form.Form_Load();
        }
        // An empty string, not the "absent" default, comes back, so the key was written with an
        // empty value, and the next start-up still records.
        QCOMPARE(Settings::GetSetting(Snapshot, QStringLiteral("absent")), QString());
        TestSupport::WriteFile(path(QStringLiteral("Samples/late.mobi")), "MOBI");
        {
            Form1 form(dialogs);
            form.Form_Load();
        }
        // One sample gives one path with no "|" separator.
        QCOMPARE(Plain(Settings::GetSetting(Snapshot, {})),
                 path(QStringLiteral("Samples/late.mobi")));
    }

    void loadButtonAddsSamplesAndOffersTheFolder()
    {
        TestSupport::WriteFile(path(QStringLiteral("Samples/a.mobi")), "MOBI");
        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        form.Form_Load();
        dialogs.shown.clear();
        // Answers are taken in order: yes to the first folder question, no to the second.
        dialogs.yesNoAnswers << true << false;

        TestSupport::Control<QPushButton>(form, "PushButton7")->click();
        TestSupport::Control<QPushButton>(form, "PushButton7")->click();

        // Two clicks leave a single row, so a sample already in the list is not added again.
        QCOMPARE(Rows(*TestSupport::Control<FileListView>(form, "ListView1")),
                 QStringList{path(QStringLiteral("Samples/a.mobi"))});
        // Only the yes answer leads to an "open" of the folder; after no, nothing more is shown.
        QCOMPARE(Kinds(dialogs), QStringList({QStringLiteral("question"), QStringLiteral("open"),
                                              QStringLiteral("question")}));
        QCOMPARE(dialogs.shown[0].text, SampleFiles::OpenFolderQuestion);
        QCOMPARE(dialogs.shown[0].title, QStringLiteral("Tavrel Converter"));
        // The open request carries the Samples folder path as its text.
        QCOMPARE(dialogs.shown[1].text, path(QStringLiteral("Samples")));
    }

    void loadButtonReportsAFailureAtLine100()
    {
        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        form.Form_Load();
        dialogs.shown.clear();
        // A 32768-character run of 'x' saved as the record makes the click's handler fail, which
        // is the failure this test checks is reported.
        Settings::SaveSetting(Snapshot, QString(32768, QLatin1Char('x')));

        form.PushButton7_Click();

        // The failure gives exactly one message with the error title and the LoadSamples tag, and
        // the list stays empty.
        QCOMPARE(Kinds(dialogs), QStringList{QStringLiteral("message")});
        QCOMPARE(dialogs.shown[0].title, ErrorBoxTitle);
        QVERIFY2(dialogs.shown[0].text.contains(Tag::LoadSamples + QStringLiteral("at line 100")),
                 qPrintable(dialogs.shown[0].text));
        QCOMPARE(TestSupport::Control<FileListView>(form, "ListView1")->RowCount(), 0);
    }

    void withoutSkinTheWindowStaysWhite_data()
    {
        // Each row leaves something at x/o.cjs that is not a plain file, or nothing at all.
        QTest::addColumn<QString>("what");
        QTest::newRow("no x folder") << QString();
        QTest::newRow("empty x folder") << QStringLiteral("folder x");
        QTest::newRow("only a hidden skin") << QStringLiteral("hidden");
        QTest::newRow("a folder named o.cjs") << QStringLiteral("folder o.cjs");
        QTest::newRow("a link to a skin elsewhere") << QStringLiteral("link");
        QTest::newRow("a named pipe") << QStringLiteral("fifo");
    }
    void withoutSkinTheWindowStaysWhite()
    {
        QFETCH(QString, what);
        const QString skin = path(QStringLiteral("x/o.cjs"));
        const QByteArray sheet = "QWidget { background-color: #203040; }";
        QDir().mkpath(path(QStringLiteral("x")));
        if (what.isEmpty())
            QDir(path(QStringLiteral("x"))).removeRecursively();
        else if (what == QLatin1String("hidden"))
            TestSupport::WriteFile(path(QStringLiteral("x/.o.cjs")), sheet);
        else if (what == QLatin1String("folder o.cjs"))
            QVERIFY(QDir().mkpath(skin));
        else if (what == QLatin1String("link"))
            QVERIFY(QFile::link(
                TestSupport::WriteFile(path(QStringLiteral("elsewhere.qss")), sheet), skin));
        else if (what == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(skin).constData(), 0600), 0);
        // Checked before the window is touched, so a case that produced a regular file by accident
        // fails here instead of passing for the wrong reason.
        QCOMPARE(Skin::IsNormalFile(skin), false);

        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        // ApplySkin is called alone, without Form_Load, so no other start-up step can change the
        // colours being checked.
        form.ApplySkin();
        for (QWidget* w : skinnedControls(form))
            QCOMPARE(Back(w), QColor(Qt::white));
        // Without a plain skin file no skin object is made and no sheet is set.
        QVERIFY(form.findChild<SkinFramework*>() == nullptr);
        QCOMPARE(form.styleSheet(), QString());
    }

    void hiddenNamesAreNotNormalFiles()
    {
        const QString visible = TestSupport::WriteFile(path(QStringLiteral("x/skin.qss")), "");
        const QString hidden = TestSupport::WriteFile(path(QStringLiteral("x/.skin.qss")), "");
        QVERIFY(Skin::IsNormalFile(visible));
        // A name starting with a dot is hidden, so it is refused even though it is a regular file;
        // a missing file is refused too.
        QVERIFY(!Skin::IsNormalFile(hidden));
        QVERIFY(!Skin::IsNormalFile(path(QStringLiteral("x/missing.qss"))));
    }

    // A skin that fails to load stops after the colours: they are what the window shows.
    void coloursComeBeforeTheSkin_data()
    {
        // Each row is a sheet the skin step fails to load, so start-up must report it and fall
        // back on the colours alone.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("unbalanced braces") << QByteArray("QWidget { color: red; ");
        QTest::newRow("stray closing brace") << QByteArray("} QWidget { color: red; }");
        QTest::newRow("not UTF-8") << QByteArray("QWidget { color: \xff\xfe; }");
        QTest::newRow("open comment") << QByteArray("/* QWidget { color: red; }");
    }
    void coloursComeBeforeTheSkin()
    {
        QFETCH(QByteArray, content);
        TestSupport::WriteFile(path(QStringLiteral("x/o.cjs")), content);
        // The frames are filled with the application's button face; it must differ from white or
        // the check could not tell it from the unskinned window.
        const QColor buttonFace = QGuiApplication::palette().color(QPalette::Button);
        QVERIFY2(buttonFace != QColor(Qt::white), "the test needs a button face that is not white");

        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        // Controls of the touched kinds at any depth, and one kind that is left alone.
        auto* label =
            new QLabel(QStringLiteral("label"), TestSupport::Control<QGroupBox>(form, "Frame3"));
        // A label and a check box placed inside Frame3 show that nested controls of those kinds
        // are coloured as well.
        auto* check =
            new QCheckBox(QStringLiteral("check"), TestSupport::Control<QGroupBox>(form, "Frame3"));
        // The colours the other kinds paint with; a frame's colour reaching their unused
        // window role through palette inheritance changes nothing on screen.
        const QColor textBox =
            TestSupport::Control<QLineEdit>(form, "Text1")->palette().color(QPalette::Base);
        // Taken before Form_Load so the test can show afterwards that these colours did not
        // change.
        const QColor list =
            TestSupport::Control<FileListView>(form, "ListView1")->palette().color(QPalette::Base);
        const QColor button = TestSupport::Control<QPushButton>(form, "PushButton7")
                                  ->palette()
                                  .color(QPalette::Button);

        // Form_Load runs the skin step; the bad sheet gives one report, and start-up carries on.
        form.Form_Load();

        // The one message names the FormLoad tag and step 100 and includes the skin's path.
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY2(dialogs.messages()[0].contains(Tag::FormLoad + QStringLiteral("at line 100")),
                 qPrintable(dialogs.messages()[0]));
        QVERIFY(dialogs.messages()[0].contains(path(QStringLiteral("x/o.cjs"))));
        // Every coloured control, nested ones included, gets the button face and fills its
        // background so the colour is drawn.
        for (QWidget* w : skinnedControls(form) + QList<QWidget*>{label, check}) {
            QCOMPARE(Back(w), buttonFace);
            QVERIFY(w->autoFillBackground());
        }
        QCOMPARE(TestSupport::Control<QLineEdit>(form, "Text1")->palette().color(QPalette::Base),
                 textBox);
        QCOMPARE(
            TestSupport::Control<FileListView>(form, "ListView1")->palette().color(QPalette::Base),
            list);
        QCOMPARE(TestSupport::Control<QPushButton>(form, "PushButton7")
                     ->palette()
                     .color(QPalette::Button),
                 button);
        // The text box is not set to fill, and since the sheet was never applied the form's sheet
        // stays empty.
        QVERIFY(!TestSupport::Control<QLineEdit>(form, "Text1")->autoFillBackground());
        QCOMPARE(form.styleSheet(), QString());
        // The rest of the start-up still ran.
        QCOMPARE(form.windowTitle(), QStringLiteral("Tavrel Converter Software"));
    }

    void skinIsAppliedToTheWindow()
    {
        const QString resource =
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-yes-16.png");
        // The sheet holds a comment, a relative picture, an absolute one in single quotes, a
        // resource picture and a quoted closing brace, so picture rewriting and rule boundaries
        // are both exercised.
        const QString sheet =
            QStringLiteral("/* our test skin */\n"
                           "QWidget#Form1 { background-color: #203040; }\n"
                           "QGroupBox { border-image: url(pictures/frame.png); }\n") +
            QStringLiteral("QPushButton { background: url('") + path(QStringLiteral("abs.png")) +
            QStringLiteral("'); }\nQRadioButton::indicator { image: url(") + resource +
            QStringLiteral("); }\nQLabel { qproperty-toolTip: \"}\"; }\n");
        TestSupport::WriteFile(path(QStringLiteral("x/o.cjs")), sheet.toUtf8());
        // One 4x4 grey picture is saved twice: under pictures beside the skin for the relative
        // url, and at the folder root for the absolute url.
        QImage picture(4, 4, QImage::Format_ARGB32);
        picture.fill(Qt::gray);
        QDir().mkpath(path(QStringLiteral("x/pictures")));
        QVERIFY(picture.save(path(QStringLiteral("x/pictures/frame.png"))));
        QVERIFY(picture.save(path(QStringLiteral("abs.png"))));
        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        form.ApplySkin();

        auto* skin = form.findChild<SkinFramework*>(QStringLiteral("SkinFramework1"));
        QVERIFY(skin);
        // The skin object must have applying the sheet, skinning frames and resolving pictures all
        // switched on.
        QVERIFY(skin->ApplyOptions() & SkinFramework::ApplySheet);
        QVERIFY(skin->SkinFrames());
        QVERIFY(skin->ResolvePictures());
        const QString applied = form.styleSheet();
        // The window carries the skin object's processed sheet, not the raw file text.
        QCOMPARE(applied, skin->StyleSheet());
        // Relative pictures come from beside the skin; absolute ones and resources stay.
        QVERIFY2(applied.contains(QStringLiteral("url(\"") +
                                  path(QStringLiteral("x/pictures/frame.png\")"))),
                 qPrintable(applied));
        // The absolute url keeps its single quotes and the resource url stays unquoted; only the
        // relative one is rewritten into a full path.
        QVERIFY(applied.contains(QStringLiteral("url('") + path(QStringLiteral("abs.png')"))));
        QVERIFY(applied.contains(QStringLiteral("url(") + resource + QLatin1Char(')')));
        // A rule without pictures passes through unchanged.
        QVERIFY(applied.contains(QStringLiteral("QWidget#Form1 { background-color: #203040; }")));
        // The frames let the skin show through.
        for (QWidget* w :
             {static_cast<QWidget*>(TestSupport::Control<QGroupBox>(form, "Frame5")),
              static_cast<QWidget*>(TestSupport::Control<QGroupBox>(form, "Frame3")),
              static_cast<QWidget*>(TestSupport::Control<QRadioButton>(form, "Option1")),
              static_cast<QWidget*>(TestSupport::Control<QRadioButton>(form, "Option2"))})
            QVERIFY(!w->autoFillBackground());
        // A good skin shows no dialog.
        QVERIFY(dialogs.shown.isEmpty());

        // Applying again reuses the one skin object.
        form.ApplySkin();
        // The second call finds the existing SkinFramework instead of adding another child.
        QCOMPARE(form.findChildren<SkinFramework*>().size(), 1);
    }

    // A skin object whose options were never set loads the sheet but leaves the window alone: no
    // sheet on the form, and Frame5 keeps filling its background.
    void switchesOffLeaveTheWindowAlone()
    {
        const QString file = TestSupport::WriteFile(path(QStringLiteral("x/o.cjs")),
                                                    "QGroupBox { border-image: url(a.png); }");
        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        SkinFramework skin;
        skin.LoadSkin(file, QString());
        // Loading keeps the file text unchanged, relative url included.
        QCOMPARE(skin.StyleSheet(), QStringLiteral("QGroupBox { border-image: url(a.png); }"));
        skin.ApplyWindow(&form);
        QCOMPARE(form.styleSheet(), QString());
        QVERIFY(TestSupport::Control<QGroupBox>(form, "Frame5")->autoFillBackground());
    }

    void theShippedSkinLoads()
    {
        // The skin in the source tree, found through the build-time source folder; the test is
        // skipped when there is none and passes when the loaded sheet has any non-blank text.
        const QString shipped = QStringLiteral(TAVREL_SOURCE_DIR "/assets/skin/o.cjs");
        if (!QFile::exists(shipped))
            QSKIP("no skin in the source tree");
        SkinFramework skin;
        skin.LoadSkin(shipped, QString());
        QVERIFY(!skin.StyleSheet().trimmed().isEmpty());
    }
};

// QTEST_MAIN makes a full QApplication, which the widget tests need.
QTEST_MAIN(TestSamplesWindow)
#include "tst_samples_window.moc"
