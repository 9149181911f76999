#pragma once

#include <QString>
#include <QStringList>

class Dialogs;

// The open-files dialog as the "Add MOBI File(s)" button drives it: properties set before it is
// shown, and the result in FileName afterwards.
class CommonDialog
{
public:
    // The room for the result: the folder, the names and the separators between them.
    static constexpr qsizetype Capacity = 30000;
    static constexpr QChar Nul = QChar(0);

    QString FileName;
    int Flags = 0;
    QString DialogTitle;
    // Description and pattern pairs, each followed by "|": "MOBI (*.mobi)|*.mobi|". A choice of
    // several patterns joins them with ";": "Kindle books|*.mobi;*.azw3|".
    QString Filter;

    // Shows the dialog. FileName becomes "" on Cancel, the full path for one file, or the folder
    // followed by the bare names, all separated by NUL, for several. A result beyond Capacity
    // fails with the error number TooManyFiles and leaves FileName "".
    void ShowOpen(Dialogs& dialogs);

    // The result text for the picked paths, as ShowOpen stores it.
    static QString ResultText(const QStringList& paths);
    // The filter in the form the dialogs take: "MOBI (*.mobi)", "Kindle books (*.mobi *.azw3)".
    static QString DialogFilter(const QString& filter);
};
