#pragma once

#include <QString>

class Dialogs;
class FileRows;
class PointerHost;

// What the buttons that fill and empty the list read and drive.
struct FileListViews {
    FileRows& rows;
    PointerHost& pointer;
    Dialogs& dialogs;
    // The title of the plain message boxes and prompts.
    QString title;
};

namespace FileListHandlers
{

void AddFiles(const FileListViews& views);            // "Add MOBI File(s)"
void AddAllFilesInFolder(const FileListViews& views); // "Add All MOBI File(s) In Folder"
void ClearList(const FileListViews& views);           // "Clear List"

} // namespace FileListHandlers
