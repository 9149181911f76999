// The list control itself: removal by key and double-click, the busy guard, the row drag and
// drops from a file manager, all through real events on the shown window.
#include "../filelist/FileListFixture.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Activity.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/ProgramFolders.h"
#include "filelist/FileListView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <optional>

using namespace FileListFixture;

namespace
{

// Wraps each path as a local-file URL, which is how a file manager describes dragged files. The
// caller owns the result, and the drag helpers only point at it, so it must outlive every event
// sent with it.
std::unique_ptr<QMimeData> FileList(const QStringList& paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// Every synthesized drag event offers copy, move and link, so the list may choose any of them.
// drops() checks only that the chosen action is not IgnoreAction.
const Qt::DropActions Offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

} // namespace

// Each test gets a freshly loaded and shown Form1 from init(), and its list is found by object
// name. cleanup() tears everything down, so no rows, pointer or program folder carry over to the
// next test.
class TestFileListView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void deleteKey_data();
    void deleteKey();
    void removalSkipped_data();
    void removalSkipped();
    void doubleClickOnBlankAreaRemovesSelectedRow();
    void doubleClickOnRowRemovesIt();
    void equalRowsAreSeparate();

    void rowDragMovesTextAlong();
    void rowDragOverEqualText();
    void rowDragOverBlankArea();
    void rowDragOutsideList_data();
    void rowDragOutsideList();
    void rowDragScrolls_data();
    void rowDragScrolls();
    void dragItemGoneWithItsRow();
    void rightPressNeverDrags_data();
    void rightPressNeverDrags();
    void dragPointerPicture_data();
    void dragPointerPicture();
    void movingOverListRestoresWindowPointer();

    void rowsAddedInBulkAreShown();

    void drops_data();
    void drops();
    void refusedDrags_data();
    void refusedDrags();
    void dropWhileBusyStillAdds();

private:
    QPoint rowCenter(int index) const;
    QPoint blankPoint() const;
    void select(int index);
    bool sendDragEnter(const QMimeData& mime);
    bool sendDragMove(const QMimeData& mime);
    bool sendDrop(const QMimeData& mime, Qt::DropAction* action = nullptr);

    // Declared before m_form, so it is destroyed after it; the form is built with a reference to
    // these dialogs.
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
    // Child of m_form, so it dangles once m_form is reset in cleanup().
    FileListView* m_list = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Root of the fixture tree built inside m_dir; the drop tests name their paths relative to it.
    QString m_tree;
};

void TestFileListView::init()
{
    TestSupport::FreshStart();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<Form1>(*m_dialogs);
    m_form->Form_Load();
    // Forgets whatever dialogs Form_Load showed, so a test's message checks count only what that
    // test caused.
    m_dialogs->shown.clear();
    m_list = TestSupport::Control<FileListView>(*m_form, "ListView1");
    m_form->show();
    // Row rectangles and synthesized mouse events need a laid-out, exposed viewport, so every test
    // waits here before it starts.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_tree = MakeTree(m_dir->path());
}

void TestFileListView::cleanup()
{
    // Runs while m_dir still holds the tree; resetting m_dir afterwards removes the directory.
    RemoveRawNames(m_tree);
    m_form.reset();
    m_dir.reset();
    // Puts back the program folder that dragPointerPicture points elsewhere.
    SetProgramFolder(TestSupport::ProgramFolder());
}

QPoint TestFileListView::rowCenter(int index) const
{
    // Row indices in these tests are 1-based, matching the list's own RowText and IndexOf, while
    // topLevelItem is 0-based: rowCenter(1) is the centre of item 0.
    return m_list->visualItemRect(m_list->topLevelItem(index - 1)).center();
}

QPoint TestFileListView::blankPoint() const
{
    // Needs at least one row. removalSkipped uses a fixed point instead when the list is empty.
    const QRect last = m_list->visualItemRect(m_list->topLevelItem(m_list->RowCount() - 1));
    // Two row heights below the last row's bottom edge. In a list with few rows that lands in
    // empty viewport space.
    const QPoint below(last.center().x(), last.bottom() + last.height() * 2);
    // When the rows fill the viewport, the computed point lies outside it, so the bottom-left
    // corner is used instead.
    return m_list->viewport()->rect().contains(below) ? below
                                                      : m_list->viewport()->rect().bottomLeft();
}

void TestFileListView::select(int index)
{
    // A plain click both selects and then releases the row, so any drag the press starts also
    // ends. A failing QCOMPARE below returns from this helper only; QtTest still records the
    // failure.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, rowCenter(index));
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), index);
}

bool TestFileListView::sendDragEnter(const QMimeData& mime)
{
    // Aimed at row 1, so the list must hold a row first; that is why each drop test adds
    // /first.mobi before sending.
    QDragEnterEvent event(rowCenter(1), Offered, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared so that isAccepted afterwards reports only what the list's handler decided.
    event.setAccepted(false);
    QCoreApplication::sendEvent(m_list->viewport(), &event);
    return event.isAccepted();
}

bool TestFileListView::sendDragMove(const QMimeData& mime)
{
    QDragMoveEvent event(rowCenter(1), Offered, &mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(m_list->viewport(), &event);
    return event.isAccepted();
}

bool TestFileListView::sendDrop(const QMimeData& mime, Qt::DropAction* action)
{
    // Unlike the enter and move events, QDropEvent takes its position as a QPointF.
    QDropEvent event(QPointF(rowCenter(1)), Offered, &mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(m_list->viewport(), &event);
    // The chosen action is reported only on request; callers that pass nothing check acceptance
    // alone.
    if (action)
        *action = event.dropAction();
    return event.isAccepted();
}

void TestFileListView::deleteKey_data()
{
    // Delete removes the selected row whatever modifiers are held; every row here expects the same
    // result.
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Delete") << Qt::KeyboardModifiers();
    QTest::newRow("Shift+Delete") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Delete") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+Delete") << Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("all three") << (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

void TestFileListView::deleteKey()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    for (const char* row : {"/In/a.mobi", "/In/b.mobi", "/In/c.mobi"})
        m_list->AddRow(QString::fromLatin1(row));
    // Selects b, the middle row, so the check below shows that only the selected row goes and that
    // a and c keep their order.
    select(2);
    QTest::keyClick(m_list, Qt::Key_Delete, modifiers);
    QCOMPARE(Rows(*m_list), (QStringList{"/In/a.mobi", "/In/c.mobi"}));
    // Other keys remove nothing.
    QTest::keyClick(m_list, Qt::Key_Backspace);
    QCOMPARE(m_list->RowCount(), 2);
}

void TestFileListView::removalSkipped_data()
{
    // Every data row expects the row count to stay the same; the rows differ only in why nothing
    // is removed.
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("selectRow");
    QTest::addColumn<int>("pointer");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("held"); // a run reads the rows
    QTest::newRow("key, empty list") << 0 << false << Pointer::Default << false << false;
    QTest::newRow("double-click, empty list") << 0 << false << Pointer::Default << true << false;
    QTest::newRow("key, nothing selected") << 2 << false << Pointer::Default << false << false;
    QTest::newRow("double-click blank, nothing selected")
        << 2 << false << Pointer::Default << true << false;
    QTest::newRow("key, busy") << 2 << true << Pointer::Hourglass << false << false;
    QTest::newRow("double-click, busy") << 2 << true << Pointer::Hourglass << true << false;
    // Held by a run whatever the pointer says.
    QTest::newRow("key, held") << 2 << true << Pointer::Default << false << true;
    // Custom here, Default in the key case: neither is the hourglass, so only the hold can stop
    // the removal.
    QTest::newRow("double-click, held") << 2 << true << Pointer::Custom << true << true;
}

void TestFileListView::removalSkipped()
{
    QFETCH(int, rows);
    QFETCH(bool, selectRow);
    QFETCH(int, pointer);
    QFETCH(bool, doubleClick);
    QFETCH(bool, held);
    for (int i = 0; i < rows; ++i)
        m_list->AddRow(QStringLiteral("/In/%1.mobi").arg(i));
    // Kept in an optional so the hold, when present, lasts until the test returns, after the final
    // count is checked.
    std::optional<FileRows::Hold> hold;
    if (held)
        hold.emplace(*m_list);
    // The row is selected while the hold is already in place, so selecting alone must still work
    // under a hold.
    if (selectRow)
        select(1);
    // Busy is the window's activity (here a walk), which the hourglass shows.
    std::optional<Activity::Walk> walk;
    // Only the hourglass rows start a walk; the walk, like the hold, ends when the test returns.
    if (pointer == Pointer::Hourglass)
        walk.emplace(m_form->activity());
    m_form->setMousePointer(pointer);
    // An empty list has no last row for blankPoint, so a fixed point near the corner is
    // double-clicked.
    if (doubleClick)
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {},
                           rows ? blankPoint() : QPoint(20, 20));
    else
        QTest::keyClick(m_list, Qt::Key_Delete);
    // Unchanged in every case: zero for the empty lists and two otherwise.
    QCOMPARE(m_list->RowCount(), rows);
}

void TestFileListView::doubleClickOnBlankAreaRemovesSelectedRow()
{
    m_list->AddRow(QStringLiteral("/In/a.mobi"));
    m_list->AddRow(QStringLiteral("/In/b.mobi"));
    select(1);
    // Checks that the point really misses every row, so the removal below comes from the
    // blank-area rule and not from hitting b.
    QVERIFY(!m_list->HitTest(blankPoint()));
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, blankPoint());
    // Row 1, a, was selected, so only b remains.
    QCOMPARE(Rows(*m_list), QStringList{"/In/b.mobi"});
}

void TestFileListView::doubleClickOnRowRemovesIt()
{
    for (const char* row : {"/In/a.mobi", "/In/b.mobi", "/In/c.mobi"})
        m_list->AddRow(QString::fromLatin1(row));
    // A double-click arrives as a click, then the double-click: the first press selects.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, rowCenter(3));
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, rowCenter(3));
    // The second click of the pair lands on c, the selected row, so c goes and a and b keep their
    // order.
    QCOMPARE(Rows(*m_list), (QStringList{"/In/a.mobi", "/In/b.mobi"}));
}

void TestFileListView::equalRowsAreSeparate()
{
    m_list->AddRow(QStringLiteral("/In/a.mobi"));
    m_list->AddRow(QStringLiteral("/In/a.mobi"));
    // Equal text does not merge rows: AddRow keeps both.
    QCOMPARE(m_list->RowCount(), 2);
    select(2);
    QTest::keyClick(m_list, Qt::Key_Delete);
    // Deleting the second row leaves the first, so removal goes by position, not by matching text.
    QCOMPARE(Rows(*m_list), QStringList{"/In/a.mobi"});
}

void TestFileListView::rowDragMovesTextAlong()
{
    for (const char* row : {"/In/1.mobi", "/In/2.mobi", "/In/3.mobi", "/In/4.mobi"})
        m_list->AddRow(QString::fromLatin1(row));
    QWidget* viewport = m_list->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    // A left press on a row starts the list's own drag at once, before any movement, and marks it
    // with the custom pointer.
    QVERIFY(m_list->Dragging());
    QCOMPARE(m_list->DragItemIndex(), 1);
    QCOMPARE(m_list->MousePointer(), Pointer::Custom);
    QVERIFY(!m_list->dragEnabled()); // nothing is dragged out to other windows
    QTest::mouseMove(viewport, rowCenter(2));
    // Each move swaps the dragged text with the row under the pointer: over row 2 the order
    // becomes 2,1,3,4, then over row 3 it becomes 2,3,1,4.
    QTest::mouseMove(viewport, rowCenter(3));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCenter(3));
    QCOMPARE(Rows(*m_list), (QStringList{"/In/2.mobi", "/In/3.mobi", "/In/1.mobi", "/In/4.mobi"}));
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), 3);
    // The drag item and the selection both follow the moved text to row 3.
    QCOMPARE(m_list->DragItemIndex(), 3);
    QVERIFY(!m_list->Dragging());
    // The release ends the drag and the list goes back to the arrow pointer.
    QCOMPARE(m_list->MousePointer(), Pointer::Arrow);

    // And back up again: the text travels one row at a time.
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(3));
    QTest::mouseMove(viewport, rowCenter(2));
    QTest::mouseMove(viewport, rowCenter(1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCenter(1));
    // Pressed on row 3, which now holds 1.mobi: over row 2 the order is 2,1,3,4, and over row 1 it
    // is 1,2,3,4 again.
    QCOMPARE(Rows(*m_list), (QStringList{"/In/1.mobi", "/In/2.mobi", "/In/3.mobi", "/In/4.mobi"}));
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), 1);
}

void TestFileListView::rowDragOverEqualText()
{
    for (int i = 0; i < 40; ++i)
        m_list->AddRow(i < 2 ? QStringLiteral("/In/same.mobi") : QStringLiteral("/In/%1").arg(i));
    m_list->setCursorPosSource([] { return QPoint(10, 1000); }); // would scroll down
    QWidget* viewport = m_list->viewport();
    const int scroll = m_list->verticalScrollBar()->value();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    QTest::mouseMove(viewport, rowCenter(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCenter(2));
    QCOMPARE(m_list->RowText(1), QStringLiteral("/In/same.mobi"));
    QCOMPARE(m_list->RowText(2), QStringLiteral("/In/same.mobi"));
    QCOMPARE(m_list->RowText(3), QStringLiteral("/In/2"));
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), 1);
    // Hovering a row with the same text moves nothing. The unchanged scroll shows that the cursor
    // position far below the list did not scroll it either.
    QCOMPARE(m_list->verticalScrollBar()->value(), scroll);
}

void TestFileListView::rowDragOverBlankArea()
{
    m_list->AddRow(QStringLiteral("/In/a.mobi"));
    m_list->AddRow(QStringLiteral("/In/b.mobi"));
    QWidget* viewport = m_list->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    QTest::mouseMove(viewport, blankPoint());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, blankPoint());
    // A drag that ends over blank space leaves the order and the selection as they were.
    QCOMPARE(Rows(*m_list), (QStringList{"/In/a.mobi", "/In/b.mobi"}));
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), 1);
}

void TestFileListView::rowDragOutsideList_data()
{
    // A negative y is measured from the top-left corner, any other y from the bottom-left corner.
    QTest::addColumn<QPoint>("offset"); // from the viewport's corner on that side
    QTest::newRow("above") << QPoint(10, -5);
    QTest::newRow("far above") << QPoint(10, -200);
    QTest::newRow("below") << QPoint(10, 5);
    QTest::newRow("far below") << QPoint(10, 200);
}

void TestFileListView::rowDragOutsideList()
{
    QFETCH(QPoint, offset);
    // Sixty rows, more than the viewport shows, so scrolling is possible in both directions.
    for (int i = 1; i <= 60; ++i)
        m_list->AddRow(QStringLiteral("/In/%1.mobi").arg(i));
    // Rows are hidden above and below the visible ones.
    m_list->scrollToItem(m_list->topLevelItem(29), QAbstractItemView::PositionAtTop);
    // Lets the scroll take effect before row positions are read.
    QTest::qWait(0);
    const QRect area = m_list->viewport()->rect();
    const QPoint outside = offset.y() < 0 ? area.topLeft() + offset : area.bottomLeft() + offset;
    // Confirms that each offset really misses every row.
    QCOMPARE(m_list->HitTest(outside), nullptr);

    const QStringList before = Rows(*m_list);
    const int scroll = m_list->verticalScrollBar()->value();
    // The drag starts on whatever row sits at mid-height after the scroll.
    const int drag = m_list->IndexOf(m_list->HitTest(QPoint(5, area.height() / 2)));
    QWidget* viewport = m_list->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(drag));
    QCOMPARE(m_list->DragItemIndex(), drag);
    QTest::mouseMove(viewport, outside);
    // Also hands the outside point straight to the list's move handler, so the handler sees it
    // whatever the synthesized move does.
    m_list->ListView1_MouseMove(outside);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, outside);
    QCOMPARE(Rows(*m_list), before);
    QCOMPARE(m_list->IndexOf(m_list->SelectedItem()), drag);
    // Outside the list, nothing is reordered, the selection stays on the dragged row and the list
    // does not scroll.
    QCOMPARE(m_list->verticalScrollBar()->value(), scroll);
}

void TestFileListView::rowDragScrolls_data()
{
    QTest::addColumn<bool>("upwards");
    // Lines are in the list widget's coordinates, not the viewport's: -51 means 51 pixels above
    // the list's bottom edge.
    QTest::addColumn<int>("fromTop"); // the pointer's line in the list; negative: from its bottom
    QTest::addColumn<QPoint>("windowAt");
    QTest::addColumn<int>("scrollChange"); // -1 up, 0 none, 1 down
    const QPoint high(0, 0);
    const QPoint low(40, 150);
    // Each threshold sits between adjacent lines: 57 scrolls up and 58 does not, while -51 scrolls
    // down and -52 does not.
    QTest::newRow("up, near the top") << true << 57 << high << -1;
    QTest::newRow("up, middle band") << true << 58 << high << 0;
    QTest::newRow("up, near the bottom") << true << -51 << high << 0;
    QTest::newRow("down, near the bottom") << false << -51 << high << 1;
    QTest::newRow("down, middle band") << false << -52 << high << 0;
    QTest::newRow("down, near the top") << false << 10 << high << 0;
    // Where the window stands on the screen doesn't matter.
    QTest::newRow("up, window lower") << true << 57 << low << -1;
    QTest::newRow("up, window lower, middle") << true << 58 << low << 0;
    QTest::newRow("down, window lower") << false << -51 << low << 1;
    QTest::newRow("down, window lower, middle") << false << -52 << low << 0;
}

void TestFileListView::rowDragScrolls()
{
    QFETCH(bool, upwards);
    QFETCH(int, fromTop);
    QFETCH(QPoint, windowAt);
    QFETCH(int, scrollChange);
    for (int i = 1; i <= 60; ++i)
        m_list->AddRow(QStringLiteral("/In/%1.mobi").arg(i));
    m_form->move(windowAt);
    // The window manager may apply the move later, so this waits until the form reports the new
    // position.
    QTRY_COMPARE(m_form->pos(), windowAt);
    const int line = fromTop >= 0 ? fromTop : m_list->height() + fromTop;
    // Mapped to screen coordinates, so moving the window moves the reported cursor with it. The
    // line inside the list is the same for both window positions, which is why their expectations
    // match.
    const QPoint screen = m_list->mapToGlobal(QPoint(10, line));
    m_list->setCursorPosSource([screen] { return screen; });
    // Start in the middle of the list, so both directions can scroll.
    m_list->scrollToItem(m_list->topLevelItem(29), QAbstractItemView::PositionAtTop);
    QTest::qWait(0);
    const QRect area = m_list->viewport()->rect();
    const int top = m_list->IndexOf(m_list->HitTest(QPoint(5, 1)));
    int bottom = m_list->IndexOf(m_list->HitTest(QPoint(5, area.bottom())));
    // bottom is 1-based, hence bottom - 1. If the row under the bottom pixel is only partly shown,
    // the row above it is taken instead.
    if (!area.contains(m_list->visualItemRect(m_list->topLevelItem(bottom - 1))))
        --bottom; // the last row that is fully shown
    // top >= 2 leaves a row above to scroll to, and bottom > top + 1 keeps the dragged and hovered
    // rows distinct.
    QVERIFY(top >= 2 && bottom > top + 1);

    // Drag the row next to the edge over the edge row.
    const int hover = upwards ? top : bottom;
    // For example, going up with top = 30, row 31 is dragged over row 30; going down with bottom =
    // 45, row 44 is dragged over row 45.
    const int drag = upwards ? top + 1 : bottom - 1;
    const QString moved = m_list->RowText(drag);
    // Drives the list's handlers directly rather than through events, so the only pointer position
    // the drag sees is the injected cursor source.
    m_list->setCurrentItem(m_list->topLevelItem(drag - 1));
    m_list->ListView1_MouseDown(Qt::LeftButton);
    m_list->ListView1_ItemClick(m_list->topLevelItem(drag - 1));
    const int before = m_list->verticalScrollBar()->value();
    m_list->ListView1_MouseMove(rowCenter(hover));
    m_list->ListView1_MouseUp(Qt::LeftButton);

    // The hovered row takes the dragged text, whether or not the list scrolls.
    QCOMPARE(m_list->RowText(hover), moved);
    const int after = m_list->verticalScrollBar()->value();
    QCOMPARE(after > before ? 1 : after < before ? -1 : 0, scrollChange);
    if (scrollChange) {
        // After a scroll, the row beyond the edge (29 for top = 30, going up) is fully in view.
        const int shown = upwards ? hover - 1 : hover + 1;
        QVERIFY(area.contains(m_list->visualItemRect(m_list->topLevelItem(shown - 1))));
    }
}

void TestFileListView::dragItemGoneWithItsRow()
{
    for (const char* row : {"/In/a.mobi", "/In/b.mobi", "/In/c.mobi"})
        m_list->AddRow(QString::fromLatin1(row));
    QWidget* viewport = m_list->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    QCOMPARE(m_list->DragItemIndex(), 1);
    m_list->RemoveRow(1);
    // Removing the dragged row clears the drag item; 0 means no row.
    QCOMPARE(m_list->DragItemIndex(), 0);
    QTest::mouseMove(viewport, rowCenter(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCenter(2));
    // With no drag item, the later move and release reorder nothing, so b and c stay as they are.
    QCOMPARE(Rows(*m_list), (QStringList{"/In/b.mobi", "/In/c.mobi"}));

    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    m_list->ClearRows();
    // ClearRows clears the drag item the same way.
    QCOMPARE(m_list->DragItemIndex(), 0);
    m_list->ListView1_MouseMove(QPoint(5, 5));
    // A move handler call with an empty list and no drag item adds no rows.
    QCOMPARE(m_list->RowCount(), 0);
}

void TestFileListView::rightPressNeverDrags_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("menuShown");
    // The window's context menu opens on a right press and takes its release.
    QTest::newRow("right press, menu dismissed") << Qt::RightButton << true;
    // A left press whose release another window took.
    QTest::newRow("left press, release lost") << Qt::LeftButton << false;
}

void TestFileListView::rightPressNeverDrags()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, menuShown);
    const QStringList rows{"/In/1.mobi", "/In/2.mobi", "/In/3.mobi"};
    for (const QString& row : rows)
        m_list->AddRow(row);
    QWidget* viewport = m_list->viewport();
    bool sawMenu = false;
    // The menu is dismissed from the event loop, as Escape would: no test waits on it.
    QTimer::singleShot(0, m_form.get(), [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            sawMenu = true;
            QTest::keyClick(popup, Qt::Key_Escape);
        }
    });
    QTest::mousePress(viewport, button, {}, rowCenter(1));
    if (button == Qt::RightButton) {
        // The menu the platform asks for with the press, as the window system delivers it.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, rowCenter(1),
                               viewport->mapToGlobal(rowCenter(1)));
        QCoreApplication::sendEvent(viewport, &menu);
    }
    // For the left press no popup exists when the timer fires, so sawMenu stays false.
    QCOMPARE(sawMenu, menuShown);
    // Only a left press starts a drag; a right press never does.
    QCOMPARE(m_list->Dragging(), button == Qt::LeftButton);
    // The mouse moved over the rows with no button held: nothing moves, no drag is left.
    for (int over : {2, 3, 2, 1, 3}) {
        const QPoint at = rowCenter(over);
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    QCOMPARE(Rows(*m_list), rows);
    QVERIFY(!m_list->Dragging());
    // The release the test's mouse still owes.
    QTest::mouseRelease(viewport, button, {}, rowCenter(1));
    // The next left drag works as ever.
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowCenter(1));
    QTest::mouseMove(viewport, rowCenter(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowCenter(2));
    // The normal drag afterwards swaps rows 1 and 2, so the earlier press left no state behind.
    QCOMPARE(Rows(*m_list), (QStringList{"/In/2.mobi", "/In/1.mobi", "/In/3.mobi"}));
}

void TestFileListView::dragPointerPicture_data()
{
    QTest::addColumn<bool>("pictureThere");
    QTest::newRow("drag.ico beside the program") << true;
    QTest::newRow("drag.ico missing") << false;
}

void TestFileListView::dragPointerPicture()
{
    QFETCH(bool, pictureThere);
    // Stands in as the program's folder; it holds drag.ico only in the first data row.
    QTemporaryDir program;
    QVERIFY(program.isValid());
    if (pictureThere) {
        // A 32x32 icon of our own stands for the shipped picture.
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        // The ICO image-format plugin must be present for this save to succeed.
        QVERIFY(image.save(program.filePath(QStringLiteral("drag.ico")), "ICO"));
    }
    SetProgramFolder(program.path());
    // A fresh list: the picture is read on the first row click.
    Form1 form(*m_dialogs);
    form.show();
    FileListView* list = TestSupport::Control<FileListView>(form, "ListView1");
    list->AddRow(QStringLiteral("/In/a.mobi"));
    QTest::mousePress(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)).center());
    QCOMPARE(list->MousePointer(), Pointer::Custom);
    // With the picture, the drag pointer is a bitmap cursor; without it, the list falls back to
    // the standard drag-move shape.
    QCOMPARE(list->viewport()->cursor().shape(),
             pictureThere ? Qt::BitmapCursor : Qt::DragMoveCursor);
    if (pictureThere)
        QCOMPARE(list->viewport()->cursor().pixmap().size(), QSize(32, 32));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->topLevelItem(0)).center());
    // The release puts the arrow back in both cases.
    QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
    // A missing picture causes no message; the fallback pointer is used without a word.
    QVERIFY(m_dialogs->messages().isEmpty());
}

void TestFileListView::movingOverListRestoresWindowPointer()
{
    m_list->AddRow(QStringLiteral("/In/a.mobi"));
    m_form->setMousePointer(Pointer::Custom);
    QTest::mouseMove(m_list->viewport(), rowCenter(1));
    // A custom window pointer goes back to default once the mouse moves over the list.
    QCOMPARE(m_form->MousePointer(), Pointer::Default);
    // Busy (a walk), the hourglass stays.
    const Activity::Walk walk(m_form->activity());
    m_form->setMousePointer(Pointer::Hourglass);
    QTest::mouseMove(m_list->viewport(), blankPoint());
    // While a walk is active, the same move leaves the hourglass in place.
    QCOMPARE(m_form->MousePointer(), Pointer::Hourglass);
}

void TestFileListView::rowsAddedInBulkAreShown()
{
    {
        // As a walk adds rows: a few, then an event pass.
        FileListView::BulkAdd bulk(*m_list);
        for (int i = 1; i <= 3000; ++i) {
            m_list->AddRow(QStringLiteral("/In/%1.mobi").arg(i));
            if (i % 5 == 0)
                QCoreApplication::processEvents();
        }
        // A removal in the middle of it is shown at once.
        m_list->RemoveRow(1);
        // Row 1 now holds what was row 2, and the hit test finds it at once, even though the bulk
        // add is still open.
        QCOMPARE(m_list->HitTest(rowCenter(1)), m_list->topLevelItem(0));
        QCOMPARE(m_list->HitTest(rowCenter(1))->text(0), QStringLiteral("/In/2.mobi"));
    }
    // Processes what is still pending after BulkAdd has gone out of scope.
    QCoreApplication::processEvents();
    QTreeWidgetItem* last = m_list->topLevelItem(m_list->RowCount() - 1);
    m_list->scrollToItem(last);
    QVERIFY(m_list->viewport()->rect().contains(m_list->visualItemRect(last)));
    // All 3000 rows reach the view: the last one can be scrolled to and hit, and it holds the last
    // text added.
    QCOMPARE(m_list->HitTest(m_list->visualItemRect(last).center()), last);
    QCOMPARE(last->text(0), QStringLiteral("/In/3000.mobi"));
}

void TestFileListView::drops_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("rows");
    // Paths are relative to m_tree; the empty path names the tree's root.
    QTest::addColumn<QString>("message"); // said once after the drop; "" for none
    QTest::newRow("three files, any extension")
        << QStringList{"/notes.txt", "/a.mobi", "/alpha/a2.txt"}
        << QStringList{"/notes.txt", "/a.mobi", "/alpha/a2.txt"} << QString();
    QTest::newRow("hidden and ~ files dropped directly")
        << QStringList{"/.hidden.mobi", "/~lock.mobi"}
        << QStringList{"/.hidden.mobi", "/~lock.mobi"} << QString();
    QTest::newRow("a folder") << QStringList{"/alpha"}
                              << QStringList{"/alpha/a1.mobi", "/alpha/a2.txt", "/alpha/sub/s.mobi"}
                              << QString();
    QTest::newRow("the whole tree")
        << QStringList{""}
        << QStringList{"/.ro.mobi",     "/a.mobi",           "/B.MOBI",          "/link.mobi",
                       "/notes.txt",    "/.dotdir/h.mobi",   "/alpha/a1.mobi",   "/alpha/a2.txt",
                       "/zeta/z1.mobi", "/alpha/sub/s.mobi", "/zeta/deep/d.mobi"}
        << OneBadName;
    QTest::newRow("two folders") << QStringList{"/zeta", "/alpha/sub"}
                                 << QStringList{"/zeta/z1.mobi", "/zeta/deep/d.mobi",
                                                "/alpha/sub/s.mobi"}
                                 << QString();
    QTest::newRow("folder and file")
        << QStringList{"/zeta", "/notes.txt"}
        << QStringList{"/zeta/z1.mobi", "/zeta/deep/d.mobi", "/notes.txt"} << QString();
    QTest::newRow("same file twice")
        << QStringList{"/a.mobi", "/a.mobi"} << QStringList{"/a.mobi", "/a.mobi"} << QString();
    QTest::newRow("awkward names")
        << QStringList{"/it's \"$x\"; ls.mobi", "/-rf.mobi", QStringLiteral("/Книга.mobi")}
        << QStringList{"/it's \"$x\"; ls.mobi", "/-rf.mobi", QStringLiteral("/Книга.mobi")}
        << QString();
    // The dropped folder itself may be a link; links below it are never walked.
    QTest::newRow("link to a folder")
        << QStringList{"/linkdir"}
        << QStringList{"/linkdir/a1.mobi", "/linkdir/a2.txt", "/linkdir/sub/s.mobi"} << QString();
}

void TestFileListView::drops()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    const std::unique_ptr<QMimeData> mime = FileList(Prefixed(m_tree, dropped));
    // An existing row shows that dropped rows are appended after it; it also gives the drag
    // helpers a row 1 to aim at.
    m_list->AddRow(QStringLiteral("/first.mobi"));
    QVERIFY(sendDragEnter(*mime));
    QVERIFY(sendDragMove(*mime));
    Qt::DropAction action = Qt::IgnoreAction;
    QVERIFY(sendDrop(*mime, &action));
    // The list chose one of the offered actions instead of refusing the drop.
    QVERIFY(action != Qt::IgnoreAction);
    const QStringList expected = QStringList{"/first.mobi"} + Prefixed(m_tree, rows);
    // Waits, because the rows are added from the event loop after the drop returns.
    QTRY_COMPARE(Rows(*m_list), expected);
    QCOMPARE(m_form->MousePointer(), Pointer::Default); // a drop doesn't mark the window busy
    // The message, if any, is shown exactly once, with the application's title.
    QCOMPARE(m_dialogs->messages(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty())
        QCOMPARE(m_dialogs->shown.last().title, m_form->ApplicationTitle());
}

void TestFileListView::refusedDrags_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text") << "text";
    QTest::newRow("picture") << "picture";
    QTest::newRow("web link") << "web";
    // One web link is enough to refuse the whole drag, even alongside a local file.
    QTest::newRow("file and web link") << "mixed";
}

void TestFileListView::refusedDrags()
{
    QFETCH(QString, kind);
    QMimeData mime;
    if (kind == QLatin1String("text")) {
        mime.setText(m_tree + QStringLiteral("/a.mobi"));
    } else if (kind == QLatin1String("picture")) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        mime.setImageData(image);
    } else if (kind == QLatin1String("web")) {
        mime.setUrls({QUrl(QStringLiteral("https://example.com/a.mobi"))});
    } else {
        mime.setUrls({QUrl::fromLocalFile(m_tree + QStringLiteral("/a.mobi")),
                      QUrl(QStringLiteral("https://example.com/a.mobi"))});
    }
    m_list->AddRow(QStringLiteral("/first.mobi"));
    QVERIFY(!sendDragEnter(mime));
    // Refused on entering, the list gets no drop; moves and the drop go nowhere.
    QVERIFY(!sendDragMove(mime));
    QVERIFY(!sendDrop(mime));
    // The list's drag-over handler, called directly, refuses the same data.
    QVERIFY(!m_list->ListView1_OLEDragOver(&mime));
    // An accepted drop adds its rows from the event loop; a call queued the same way after the
    // drop runs only once anything the drop queued has run.
    bool drained = false;
    QTimer::singleShot(0, m_list, [&drained] { drained = true; });
    QTRY_VERIFY(drained);
    // Once the queued call has run, the list still holds only its first row.
    QCOMPARE(Rows(*m_list), QStringList{"/first.mobi"});
}

void TestFileListView::dropWhileBusyStillAdds()
{
    // Sets only the pointer, with no walk running, so the window is not busy in the sense
    // removalSkipped uses.
    m_form->setMousePointer(Pointer::Hourglass);
    const std::unique_ptr<QMimeData> mime = FileList({m_tree + QStringLiteral("/a.mobi")});
    m_list->AddRow(QStringLiteral("/first.mobi"));
    QVERIFY(sendDragEnter(*mime));
    QVERIFY(sendDrop(*mime));
    // The drop still adds its file after the existing row.
    QTRY_COMPARE(m_list->RowCount(), 2);
    QCOMPARE(m_list->RowText(2), m_tree + QStringLiteral("/a.mobi"));
    // The drop leaves the window pointer as it found it.
    QCOMPARE(m_form->MousePointer(), Pointer::Hourglass);
}

// Creates the application object QtTest needs for widgets and runs every private slot, each data
// row between init() and cleanup().
QTEST_MAIN(TestFileListView)
#include "tst_filelistview.moc"
