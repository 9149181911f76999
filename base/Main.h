#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class FileRows;

// The file and path helpers of the module Main. Paths use the platform separator "/".
namespace Main
{

inline constexpr QChar Separator = QLatin1Char('/');

// The user's desktop folder followed by one separator; the documents folder, else the home
// folder, when there is no desktop folder. Fails when none can be named.
QString DesktopFolderPath();

// True for an existing file or folder; false for "" and missing paths.
bool FileExists(const QString& path);
// Deletes a file, read-only ones too; failures are ignored.
void RemoveFile(const QString& path);
// Deletes a file even when it is read-only; failures pass to the caller.
void ForceDeleteFile(const QString& path);

QString FileNameFromPath(const QString& path);
QString FolderFromPath(const QString& path);
QString StripExtension(const QString& name);

// Writes the bytes unless the path already exists; failures pass to the caller.
void WriteBytesToFile(const QByteArray& bytes, const QString& path);

// Removes a folder with everything below it; a symbolic link inside is removed, never followed.
void DeleteFolderTree(const QString& folder);
// Removes an empty folder; failures are ignored.
void RemoveFolder(const QString& folder);

// true for a folder, false for anything else that exists, empty when the path can't be read.
std::optional<bool> IsFolder(const QString& path);
inline bool IsFolderTrue(const QString& path)
{
    return IsFolder(path).value_or(false);
}

// Collapses doubled separators ("/" here; the name is the documents') in one pass; a leading
// run of separators becomes one.
QString CollapseBackslashes(const QString& path);

// True when any row's text equals the text exactly.
bool ListContains(const FileRows& rows, const QString& text);

// The path as the system calls take it.
QByteArray Native(const QString& path);

} // namespace Main
