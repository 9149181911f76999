#include "cli/Headless.h"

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

// The job rows of the books: the PDF in the output folder, or beside the book without one.
QList<JobEngine::Row> JobRows(const QStringList& books, const QString& outputFolder)
{
    QList<JobEngine::Row> rows;
    for (qsizetype i = 0; i < books.size(); ++i) {
        const QString output = Main::CollapseBackslashes(
            outputFolder.isEmpty() ? Conversion::OutputBesideInput(books[i])
                                   : Conversion::OutputInFolder(outputFolder, books[i]));
        const QStringList arguments = Conversion::ConverterArguments(books[i], output);
        rows.append({int(i) + 1, arguments.value(0), arguments.value(1)});
    }
    return rows;
}

// Converts the books as "Start Converting" does: one run folder, the converter deployed into
// it once, the jobs judged and named as in the closing message.
int ConvertBooks(const QStringList& books, const QString& outputFolder, int jobs, bool quiet)
{
    using namespace CommandLine;
    // From here on Ctrl-C and SIGTERM stop the converters instead of leaving them running.
    StopSignals stop;
    ConsoleDialogs dialogs;
    Handler handler(dialogs, Tag::StartConverting);
    const QList<JobEngine::Row> rows = JobRows(books, outputFolder);
    BatchReport report(int(rows.size()), BatchReport::ForStandardError(quiet), WriteError);

    // A failed deployment has been told in one report; no book can be converted.
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(handler);
    if (!deployed)
        return Exit::Failed;

    QList<std::optional<Conversion::Failure>> outcomes(rows.size());
    {
        const int slots = jobs == 0 ? Jobs::MachineSlots(Jobs::Machine::Now()) : jobs;
        JobEngine engine(*deployed->folder, deployed->converter, slots);
        QObject::connect(&engine, &JobEngine::jobStarted, [&](const JobEngine::Row& row) {
            report.started(row.row, Main::FileNameFromPath(row.input));
        });
        QObject::connect(&engine, &JobEngine::jobFinished, [&](const JobEngine::Outcome& done) {
            // A book cut short by the stop is neither converted nor a failure of its own.
            if (stop.caught() != 0 && !done.result.converted)
                return;
            const auto failure = Conversion::Judge(done.row.input, true, done.result);
            outcomes[done.row.row - 1] = failure;
            report.finished(Main::FileNameFromPath(done.row.input),
                            failure ? std::optional<QString>(failure->reason) : std::nullopt);
        });
        QObject::connect(&stop, &StopSignals::stopRequested, &engine, &JobEngine::stopAll);
        // A signal during the deployment stops the run before the first book.
        if (stop.caught() == 0)
            engine.runAll(rows);
    }
    Deployment::Remove(handler, deployed);

    QList<Conversion::Failure> failures;
    for (const auto& outcome : std::as_const(outcomes)) {
        if (outcome)
            failures.append(*outcome);
    }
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
    QString outputFolder;
    if (r.hasOutputFolder) {
        outputFolder = AbsolutePaths({r.outputFolder}).constFirst();
        if (const auto problem = OutputFolderProblem(outputFolder))
            return refuse(*problem);
    }
    const QStringList books = CollectBooks(paths, r.extension, dialogs);
    if (books.isEmpty())
        return refuse(QStringLiteral("no book found (no \"*.") + r.extension +
                      QStringLiteral("\" file in the folders named)"));
    return ConvertBooks(books, outputFolder, r.jobs, r.quiet);
}

} // namespace CommandLine
