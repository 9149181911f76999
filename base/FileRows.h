#pragma once

#include <QString>

// The rows of the file list as the logic sees them; rows are numbered from 1.
class FileRows
{
public:
    virtual ~FileRows() = default;
    virtual void AddRow(const QString& path) = 0;
    virtual void RemoveRow(int index) = 0;
    virtual void ClearRows() = 0;
    virtual int RowCount() const = 0;
    virtual QString RowText(int index) const = 0;

    // While one exists, a list on screen may lay out appended rows in batches instead of at
    // every event pass: a long walk that lets events run would lay out the whole list per folder.
    class BulkAdd
    {
    public:
        explicit BulkAdd(FileRows& rows) : m_rows(rows) { m_rows.beginBulkAdd(); }
        ~BulkAdd() { m_rows.endBulkAdd(); }
        BulkAdd(const BulkAdd&) = delete;
        BulkAdd& operator=(const BulkAdd&) = delete;

    private:
        FileRows& m_rows;
    };

protected:
    virtual void beginBulkAdd() {}
    virtual void endBulkAdd() {}
};
