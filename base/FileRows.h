#pragma once

#include <QString>
#include <QStringList>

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

// Rows kept in a plain list: the logic that fills a list with no window on screen.
class RowList : public FileRows
{
public:
    void AddRow(const QString& path) override { rows << path; }
    void RemoveRow(int index) override { rows.removeAt(index - 1); }
    void ClearRows() override { rows.clear(); }
    int RowCount() const override { return int(rows.size()); }
    QString RowText(int index) const override { return rows.value(index - 1); }

    QStringList rows;
};
