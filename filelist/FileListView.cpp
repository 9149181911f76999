#include "filelist/FileListView.h"

#include "app/RuntimeError.h"

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setColumnCount(1);
    setHeaderHidden(false);
    setHeaderLabels({QString()});
}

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
