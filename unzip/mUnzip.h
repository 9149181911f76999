#pragma once

#include "unzip/UnzipEvents.h"
#include "unzip/UnzipRecords.h"

#include <QString>
#include <QStringList>

// The binding between cUnzip and the unzip module vbuzip10.so, which is loaded from the
// program's folder (never a search path) on first use.
namespace mUnzip
{

// Runs the module for the owner, whose signals the callbacks raise. The first includeCount
// (excludeCount) names are used; 1024 names or more fail. Failures keep their number and
// description and carry ErrorSource() as their source. Returns the module's status.
int LibraryUnzip(UnzipEvents* owner, UnzipOptions& options, int includeCount,
                 const QStringList& includeNames, int excludeCount,
                 const QStringList& excludeNames);

// Fills the version record through the module; failures as LibraryUnzip's.
void LibraryVersion(UnzipVersionInfo& info);

// The executable's name followed by ".VBUnzip".
QString ErrorSource();

// Replaces every "from" (one character) by "to"; returns the 1-based position just after the
// last replacement, or 1 when there was none.
int ReplaceSeparators(QString& text, const QString& from, const QString& to);

// Splits an archive path at its last separator: a/b/c.txt gives "a/b" and "c.txt".
void SplitEntryPath(const QString& path, QString& folder, QString& name);

// The run's owner, whose events the callbacks raise, and the password state; set by LibraryUnzip.
UnzipEvents* ActiveUnzip();
// Makes the owner the active one while it lives; none afterwards.
class ActiveUnzipScope
{
public:
    explicit ActiveUnzipScope(UnzipEvents* owner);
    ~ActiveUnzipScope();
    ActiveUnzipScope(const ActiveUnzipScope&) = delete;
    ActiveUnzipScope& operator=(const ActiveUnzipScope&) = delete;
};
bool PasswordGivenUp();

// The callbacks the module calls during a run; none lets a failure through.
int32_t PrintCallback(const char* text, uint32_t count);
int32_t ReplaceCallback(const char* path);
int32_t PasswordCallback(char* buffer, int32_t size, const char* prompt, const char* name);
void MessageCallback(uint32_t packedSize, uint32_t size, int16_t ratio, int32_t month, int32_t day,
                     int32_t year, int32_t hour, int32_t minute, char unused, const char* path,
                     const char* method, uint32_t crc, char flags);
int32_t ServiceCallback(const char* text, uint32_t count);

} // namespace mUnzip
