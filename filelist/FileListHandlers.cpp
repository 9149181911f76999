/*
 * Handlers behind the buttons that fill and empty the file list, and behind the books named on the
 * command line. Each button's work runs as numbered steps and tests through a Handler made for
 * that button. AddFiles reads the open dialog's NUL-separated result and adds one row per file.
 * AddAllFilesInFolder asks for an extension and a folder, then walks the folder and its subfolders
 * under a BulkAdd, with the window marked busy and an hourglass pointer. AddBooks does the same
 * for command-line paths with every book format, and both report files they could not name once,
 * at the end.
 */
#include "filelist/FileListHandlers.h"

#include "base/Activity.h"
#include "base/BookFormats.h"
#include "base/Dialogs.h"
#include "base/ErrorReport.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"
#include "filelist/CommonDialog.h"
#include "scan/AddFolder.h"

#include <optional>

namespace
{

// Shown instead of adding anything when ShowOpen fails with TooManyFiles; the "\r\r" sets the
// advice apart from the first sentence.
const QString TooManyFilesText = QStringLiteral("You've selected too many files to add.") +
                                 QStringLiteral("\r\r") +
                                 QStringLiteral("Please try adding via the \"Add All\" button.");

const QString ExtensionPrompt =
    QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r") +
    QStringLiteral("(* for all files, txt for all txt files, doc for all doc files, etc.)");

} // namespace

namespace FileListHandlers
{

void AddFiles(const FileListViews& v)
{
    Handler h(v.dialogs, Tag::AddFiles);
    CommonDialog CommonDialog1;
    bool tooMany = false;

    h.step(104, [&] { CommonDialog1.FileName.clear(); });
    h.step(106, [&] { CommonDialog1.Flags = 0x280201; });
    h.step(108, [&] {
        CommonDialog1.DialogTitle =
            QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
    });
    h.step(110, [&] {
        // MOBI stays the first choice and the default; every Kindle book is the second.
        CommonDialog1.Filter = QStringLiteral("MOBI (*.mobi)|*.mobi|") +
                               QStringLiteral("Kindle books|") +
                               BookFormats::Pattern(BookFormats::Extensions()) + QLatin1Char('|');
    });
    // Only TooManyFiles is caught here; any other RuntimeError leaves the step. The flag carries
    // the outcome out of the step so the message is shown after it.
    h.step(112, [&] {
        // A selection too large for the dialog's result is told plainly and adds nothing.
        try {
            CommonDialog1.ShowOpen(v.dialogs);
        } catch (const RuntimeError& error) {
            if (error.number() != ErrorNumber::TooManyFiles)
                throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        v.dialogs.message(TooManyFilesText, v.title, Dialogs::Icon::None);
        return;
    }
    // Cancel leaves FileName empty, so nothing is added.
    if (!h.test(114, [&] { return !CommonDialog1.FileName.isEmpty(); }))
        return;

    QStringList parts;
    // One picked file gives a single part, its full path. Several give the folder first, then the
    // bare names: "F" NUL "a.mobi" NUL "b.mobi" splits into 3 parts, so the loop below runs for i
    // = 1 and 2 and joins each name to "F".
    h.step(116, [&] { parts = CommonDialog1.FileName.split(CommonDialog::Nul); });
    if (h.test(118, [&] { return parts.size() == 1; })) {
        QString path;
        h.step(120, [&] { path = parts[0]; });
        h.step(122, [&] { v.rows.AddRow(path); });
        return;
    }
    QString folder;
    h.step(124, [&] { folder = parts.value(0); });
    qsizetype first = 1;
    qsizetype last = 0;
    h.step(126, [&] { first = 1; });
    h.step(128, [&] { last = parts.size() - 1; });
    for (qsizetype i = first; i <= last; ++i) {
        QString path;
        h.step(136, [&] { path = folder + Main::Separator + parts.at(i); });
        h.step(138, [&] { path = Main::CollapseBackslashes(path); });
        h.step(140, [&] { v.rows.AddRow(path); });
    }
}

void AddAllFilesInFolder(const FileListViews& v)
{
    Handler h(v.dialogs, Tag::AddFolder);
    QString answer;
    QString chosen;
    QStringList folders;

    // The prompt starts from the last saved extension, "mobi" at first. Only a non-empty answer is
    // saved, so a blank or cancelled prompt keeps the old one and ends the handler below.
    h.step(100, [&] {
        answer = v.dialogs.inputBox(
            ExtensionPrompt, v.title,
            Settings::GetSetting(SettingsKey::Extension, QStringLiteral("mobi")));
    });
    if (h.test(100, [&] { return !answer.isEmpty(); }))
        h.step(100, [&] { Settings::SaveSetting(SettingsKey::Extension, answer); });
    if (!h.test(102, [&] { return !answer.isEmpty(); }))
        return;
    h.step(104, [&] {
        const QString lastFolder = Settings::GetSetting(SettingsKey::LastFolder, QString());
        chosen = AddFolder::BrowseForFolder(v.dialogs, QStringLiteral("Please select folder:"),
                                            lastFolder);
    });
    if (!h.test(106, [&] { return !chosen.isEmpty(); }))
        return;
    QString lastFolder;
    // The chosen folder becomes the starting point of the next browse.
    h.step(333, [&] { lastFolder = chosen; });
    h.step(334, [&] { Settings::SaveSetting(SettingsKey::LastFolder, lastFolder); });

    FileRows::BulkAdd bulk(v.rows);
    // Held in an optional so the busy state can end at walk.reset(), before the pointer is reset
    // and the report is shown.
    std::optional<Activity::Walk> walk(v.activity);
    h.step(112, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });
    // The scan keeps the matching names it meets, so no folder is read twice.
    AddFolder::FileNameCache names{QStringLiteral("*.") + answer, {}};
    AddFolder::Unlisted unlisted;
    // The walk starts from the one chosen folder, ending in the separator. The same list then goes
    // to GetSubDirectories2016 and to AddFolderFiles.
    h.step(114, [&] { folders = QStringList{chosen + Main::Separator}; });
    h.step(116,
           [&] { AddFolder::GetSubDirectories2016(folders, true, v.dialogs, &names, &unlisted); });
    h.step(118, [&] {
        AddFolder::AddFolderFiles(v.rows, folders, names.pattern, &h, &names, &unlisted);
    });
    walk.reset();
    h.step(136, [&] { v.pointer.setMousePointer(Pointer::Default); });
    // Files the walk met but could not name are told once, after the list has them all.
    AddFolder::TellUnlisted(unlisted, v.dialogs, v.title);
}

// A press while a walk is busy, or while the rows are held, does nothing.
void ClearList(const FileListViews& v)
{
    Handler h(v.dialogs, Tag::ClearList);
    h.step(100, [&] {
        if (v.activity.busy() || v.rows.Held())
            return;
        v.rows.ClearRows();
    });
}

// The inner block ends the bulk add and the busy walk before the report, so every row is already
// listed when the message appears. No Handler is used here.
void AddBooks(const FileListViews& v, const QStringList& paths)
{
    AddFolder::Unlisted unlisted;
    {
        FileRows::BulkAdd bulk(v.rows);
        // Busy while the walk lets events run, as with the button: "Clear List" waits.
        const Activity::Walk walk(v.activity);
        v.pointer.setMousePointer(Pointer::Hourglass);
        AddFolder::AddPaths(v.rows, paths, BookFormats::Pattern(BookFormats::Extensions()),
                            v.dialogs, &unlisted);
        v.pointer.setMousePointer(Pointer::Default);
    }
    AddFolder::TellUnlisted(unlisted, v.dialogs, v.title);
}

} // namespace FileListHandlers
