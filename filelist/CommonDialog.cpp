/*
 * Turns the files picked in an open dialog into one FileName text, and a filter into the dialog's
 * form. ShowOpen gets the paths from Dialogs, ResultText packs several as their shared folder and
 * each remainder after a Nul, and a text longer than Capacity empties FileName and raises
 * TooManyFiles.
 */
#include "filelist/CommonDialog.h"

#include "base/BookFormats.h"
#include "base/Dialogs.h"
#include "base/Main.h"
#include "base/RuntimeError.h"

namespace
{

// The longest folder prefix (up to and including a separator) that every path shares.
qsizetype CommonFolderLength(const QStringList& paths)
{
    // Starts at the first path's own folder and only shrinks; ResultText calls this only with two
    // or more paths.
    qsizetype length = paths.front().lastIndexOf(Main::Separator) + 1;
    for (const QString& path : paths) {
        qsizetype same = 0;
        const qsizetype limit = std::min(length, path.size());
        while (same < limit && path[same] == paths.front()[same])
            ++same;
        length = std::min(length, same);
        // A shared run can end inside a name (/a/bc and /a/bd share /a/b), so the length falls
        // back to the last separator, giving /a/.
        while (length > 0 && paths.front()[length - 1] != Main::Separator)
            --length;
    }
    return length;
}

} // namespace

void CommonDialog::ShowOpen(Dialogs& dialogs)
{
    const QStringList paths = dialogs.openFiles(DialogTitle, DialogFilter(Filter));
    const QString result = ResultText(paths);
    if (result.size() > Capacity) {
        FileName.clear();
        Raise(
            ErrorNumber::TooManyFiles,
            QStringLiteral("The FileName buffer is too small to store the selected file name(s)"));
    }
    FileName = result;
}

QString CommonDialog::ResultText(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    if (paths.size() == 1)
        return paths.front();
    // The folder keeps its separator only when it is the root, as the dialog gives it.
    const qsizetype prefix = CommonFolderLength(paths);
    QString folder = paths.front().left(prefix);
    if (folder.size() > 1 && folder.endsWith(Main::Separator))
        folder.chop(1);
    QString result = folder;
    for (const QString& path : paths)
        result += Nul + path.mid(prefix);
    return result;
}

QString CommonDialog::DialogFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList choices;
    // Parts come as description and pattern pairs; a trailing odd part is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        // The dialogs separate the patterns of one choice with blanks.
        const QString pattern =
            QString(parts[i + 1]).replace(QChar(BookFormats::PatternSeparator), QLatin1Char(' '));
        if (description.isEmpty() && pattern.isEmpty())
            continue;
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        // A description that already ends in its patterns does not get them twice.
        choices << (description.endsWith(shown) ? description
                                                : description + QLatin1Char(' ') + shown);
    }
    return choices.join(QStringLiteral(";;"));
}
