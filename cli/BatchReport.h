#pragma once

#include "convert/Conversion.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// What a conversion without a window tells on the standard error: the progress while it runs,
// the failures and the count at the end.
class BatchReport
{
public:
    struct Style {
        // A terminal gets one line updated in place; anything else one line per finished book.
        bool terminal = false;
        // Failures only.
        bool quiet = false;
        // The terminal's width.
        int columns = 80;
    };
    using Writer = std::function<void(const QString&)>;

    BatchReport(int books, Style style, Writer write);

    // The style for the standard error as it is now.
    static Style ForStandardError(bool quiet);

    // Names and reasons are shown with their control characters escaped (CommandLine::Printable).

    // A book has started; row is its number in the batch, from 1.
    void started(int row, const QString& name);
    // A book has ended; a failure gives the reason.
    void finished(const QString& name, const std::optional<QString>& failureReason);
    // A book was not converted because its PDF is up to date (--update); no failure.
    void skipped(const QString& name);
    // The last words: each failure in list order as "name: reason" (with the converter's own
    // last line below it when the reason is in other words), then the count, which counts the
    // files the walks could not name too. A run stopped by a signal says how far it came.
    void summary(const QList<Conversion::Failure>& failures, bool stopped, int unlisted = 0);

    // The progress line for a terminal of the given width.
    static QString ProgressLine(int row, int books, const QString& name, int columns);

private:
    void clearLine();

    int m_books;
    Style m_style;
    Writer m_write;
    int m_finished = 0;
    int m_skipped = 0;
    bool m_lineShown = false;
};
