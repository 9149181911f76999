#pragma once

#include "base/FileRows.h"

#include <QBasicTimer>
#include <QCursor>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <functional>

class Activity;
class Dialogs;
class PointerHost;
class QMimeData;

// The list of input files: one column, one row per file, in conversion order. It removes the
// selected row on Delete or double-click (not while the window is busy), reorders rows by
// dragging one over its neighbours with the left button (neither while a run holds the rows),
// and takes files and folders dropped from a file manager.
class FileListView : public QTreeWidget, public FileRows
{
    Q_OBJECT
public:
    // The dialogs take the reports of a drop's folder walk; the host's pointer is reset when the
    // pointer moves over the list, unless the window is busy (activity): a run or a walk.
    FileListView(Dialogs& dialogs, PointerHost& host, Activity& activity,
                 QWidget* parent = nullptr);
    ~FileListView() override;

    void AddRow(const QString& path) override;
    void RemoveRow(int index) override;
    void ClearRows() override;
    int RowCount() const override;
    QString RowText(int index) const override;

    // The row at a point in the list's own (viewport) coordinates; none outside the visible area.
    QTreeWidgetItem* HitTest(const QPoint& point) const;
    // Scrolls the row with this 1-based index into view.
    void EnsureVisible(int index);
    // 1-based index of a row, 0 for none.
    int IndexOf(const QTreeWidgetItem* item) const;
    // The selected row, or none.
    QTreeWidgetItem* SelectedItem() const;

    // The list's own pointer: 0 default, 1 arrow, 99 the drag picture.
    int MousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer);

    // Row-drag state.
    bool Dragging() const { return m_dragging; }
    // 1-based index of the row being moved; 0 when none (also when that row was removed).
    int DragItemIndex() const;

    // Event handlers, callable directly; the Qt events of the list lead to them.
    void ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    void ListView1_DblClick();
    void ListView1_ItemClick(QTreeWidgetItem* item);
    void ListView1_MouseDown(Qt::MouseButton button);
    void ListView1_MouseMove(const QPoint& point);
    void ListView1_MouseUp(Qt::MouseButton button);
    // True when the dragged data is a list of local files and folders.
    bool ListView1_OLEDragOver(const QMimeData* mime) const;
    // Adds the dropped paths in the order delivered: a file as it is, a folder walked.
    void ListView1_OLEDragDrop(const QStringList& paths);

    // The local paths a file manager offers; empty for anything that is not a file list.
    static QStringList DroppedPaths(const QMimeData* mime);

    // The title of the message a drop may end with: the application title.
    void setMessageTitle(const QString& title) { m_messageTitle = title; }

    // The pointer position on the screen; tests replace it.
    void setCursorPosSource(std::function<QPoint()> source) { m_cursorPos = std::move(source); }

    void doItemsLayout() override;
    void reset() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void beginBulkAdd() override;
    void endBulkAdd() override;

private:
    void RemoveSelectedRow();
    QCursor DragPointer();
    void LayoutNow();

    Dialogs& m_dialogs;
    PointerHost& m_host;
    Activity& m_activity;
    int m_mousePointer = 0;
    bool m_dragging = false;
    QPersistentModelIndex m_dragItem;
    QCursor m_dragPointer;
    bool m_hasDragPointer = false;
    std::function<QPoint()> m_cursorPos;
    QString m_messageTitle;

    int m_bulkDepth = 0;
    bool m_layoutNeeded = false;
    qint64 m_layoutInterval = 0;
    QElapsedTimer m_sinceLayout;
    QBasicTimer m_layoutTimer;
};
