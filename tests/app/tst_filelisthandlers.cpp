// The window's buttons that fill and empty the list: "Add MOBI File(s)",
// "Add All MOBI File(s) In Folder" and "Clear List".
#include "../filelist/FileListFixture.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/PointerHost.h"
#include "base/Settings.h"
#include "filelist/CommonDialog.h"
#include "filelist/FileListView.h"
#include "scan/AddFolder.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

using namespace FileListFixture;

namespace
{

const QString AddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
const QString TooManyText = QStringLiteral("You've selected too many files to add.\r\r"
                                           "Please try adding via the \"Add All\" button.");
const QString ExtensionPrompt =
    QStringLiteral("Enter file extension to load:\r\r"
                   "(* for all files, txt for all txt files, doc for all doc files, etc.)");

} // namespace

// Each private slot is a QtTest case, and a slot with a _data partner runs once per data row.
// QtTest calls init before every run and cleanup after it, so each run gets a new form, new
// scripted dialogs and a new temporary tree.
class TestFileListHandlers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and before every data row, so no state carries between rows.
    void init();
    void cleanup();

    // These cases drive PushButton1, which opens the multi-file picker.
    void addFiles_data();
    void addFiles();
    void addFilesTwiceGivesTwoRows();
    void capacity_data();
    void capacity();
    void dialogFilter_data();
    void dialogFilter();

    // These cases drive PushButton4, which asks for an extension, then a folder, then walks it.
    void addFolder_data();
    void addFolder();
    void addFolderPromptsAndRemembers();
    void addFolderCancelledAtPrompt();
    void addFolderCancelledAtFolder();
    void addFolderTwiceDoublesRows();
    void busyWhileWalking();
    void awkwardNames();
    void filesVanishingDuringWalk();
    void failingFolderKeepsSiblings_data();
    void failingFolderKeepsSiblings();
    void unlistedFilesAreTold_data();
    void unlistedFilesAreTold();

    // This case drives PushButton6, the list-clearing button.
    void clearList_data();
    void clearList();

private:
    // Queues one extension answer and one folder answer, then clicks. Both must be queued before
    // the click, because the scripted dialogs take their answers from these queues while the click
    // runs.
    void pressAddFolder(const QString& answer, const QString& folder);

    // Declared before m_form, so at destruction the form goes first and the dialogs it was built
    // on go last.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
    // The temporary directory is deleted when this pointer is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Root of the fixture tree from MakeTree. Expected rows are written relative to it and joined
    // back with Prefixed.
    QString m_tree;
};

void TestFileListHandlers::init()
{
    TestSupport::FreshStart();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<Form1>(*m_dialogs);
    // Form_Load may itself show dialogs, and shown is cleared afterwards. Each test therefore
    // counts only the dialogs its own button opens.
    m_form->Form_Load();
    m_dialogs->shown.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed QVERIFY in init stops the test before any step that relies on the directory.
    QVERIFY(m_dir->isValid());
    m_tree = MakeTree(m_dir->path());
}

void TestFileListHandlers::cleanup()
{
    // Entries with raw byte names are removed by their own helpers before m_dir is reset and
    // deletes the temporary directory.
    RemoveRawNames(m_tree);
    RemoveRawTree(m_dir->path() + QStringLiteral("/unlisted"));
    // The form is destroyed before the directory it may have listed.
    m_form.reset();
    m_dir.reset();
}

void TestFileListHandlers::pressAddFolder(const QString& answer, const QString& folder)
{
    m_dialogs->inputAnswers.enqueue(answer);
    m_dialogs->folderAnswers.enqueue(folder);
    m_form->PushButton4_Click();
}

void TestFileListHandlers::addFiles_data()
{
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("rows");
    // An empty pick stands for Cancel, and it must leave the list empty.
    QTest::newRow("cancel") << QStringList{} << QStringList{};
    // The picked paths do not exist. The button adds them as text without checking the disk.
    QTest::newRow("one file") << QStringList{"/In/a book.mobi"} << QStringList{"/In/a book.mobi"};
    // The rows keep the picker's order (c, a, b) and are not sorted.
    QTest::newRow("three files") << QStringList{"/In/c.mobi", "/In/a.mobi", "/In/b.mobi"}
                                 << QStringList{"/In/c.mobi", "/In/a.mobi", "/In/b.mobi"};
    QTest::newRow("root folder") << QStringList{"/a.mobi", "/b.mobi"}
                                 << QStringList{"/a.mobi", "/b.mobi"};
    QTest::newRow("one file in root") << QStringList{"/a.mobi"} << QStringList{"/a.mobi"};
    QTest::newRow("different folders")
        << QStringList{"/In/x/1.mobi", "/In/y/2.mobi", "/Out/3.mobi"}
        << QStringList{"/In/x/1.mobi", "/In/y/2.mobi", "/Out/3.mobi"};
    // Quotes, shell characters, a leading dash and Cyrillic text must reach the list unchanged.
    QTest::newRow("awkward names")
        << QStringList{"/In/it's \"$x\"; ls.mobi", "/In/-rf.mobi", QStringLiteral("/In/Книга.mobi")}
        << QStringList{"/In/it's \"$x\"; ls.mobi", "/In/-rf.mobi",
                       QStringLiteral("/In/Книга.mobi")};
}

void TestFileListHandlers::addFiles()
{
    QFETCH(QStringList, picked);
    QFETCH(QStringList, rows);
    // One queued answer is consumed by one click.
    m_dialogs->fileAnswers.enqueue(picked);
    m_form->PushButton1_Click();
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")), rows);
    // Exactly one dialog is shown, so a successful pick produces no message box.
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(m_dialogs->shown[0].kind, QStringLiteral("files"));
    QCOMPARE(m_dialogs->shown[0].text, AddFilesTitle);
    // MOBI first, the default; then every Kindle book.
    QCOMPARE(m_dialogs->shown[0].extra,
             QStringLiteral("MOBI (*.mobi);;Kindle books (*.mobi *.azw3 *.azw *.prc)"));
}

// Adding the same path twice gives two rows, because the list does not drop duplicates.
void TestFileListHandlers::addFilesTwiceGivesTwoRows()
{
    m_dialogs->fileAnswers.enqueue({QStringLiteral("/In/a.mobi")});
    m_dialogs->fileAnswers.enqueue({QStringLiteral("/In/a.mobi")});
    m_form->PushButton1_Click();
    m_form->PushButton1_Click();
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             (QStringList{"/In/a.mobi", "/In/a.mobi"}));
}

void TestFileListHandlers::capacity_data()
{
    // extra is the number of characters appended beyond the 30000-character result; fits is
    // whether the list still accepts the pick.
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("fits");
    QTest::newRow("exactly full") << 0 << true;
    QTest::newRow("one beyond") << 1 << false;
}

void TestFileListHandlers::capacity()
{
    QFETCH(int, extra);
    QFETCH(bool, fits);
    // "/d", then 283 times a separator and a name of 105: 30000 characters in all.
    QStringList picked;
    // rightJustified pads each index to 101 digits, so every name is 101 + 4 (".bin") = 105
    // characters. The total is then 2 + 283 × 106 = 30000 exactly.
    for (int i = 0; i < 283; ++i)
        picked << QStringLiteral("/d/") + QString::number(i).rightJustified(101, QLatin1Char('0')) +
                      QStringLiteral(".bin");
    // Appending x characters to the last name pushes the joined result past 30000 by exactly
    // extra.
    picked.last().append(QString(extra, QLatin1Char('x')));
    // The arithmetic is checked here, before the button's behaviour is tested on top of it.
    QCOMPARE(CommonDialog::ResultText(picked).size(), 30000 + extra);

    // A row added beforehand shows two things: an overflowing pick leaves existing rows alone, and
    // a fitting pick appends after them.
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(QStringLiteral("/kept.mobi"));
    m_dialogs->fileAnswers.enqueue(picked);
    m_form->PushButton1_Click();
    if (fits) {
        // 1 existing row plus 283 picked rows gives 284.
        QCOMPARE(TestSupport::Control<FileListView>(*m_form, "ListView1")->RowCount(), 284);
        // RowText is 1-based here, so index 284 is the last picked file.
        QCOMPARE(TestSupport::Control<FileListView>(*m_form, "ListView1")->RowText(284),
                 picked.last());
        QVERIFY(m_dialogs->messages().isEmpty());
        return;
    }
    // On overflow nothing from the pick is added, and the earlier row stays.
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             QStringList{"/kept.mobi"});
    QCOMPARE(m_dialogs->messages(), QStringList{TooManyText});
    const ScriptedDialogs::Shown& box = m_dialogs->shown.last();
    // The overflow box uses the application title and no icon.
    QCOMPARE(box.title, QStringLiteral("Tavrel Converter"));
    QCOMPARE(box.icon, Dialogs::Icon::None);
}

void TestFileListHandlers::dialogFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("shown");
    // A bar-separated list of description and pattern pairs becomes Qt's ";;" filter form. A
    // description that already ends in a bracketed list is kept as it is.
    QTest::newRow("mobi") << "MOBI (*.mobi)|*.mobi|"
                          << "MOBI (*.mobi)";
    // A bare description gets its patterns appended in brackets, as in "Books" with "*.mobi"
    // giving "Books (*.mobi)".
    QTest::newRow("bare descriptions") << "Books|*.mobi|All|*.*|"
                                       << "Books (*.mobi);;All (*.*)";
    // The trailing bar is optional.
    QTest::newRow("no trailing bar") << "MOBI (*.mobi)|*.mobi"
                                     << "MOBI (*.mobi)";
    // Semicolons between patterns become spaces inside the brackets.
    QTest::newRow("several patterns") << "Kindle books|*.mobi;*.azw3|"
                                      << "Kindle books (*.mobi *.azw3)";
    QTest::newRow("several patterns described")
        << "MOBI (*.mobi)|*.mobi|Kindle (*.azw3 *.azw)|*.azw3;*.azw|"
        << "MOBI (*.mobi);;Kindle (*.azw3 *.azw)";
}

void TestFileListHandlers::dialogFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, shown);
    QCOMPARE(CommonDialog::DialogFilter(filter), shown);
}

void TestFileListHandlers::addFolder_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message"); // "" for none; the tree's "bad\xff/b.mobi" is told
    // The expected rows come level by level: the root's files, then files one folder down
    // (.dotdir, alpha, zeta), then two down (alpha/sub, zeta/deep). Hidden files and folders are
    // included.
    const QStringList mobi{"/.ro.mobi",     "/a.mobi",           "/B.MOBI",
                           "/link.mobi",    "/.dotdir/h.mobi",   "/alpha/a1.mobi",
                           "/zeta/z1.mobi", "/alpha/sub/s.mobi", "/zeta/deep/d.mobi"};
    // The extension matches without regard to case, so B.MOBI is added. The unreadable folder's
    // b.mobi matches too, so OneBadName is told.
    QTest::newRow("mobi") << "mobi" << mobi << OneBadName;
    QTest::newRow("MOBI without regard to case") << "MOBI" << mobi << OneBadName;
    // "*" also takes the two txt files, each at its own level.
    QTest::newRow("every file") << "*" << QStringList{"/.ro.mobi",        "/a.mobi",
                                                      "/B.MOBI",          "/link.mobi",
                                                      "/notes.txt",       "/.dotdir/h.mobi",
                                                      "/alpha/a1.mobi",   "/alpha/a2.txt",
                                                      "/zeta/z1.mobi",    "/alpha/sub/s.mobi",
                                                      "/zeta/deep/d.mobi"}
                                << OneBadName;
    // No message for txt, because the unreadable folder holds only b.mobi. Only files that would
    // have matched are counted.
    QTest::newRow("txt") << "txt" << QStringList{"/notes.txt", "/alpha/a2.txt"} << QString();
    // "?" in the answer acts as a one-character wildcard, so "m?bi" matches mobi.
    QTest::newRow("wildcard in the answer") << "m?bi" << mobi << OneBadName;
    QTest::newRow("nothing matches") << "epub" << QStringList{} << QString();
}

void TestFileListHandlers::addFolder()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    // The walk starts at the tree root.
    pressAddFolder(answer, m_tree);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             Prefixed(m_tree, rows));
    QCOMPARE(m_dialogs->messages(), message.isEmpty() ? QStringList() : QStringList{message});
    // The message box uses the application's own title.
    if (!message.isEmpty())
        QCOMPARE(m_dialogs->shown.last().title, m_form->ApplicationTitle());
    // After the walk the pointer is back to Default, whether or not anything was added.
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
    // The typed answer is saved as given, including "*" or "m?bi".
    QCOMPARE(Settings::GetSetting(QStringLiteral("Extension"), {}), answer);
    QCOMPARE(Settings::GetSetting(QStringLiteral("LastFolder"), {}), m_tree);
}

void TestFileListHandlers::addFolderPromptsAndRemembers()
{
    // On the first press after FreshStart, the prompt offers "mobi" and the folder dialog gets no
    // starting folder.
    pressAddFolder(QStringLiteral("txt"), m_tree + QStringLiteral("/alpha"));
    QCOMPARE(m_dialogs->shown.size(), 2);
    QCOMPARE(m_dialogs->shown[0].kind, QStringLiteral("input"));
    QCOMPARE(m_dialogs->shown[0].text, ExtensionPrompt);
    QCOMPARE(m_dialogs->shown[0].title, QStringLiteral("Tavrel Converter"));
    QCOMPARE(m_dialogs->shown[0].extra, QStringLiteral("mobi"));
    QCOMPARE(m_dialogs->shown[1].kind, QStringLiteral("folder"));
    QCOMPARE(m_dialogs->shown[1].text, QStringLiteral("Please select folder:"));
    QCOMPARE(m_dialogs->shown[1].extra, QString());
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             QStringList{m_tree + QStringLiteral("/alpha/a2.txt")});

    // The next press offers what was typed and opens where the last folder was.
    m_dialogs->shown.clear();
    // The second press offers the answer and folder saved by the first.
    pressAddFolder(QStringLiteral("mobi"), m_tree + QStringLiteral("/zeta"));
    QCOMPARE(m_dialogs->shown[0].extra, QStringLiteral("txt"));
    QCOMPARE(m_dialogs->shown[1].extra, m_tree + QStringLiteral("/alpha"));
}

void TestFileListHandlers::addFolderCancelledAtPrompt()
{
    Settings::SaveSetting(QStringLiteral("Extension"), QStringLiteral("txt"));
    // With no input answer queued, the prompt returns Cancel.
    m_form->PushButton4_Click(); // no answer scripted: Cancel
    // Only the prompt was shown. Cancelling it skips the folder dialog and leaves the saved
    // extension as it was.
    QCOMPARE(m_dialogs->shown.size(), 1);
    QCOMPARE(Settings::GetSetting(QStringLiteral("Extension"), {}), QStringLiteral("txt"));
    QCOMPARE(TestSupport::Control<FileListView>(*m_form, "ListView1")->RowCount(), 0);
}

void TestFileListHandlers::addFolderCancelledAtFolder()
{
    Settings::SaveSetting(QStringLiteral("LastFolder"), QStringLiteral("/before"));
    // No folder answer is queued, so the folder dialog is cancelled after the prompt is answered.
    m_dialogs->inputAnswers.enqueue(QStringLiteral("epub"));
    m_form->PushButton4_Click();
    QCOMPARE(m_dialogs->shown.size(), 2);
    // The folder dialog opens at the saved LastFolder.
    QCOMPARE(m_dialogs->shown[1].extra, QStringLiteral("/before"));
    // The typed extension is kept even so.
    QCOMPARE(Settings::GetSetting(QStringLiteral("Extension"), {}), QStringLiteral("epub"));
    // A cancelled folder choice does not overwrite LastFolder.
    QCOMPARE(Settings::GetSetting(QStringLiteral("LastFolder"), {}), QStringLiteral("/before"));
    QCOMPARE(TestSupport::Control<FileListView>(*m_form, "ListView1")->RowCount(), 0);
    // The cancelled walk leaves no busy pointer behind.
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
}

void TestFileListHandlers::addFolderTwiceDoublesRows()
{
    // Folder adds do not drop duplicates, so the same two txt files appear twice, in walk order.
    pressAddFolder(QStringLiteral("txt"), m_tree);
    pressAddFolder(QStringLiteral("txt"), m_tree);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             Prefixed(m_tree, {"/notes.txt", "/alpha/a2.txt", "/notes.txt", "/alpha/a2.txt"}));
}

void TestFileListHandlers::busyWhileWalking()
{
    FileListView* list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    list->AddRow(QStringLiteral("/x/one.mobi"));
    list->AddRow(QStringLiteral("/x/two.mobi"));
    // Row 0 is selected so that Delete has a target both during the walk and after it.
    list->setCurrentItem(list->topLevelItem(0));
    QVERIFY(list->SelectedItem());

    // Runs from the event pass the walk lets through, with the window busy.
    int pointerDuringWalk = -1;
    int rowsAfterRemovals = -1;
    // A zero-delay single shot runs only once events are processed, which here happens inside the
    // walk started by pressAddFolder.
    QTimer::singleShot(0, m_form.get(), [&] {
        pointerDuringWalk = m_form->MousePointer();
        // Delete, double-click and Clear are all tried while busy. Each must leave both rows in
        // place.
        QTest::keyClick(list, Qt::Key_Delete);
        list->ListView1_DblClick();
        TestSupport::Control<QPushButton>(*m_form, "PushButton6")->click();
        rowsAfterRemovals = list->RowCount();
    });
    pressAddFolder(QStringLiteral("txt"), m_tree);
    QCOMPARE(pointerDuringWalk, Pointer::Hourglass);
    // 2 means none of the three actions removed a row during the walk.
    QCOMPARE(rowsAfterRemovals, 2);
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
    // 2 earlier rows plus 2 txt files from the walk give 4.
    QCOMPARE(list->RowCount(), 4);

    // Not busy any more: Delete works again on the selected row.
    QTest::keyClick(list, Qt::Key_Delete);
    // Delete now removes the selected row 0, "/x/one.mobi".
    QCOMPARE(Rows(*list),
             QStringList{"/x/two.mobi"} + Prefixed(m_tree, {"/notes.txt", "/alpha/a2.txt"}));
}

void TestFileListHandlers::awkwardNames()
{
    const QString base = m_dir->path() + QStringLiteral("/awkward");
    // Each name mixes quotes, shell characters, leading dashes, non-Latin scripts, an embedded
    // newline or a space. Some of them sit inside folders with such names.
    const QStringList files{"/it's \"quoted\"/a\"b.mobi",
                            "/$HOME;ls/$x;y.mobi",
                            "/-lead/-rf.mobi",
                            QStringLiteral("/Книги/Книга.mobi"),
                            QStringLiteral("/書籍/本 の.mobi"),
                            "/new\nline.mobi",
                            "/sp ace.mobi",
                            "/-n.mobi"};
    for (const QString& f : files)
        Write(base + f);
    pressAddFolder(QStringLiteral("mobi"), base);
    QStringList rows = Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1"));
    QStringList expected = Prefixed(base, files);
    // Both lists are sorted, because only the set of rows is being checked, not the walk order.
    rows.sort();
    expected.sort();
    QCOMPARE(rows, expected);
    QVERIFY(m_dialogs->messages().isEmpty());
    // Each row's text must lead back to an actual file on disk.
    for (const QString& row : std::as_const(rows))
        QVERIFY2(AddFolder::IsExistingFile(row), qPrintable(row));
}

void TestFileListHandlers::filesVanishingDuringWalk()
{
    // While alpha's sub-folders are listed, files elsewhere and a whole folder disappear.
    const QString alpha = m_tree + QStringLiteral("/alpha/");
    // The hook receives each folder path as it is listed, with a trailing slash. It returns an
    // errno to inject, with 0 meaning none.
    const AddFolder::ListingFault fault([&](const QString& f) {
        // Removal starts only when alpha is reached, after the root has been listed.
        if (f == alpha) {
            QFile::remove(m_tree + QStringLiteral("/a.mobi"));
            QFile::remove(m_tree + QStringLiteral("/zeta/z1.mobi"));
            QDir(m_tree + QStringLiteral("/zeta/deep")).removeRecursively();
        }
        return 0;
    });
    pressAddFolder(QStringLiteral("mobi"), m_tree);
    // a.mobi, link.mobi, zeta/z1.mobi and everything under zeta/deep are absent from the rows.
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             Prefixed(m_tree, {"/.ro.mobi", "/B.MOBI", "/.dotdir/h.mobi", "/alpha/a1.mobi",
                               "/alpha/sub/s.mobi"}));
    // Vanished files are no news; only the tree's folder named in bytes that are not UTF-8 is.
    QCOMPARE(m_dialogs->messages(), QStringList{OneBadName});
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
}

void TestFileListHandlers::failingFolderKeepsSiblings_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("rows");
    // These are the rows found before zeta's own files in walk order.
    const QStringList before{"/.ro.mobi",  "/a.mobi",         "/B.MOBI",
                             "/link.mobi", "/.dotdir/h.mobi", "/alpha/a1.mobi"};
    // Refused or gone: zeta and everything below it stay out.
    QTest::newRow("permission denied") << EACCES << before + QStringList{"/alpha/sub/s.mobi"};
    QTest::newRow("gone") << ENOENT << before + QStringList{"/alpha/sub/s.mobi"};
    // Any other failure keeps zeta's own files; nothing below it was found.
    QTest::newRow("other failure")
        << EIO << before + QStringList{"/zeta/z1.mobi", "/alpha/sub/s.mobi"};
}

void TestFileListHandlers::failingFolderKeepsSiblings()
{
    QFETCH(int, error);
    QFETCH(QStringList, rows);
    const QString zeta = m_tree + QStringLiteral("/zeta/");
    // The failure is injected only for zeta, and every other folder lists normally.
    const AddFolder::ListingFault fault([&](const QString& f) { return f == zeta ? error : 0; });
    pressAddFolder(QStringLiteral("mobi"), m_tree);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")),
             Prefixed(m_tree, rows));
    // The injected failure adds no message of its own; only the tree's unreadable name is told.
    QCOMPARE(m_dialogs->messages(), QStringList{OneBadName});
}

void TestFileListHandlers::unlistedFilesAreTold_data()
{
    QTest::addColumn<QString>("kind"); // "names" or "paths"
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message"); // for "paths", the count goes in for %1
    // Worked count for "mobi": c, d, e/in.mobi and e/deeper/more.mobi make 4. The "~" file is not
    // counted.
    QTest::newRow("names, many") << "names"
                                 << "mobi"
                                 << "4 files could not be added to the list.\r\r4 have names, or "
                                    "lie in folders with names, that are not valid UTF-8.";
    // For "txt", only e/in.txt is unlisted, so the one-file wording is used.
    QTest::newRow("names, one") << "names"
                                << "txt" << OneBadName;
    QTest::newRow("names, none matching") << "names"
                                          << "epub" << QString();
    // The same %1 appears twice, and arg fills both with the count.
    QTest::newRow("paths") << "paths"
                           << "mobi"
                           << "%1 files could not be added to the list.\r\r%1 have paths longer "
                              "than the system allows.";
    QTest::newRow("paths, none matching") << "paths"
                                          << "txt" << QString();
}

void TestFileListHandlers::unlistedFilesAreTold()
{
    QFETCH(QString, kind);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    const QString base = m_dir->path() + QStringLiteral("/unlisted");
    QStringList rows;
    if (kind == QLatin1String("names")) {
        // Two files and a folder whose names are not valid UTF-8; a "~" name is never added.
        TestSupport::WriteFile(base + QStringLiteral("/ok.mobi"), "book");
        // Names are built as raw bytes, so the bytes that are not valid UTF-8 reach the file
        // system unconverted.
        const QByteArray raw = QFile::encodeName(base);
        for (const char* name : {"/c\xfe.mobi", "/d\xfd.mobi", "/~\xfe.mobi"})
            WriteRaw(raw + name);
        ::mkdir(QByteArray(raw + "/e\xfc").constData(), 0755);
        ::mkdir(QByteArray(raw + "/e\xfc/deeper").constData(), 0755);
        for (const char* name : {"/e\xfc/in.mobi", "/e\xfc/in.txt", "/e\xfc/deeper/more.mobi"})
            WriteRaw(raw + name);
        if (answer == QLatin1String("mobi"))
            rows << base + QStringLiteral("/ok.mobi");
    } else {
        const QStringList files = MakeLongChain(base);
        QStringList tooLong;
        for (const QString& file : files)
            (QFile::encodeName(file).size() < PATH_MAX ? rows : tooLong) << file;
        // The chain must straddle the limit, or the row would not test both branches.
        QVERIFY(!rows.isEmpty() && !tooLong.isEmpty());
        // Under any other answer nothing matches, so neither rows nor a message are expected.
        if (answer != QLatin1String("mobi"))
            rows.clear();
        else
            message = message.arg(tooLong.size());
    }
    // The walk starts at the dedicated "unlisted" folder, so the main tree's bad name does not add
    // to the count.
    pressAddFolder(answer, base);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*m_form, "ListView1")), rows);
    QCOMPARE(m_dialogs->messages(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        QCOMPARE(m_dialogs->shown.last().title, m_form->ApplicationTitle());
        // The unlisted-files box has the application title and no icon, as the overflow box does.
        QCOMPARE(m_dialogs->shown.last().icon, Dialogs::Icon::None);
    }
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
}

void TestFileListHandlers::clearList_data()
{
    QTest::addColumn<int>("pointer");
    QTest::addColumn<int>("rowsLeft");
    // held means a run keeps a FileRows::Hold on the list while it reads the rows.
    QTest::addColumn<bool>("held"); // a run reads the rows
    // Idle and custom pointers do not block Clear, so both rows go.
    QTest::newRow("idle") << Pointer::Default << 0 << false;
    QTest::newRow("custom pointer") << Pointer::Custom << 0 << false;
    // A walk in progress makes the window busy, and Clear leaves both rows.
    QTest::newRow("busy") << Pointer::Hourglass << 2 << false;
    // A scan during the run reset the pointer; the run still holds the list.
    QTest::newRow("held by a run") << Pointer::Default << 2 << true;
}

void TestFileListHandlers::clearList()
{
    QFETCH(int, pointer);
    QFETCH(int, rowsLeft);
    QFETCH(bool, held);
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(QStringLiteral("/In/a.mobi"));
    TestSupport::Control<FileListView>(*m_form, "ListView1")->AddRow(QStringLiteral("/In/a.mobi"));
    // The hold exists only in the held row and is released when the function returns.
    std::optional<FileRows::Hold> hold;
    if (held)
        hold.emplace(*TestSupport::Control<FileListView>(*m_form, "ListView1"));
    // Busy is the window's activity (here a walk), which the hourglass shows.
    std::optional<Activity::Walk> walk;
    // Busy comes from a Walk on the form's activity, not from the pointer value alone.
    if (pointer == Pointer::Hourglass)
        walk.emplace(m_form->activity());
    // The pointer is set after the walk starts, so every row ends with exactly the pointer under
    // test. In the held row it is Default, and Clear is still refused.
    m_form->setMousePointer(pointer);
    TestSupport::Control<QPushButton>(*m_form, "PushButton6")->click();
    QCOMPARE(TestSupport::Control<FileListView>(*m_form, "ListView1")->RowCount(), rowsLeft);
    // A refused Clear is silent, with no message box.
    QVERIFY(m_dialogs->messages().isEmpty());
}

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestFileListHandlers)
#include "tst_filelisthandlers.moc"
