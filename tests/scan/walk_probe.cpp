// Walks a folder as the folder button does and prints the folder list, "--", then the rows.
// The tests run it as another user to meet folders that the system refuses to list.
#include "base/Dialogs.h"
#include "base/FileRows.h"
#include "scan/AddFolder.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace
{

class PrintedDialogs : public Dialogs
{
public:
    void message(const QString& text, const QString&, Icon) override
    {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    }
    void messageWithDetails(const QString& text, const QString& title, Icon icon,
                            const QString&) override
    {
        message(text, title, icon);
    }
    bool askYesNo(const QString&, const QString&) override { return false; }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
    bool openFolder(const QString&) override { return false; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: walk_probe FOLDER PATTERN\n");
        return 2;
    }
    PrintedDialogs dialogs;
    QStringList folders{args[1] + QLatin1Char('/')};
    AddFolder::GetSubDirectories2016(folders, true, dialogs);
    RowList rows;
    AddFolder::AddFolderFiles(rows, folders, args[2]);
    for (const QString& f : std::as_const(folders))
        std::printf("%s\n", f.toUtf8().constData());
    std::printf("--\n");
    for (const QString& r : std::as_const(rows.rows))
        std::printf("%s\n", r.toUtf8().constData());
    return 0;
}
