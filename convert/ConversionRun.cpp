#include "convert/ConversionRun.h"

#include "base/Dialogs.h"
#include "base/DoEvents.h"
#include "base/ErrorReport.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/ProgramFolders.h"
#include "base/ProgressView.h"
#include "base/RuntimeError.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"
#include "convert/JobSettings.h"
#include "convert/PdfSettings.h"
#include "convert/modProcess.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

constexpr int DivisionByZero = 11;
constexpr int PassMilliseconds = 100;

double RowPosition(int row, int rows)
{
    // Rows can be added while a run goes on, so the count is read again for every row.
    if (rows == 0)
        Raise(DivisionByZero, QStringLiteral("Division by zero"));
    return static_cast<double>(row) / rows * 100.0;
}

// After the converter turned out replaced: the rows from this one on are not converted.
void NameRemainingRows(const FileRows& rows, int from, int to, JobEngine& engine)
{
    for (int row = from; row <= to; ++row) {
        QString name;
        try {
            name = Main::FileNameFromPath(rows.RowText(row));
        } catch (const RuntimeError&) {
        }
        engine.addFailure(row, {name, QStringLiteral("not converted: the converter was replaced")});
    }
}

int Rounded(double position)
{
    return static_cast<int>(std::nearbyint(position));
}

} // namespace

namespace ConversionRun
{

void StartConverting(const ConversionViews& v)
{
    Handler h(v.dialogs, Tag::StartConverting);
    FileRows& rows = v.rows;
    ProgressView& bar = v.bar;

    if (v.converting) // 100
        return;
    h.step(102, [&] { v.converting = true; });
    // Rows are read by number as the run gets to them: none may move or go until it ends.
    const FileRows::Hold hold(rows);

    if (h.test(104, [&] { return rows.RowCount() >= 1; })) {
        if (h.test(106, [&] {
                return Main::IsFolderTrue(FromStartFolder(v.outputFolder())) ||
                       v.saveBesideOriginal();
            })) {
            h.step(106, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });

            // Nothing is deployed, and nothing written, while no save option is selected.
            std::optional<Deployment::Deployed> deployed;
            bool deploymentFailed = false;
            auto deploy = [&] { // 108 to 124, once
                if (!deployed && !deploymentFailed) {
                    deployed = Deployment::Deploy(h);
                    deploymentFailed = !deployed;
                }
                return deployed.has_value();
            };
            bool anyOption = true;
            h.step(106, [&] { anyOption = v.saveToFolder() || v.saveBesideOriginal(); });
            if (anyOption)
                deploy();

            int rowCount = 0;
            if (!deploymentFailed)
                h.step(126, [&] { rowCount = rows.RowCount(); });

            // One book at a time unless "Jobs" says more; rows start as slots free up. The count
            // is read again before each row, so rows added meanwhile are converted too: no row
            // is left unconverted without a word.
            const int slots = Jobs::FromSettings();
            const bool warm = Jobs::WarmFromSettings();
            auto lastRowNow = [&] { return rowCount > 0 ? rows.RowCount() : 0; };
            auto engine = std::make_unique<JobEngine>(slots);
            // The books listed: no PDF of the run takes one's place, those added while it
            // runs included (looked for at every pass).
            int listedRows = 0;
            auto listNewRows = [&] {
                QStringList added;
                for (; listedRows < rows.RowCount(); ++listedRows)
                    added << Conversion::AbsoluteInput(rows.RowText(listedRows + 1));
                if (!added.isEmpty())
                    engine->listBooks(added);
            };
            listNewRows();
            // Until the next row may start, or every job has ended when none is left. With
            // one slot both mean: until this book's job has ended.
            auto readyAfter = [&](int i) {
                return [&, i] {
                    listNewRows();
                    return i < lastRowNow() ? engine->hasFreeSlot() : engine->running() == 0;
                };
            };
            // Without the bar, when its wait was given up.
            auto waitQuietly = [&](const std::function<bool()>& ready) {
                while (!ready()) {
                    engine->waitForAny(PassMilliseconds);
                    DoEvents();
                }
            };

            QString input;
            int lastRow = 0;
            QStringList unreadablePdfSettings;
            for (int i = 1; !deploymentFailed && i <= lastRowNow(); ++i) {
                lastRow = i;
                h.step(128, [] { DoEvents(); });
                h.step(130, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });
                h.step(132, [&] { input = rows.RowText(i); });
                h.step(134, [&] { bar.setPosition(RowPosition(i, rows.RowCount())); });
                h.step(136, [&] {
                    bar.setText(QStringLiteral("Processing: ") + Main::FileNameFromPath(input));
                });
                h.step(138, [] { DoEvents(); });
                if (v.rowStarted)
                    v.rowStarted(i, lastRowNow());

                // The options are read again for every row.
                Conversion::OutputChoice choice;
                if (h.test(140, [&] { return v.saveToFolder(); })) {
                    h.step(142, [&] {
                        choice = {Conversion::OutputChoice::Place::Folder, v.outputFolder()};
                    });
                } else if (h.test(144, [&] { return v.saveBesideOriginal(); })) {
                    h.step(146, [&] { choice = {Conversion::OutputChoice::Place::BesideBook}; });
                }
                QString output;
                h.step(148, [&] { output = Conversion::OutputPath(choice, input); });
                if (!output.isEmpty()) {
                    if (!deploy())
                        break;
                    DeployedConverter converter = deployed->converter;
                    if (!warm)
                        converter.worker.clear();
                    engine->setConverter(*deployed->folder, converter);
                }
                // Never a converter of an earlier row: a failing check leaves none.
                if (!output.isEmpty() &&
                    !h.step(150, [&] { Deployment::Recheck(deployed->converter); })) {
                    NameRemainingRows(rows, i, lastRowNow(), *engine);
                    lastRow = std::max(lastRow, lastRowNow());
                    break;
                }
                listNewRows();
                JobEngine::Row row{i, {}, output};
                h.step(152, [&] { row.input = Conversion::AbsoluteInput(input); });
                // What the PDF is asked for, read again for every row as the options are; a
                // stored value that can't be read is named once at the end.
                const PdfSettings::Stored pdf = PdfSettings::Read();
                row.pdf = pdf.options;
                for (const QString& unreadable : pdf.unreadable)
                    if (!unreadablePdfSettings.contains(unreadable))
                        unreadablePdfSettings << unreadable;

                JobEngine& jobs = *engine;
                // The rows listed now: rows added later may still start a slot warm.
                jobs.expectBooks(lastRowNow() - i + 1);
                const auto ready = readyAfter(i);
                const bool waited = h.step(154, [&] {
                    RunAndWait(jobs, row, ready, &bar, bar.text(), Rounded(bar.position()),
                               rows.RowCount());
                });
                if (!waited) {
                    // One book at a time: the book is given up, as its wait was. Side by
                    // side the wait goes on without the bar.
                    if (slots <= 1)
                        jobs.abandon(i, Conversion::WaitInterrupted);
                    waitQuietly(ready);
                }
            } // 156
            // The run folder goes only after every job in it has ended.
            if (engine->running() > 0)
                waitQuietly([&] {
                    listNewRows();
                    return engine->running() == 0;
                });
            const QList<Conversion::Failure> failures = engine->failures();
            engine.reset();

            Deployment::Remove(h, deployed); // 158
            h.step(160, [&] { v.pointer.setMousePointer(Pointer::Default); });
            h.step(162, [&] { bar.setPosition(0); });
            h.step(164, [&] { bar.setText(QStringLiteral("Progress Bar")); });
            // A failed deployment was told by its one report.
            if (!deploymentFailed)
                h.step(166, [&] {
                    const int ran = lastRow;
                    if (v.runEnded)
                        v.runEnded(ran, int(failures.size()));
                    QString closing = Conversion::ClosingMessage(ran, failures);
                    if (!unreadablePdfSettings.isEmpty())
                        closing += QStringLiteral("\n\n") +
                                   PdfSettings::UnreadableNote(unreadablePdfSettings);
                    v.dialogs.messageWithDetails(closing, v.title, Dialogs::Icon::None,
                                                 Conversion::ClosingDetails(failures));
                });
        } else {
            h.step(168, [&] {
                v.dialogs.message(
                    QStringLiteral("Folder does not exist. Please select another folder."), v.title,
                    Dialogs::Icon::None);
            });
        }
    } else {
        h.step(170, [&] {
            v.dialogs.message(QStringLiteral("No files added."), v.title, Dialogs::Icon::None);
        });
    }
    h.step(172, [&] { v.converting = false; });
}

} // namespace ConversionRun
