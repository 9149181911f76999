#pragma once

#include <QString>
#include <QStringList>

class Activity;
class Dialogs;
class FileRows;
class PointerHost;

// What the buttons that fill and empty the list read and drive.
struct FileListViews {
    FileRows& rows;
    PointerHost& pointer;
    // A walk counts as busy from its start to its end; "Clear List" waits while busy.
    Activity& activity;
    Dialogs& dialogs;
    // The title of the plain message boxes and prompts.
    QString title;
};

namespace FileListHandlers
{

void AddFiles(const FileListViews& views);            // "Add MOBI File(s)"
void AddAllFilesInFolder(const FileListViews& views); // "Add All MOBI File(s) In Folder"
void ClearList(const FileListViews& views);           // "Clear List"

// Lists books named on the command line ("Open With"): files as they are, folders walked for
// their books of every format the program takes (BookFormats) as "Add All MOBI File(s) In
// Folder" walks them.
void AddBooks(const FileListViews& views, const QStringList& paths);

} // namespace FileListHandlers
