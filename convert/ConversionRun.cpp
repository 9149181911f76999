#include "convert/ConversionRun.h"

#include "base/Dialogs.h"
#include "base/ErrorReport.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/ProgressView.h"
#include "base/RuntimeError.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"
#include "convert/Jobs.h"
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

// A failed row with its place in the list: jobs that run side by side end in any order.
struct RowFailure {
    int row;
    Conversion::Failure failure;
};

// After the converter turned out replaced: the rows from this one on are not converted.
void NameRemainingRows(const FileRows& rows, int from, int to, QList<RowFailure>& failures)
{
    for (int row = from; row <= to; ++row) {
        QString name;
        try {
            name = Main::FileNameFromPath(rows.RowText(row));
        } catch (const RuntimeError&) {
        }
        failures.append({row, {name, QStringLiteral("not converted: the converter was replaced")}});
    }
}

QList<Conversion::Failure> InListOrder(QList<RowFailure> failures)
{
    std::stable_sort(failures.begin(), failures.end(),
                     [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
    QList<Conversion::Failure> ordered;
    for (const RowFailure& failure : failures)
        ordered.append(failure.failure);
    return ordered;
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

    if (h.test(104, [&] { return rows.RowCount() >= 1; })) {
        if (h.test(106, [&] {
                return Main::IsFolderTrue(v.outputFolder()) || v.saveBesideOriginal();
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
            QList<RowFailure> failures;
            if (!deploymentFailed)
                h.step(126, [&] { rowCount = rows.RowCount(); });

            // With "Jobs" above one, rows start as slots free up and the count is read again
            // before each: rows added meanwhile are converted too. Otherwise as it always was.
            const int slots = Jobs::FromSettings();
            std::unique_ptr<JobEngine> engine;
            // The wait of line 154 with the bar's pass rhythm, until ready() holds. A bar that
            // fails has been reported; the wait then goes on without it.
            auto waitForJobs = [&](const std::function<bool()>& ready) {
                const bool waited = h.step(154, [&] {
                    modProcess::WaitInPasses(
                        ready, [&](int milliseconds) { engine->waitForAny(milliseconds); }, &bar,
                        bar.text(), Rounded(bar.position()), rows.RowCount());
                });
                while (!waited && !ready()) {
                    engine->waitForAny(PassMilliseconds);
                    Main::DoEvents();
                }
            };
            // True when row i may start now; false when none is left and every job ended.
            auto nextRow = [&](int i) {
                if (slots <= 1)
                    return i <= rowCount;
                auto ready = [&] {
                    return i <= rows.RowCount() ? engine->hasFreeSlot() : engine->running() == 0;
                };
                if (engine && !ready())
                    waitForJobs(ready);
                return i <= rows.RowCount();
            };

            QString input;
            int lastRow = 0;
            for (int i = 1; !deploymentFailed && nextRow(i); ++i) {
                lastRow = i;
                h.step(128, [] { Main::DoEvents(); });
                h.step(130, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });
                h.step(132, [&] { input = rows.RowText(i); });
                h.step(134, [&] { bar.setPosition(RowPosition(i, rows.RowCount())); });
                h.step(136, [&] {
                    bar.setText(QStringLiteral("Processing: ") + Main::FileNameFromPath(input));
                });
                h.step(138, [] { Main::DoEvents(); });
                if (v.rowStarted)
                    v.rowStarted(i, slots > 1 ? rows.RowCount() : rowCount);

                // The options are read again for every row.
                QString output;
                if (h.test(140, [&] { return v.saveToFolder(); })) {
                    h.step(142,
                           [&] { output = Conversion::OutputInFolder(v.outputFolder(), input); });
                } else if (h.test(144, [&] { return v.saveBesideOriginal(); })) {
                    h.step(146, [&] { output = Conversion::OutputBesideInput(input); });
                }
                h.step(148, [&] { output = Main::CollapseBackslashes(output); });
                if (output.isEmpty()) {
                    failures.append({i, {Main::FileNameFromPath(input), Conversion::NoSaveOption}});
                    continue;
                }
                if (!deploy())
                    break;
                // Never a converter of an earlier row: a failing check leaves none.
                DeployedConverter converter;
                if (!h.step(150, [&] {
                        Deployment::Recheck(deployed->converter);
                        converter = deployed->converter;
                    })) {
                    const int last = slots > 1 ? rows.RowCount() : rowCount;
                    NameRemainingRows(rows, i, last, failures);
                    lastRow = std::max(lastRow, last);
                    break;
                }
                QStringList arguments;
                h.step(152, [&] { arguments = Conversion::ConverterArguments(input, output); });

                if (slots > 1) {
                    if (!engine) {
                        engine = std::make_unique<JobEngine>(*deployed->folder, converter, slots);
                        QObject::connect(engine.get(), &JobEngine::jobFinished,
                                         [&](const JobEngine::Outcome& outcome) {
                                             if (auto failure = Conversion::Judge(
                                                     outcome.row.input, true, outcome.result))
                                                 failures.append({outcome.row.row, *failure});
                                         });
                    }
                    h.step(154, [&] {
                        engine->start({i, arguments.value(0), arguments.value(1)});
                    });
                    continue;
                }
                ConversionJob job(*deployed->folder, converter);
                const bool waited = h.step(154, [&] {
                    if (job.start(arguments.value(0), arguments.value(1)))
                        modProcess::WaitInPasses(
                            [&] { return job.state() == ConversionJob::State::Finished; },
                            [&](int milliseconds) { job.waitForFinished(milliseconds); }, &bar,
                            bar.text(), Rounded(bar.position()), rows.RowCount());
                });
                if (auto failure = Conversion::Judge(input, waited, job.result()))
                    failures.append({i, *failure});
            } // 156
            // The run folder goes only after every job in it has ended.
            if (engine && engine->running() > 0)
                waitForJobs([&] { return engine->running() == 0; });
            engine.reset();

            Deployment::Remove(h, deployed); // 158
            h.step(160, [&] { v.pointer.setMousePointer(Pointer::Default); });
            h.step(162, [&] { bar.setPosition(0); });
            h.step(164, [&] { bar.setText(QStringLiteral("Progress Bar")); });
            // A failed deployment was told by its one report.
            if (!deploymentFailed)
                h.step(166, [&] {
                    const QList<Conversion::Failure> ordered = InListOrder(failures);
                    if (v.runEnded)
                        v.runEnded(slots > 1 ? lastRow : rowCount, int(ordered.size()));
                    v.dialogs.messageWithDetails(
                        Conversion::ClosingMessage(slots > 1 ? lastRow : rowCount, ordered),
                        v.title, Dialogs::Icon::None, Conversion::ClosingDetails(ordered));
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
