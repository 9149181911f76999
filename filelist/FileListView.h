#pragma once

#include "app/FileRows.h"

#include <QTreeWidget>

class PointerHost;

// The list of input files: one column, one row per file, in conversion order.
class FileListView : public QTreeWidget, public FileRows
{
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // The window whose pointer marks the busy state.
    void setPointerHost(PointerHost* host) { m_host = host; }

    void AddRow(const QString& path) override;
    void RemoveRow(int index) override;
    void ClearRows() override;
    int RowCount() const override;
    QString RowText(int index) const override;

protected:
    PointerHost* m_host = nullptr;
};
