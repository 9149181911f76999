#include "cli/Convert.h"

#include "base/ErrorReport.h"
#include "base/Main.h"
#include "cli/Arguments.h"
#include "cli/BatchReport.h"
#include "cli/CollectBooks.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleDialogs.h"
#include "cli/JsonReport.h"
#include "cli/PathChecks.h"
#include "cli/StandardStreams.h"
#include "cli/StopSignals.h"
#include "cli/TerminalText.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"
#include "convert/JobSettings.h"
#include "convert/RunFolder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTimer>
#include <sys/stat.h>

namespace
{

const QString NotUtf8 = QStringLiteral("the name is not valid UTF-8");

// A failing step is told in one line of the command line's own words, not the window's report.
class OneLineHandler : public Handler
{
public:
    OneLineHandler(Dialogs& dialogs, QString words)
        : Handler(dialogs, Tag::StartConverting), m_words(std::move(words))
    {
    }
    using Handler::report;
    void report(int, const QString& description) override
    {
        CommandLine::PrintError(CommandLine::Printable(m_words + description));
    }

private:
    QString m_words;
};

// The books with their PDFs. The folders below the chosen one are made as each book's PDF is
// claimed.
QList<JobEngine::Row> BookRows(const CommandLine::Books& books,
                               const Conversion::OutputChoice& choice,
                               const CommandLine::Request& r)
{
    QList<JobEngine::Row> rows;
    for (qsizetype i = 0; i < books.found.size(); ++i) {
        const QString below = r.keepFolders ? books.found[i].subfolder : QString();
        rows.append({int(i) + 1, Conversion::AbsoluteInput(books.found[i].path),
                     Conversion::OutputPath(choice, books.found[i].path, below), below, r.pdf});
    }
    return rows;
}

// Converts the books as "Start Converting" does: one run folder, the converter deployed into
// it once, the engine's judging and failure texts.
int ConvertBooks(const CommandLine::Books& books, const Conversion::OutputChoice& choice,
                 const CommandLine::Request& r, JsonReport* json)
{
    using namespace CommandLine;
    // From here on Ctrl-C and SIGTERM stop the converters instead of leaving them running.
    StopSignals stop;
    ConsoleDialogs dialogs;
    const QList<JobEngine::Row> rows = BookRows(books, choice, r);
    const auto undecodable = int(books.undecodable.size());
    BatchReport report(int(rows.size()) + undecodable, BatchReport::ForStandardError(r.quiet),
                       WriteError);
    // A name the program can't carry to the converter fails alone, before the first book.
    QList<Conversion::Failure> refused;
    for (const QString& path : books.undecodable) {
        const QString name = Main::FileNameFromPath(path);
        refused.append({name, NotUtf8});
        report.started(0, name);
        report.finished(name, NotUtf8);
        if (json)
            json->write({NativeName(path), {}, QStringLiteral("failed"), NotUtf8, {}, 0});
    }

    // A failed deployment has been told in its one line; no book can be converted.
    OneLineHandler setUp(dialogs, QStringLiteral("cannot prepare the converter in ") +
                                      RunFolder::BasePath() + QStringLiteral(": "));
    std::optional<Deployment::Deployed> deployed = Deployment::Deploy(setUp);
    if (!deployed) {
        // No book ran: the report named is neither made nor replaced.
        if (json)
            json->discard();
        return Exit::Failed;
    }

    QList<Conversion::Failure> failures;
    bool ran = false;
    {
        DeployedConverter converter = deployed->converter;
        if (r.cold)
            converter.worker.clear();
        JobEngine engine(*deployed->folder, converter,
                         Jobs::ForCommandLine(r.jobs, Jobs::Machine::Now()));
        engine.setUpdateOnly(r.update);
        QHash<int, QElapsedTimer> clocks;
        QObject::connect(&engine, &JobEngine::jobStarted, [&](const JobEngine::Row& row) {
            clocks[row.row].start();
            report.started(row.row, Main::FileNameFromPath(row.input));
        });
        QObject::connect(&engine, &JobEngine::jobFinished, [&](const JobEngine::Outcome& done) {
            // A book cut short by the stop is neither converted nor a failure of its own.
            const bool cutShort = engine.stopping() && !done.result.converted && !done.skipped;
            if (json && !cutShort) {
                JsonReport::Record record{
                    QFile::encodeName(done.row.input),           {}, {}, {}, {},
                    clocks.take(done.row.row).elapsed() / 1000.0};
                if (done.failure) {
                    record.status = QStringLiteral("failed");
                    record.reason = done.failure->reason;
                    record.log = QFile::encodeName(done.failure->log);
                } else {
                    record.status =
                        done.skipped ? QStringLiteral("skipped") : QStringLiteral("converted");
                    record.pdf = QFile::encodeName(done.row.output);
                }
                json->write(record);
            }
            if (done.skipped) {
                report.skipped(Main::FileNameFromPath(done.row.input));
                return;
            }
            if (cutShort)
                return;
            report.finished(Main::FileNameFromPath(done.row.input),
                            done.failure ? std::optional<QString>(done.failure->reason)
                                         : std::nullopt);
        });
        // The files the walk could not name end before any book starts.
        for (const QByteArray& raw : books.badNames) {
            if (json)
                json->write({raw,
                             {},
                             QStringLiteral("failed"),
                             QStringLiteral("the name is not valid UTF-8: not listed"),
                             {},
                             0});
        }
        QObject::connect(&stop, &StopSignals::stopRequested, &engine, &JobEngine::stopAll);
        // The terminal's line shows the time going by, not only the books as they end.
        QTimer ticks;
        ticks.setInterval(1000);
        QObject::connect(&ticks, &QTimer::timeout, [&] { report.tick(); });
        ticks.start();
        // A signal during the deployment stops the run before the first book. The batch is
        // handed over whole; this loop, the command line's only one, runs until the engine is
        // idle.
        if (stop.caught() == 0) {
            QEventLoop untilIdle;
            QObject::connect(&engine, &JobEngine::idle, &untilIdle, &QEventLoop::quit);
            engine.addAll(rows);
            if (!engine.isIdle())
                untilIdle.exec();
            ran = true;
        }
        failures = refused + engine.failures();
    }
    bool reportWritten = true;
    if (json && !ran)
        json->discard();
    if (json) {
        if (const auto problem = json->finish()) {
            PrintError(Printable(QStringLiteral("cannot write the report ") + r.report +
                                 QStringLiteral(": ") + *problem));
            reportWritten = false;
        }
    }
    OneLineHandler removal(dialogs, QStringLiteral("cannot remove the run folder: "));
    Deployment::Remove(removal, deployed);

    report.summary(failures, stop.caught() != 0, books.unlisted);
    if (stop.caught() != 0)
        return 128 + stop.caught();
    return failures.isEmpty() && books.unlisted == 0 && reportWritten ? Exit::Converted
                                                                      : Exit::Failed;
}

} // namespace

namespace CommandLine
{

int Convert(const Request& r)
{
    ConsoleDialogs dialogs;
    auto refuse = [](const QString& reason) {
        PrintError(Printable(reason));
        return Exit::Usage;
    };

    QStringList paths;
    QStringList undecodable;
    for (const QString& path : AbsolutePaths(r.paths)) {
        if (!HoldsUndecodable(path)) {
            paths << path;
            continue;
        }
        struct stat info {
        };
        if (::stat(NativeName(path).constData(), &info) != 0)
            return refuse(QStringLiteral("no such file or folder: ") + path);
        undecodable << path;
    }
    if (const QStringList missing = MissingPaths(paths); !missing.isEmpty())
        return refuse(QStringLiteral("no such file or folder: ") + missing.constFirst());
    Conversion::OutputChoice choice{Conversion::OutputChoice::Place::BesideBook};
    if (r.hasOutputFolder) {
        choice = {Conversion::OutputChoice::Place::Folder,
                  AbsolutePaths({r.outputFolder}).constFirst()};
        if (const auto problem = OutputFolderProblem(choice.folder))
            return refuse(*problem);
    }
    Books books = CollectBooks(paths, r.extensions, dialogs);
    books.undecodable = undecodable;
    if (books.found.isEmpty() && undecodable.isEmpty()) {
        QStringList patterns;
        for (const QString& extension : r.extensions)
            patterns << QStringLiteral("\"*.") + extension + QLatin1Char('"');
        const QString last = patterns.takeLast();
        return refuse(QStringLiteral("no book found (no ") +
                      (patterns.isEmpty()
                           ? last
                           : patterns.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last) +
                      QStringLiteral(" file in the folders named)"));
    }
    std::unique_ptr<JsonReport> json;
    if (!r.report.isEmpty()) {
        const auto cannot = [&](const QString& problem) {
            return refuse(QStringLiteral("cannot write the report ") + r.report +
                          QStringLiteral(": ") + problem);
        };
        if (r.report != QLatin1String("-")) {
            // Every book named, those that fail for their names included.
            QStringList inputs = books.undecodable;
            for (const QByteArray& raw : books.badNames)
                inputs << DecodedArgument(raw);
            QStringList pdfs;
            for (const JobEngine::Row& row : BookRows(books, choice, r)) {
                inputs << row.input;
                pdfs << row.output;
            }
            if (const auto refused =
                    JsonReport::Refusal(AbsolutePaths({r.report}).constFirst(), inputs, pdfs))
                return cannot(*refused);
        }
        QString problem;
        json = JsonReport::Open(r.report, problem);
        if (!json)
            return cannot(problem);
    }
    return ConvertBooks(books, choice, r, json.get());
}

} // namespace CommandLine
