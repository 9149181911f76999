#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Activity;
class Dialogs;
class FileRows;
class PointerHost;
class ProgressView;

// What the "Start Converting" run reads and drives. The window hands in its controls through
// these; the tests hand in their own. (The command line has no run of this kind: it hands the
// job engine all its books at once.)
struct ConversionViews {
    FileRows& rows;
    ProgressView& bar;
    PointerHost& pointer;
    Dialogs& dialogs;
    // Read again for every row: the user may change them while the run goes on.
    std::function<bool()> saveToFolder;       // "Save results to this folder:"
    std::function<bool()> saveBesideOriginal; // "Save results in folder of original file"
    std::function<QString()> outputFolder;    // the folder as typed
    // Converting while a run is under way (a second press returns at once); the walks, which
    // the run outlasts so that the rows they add convert too.
    Activity& activity;
    // The title of the plain message boxes.
    QString title;
    // Told as the run goes, for the desktop (may be empty): each row as it starts, with the
    // rows the run knows of then; and the outcome just before the closing message.
    std::function<void(int row, int rows)> rowStarted = {};
    std::function<void(int rows, int failed)> runEnded = {};
};

namespace ConversionRun
{

class Run;

// "Start Converting": converts every row of the list from MOBI to PDF. The checks and the
// deployment run at once; the rows then go on from the event loop, and the run ends by itself
// (Run::ended) after its closing message. Null when the press ended at once: a run was under
// way, or its message ("No files added.", "Folder does not exist. ...") was shown.
std::unique_ptr<Run> StartConverting(const ConversionViews& views);

// One run from its first row to its closing message, as a sequence of states driven by the job
// engine's reports and one timer: nothing here waits or lets events run; between its steps
// the run returns to the event loop, so a dialog or menu opened meanwhile lets it go on.
class Run : public QObject
{
    Q_OBJECT
public:
    ~Run() override;

    // The program is ending (the window closed): destroying the run then leaves the books in
    // hand to their supervisors and the run folder to a later run's sweep, and touches no view.
    void leaveRunning();
    bool hasEnded() const;

Q_SIGNALS:
    // After line 172: the run is over and may be destroyed.
    void ended();

private:
    friend std::unique_ptr<Run> StartConverting(const ConversionViews& views);
    class Steps;
    explicit Run(const ConversionViews& views);
    std::unique_ptr<Steps> m_steps;
};

} // namespace ConversionRun
