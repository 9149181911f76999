#pragma once

#include <QDateTime>
#include <QString>

// What the unzip module's callbacks tell the archive's owner during a run. The binding knows its
// owner (cUnzip) only through this, so it needs nothing of the class that wraps it.
class UnzipEvents
{
public:
    virtual void AddEntry(const QString& fileName, const QString& folder, const QDateTime& date,
                          qint32 size, quint32 crc, bool encrypted, qint32 ratio,
                          const QString& method) = 0;
    virtual bool RaiseCancel(const QString& sMsg) = 0;
    virtual int RaiseOverwritePrompt(const QString& file) = 0;
    virtual bool RaisePasswordRequest(QString& sPassword) = 0;
    virtual void RaiseProgress(const QString& sMsg) = 0;

protected:
    UnzipEvents() = default;
    ~UnzipEvents() = default;
    UnzipEvents(const UnzipEvents&) = default;
    UnzipEvents& operator=(const UnzipEvents&) = default;
};
