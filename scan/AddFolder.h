#pragma once

#include "scan/FileNames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Dialogs;
class FileRows;
class Handler;

// Folder browsing and the recursive folder scan that fill the file list.
// Folder-list entries end in a separator; the caller seeds the list with the chosen folder
// followed by "/".
namespace AddFolder
{

// Attribute bits as the scan sees them. Here a file always has Archive, plus Hidden for a dot
// name and ReadOnly when its owner can't write it; a folder has Directory, plus Hidden for a dot
// name and Alias when it is a symbolic link. System never occurs.
namespace Attr
{
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int System = 4;
inline constexpr int Directory = 16;
inline constexpr int Archive = 32;
inline constexpr int Alias = 1024;
} // namespace Attr

// Folder attribute sets that are never walked, and the file set that never becomes a row.
inline constexpr int SkippedFolderAttributes = Attr::Hidden | Attr::System | Attr::Directory;
inline constexpr int SkippedAliasAttributes = SkippedFolderAttributes | Attr::Alias;
inline constexpr int SkippedFileAttributes = Attr::Hidden | Attr::Archive;

// The attribute bits of a path (a link itself, not what it names), or empty when it can't be read.
std::optional<int> GetAttr(const QString& path);

// True when the path names a regular file (links followed) that the system reaches.
bool IsExistingFile(const QString& path);

// Names of the files (not folders) in the folder that match the pattern, sorted by name
// without regard to case. Empty when the folder can't be listed.
QStringList ListFolderFiles(const QString& folder, const QString& pattern);

// Files a walk met but could not add: names that are not valid UTF-8 (also every file in a
// folder so named) and paths at or beyond the system's limit.
struct Unlisted {
    int badNames = 0;
    int longPaths = 0;
    int total() const { return badNames + longPaths; }
};
// What the user is told once after a walk that met such files; "" when there were none.
QString UnlistedMessage(const Unlisted& unlisted);
// Tells that message in one box, when there is one.
void TellUnlisted(const Unlisted& unlisted, Dialogs& dialogs, const QString& title);
// The files below the folder that a walk for the pattern met and counted as badNames, as raw
// paths (the folder's, then the names as the file system has them), sorted.
QList<QByteArray> UnnamableFiles(const QString& folder, const QString& pattern);

// The names of the files matching a pattern that the scan met while it listed each folder,
// keyed by folder-list entry, so that the folders need not be read a second time.
struct FileNameCache {
    QString pattern;
    QHash<QString, QStringList> names;
};

// Appends every folder below the listed ones, one depth level after another. A folder whose
// sub-folders can't be listed (permission denied, gone) is removed from the list. Failures
// outside that listing are reported through the dialogs with the scan's own tag. Symbolic
// links to folders are never walked. With a cache, the matching file names of every folder
// listed in full are kept in it. With unlisted, the files below sub-folders that can't be
// walked for their name or their path's length are counted (those matching the cache's pattern).
void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs,
                           FileNameCache* cache = nullptr, Unlisted* unlisted = nullptr);

// The folder of a folder-list entry (its trailing separator dropped).
QString EntryFolder(const QString& entry);
// The list row for a file name found in folder f: f, "/", the name, doubled separators collapsed.
QString RowPath(const QString& folder, const QString& name);
// The folder-list entry for sub-folder name of folder entry f.
QString SubFolderEntry(const QString& entry, const QString& name);
// True when the path names the root folder ("/", "//", ...).
bool IsRootFolder(const QString& path);

// Adds the files of every listed folder that match the pattern, except names beginning with
// "~" and files whose attributes are exactly hidden + archive. With a handler, a failing step is
// reported under its line label; without one it is skipped quietly. Folders found in the cache
// (made for the same pattern) are not listed again; every name is still checked before it is
// added. With unlisted, the files that can't be named for their name or their path's length
// are counted.
void AddFolderFiles(FileRows& rows, const QStringList& folders, const QString& pattern,
                    Handler* handler = nullptr, const FileNameCache* cache = nullptr,
                    Unlisted* unlisted = nullptr);

// Adds dropped or named paths in their order: a folder contributes the files of its whole tree
// that match the pattern, walked as "Add All MOBI File(s) In Folder" walks; anything else becomes
// a row as it is. A failure with one path leaves the others to be added. With unlisted, the
// files the walks could not name are counted.
void AddPaths(FileRows& rows, const QStringList& paths, const QString& pattern, Dialogs& dialogs,
              Unlisted* unlisted = nullptr);

// The folder dialog; "" when cancelled. The initial folder is preselected when it exists.
QString BrowseForFolder(Dialogs& dialogs, const QString& prompt, const QString& initialFolder);

// A test seam: while one lives, its function is called before a folder's sub-folders are listed,
// and a non-zero errno result makes that listing fail with it.
class ListingFault
{
public:
    explicit ListingFault(std::function<int(const QString& folder)> fault);
    ~ListingFault();
    ListingFault(const ListingFault&) = delete;
    ListingFault& operator=(const ListingFault&) = delete;
};

} // namespace AddFolder
