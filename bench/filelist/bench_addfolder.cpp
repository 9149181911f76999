// Measures "Add All MOBI File(s) In Folder" on a large tree against `find DIR -iname '*.mobi'`
// in the same run, how long the window goes without answering during the walk, and whether
// adding rows slows down as the list grows.
//
//   bench_addfolder [--folders N] [--files N] [--rows N] [--dir PARENT]
//
// Defaults: 20,000 folders, 100,000 files (a tenth of them .mobi), 100,000 rows. The tree is made
// in a temporary folder under PARENT (default: the system's temporary folder) and removed after.
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/DoEvents.h"
#include "base/Main.h"
#include "filelist/FileListView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Counts of what MakeTree actually created; a failed mkdir or open is left out.
struct Tree {
    int folders = 0;
    int files = 0;
    int mobi = 0;
};

// Folders level by level (20, then 20 under each, then the rest spread below), then the files
// dealt round the folders. Every tenth file is a book; names carry spaces, quotes, shell signs,
// a leading "-" and non-Latin letters.
Tree MakeTree(const QString& root, int folderCount, int fileCount)
{
    // folders[0] is the root and is not counted. The files below are also dealt into it.
    Tree tree;
    std::vector<QByteArray> folders{QFile::encodeName(root)};
    std::vector<QByteArray> level{folders.front()};
    const int fanOut[] = {20, 20};
    int depth = 0;
    while (int(folders.size()) - 1 < folderCount && !level.empty()) {
        std::vector<QByteArray> next;
        const int remaining = folderCount - (int(folders.size()) - 1);
        // The first two levels get 20 each. Deeper levels split what is left over the current
        // level, rounding up, with at least 1. With the default 20,000: 20, then 400 (420 in all),
        // then ceil(19,580/400) = 49 per parent, with the last parents cut short when the count is
        // reached.
        const int perParent =
            depth < 2 ? fanOut[depth]
                      : std::max(1, (remaining + int(level.size()) - 1) / int(level.size()));
        for (const QByteArray& parent : level) {
            for (int i = 0; i < perParent && int(folders.size()) - 1 < folderCount; ++i) {
                QByteArray name = parent + "/";
                switch (i % 5) {
                case 0:
                    name += "Folder " + QByteArray::number(i);
                    break;
                case 1:
                    name += "it's \"" + QByteArray::number(i) + "\"";
                    break;
                case 2:
                    name += QString(QStringLiteral("Книги %1")).arg(i).toUtf8();
                    break;
                case 3:
                    name += "-x $a;b " + QByteArray::number(i);
                    break;
                default:
                    name += "f" + QByteArray::number(i);
                    break;
                }
                // A folder that can't be made is neither recorded nor used as a parent.
                if (::mkdir(name.constData(), 0755) != 0)
                    continue;
                folders.push_back(name);
                next.push_back(name);
            }
        }
        level = std::move(next);
        ++depth;
    }
    tree.folders = int(folders.size()) - 1;
    const char* others[] = {".txt", ".epub", ".pdf", ".MOBI.bak", ""};
    for (int i = 0; i < fileCount; ++i) {
        // Files go round the folders, root included: file i goes into folders[i % folders.size()].
        const QByteArray& folder = folders[size_t(i) % folders.size()];
        QByteArray name = folder + "/";
        switch (i % 4) {
        case 0:
            name += "book " + QByteArray::number(i);
            break;
        case 1:
            name += "\"" + QByteArray::number(i) + "\" $x;y";
            break;
        case 2:
            name += QString(QStringLiteral("Книга 本 %1")).arg(i).toUtf8();
            break;
        default:
            name += "-" + QByteArray::number(i);
            break;
        }
        const bool book = i % 10 == 0;
        // Books are files 0, 10, 20, …; every other one gets ".mobi" and the rest ".MOBI". Other
        // files use others[i % 5], so some get ".MOBI.bak" or no extension. Neither of those
        // matches *.mobi.
        name += book ? (i % 20 == 0 ? ".mobi" : ".MOBI") : others[i % 5];
        // The files are created empty.
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        ::close(fd);
        ++tree.files;
        tree.mobi += book ? 1 : 0;
    }
    return tree;
}

struct FindRun {
    double ms = 0;
    int lines = 0;
};

// The timer includes starting find. Its standard output is read only after it exits. QProcess runs
// find without a shell, so *.mobi reaches find unexpanded. Each printed path is one line, which
// here is one book.
FindRun RunFind(const QString& root)
{
    QElapsedTimer timer;
    timer.start();
    QProcess find;
    find.start(QStringLiteral("find"), {root, QStringLiteral("-iname"), QStringLiteral("*.mobi")});
    find.waitForFinished(-1);
    const QByteArray out = find.readAllStandardOutput();
    FindRun run;
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    run.lines = int(out.count('\n'));
    return run;
}

struct AddAllRun {
    double ms = 0;
    int rows = 0;
    double longestGapMs = 0;
    int ticks = 0;
};

// Clears the list and queues the answers the scripted dialogs hand out: "mobi" to the input box
// and root to the folder picker. It then times the click, which returns only when the walk is
// done.
AddAllRun RunAddAll(Form1& form, ScriptedDialogs& dialogs, const QString& root)
{
    TestSupport::Control<FileListView>(form, "ListView1")->ClearRows();
    QCoreApplication::processEvents();
    dialogs.inputAnswers.enqueue(QStringLiteral("mobi"));
    dialogs.folderAnswers.enqueue(root);

    // A timer that should fire every 5 ms: the longest pause between firings is how long
    // the window went without answering.
    AddAllRun run;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(5);
    // The timer can fire only while the walk hands control to the event loop, so each gap between
    // firings is a stretch without answering. lastTick starts at 0, so the first gap runs from the
    // clock's start.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.longestGapMs = std::max(run.longestGapMs, double(now - lastTick) / 1e6);
        lastTick = now;
        ++run.ticks;
    });
    clock.start();
    ticker.start();
    form.PushButton4_Click();
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    ticker.stop();
    // Counts the stretch from the last firing to the end of the walk, which no firing closed.
    run.longestGapMs = std::max(run.longestGapMs, double(clock.nsecsElapsed() - lastTick) / 1e6);
    run.rows = TestSupport::Control<FileListView>(form, "ListView1")->RowCount();
    return run;
}

// Adds rows the way a walk does (a few rows, then an event pass) and reports the time for each
// block of rows; a list that slows down as it grows shows rising block times.
void RowGrowth(Form1& form, int rowCount)
{
    // Blocks are a tenth of the rows, at least 1: 100,000 rows are timed in 10 blocks of 10,000.
    // Rows past the last full block are not timed.
    FileListView& list = *TestSupport::Control<FileListView>(form, "ListView1");
    list.ClearRows();
    QCoreApplication::processEvents();
    const int block = std::max(1, rowCount / 10);
    std::vector<double> blocks;
    {
        // The rows are added inside the BulkAdd's scope; the event pass after the scope lets the
        // list settle before the count is printed.
        FileListView::BulkAdd bulk(list);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rowCount; ++i) {
            list.AddRow(
                QStringLiteral("/home/reader/Books/Some Author/A Book Title %1.mobi").arg(i));
            if (i % 5 == 4)
                DoEvents();
            if ((i + 1) % block == 0) {
                blocks.push_back(double(timer.nsecsElapsed()) / 1e6);
                timer.restart();
            }
        }
    }
    QCoreApplication::processEvents();
    std::printf("\nAdding %d rows, an event pass after every 5 rows, ms per %d rows:\n", rowCount,
                block);
    for (size_t i = 0; i < blocks.size(); ++i)
        std::printf("  rows %7d..%7d  %8.1f ms\n", int(i) * block + 1, int(i + 1) * block,
                    blocks[i]);
    // The last block is compared with the faster of the first two, floored at 0.001 ms. Small runs
    // skip the verdict.
    if (blocks.size() >= 2 && rowCount >= 10000) {
        const double first = std::max(0.001, std::min(blocks[0], blocks[1]));
        const double last = blocks.back();
        std::printf("last block / first block: %.2f (%s: no slowdown as the list grows)\n",
                    last / first, last / first <= 2.0 ? "goal met" : "GOAL MISSED");
    }
    std::printf("rows in the list: %d\n", list.RowCount());
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen only when no platform is set, so a real display can be chosen from the
    // environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption foldersOption(QStringLiteral("folders"), QStringLiteral("Folders."),
                                     QStringLiteral("N"), QStringLiteral("20000"));
    QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Files."),
                                   QStringLiteral("N"), QStringLiteral("100000"));
    QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("Rows to add."),
                                  QStringLiteral("N"), QStringLiteral("100000"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Parent of the tree."),
                                 QStringLiteral("PARENT"), QDir::tempPath());
    parser.addOptions({foldersOption, filesOption, rowsOption, dirOption});
    parser.process(app);

    TestSupport::FreshStart();
    // The XXXXXX suffix gives a unique folder, and QTemporaryDir removes it with the tree when
    // main returns.
    QTemporaryDir dir(parser.value(dirOption) + QStringLiteral("/tavrel-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "can't make a temporary folder\n");
        return 1;
    }
    const QString root = dir.path() + QStringLiteral("/tree");
    QDir().mkpath(root);
    QElapsedTimer made;
    made.start();
    const Tree tree =
        MakeTree(root, parser.value(foldersOption).toInt(), parser.value(filesOption).toInt());
    std::printf("tree: %d folders, %d files, %d books (made in %.1f s)\n", tree.folders, tree.files,
                tree.mobi, double(made.elapsed()) / 1000);

    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    form.show();
    QCoreApplication::processEvents();

    // The untimed first find warms the file system caches, so neither timed way pays for a cold
    // read.
    RunFind(root); // warms the file system's caches for both
    FindRun bestFind;
    AddAllRun bestAdd;
    for (int round = 0; round < 3; ++round) {
        const FindRun f = RunFind(root);
        const AddAllRun a = RunAddAll(form, dialogs, root);
        std::printf("round %d: find %.1f ms (%d found), Add All %.1f ms (%d rows, longest "
                    "pause %.1f ms)\n",
                    round + 1, f.ms, f.lines, a.ms, a.rows, a.longestGapMs);
        // The best find and the best Add All are chosen on their own, so they may come from
        // different rounds; the row check compares those two.
        if (round == 0 || f.ms < bestFind.ms)
            bestFind = f;
        if (round == 0 || a.ms < bestAdd.ms)
            bestAdd = a;
    }
    // The 0.001 floor keeps the ratio finite if find reports 0 ms.
    const double ratio = bestAdd.ms / std::max(0.001, bestFind.ms);
    std::printf("\nbest find: %.1f ms, best Add All: %.1f ms, ratio %.2f (%s: at most 2)\n",
                bestFind.ms, bestAdd.ms, ratio, ratio <= 2.0 ? "goal met" : "GOAL MISSED");
    std::printf("rows %s the books find lists (%d and %d)\n",
                bestAdd.rows == bestFind.lines ? "match" : "DO NOT MATCH", bestAdd.rows,
                bestFind.lines);
    std::printf("longest pause of the window during the walk: %.1f ms\n", bestAdd.longestGapMs);
    if (!dialogs.messages().isEmpty())
        std::printf("messages shown: %lld\n", static_cast<long long>(dialogs.messages().size()));

    RowGrowth(form, parser.value(rowsOption).toInt());
    return 0;
}
