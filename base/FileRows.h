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

    // While one exists the user can't remove or move rows: a run reads row i only when it gets
    // there, so a row that moved or went would be converted twice or never. Adding stays
    // allowed. Unlike the hourglass, nothing else (a folder scan ending) lets go of it.
    class Hold
    {
    public:
        explicit Hold(FileRows& rows) : m_rows(rows) { ++m_rows.m_holds; }
        ~Hold() { --m_rows.m_holds; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        FileRows& m_rows;
    };
    bool Held() const { return m_holds > 0; }

protected:
    virtual void beginBulkAdd() {}
    virtual void endBulkAdd() {}

private:
    int m_holds = 0;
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
