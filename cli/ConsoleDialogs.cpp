/*
 * Implements Dialogs for a run without a window. Every message goes to standard error as its title
 * followed by the text. Questions are answered No, and inputs and choices get empty answers, so
 * callers take their cancel path.
 */
#include "cli/ConsoleDialogs.h"

#include "cli/StandardStreams.h"

void ConsoleDialogs::message(const QString& text, const QString& title, Icon icon)
{
    Q_UNUSED(icon);
    // The boxes break lines with carriage returns.
    QString lines = text;
    // "\r\n" is replaced before a lone "\r", so a pair becomes one line break, not two.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    CommandLine::PrintError(title + QStringLiteral(": ") + lines.trimmed());
}

void ConsoleDialogs::messageWithDetails(const QString& text, const QString& title, Icon icon,
                                        const QString& details)
{
    if (details.isEmpty()) {
        message(text, title, icon);
        return;
    }
    QString indented = details;
    // Each further line of the details gets the same four spaces as the first, so they line up.
    indented.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    message(text + QStringLiteral("\n    ") + indented, title, icon);
}

bool ConsoleDialogs::askYesNo(const QString& text, const QString& title)
{
    message(text, title, Icon::Question);
    // No one can answer here, so the question is shown and taken as No.
    return false;
}

QString ConsoleDialogs::inputBox(const QString&, const QString&, const QString&)
{
    return {};
}

QStringList ConsoleDialogs::openFiles(const QString&, const QString&)
{
    return {};
}

QString ConsoleDialogs::browseForFolder(const QString&, const QString&)
{
    return {};
}

bool ConsoleDialogs::openFolder(const QString&)
{
    return false;
}
