// Converts the same eight small books once through "Start Converting" (offscreen, answers
// scripted) and once with a plain shell loop of ebook-convert, and prints the ratio. Also times
// the converter's deployment and its removal on their own.
//
//   bench_conversion [rounds]          (default 1; the rounds alternate the two ways)
//   bench_conversion --jobs [rounds]   the loop and "Start Converting" with Jobs=1, 2 and 0 in
//                                      turn; the ratio of each to the loop, then one more
//                                      untimed pass of each for the peak memory
//   bench_conversion --warm [rounds] [books]
//                                      the loop, "Start Converting" (no "Jobs") warm and with
//                                      WarmConverter=0, and the command line's default jobs
//                                      warm and --cold, in turn over the same books (default 12)
//   bench_conversion --memory [books]  the command line with --jobs 1 over the books (default
//                                      100), untimed: the peak memory of each warm converter's
//                                      process group and the largest its temporary folder grew
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/ErrorReport.h"
#include "base/Settings.h"
#include "convert/Deployment.h"
#include "convert/JobSettings.h"
#include "filelist/FileListView.h"
#include "job/ProcessTable.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Number of books made and converted; main raises it to 12 by default in --warm mode and to 100 in
// --memory mode, before MakeBooks runs.
int BookCount = 8;

// Copies the built test books into folder as book1.mobi … bookN.mobi, cycling through them in name
// order: with three books found and a count of 8, the copies come from the found books 0, 1, 2, 0,
// 1, 2, 0, 1. Returns an empty list when no test book is found, which main reports as an error.
QStringList MakeBooks(const QString& folder)
{
    // The project's test books, repeated up to the count.
    QDir source(QStringLiteral(TAVREL_BINARY_DIR "/testbooks"));
    const QStringList found = source.entryList({QStringLiteral("*.mobi")}, QDir::Files, QDir::Name);
    QStringList books;
    if (found.isEmpty())
        return books;
    for (int i = 0; i < BookCount; ++i) {
        const QString path = folder + QStringLiteral("/book%1.mobi").arg(i + 1);
        QFile::copy(source.filePath(found[i % found.size()]), path);
        books << path;
    }
    return books;
}

// Times ebook-convert over every book, one after the other, inside a single /bin/sh, writing each
// PDF into out. The time includes starting the shell. Its output is thrown away, so only the wall
// time is reported.
qint64 ShellLoop(const QStringList& books, const QString& out)
{
    QProcess shell;
    // When running as root, the converters get QTWEBENGINE_DISABLE_SANDBOX=1 in their environment.
    if (::geteuid() == 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        shell.setProcessEnvironment(environment);
    }
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    const QString script = QStringLiteral("out=$1; shift; for f in \"$@\"; do b=${f##*/}; "
                                          "ebook-convert \"$f\" \"$out/${b%.*}.pdf\"; done");
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), out} + books);
    shell.waitForFinished(-1);
    return clock.elapsed();
}

// Times one full "Start Converting" run of the form's rows into out. The form must already hold
// the books as rows.
qint64 ThroughProgram(Form1& form, ScriptedDialogs& dialogs, const QString& out)
{
    // Clearing what was shown makes messages() cover this run alone, so the check below sees only
    // this run's closing message.
    dialogs.shown.clear();
    // Option1 with Text1 set selects out as the output folder for the run.
    TestSupport::Control<QRadioButton>(form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(form, "Text1")->setText(out);
    QElapsedTimer clock;
    clock.start();
    // The click returns while the run is still under way, so the clock is read only after
    // runUnderWay() turns false.
    form.PushButton2_Click();
    // The run goes on from the event loop until its closing message.
    while (form.runUnderWay())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 elapsed = clock.elapsed();
    // Anything but the single message "Done." is printed to stderr; the time is still returned and
    // counted.
    if (dialogs.messages() != QStringList{QStringLiteral("Done.")})
        std::fprintf(stderr, "unexpected: %s\n",
                     qPrintable(dialogs.messages().join(QLatin1Char('|'))));
    return elapsed;
}

// Takes the list by value and sorts the copy. For an even count it picks the upper of the two
// middle values: for 20 timings, the 11th smallest. An empty list gives 0.
double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values[values.size() / 2];
}

// Every live process by its number; zombies left out.
std::map<qint64, ProcessTable::Process> Processes()
{
    std::map<qint64, ProcessTable::Process> all;
    for (const ProcessTable::Process& process : ProcessTable::Processes())
        if (process.state != 'Z')
            all[process.pid] = process;
    return all;
}

// The memory of every process below this one (the converters and what they start), summed and
// sampled every 50 ms: resident set sizes, and proportional set sizes, which count a page that
// several processes share once. A sample costs a good part of a processor (the converters'
// memory maps are large), so it runs only in passes that are not timed.
class TreeMemory
{
public:
    struct Peak {
        qint64 rss = 0;
        qint64 pss = 0;
    };

    // Resets the peak, then samples on its own thread until stop(). m_peak is written only by that
    // thread and read by stop() after the join.
    void start()
    {
        m_peak = {};
        m_stop = false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                const Peak now = Sample();
                m_peak.rss = std::max(m_peak.rss, now.rss);
                m_peak.pss = std::max(m_peak.pss, now.pss);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    // Must follow start(), because join() needs a running thread.
    Peak stop()
    {
        m_stop = true;
        m_thread.join();
        return m_peak;
    }

private:
    // Builds a parent→children map from the process table, then walks it depth-first from this
    // process. It adds each descendant's VmRSS and smaps_rollup Pss. The benchmark process itself
    // is not counted.
    static Peak Sample()
    {
        std::multimap<qint64, qint64> children;
        for (const auto& [pid, process] : Processes())
            children.emplace(process.parent, pid);
        Peak sum;
        QList<qint64> todo{::getpid()};
        while (!todo.isEmpty()) {
            const qint64 parent = todo.takeLast();
            const auto [first, last] = children.equal_range(parent);
            for (auto it = first; it != last; ++it) {
                const long pid = static_cast<long>(it->second);
                sum.rss += ProcessTable::KilobyteField(ProcessTable::Read(pid, "status"), "VmRSS:");
                sum.pss +=
                    ProcessTable::KilobyteField(ProcessTable::Read(pid, "smaps_rollup"), "Pss:");
                // Queuing each child reaches grandchildren too, such as the processes a converter
                // starts.
                todo.append(it->second);
            }
        }
        return sum;
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    Peak m_peak;
};

double Megabytes(qint64 bytes)
{
    return bytes / 1048576.0;
}

// The loop and the program with Jobs=1, 2 and 0, each round in a turned order.
int JobsMode(Form1& form, ScriptedDialogs& dialogs, const QStringList& books, int rounds)
{
    const QStringList ways{QStringLiteral("loop"), QStringLiteral("1"), QStringLiteral("2"),
                           QStringLiteral("0")};
    // Only used for the header line and the Jobs=0 goal: MachineSlots is printed as how many run
    // at once, and processors divides the goal.
    const Jobs::Machine machine = Jobs::Machine::Now();
    const int machineSlots = Jobs::MachineSlots(machine);
    const int processors = machine.processors;
    std::printf("jobs mode: %d books, %d processors, Jobs=0 runs %d at once here\n", BookCount,
                processors, machineSlots);
    std::map<QString, qint64> total;
    std::map<QString, QList<double>> ratios;
    std::map<QString, TreeMemory::Peak> peak;
    // Each call gets a fresh output folder, which is removed when the lambda returns. Jobs is
    // saved before a program run; the loop leaves it as it is.
    const auto runWay = [&](const QString& way) {
        QTemporaryDir out;
        if (way == QLatin1String("loop"))
            return ShellLoop(books, out.path());
        Settings::SaveSetting(SettingsKey::Jobs, way);
        return ThroughProgram(form, dialogs, out.path());
    };
    const auto label = [](const QString& way) {
        return way == QLatin1String("loop") ? way : QStringLiteral("Jobs=") + way;
    };
    for (int round = 0; round < rounds; ++round) {
        std::map<QString, qint64> times;
        for (int k = 0; k < ways.size(); ++k) {
            // Turning the order each round spreads warm-up and drift over the ways: round 1 runs
            // loop, 1, 2, 0, and round 2 runs 1, 2, 0, loop.
            const QString way = ways[(k + round) % ways.size()];
            times[way] = runWay(way);
            total[way] += times[way];
            std::printf("round %d: %-6s %7lld ms\n", round + 1, qPrintable(label(way)),
                        static_cast<long long>(times[way]));
            std::fflush(stdout);
        }
        for (const QString& way : ways)
            ratios[way] << double(times[way]) / double(times[QStringLiteral("loop")]);
    }
    // Memory is sampled only in these extra passes because sampling is costly and would slow the
    // timed runs.
    for (const QString& way : ways) {
        TreeMemory memory;
        memory.start();
        runWay(way);
        peak[way] = memory.stop();
        std::printf("memory: %-6s peak RSS %4.0f MiB, peak PSS %4.0f MiB\n", qPrintable(label(way)),
                    Megabytes(peak[way].rss), Megabytes(peak[way].pss));
        std::fflush(stdout);
    }
    // An empty Jobs value puts the setting back to its default for later runs.
    Settings::SaveSetting(SettingsKey::Jobs, QString());

    const qint64 loop = total[QStringLiteral("loop")];
    std::printf("\n%d round(s), ratio to the loop (all rounds; median of rounds), peak memory of "
                "the process tree below the benchmark (summed RSS; summed PSS):\n",
                rounds);
    std::printf("  loop    %7lld ms                        %4.0f MiB; %4.0f MiB\n",
                static_cast<long long>(loop), Megabytes(peak[QStringLiteral("loop")].rss),
                Megabytes(peak[QStringLiteral("loop")].pss));
    const std::map<QString, QString> goals{
        {QStringLiteral("1"), QStringLiteral("goal at most 1.03")},
        {QStringLiteral("2"), QString()},
        {QStringLiteral("0"), QStringLiteral("goal at most 1.15/%1 = %2")
                                  .arg(processors)
                                  .arg(1.15 / processors, 0, 'f', 3)}};
    // mid(1) skips "loop", whose line is printed above without a ratio.
    for (const QString& way : ways.mid(1)) {
        std::printf("  Jobs=%s  %7lld ms  ratio %.3f; %.3f  %4.0f MiB; %4.0f MiB  %s\n",
                    qPrintable(way), static_cast<long long>(total[way]),
                    double(total[way]) / double(loop), Median(ratios[way]),
                    Megabytes(peak[way].rss), Megabytes(peak[way].pss), qPrintable(goals.at(way)));
    }
    return 0;
}

// The command-line converter's path comes from a build-time macro.
const QString CommandLine = QStringLiteral(TAVREL_PROGRAM_DIR "/tavrel-converter");

// The command line's batch into out, with its default jobs unless the options say otherwise.
qint64 ThroughCommandLine(const QStringList& options, const QStringList& books, const QString& out)
{
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    // Fixed arguments come first, then the extra options such as --cold or --jobs 1, then the
    // books.
    program.start(CommandLine, QStringList{QStringLiteral("--convert"), QStringLiteral("--quiet"),
                                           QStringLiteral("--output"), out} +
                                   options + books);
    program.waitForFinished(-1);
    const qint64 elapsed = clock.elapsed();
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        std::fprintf(stderr, "unexpected: the command line ended with %d\n", program.exitCode());
    return elapsed;
}

// The three load figures and the rest of /proc/loadavg, or an empty string if it can't be read. It
// is printed next to the timings to show what else was loading the machine.
QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                          : QString();
}

// The loop, the window's classic run warm and cold, the command line's default jobs warm and
// cold, each round in a turned order.
int WarmMode(Form1& form, ScriptedDialogs& dialogs, const QStringList& books, int rounds)
{
    const QStringList ways{QStringLiteral("loop"), QStringLiteral("window warm"),
                           QStringLiteral("window cold"), QStringLiteral("cli warm"),
                           QStringLiteral("cli cold")};
    const Jobs::Machine machine = Jobs::Machine::Now();
    std::printf("warm mode: %d books, %d processors, the command line's default runs %d at once "
                "here; load average %s\n",
                BookCount, machine.processors, Jobs::MachineSlots(machine),
                qPrintable(LoadAverage()));
    // Clearing Jobs makes the window runs use its default, which the command-line runs also use
    // since they pass no --jobs.
    Settings::SaveSetting(SettingsKey::Jobs, QString());
    const auto runWay = [&](const QString& way) {
        QTemporaryDir out;
        if (way == QLatin1String("loop"))
            return ShellLoop(books, out.path());
        if (way.startsWith(QLatin1String("window"))) {
            // "window cold" saves WarmConverter=0. "window warm" saves an empty value, which is
            // the setting's default.
            Settings::SaveSetting(SettingsKey::WarmConverter, way.endsWith(QLatin1String("cold"))
                                                                  ? QStringLiteral("0")
                                                                  : QString());
            return ThroughProgram(form, dialogs, out.path());
        }
        // Ways not named "loop" or "window …" are the command line: "cli cold" adds --cold, and
        // "cli warm" passes no extra option.
        return ThroughCommandLine(way.endsWith(QLatin1String("cold"))
                                      ? QStringList{QStringLiteral("--cold")}
                                      : QStringList(),
                                  books, out.path());
    };
    std::map<QString, qint64> total;
    std::map<QString, QList<double>> ratios;
    for (int round = 0; round < rounds; ++round) {
        std::map<QString, qint64> times;
        for (int k = 0; k < ways.size(); ++k) {
            const QString way = ways[(k + round) % ways.size()];
            times[way] = runWay(way);
            total[way] += times[way];
            std::printf("round %d: %-11s %7lld ms  (load %s)\n", round + 1, qPrintable(way),
                        static_cast<long long>(times[way]), qPrintable(LoadAverage()));
            std::fflush(stdout);
        }
        for (const QString& way : ways)
            ratios[way] << double(times[way]) / double(times[QStringLiteral("loop")]);
    }
    // Resets WarmConverter so the last window run's value does not outlast this mode.
    Settings::SaveSetting(SettingsKey::WarmConverter, QString());

    const qint64 loop = total[QStringLiteral("loop")];
    const std::map<QString, QString> goals{
        {QStringLiteral("window warm"), QStringLiteral("goal at most 0.65")},
        {QStringLiteral("cli warm"), QStringLiteral("goal at most 0.40")}};
    std::printf("\n%d round(s) of %d books, ratio to the loop (all rounds; median of rounds):\n",
                rounds, BookCount);
    std::printf("  %-11s %7lld ms\n", "loop", static_cast<long long>(loop));
    for (const QString& way : ways.mid(1)) {
        const auto goal = goals.find(way);
        std::printf("  %-11s %7lld ms  ratio %.3f; %.3f  %s\n", qPrintable(way),
                    static_cast<long long>(total[way]), double(total[way]) / double(loop),
                    Median(ratios[way]), goal == goals.end() ? "" : qPrintable(goal->second));
    }
    return 0;
}

// The warm converters' process groups below one supervisor each, sampled every 250 ms: the
// largest sum of resident and of proportional set sizes one group reached, the largest its
// temporary folder grew, and how many converters served.
class WorkerWatch
{
public:
    // Each field is its own maximum over all groups, folders and samples, so rss and folderBytes
    // may come from different converters or moments.
    struct Peak {
        qint64 rss = 0;
        qint64 pss = 0;
        qint64 folderBytes = 0;
        qint64 folderFiles = 0;
    };

    // temp is the TEMP folder handed to the converters; worker folders are searched for beneath
    // it.
    explicit WorkerWatch(QString temp) : m_temp(std::move(temp)) {}

    // m_clock starts here, so the sample times in m_samples run from the start of watching, not
    // from the first converter.
    void start()
    {
        m_clock.start();
        m_thread = std::thread([this] {
            while (!m_stop) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
    }

    void stop()
    {
        m_stop = true;
        m_thread.join();
    }

    Peak peak() const { return m_peak; }
    // Counts each distinct group leader seen in any sample, which is how many converters served
    // over the run.
    std::size_t workers() const { return m_workers.size(); }
    // The largest group sum in each tenth of the run, in MiB: flat or growing.
    QList<double> tenths() const
    {
        QList<double> out(10, 0.0);
        if (m_samples.empty())
            return out;
        const double end = m_samples.back().first + 1e-9;
        for (const auto& [at, rss] : m_samples) {
            const int tenth = std::min(9, int(at / end * 10));
            out[tenth] = std::max(out[tenth], rss / 1048576.0);
        }
        return out;
    }

private:
    // A process counts only if its group leader's parent has "tavrel-job" in its command line and
    // that supervisor's parent is a direct child of this benchmark. Every such process's
    // smaps_rollup Rss and Pss is added to its group.
    void sample()
    {
        const std::map<qint64, ProcessTable::Process> all = Processes();
        // A converter is the leader of its group, started by a supervisor started by the
        // command line started here.
        std::map<qint64, Peak> groups;
        for (const auto& [pid, process] : all) {
            const auto leader = all.find(process.group);
            if (leader == all.end())
                continue;
            const auto supervisor = all.find(leader->second.parent);
            if (supervisor == all.end() ||
                ProcessTable::Read(supervisor->first, "cmdline").find("tavrel-job") ==
                    std::string::npos)
                continue;
            const auto program = all.find(supervisor->second.parent);
            if (program == all.end() || program->second.parent != ::getpid())
                continue;
            const std::string smaps = ProcessTable::Read(pid, "smaps_rollup");
            groups[process.group].rss += ProcessTable::KilobyteField(smaps, "Rss:");
            groups[process.group].pss += ProcessTable::KilobyteField(smaps, "Pss:");
        }
        // Despite its name, sum ends as the largest single group's RSS in this sample. That is the
        // value tenths() reports.
        qint64 sum = 0;
        for (const auto& [leader, group] : groups) {
            m_workers.insert(leader);
            m_peak.rss = std::max(m_peak.rss, group.rss);
            m_peak.pss = std::max(m_peak.pss, group.pss);
            sum = std::max(sum, group.rss);
        }
        // The converters' folders: <run>/job-*/worker-* below TEMP.
        QDirIterator folders(m_temp, {QStringLiteral("worker-*")}, QDir::Dirs,
                             QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            qint64 bytes = 0;
            qint64 files = 0;
            QDirIterator inside(folders.next(), QDir::Files | QDir::Hidden | QDir::System,
                                QDirIterator::Subdirectories);
            while (inside.hasNext()) {
                inside.next();
                bytes += inside.fileInfo().size();
                ++files;
            }
            m_peak.folderBytes = std::max(m_peak.folderBytes, bytes);
            m_peak.folderFiles = std::max(m_peak.folderFiles, files);
        }
        // Samples with no converter alive add nothing to the timeline, so the empty stretches of
        // the run show as 0 in tenths().
        if (!groups.empty())
            m_samples.emplace_back(m_clock.elapsed() / 1000.0, sum);
    }

    QString m_temp;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    Peak m_peak;
    std::set<qint64> m_workers;
    std::vector<std::pair<double, qint64>> m_samples;
    QElapsedTimer m_clock;
};

// Starts the watch before the command line and stops it after, so sampling covers the whole batch.
// The rounds argument plays no part here.
int MemoryMode(const QStringList& books, const QString& temp)
{
    std::printf("memory mode: %d books through the command line with --jobs 1; load average %s\n",
                BookCount, qPrintable(LoadAverage()));
    std::fflush(stdout);
    QTemporaryDir out;
    // temp must be the same folder main exported as TEMP, or no worker folder will be found.
    WorkerWatch watch(temp);
    watch.start();
    const qint64 elapsed =
        ThroughCommandLine({QStringLiteral("--jobs"), QStringLiteral("1")}, books, out.path());
    watch.stop();
    const WorkerWatch::Peak peak = watch.peak();
    std::printf("%lld ms (load average %s); %zu warm converter(s) served\n",
                static_cast<long long>(elapsed), qPrintable(LoadAverage()), watch.workers());
    std::printf("peak of one converter's process group: RSS %.0f MiB, PSS %.0f MiB "
                "(goal at most 450 MB)\n",
                Megabytes(peak.rss), Megabytes(peak.pss));
    QStringList tenths;
    for (double mib : watch.tenths())
        tenths << QString::number(mib, 'f', 0);
    std::printf("largest group RSS in each tenth of the run (MiB): %s\n",
                qPrintable(tenths.join(QLatin1Char(' '))));
    std::printf("largest its temporary folder grew: %.1f KB in %lld file(s)\n",
                peak.folderBytes / 1024.0, static_cast<long long>(peak.folderFiles));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen is forced, so no window appears even when a display is present.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A mode is taken only from a first argument starting with '-'. Any other first argument is
    // the round count.
    const QByteArray mode = argc > 1 && argv[1][0] == '-' ? QByteArray(argv[1]) : QByteArray();
    const bool jobsMode = mode == "--jobs";
    const bool warmMode = mode == "--warm";
    const bool memoryMode = mode == "--memory";
    // The rounds come right after the mode: "--jobs 3" gives 3 rounds, "5" alone gives 5. A
    // non-numeric value reads as 0 and becomes 1. In --memory mode argv[2] is read here as rounds
    // too, but only BookCount uses it.
    const int roundsArgument = mode.isEmpty() ? 1 : 2;
    const int rounds = argc > roundsArgument ? std::max(1, std::atoi(argv[roundsArgument])) : 1;
    if (warmMode)
        BookCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 12;
    if (memoryMode)
        BookCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QTemporaryDir work;
    // The settings of the benchmark's own, never the user's: it clears them and sets "Jobs".
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    // The converters' temporary files go in a folder only the owner can use. MemoryMode scans this
    // same folder.
    qputenv("TEMP", QFile::encodeName(work.filePath(QStringLiteral("temp"))));
    QDir().mkdir(work.filePath(QStringLiteral("temp")));
    QFile::setPermissions(work.filePath(QStringLiteral("temp")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkdir(work.filePath(QStringLiteral("books")));
    const QStringList books = MakeBooks(work.filePath(QStringLiteral("books")));
    if (books.isEmpty()) {
        std::fprintf(stderr, "no test books: build the target tavrel_testbooks first\n");
        return 1;
    }
    // Runs after the books are copied and the environment is set, so the fresh start sees the
    // benchmark's own config folder.
    TestSupport::FreshStart();

    if (memoryMode)
        return MemoryMode(books, work.filePath(QStringLiteral("temp")));
    // Both modes share one form whose rows are added once and reused by every round.
    if (jobsMode || warmMode) {
        ScriptedDialogs dialogs;
        Form1 form(dialogs);
        form.Form_Load();
        for (const QString& book : books)
            TestSupport::Control<FileListView>(form, "ListView1")->AddRow(book);
        return jobsMode ? JobsMode(form, dialogs, books, rounds)
                        : WarmMode(form, dialogs, books, rounds);
    }

    // Deployment and removal on their own.
    ScriptedDialogs quiet;
    QList<double> deploy;
    QList<double> removal;
    // Twenty deploy/remove pairs are timed in milliseconds from nanoseconds; each removal is given
    // the result of the deploy just before it.
    for (int i = 0; i < 20; ++i) {
        Handler h(quiet, Tag::StartConverting);
        QElapsedTimer clock;
        clock.start();
        std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
        deploy << clock.nsecsElapsed() / 1e6;
        clock.restart();
        Deployment::Remove(h, deployed);
        removal << clock.nsecsElapsed() / 1e6;
    }
    std::printf("deployment: %.2f ms, removal: %.2f ms (median of 20)\n", Median(deploy),
                Median(removal));

    // The default mode builds its own form after the deployment timings, with the books as rows.
    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    for (const QString& book : books)
        TestSupport::Control<FileListView>(form, "ListView1")->AddRow(book);

    QList<double> ratios;
    qint64 loopTotal = 0;
    qint64 programTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir loopOut;
        QTemporaryDir programOut;
        qint64 loop = 0;
        qint64 program = 0;
        // Alternate which way goes first, so that warming up favours neither.
        if (round % 2 == 0) {
            loop = ShellLoop(books, loopOut.path());
            program = ThroughProgram(form, dialogs, programOut.path());
        } else {
            program = ThroughProgram(form, dialogs, programOut.path());
            loop = ShellLoop(books, loopOut.path());
        }
        loopTotal += loop;
        programTotal += program;
        // The per-round ratio is program over loop, so below 1 means the program was faster.
        ratios << double(program) / double(loop);
        std::printf("round %d: shell loop %lld ms, program %lld ms, ratio %.3f\n", round + 1,
                    static_cast<long long>(loop), static_cast<long long>(program), ratios.last());
    }
    std::printf("%d books, %d round(s): shell loop %lld ms, program %lld ms, ratio %.3f "
                "(median %.3f; goal at most 1.03)\n",
                BookCount, rounds, static_cast<long long>(loopTotal),
                static_cast<long long>(programTotal), double(programTotal) / double(loopTotal),
                Median(ratios));
    return 0;
}
