#pragma once

#include <QString>
#include <functional>

class Dialogs;
class FileRows;
class PointerHost;
class ProgressView;

// What the "Start Converting" run reads and drives. The window hands in its controls through
// these; the tests hand in their own. (The command line has no run of this kind: it drives the
// job engine itself.)
struct ConversionViews {
    FileRows& rows;
    ProgressView& bar;
    PointerHost& pointer;
    Dialogs& dialogs;
    // Read again for every row: the user may change them while the run goes on.
    std::function<bool()> saveToFolder;       // "Save results to this folder:"
    std::function<bool()> saveBesideOriginal; // "Save results in folder of original file"
    std::function<QString()> outputFolder;    // the folder as typed
    // True while a run is under way; a second press returns at once.
    bool& converting;
    // The title of the plain message boxes.
    QString title;
    // Told as the run goes, for the desktop (may be empty): each row as it starts, with the
    // rows the run knows of then; and the outcome just before the closing message.
    std::function<void(int row, int rows)> rowStarted = {};
    std::function<void(int rows, int failed)> runEnded = {};
};

namespace ConversionRun
{

// "Start Converting": converts every row of the list from MOBI to PDF.
void StartConverting(const ConversionViews& views);

} // namespace ConversionRun
