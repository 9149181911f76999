#include "filelist/FileListView.h"

#include "base/Activity.h"
#include "base/Dialogs.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "scan/AddFolder.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace
{

constexpr int DeleteKeyCode = 46;
// How near the list's top and bottom edges a row drag scrolls it. The design had screen lines
// 305 and 365 with the window centred on a 900-line screen: window top (900 - 477) / 2 = 211
// (client 446 + 25 caption + 2 x 3 frame), client top 211 + 28 = 239, list top 239 + 8 (120
// twips) = 247, list bottom 247 + 169 (2535 twips) = 416; so 305 - 247 and 416 - 365.
constexpr int ScrollUpDistance = 58;
constexpr int ScrollDownDistance = 51;
// The shortest time between two layouts of a growing list while rows are added in bulk.
constexpr qint64 MinLayoutInterval = 50;

} // namespace

FileListView::FileListView(Dialogs& dialogs, PointerHost& host, Activity& activity, QWidget* parent)
    : QTreeWidget(parent), m_dialogs(dialogs), m_host(host), m_activity(activity),
      m_cursorPos([] { return QCursor::pos(); })
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(1);
    setHeaderHidden(false);
    setHeaderLabels({QString()});
    // Rows are moved by the row drag only; nothing is dragged out of the list.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
}

FileListView::~FileListView() = default;

void FileListView::AddRow(const QString& path)
{
    auto* item = new QTreeWidgetItem();
    item->setText(0, path);
    addTopLevelItem(item);
}

void FileListView::RemoveRow(int index)
{
    if (index < 1 || index > topLevelItemCount())
        Raise(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    delete takeTopLevelItem(index - 1);
}

void FileListView::ClearRows()
{
    clear();
}

int FileListView::RowCount() const
{
    return topLevelItemCount();
}

QString FileListView::RowText(int index) const
{
    if (index < 1 || index > topLevelItemCount())
        Raise(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    return topLevelItem(index - 1)->text(0);
}

QTreeWidgetItem* FileListView::HitTest(const QPoint& point) const
{
    // The view would map a point above or below its visible area to a row scrolled out of sight.
    if (!viewport()->rect().contains(point))
        return nullptr;
    return itemAt(point);
}

void FileListView::EnsureVisible(int index)
{
    if (index >= 1 && index <= topLevelItemCount())
        scrollToItem(topLevelItem(index - 1), QAbstractItemView::EnsureVisible);
}

int FileListView::IndexOf(const QTreeWidgetItem* item) const
{
    if (!item)
        return 0;
    const int row = indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    return row < 0 ? 0 : row + 1;
}

QTreeWidgetItem* FileListView::SelectedItem() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void FileListView::setMousePointer(int pointer)
{
    m_mousePointer = pointer;
    switch (pointer) {
    case Pointer::Custom:
        viewport()->setCursor(DragPointer());
        break;
    case Pointer::Arrow:
        viewport()->setCursor(Qt::ArrowCursor);
        break;
    default:
        viewport()->unsetCursor();
        break;
    }
}

int FileListView::DragItemIndex() const
{
    return m_dragItem.isValid() ? m_dragItem.row() + 1 : 0;
}

void FileListView::RemoveSelectedRow()
{
    if (m_activity.busy() || Held())
        return;
    if (RowCount() == 0)
        return;
    QTreeWidgetItem* selected = SelectedItem();
    if (!selected)
        return;
    RemoveRow(IndexOf(selected));
}

QCursor FileListView::DragPointer()
{
    if (!m_hasDragPointer) {
        // Our own picture beside the program; without it the system's move pointer stands in.
        QImageReader reader(ProgramFolder() + QStringLiteral("/drag.ico"));
        const QImage image = reader.read();
        if (image.isNull())
            return QCursor(Qt::DragMoveCursor);
        m_dragPointer = QCursor(QPixmap::fromImage(image), image.width() / 2, image.height() / 2);
        m_hasDragPointer = true;
    }
    return m_dragPointer;
}

void FileListView::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift)
{
    Q_UNUSED(shift); // Shift, Ctrl and Alt don't matter
    if (keyCode == DeleteKeyCode)
        RemoveSelectedRow();
}

void FileListView::ListView1_DblClick()
{
    RemoveSelectedRow();
}

void FileListView::ListView1_ItemClick(QTreeWidgetItem* item)
{
    Q_UNUSED(item); // the selected row is the one that moves
    setMousePointer(Pointer::Custom);
    setDragEnabled(false);
    QTreeWidgetItem* selected = SelectedItem();
    m_dragItem =
        selected ? QPersistentModelIndex(indexFromItem(selected)) : QPersistentModelIndex();
}

void FileListView::ListView1_MouseDown(Qt::MouseButton button)
{
    // Only the left button drags a row: a right press opens the context menu, which takes the
    // release, and the list would be left dragging with no button held.
    if (button == Qt::LeftButton)
        m_dragging = true;
}

void FileListView::ListView1_MouseMove(const QPoint& point)
{
    if (!m_activity.busy())
        m_host.setMousePointer(Pointer::Default);
    if (!m_dragging)
        return;
    QTreeWidgetItem* hover = HitTest(point);
    QTreeWidgetItem* drag = m_dragItem.isValid() ? itemFromIndex(m_dragItem) : nullptr;
    if (drag && hover && !Held() && drag->text(0) != hover->text(0)) {
        const QString moved = drag->text(0);
        drag->setText(0, hover->text(0));
        hover->setText(0, moved);
        clearSelection();
        hover->setSelected(true);
        setCurrentItem(hover);
        m_dragItem = QPersistentModelIndex(indexFromItem(hover));

        const int hoverIndex = IndexOf(hover);
        const int y = mapFromGlobal(m_cursorPos()).y();
        if (y < ScrollUpDistance) {
            if (hoverIndex >= 2)
                EnsureVisible(hoverIndex - 1);
        } else if (y >= height() - ScrollDownDistance) {
            if (RowCount() >= hoverIndex + 1)
                EnsureVisible(hoverIndex + 1);
        }
    }
}

void FileListView::ListView1_MouseUp(Qt::MouseButton button)
{
    Q_UNUSED(button);
    m_dragging = false;
    setMousePointer(Pointer::Arrow);
}

QStringList FileListView::DroppedPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return {}; // not a plain list of files
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            return {};
        paths << path;
    }
    return paths;
}

bool FileListView::ListView1_OLEDragOver(const QMimeData* mime) const
{
    return !DroppedPaths(mime).isEmpty();
}

void FileListView::ListView1_OLEDragDrop(const QStringList& paths)
{
    AddFolder::Unlisted unlisted;
    {
        BulkAdd bulk(*this);
        const Activity::Walk walk(m_activity);
        AddFolder::AddPaths(*this, paths, QStringLiteral("*.*"), m_dialogs, &unlisted);
    }
    // Told once for the whole drop, with every row already shown.
    AddFolder::TellUnlisted(unlisted, m_dialogs, m_messageTitle);
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        ListView1_KeyDown(DeleteKeyCode, event->modifiers());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    ListView1_MouseDown(event->button());
    QTreeWidgetItem* item = HitTest(event->position().toPoint());
    // A press on the blank area keeps the selected row (a double-click there removes it).
    if (!item) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        ListView1_ItemClick(item);
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    // The release went elsewhere (a menu, another window took it): the drag ended there.
    if (m_dragging && !(event->buttons() & Qt::LeftButton))
        ListView1_MouseUp(Qt::LeftButton);
    ListView1_MouseMove(event->position().toPoint());
    // While a row is dragged the list must not move its selection on its own.
    if (m_dragging) {
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    ListView1_MouseUp(event->button());
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    ListView1_MouseDown(event->button());
    event->accept();
    ListView1_DblClick();
}

// QDragEnterEvent is a QDragMoveEvent: an entering drag is judged as a moving one.
void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (ListView1_OLEDragOver(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The walk of a dropped folder can take long: let the file manager finish its drag first.
    QTimer::singleShot(0, this, [this, paths] { ListView1_OLEDragDrop(paths); });
}

void FileListView::beginBulkAdd()
{
    ++m_bulkDepth;
}

void FileListView::endBulkAdd()
{
    if (--m_bulkDepth == 0 && m_layoutTimer.isActive())
        LayoutNow();
}

void FileListView::doItemsLayout()
{
    // Appending rows leaves the laid-out rows valid, so a layout may wait a little; anything
    // that removed rows is laid out at once.
    if (m_bulkDepth > 0 && !m_layoutNeeded && m_sinceLayout.isValid() &&
        m_sinceLayout.elapsed() < m_layoutInterval) {
        if (!m_layoutTimer.isActive())
            m_layoutTimer.start(int(m_layoutInterval - m_sinceLayout.elapsed()) + 1, this);
        return;
    }
    LayoutNow();
}

void FileListView::LayoutNow()
{
    m_layoutTimer.stop();
    QElapsedTimer took;
    took.start();
    QTreeWidget::doItemsLayout();
    m_layoutNeeded = false;
    // Keeps the share of time spent on layouts small however long the list grows.
    m_layoutInterval = std::max(MinLayoutInterval, 4 * took.elapsed());
    m_sinceLayout.start();
}

void FileListView::reset()
{
    m_layoutNeeded = true;
    QTreeWidget::reset();
}

void FileListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    m_layoutNeeded = true;
    QTreeWidget::rowsAboutToBeRemoved(parent, start, end);
}

void FileListView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_layoutTimer.timerId()) {
        LayoutNow();
        return;
    }
    QTreeWidget::timerEvent(event);
}
