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
};
