#pragma once

#include "convert/Conversion.h"

#include <QList>
#include <QString>
#include <QStringList>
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
    // Milliseconds since the batch started.
    using Clock = std::function<qint64()>;

    // Without a clock, the time since the report was made.
    BatchReport(int books, Style style, Writer write, Clock clock = {});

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

    // Draws the terminal's line again, for the time that went by; nothing for anything else.
    void tick();

    // What the terminal's line shows.
    struct Progress {
        int done = 0; // books ended, skipped ones included
        int books = 0;
        int failed = 0;
        qint64 elapsed = 0; // milliseconds
        qint64 left = -1;   // milliseconds, -1 while unknown
        QString name;       // the book in hand, "" when none
    };
    // "[12/300] 1 failed, 0:04:10 elapsed, ETA 1:35:20 - Processing: name", the name cut in the
    // middle to fit a terminal of the given width.
    static QString ProgressLine(const Progress& progress, int columns);
    // The time left: the books still to end at the pace of those that ran (skipped ones take
    // no time); -1 before any ran.
    static qint64 TimeLeft(qint64 elapsed, int ran, int remaining);

private:
    void clearLine();
    // The book is no longer in hand; on a terminal the status line is drawn again. Whether a
    // line of its own is to be written for it.
    bool bookEnded(const QString& name);
    void drawLine();

    int m_books;
    Style m_style;
    Writer m_write;
    Clock m_clock;
    int m_finished = 0;
    int m_skipped = 0;
    int m_failed = 0;
    bool m_lineShown = false;
    // The books in hand, in the order they started; the last is shown.
    QStringList m_inHand;
};
