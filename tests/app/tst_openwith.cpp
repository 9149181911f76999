// "Open With": the books and folders the program is started with are listed in the window.
#include "../filelist/FileListFixture.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "cli/CommandLine.h"
#include "cli/PathChecks.h"
#include "filelist/FileListView.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace FileListFixture;

// Each case builds a fresh temporary tree with MakeTree and lists paths the way start-up does:
// CommandLine::Parse, then ExistingPaths, then Form1::openBooks.
class TestOpenWith : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void booksAndFoldersAreListed();
    void folderIsWalkedAsTheButtonWalksIt();
    void missingPathsAreSkipped();
    void folderGivesItsKindleBooks();

private:
    // Starts the window as the program does and lists the arguments.
    std::unique_ptr<Form1> openWith(ScriptedDialogs& dialogs, const QStringList& arguments);

    // Owns the temporary directory; resetting it deletes the directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Root of the tree MakeTree built; expected rows are prefixed with it.
    QString m_tree;
    // Working folder at the start of the case, put back in cleanup because some cases change it.
    QString m_startFolder;
};

void TestOpenWith::init()
{
    TestSupport::FreshStart();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_tree = MakeTree(m_dir->path());
    m_startFolder = QDir::currentPath();
}

void TestOpenWith::cleanup()
{
    // The working folder is put back before the tree is removed, since a case may have left it
    // inside the tree. RemoveRawNames runs on the tree before reset deletes the temporary
    // directory.
    QDir::setCurrent(m_startFolder);
    RemoveRawNames(m_tree);
    m_dir.reset();
}

// A program name is prepended to stand in the argument-list position Parse expects for the
// program. If Parse does not choose window mode, this returns null, which is why every caller
// QVERIFYs the result. The form is loaded and shown before openBooks, so the books land in a ready
// window.
std::unique_ptr<Form1> TestOpenWith::openWith(ScriptedDialogs& dialogs,
                                              const QStringList& arguments)
{
    const CommandLine::Request request =
        CommandLine::Parse(QStringList{QStringLiteral("tavrel-converter")} + arguments);
    if (request.mode != CommandLine::Request::Mode::Window)
        return {};
    auto form = std::make_unique<Form1>(dialogs);
    form->Form_Load();
    form->show();
    form->openBooks(CommandLine::ExistingPaths(request.paths));
    return form;
}

void TestOpenWith::booksAndFoldersAreListed()
{
    ScriptedDialogs dialogs;
    // Relative names are taken from the folder the program was started in.
    QDir::setCurrent(m_tree);
    const auto form = openWith(dialogs, {QStringLiteral("notes.txt"), QStringLiteral("zeta"),
                                         m_tree + QStringLiteral("/alpha/../B.MOBI")});
    QVERIFY(form);
    // A named file is listed whatever its name; a folder gives its "*.mobi" files.
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*form, "ListView1")),
             Prefixed(m_tree, {"/notes.txt", "/zeta/z1.mobi", "/zeta/deep/d.mobi", "/B.MOBI"}));
    // The pointer must be back to 0 once the listing ends.
    QCOMPARE(form->MousePointer(), 0);
    QCOMPARE(dialogs.shown.size(), 0);
}

void TestOpenWith::folderIsWalkedAsTheButtonWalksIt()
{
    // Lists the same tree through PushButton4, answering "mobi" to the input prompt and m_tree to
    // the folder prompt. The start-up listing must then equal it row for row, order included.
    ScriptedDialogs pressed;
    Form1 button(pressed);
    button.Form_Load();
    pressed.inputAnswers.enqueue(QStringLiteral("mobi"));
    pressed.folderAnswers.enqueue(m_tree);
    button.PushButton4_Click();
    const QStringList walked = Rows(*TestSupport::Control<FileListView>(button, "ListView1"));
    // At least eight rows guards against two equally empty listings passing the comparison.
    QVERIFY(walked.size() >= 8);

    ScriptedDialogs dialogs;
    const auto form = openWith(dialogs, {m_tree});
    QVERIFY(form);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*form, "ListView1")), walked);
}

// gone.mobi does not exist; only the existing a.mobi is listed, and no dialog complains.
void TestOpenWith::missingPathsAreSkipped()
{
    ScriptedDialogs dialogs;
    const auto form = openWith(
        dialogs, {m_tree + QStringLiteral("/gone.mobi"), m_tree + QStringLiteral("/a.mobi")});
    QVERIFY(form);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*form, "ListView1")),
             Prefixed(m_tree, {"/a.mobi"}));
}

// Only .mobi, .azw3 (in any case), .azw and .prc files are kept, including ones in a subfolder.
// .kfx, .txt, .azw4 and "~lock.azw" are left out, the last despite its .azw ending.
void TestOpenWith::folderGivesItsKindleBooks()
{
    const QString shelf = m_dir->filePath(QStringLiteral("kindle"));
    for (const char* name : {"a.mobi", "b.AZW3", "c.azw", "d.prc", "e.kfx", "f.txt", "g.azw4",
                             "inner/h.azw3", "~lock.azw"})
        Write(shelf + QLatin1Char('/') + QLatin1String(name));
    ScriptedDialogs dialogs;
    const auto form = openWith(dialogs, {shelf});
    QVERIFY(form);
    QCOMPARE(Rows(*TestSupport::Control<FileListView>(*form, "ListView1")),
             Prefixed(shelf, {"/a.mobi", "/b.AZW3", "/c.azw", "/d.prc", "/inner/h.azw3"}));
    QCOMPARE(dialogs.shown.size(), 0);
}

QTEST_MAIN(TestOpenWith)
#include "tst_openwith.moc"
