// Extracts an archive into a folder through cUnzip, the way the converter deployment does,
// and prints the time it took.
// Usage: bench_unzip <archive> <folder>

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "unzip/cUnzip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: bench_unzip <archive> <folder>\n";
        return 2;
    }
    SetProgramFolder(QStringLiteral(TAVREL_PROGRAM_DIR));
    QElapsedTimer timer;
    timer.start();
    cUnzip u;
    u.setZipFile(args.at(1));
    u.setUseFolderNames(true);
    u.setUnzipFolder(args.at(2));
    const bool ok = u.Unzip();
    QTextStream(stdout) << "cUnzip extraction: " << timer.nsecsElapsed() / 1e9 << " s\n";
    if (!ok)
        err << "extraction reported a problem\n";
    return ok ? 0 : 1;
}
