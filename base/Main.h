#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class FileRows;

// File and path helpers. Paths use the platform separator "/".
namespace Main
{

inline constexpr QChar Separator = QLatin1Char('/');

// The folder of the running program (the executable's folder), without a trailing separator.
QString ProgramFolder();
// Tests point the program folder at the build's program folder.
void SetProgramFolder(const QString& folder);

// The folder the program was started from. Relative names the user typed or set (Text1, TEMP)
// are taken against it, even after the run made the program folder current. Until it is set,
// the current folder.
QString StartFolder();
// Set once at program start, before anything changes the current folder; tests set their own.
void SetStartFolder(const QString& folder);
// The path made absolute against the start folder; "" stays "".
QString FromStartFolder(const QString& path);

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

// Collapses doubled separators in one pass; a leading run of separators becomes one.
QString CollapseBackslashes(const QString& path);

// True when any row's text equals the text exactly.
bool ListContains(const FileRows& rows, const QString& text);

// The path as the system calls take it.
QByteArray Native(const QString& path);
// What a call reached for when it failed: a missing file is "File not found" (53), a missing
// folder or a name that passes through a file "Path not found" (76).
enum class Sought { Path, File };
// The one error number for an errno value: 70 permission denied; ENOENT 53 for a file that
// was sought, else 76; ENOTDIR 76; anything else 75.
int ErrnoNumber(int error, Sought sought = Sought::Path);
// Fails with the system's text for an errno value and the path it concerns.
[[noreturn]] void RaiseErrno(int error, const QString& path);

// Lets pending window events run.
void DoEvents();

} // namespace Main
