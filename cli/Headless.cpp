#include "cli/Headless.h"

#include "cli/CommandLine.h"
#include "cli/ConsoleDialogs.h"

#include <QDir>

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

    // The batch itself comes with the job engine.
    return Exit::Failed;
}

} // namespace CommandLine
