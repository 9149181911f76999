#include "cli/Convert.h"

#include "base/ErrorReport.h"
#include "base/Main.h"
#include "cli/BatchReport.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleDialogs.h"
#include "cli/StopSignals.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"
#include "convert/Jobs.h"

namespace
{

// Converts the books as "Start Converting" does: one run folder, the converter deployed into
// it once, the engine's judging and failure texts.
int ConvertBooks(const QStringList& books, const Conversion::OutputChoice& choice, int jobs,
                 bool quiet, bool cold)
{
    using namespace CommandLine;
    // From here on Ctrl-C and SIGTERM stop the converters instead of leaving them running.
    StopSignals stop;
    ConsoleDialogs dialogs;
    Handler handler(dialogs, Tag::StartConverting);
    QList<JobEngine::Row> rows;
    for (qsizetype i = 0; i < books.size(); ++i)
        rows.append({int(i) + 1, Conversion::AbsoluteInput(books[i]),
                     Conversion::OutputPath(choice, books[i])});
    BatchReport report(int(rows.size()), BatchReport::ForStandardError(quiet), WriteError);

    // A failed deployment has been told in one report; no book can be converted.
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(handler);
    if (!deployed)
        return Exit::Failed;

    QList<Conversion::Failure> failures;
    {
        DeployedConverter converter = deployed->converter;
        if (cold)
            converter.worker.clear();
        JobEngine engine(*deployed->folder, converter,
                         Jobs::ForCommandLine(jobs, Jobs::Machine::Now()));
        QObject::connect(&engine, &JobEngine::jobStarted, [&](const JobEngine::Row& row) {
            report.started(row.row, Main::FileNameFromPath(row.input));
        });
        QObject::connect(&engine, &JobEngine::jobFinished, [&](const JobEngine::Outcome& done) {
            // A book cut short by the stop is neither converted nor a failure of its own.
            if (engine.stopping() && !done.result.converted)
                return;
            report.finished(Main::FileNameFromPath(done.row.input),
                            done.failure ? std::optional<QString>(done.failure->reason)
                                         : std::nullopt);
        });
        QObject::connect(&stop, &StopSignals::stopRequested, &engine, &JobEngine::stopAll);
        // A signal during the deployment stops the run before the first book.
        if (stop.caught() == 0)
            engine.runAll(rows);
        failures = engine.failures();
    }
    Deployment::Remove(handler, deployed);

    report.summary(failures, stop.caught() != 0);
    if (stop.caught() != 0)
        return 128 + stop.caught();
    return failures.isEmpty() ? Exit::Converted : Exit::Failed;
}

} // namespace

namespace CommandLine
{

int Convert(const Request& r)
{
    ConsoleDialogs dialogs;
    auto refuse = [](const QString& reason) {
        PrintError(reason);
        return Exit::Usage;
    };

    const QStringList paths = AbsolutePaths(r.paths);
    if (const QStringList missing = MissingPaths(paths); !missing.isEmpty())
        return refuse(QStringLiteral("no such file or folder: ") + missing.constFirst());
    Conversion::OutputChoice choice{Conversion::OutputChoice::Place::BesideBook};
    if (r.hasOutputFolder) {
        choice = {Conversion::OutputChoice::Place::Folder,
                  AbsolutePaths({r.outputFolder}).constFirst()};
        if (const auto problem = OutputFolderProblem(choice.folder))
            return refuse(*problem);
    }
    const QStringList books = CollectBooks(paths, r.extension, dialogs);
    if (books.isEmpty())
        return refuse(QStringLiteral("no book found (no \"*.") + r.extension +
                      QStringLiteral("\" file in the folders named)"));
    return ConvertBooks(books, choice, r.jobs, r.quiet, r.cold);
}

} // namespace CommandLine
