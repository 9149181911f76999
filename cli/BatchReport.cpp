/*
 * Keeps the counts of a batch and turns each event into text for one writer. On a terminal that is
 * a single status line, cleared and redrawn in place; anywhere else it is one line per book that
 * ended. started, finished and skipped update the counts and the books in hand, and tick redraws
 * the line as time passes. summary clears the line and writes the failures, the count and the
 * closing words. Without a clock, a timer started when the report is made measures the time.
 */
#include "cli/BatchReport.h"

#include "cli/ScreenColumns.h"
#include "cli/TerminalText.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdlib>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Moves to the start of the line and clears it.
const QString ClearLine = QStringLiteral("\r\x1b[K");

QString Files(int count)
{
    // Only exactly 1 is singular: "0 files", "1 file", "2 files".
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Cuts a name in the middle so that it fits the columns.
QString Elided(const QString& name, qsizetype width)
{
    return ScreenColumns::Elided(name, int(width));
}

// "4:10", "1:35:20"
QString Duration(qint64 milliseconds)
{
    // Minutes are padded to two digits only when hours are shown. For example, 250000 ms is 250 s
    // and gives "4:10", while 5720000 ms is 5720 s and gives 1 hour, 35 minutes and 20 seconds,
    // "1:35:20".
    const qint64 seconds = milliseconds / 1000;
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2")
            .arg((seconds / 60) % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesAndSeconds
                     : minutesAndSeconds;
}

} // namespace

BatchReport::BatchReport(int books, Style style, Writer write, Clock clock)
    : m_books(books), m_style(style), m_write(std::move(write)), m_clock(std::move(clock))
{
    if (!m_clock) {
        // The timer is held by a shared pointer so every copy of the clock reads the same start.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

BatchReport::Style BatchReport::ForStandardError(bool quiet)
{
    Style style;
    style.quiet = quiet;
    // Only a terminal gets the in-place line; if the size query fails or reports 0 columns, the
    // width stays at 80.
    style.terminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (style.terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        style.columns = size.ws_col;
    return style;
}

qint64 BatchReport::TimeLeft(qint64 elapsed, int ran, int remaining)
{
    if (ran <= 0)
        return -1;
    // For example, 60000 ms after 4 books ran with 6 still to end gives 90000 ms; with none run
    // yet, -1 makes the line show "--:--".
    return elapsed * remaining / ran;
}

QString BatchReport::ProgressLine(const Progress& p, int columns)
{
    const QString head =
        QStringLiteral("[%1/%2] %3 failed, %4 elapsed, ETA %5")
            .arg(p.done)
            .arg(p.books)
            .arg(p.failed)
            .arg(Duration(p.elapsed), p.left < 0 ? QStringLiteral("--:--") : Duration(p.left));
    // One column stays free: a full line would wrap on some terminals.
    const qsizetype width = qMax(columns - 1, 1);
    // With no book in hand the line is the counts alone, cut to fit.
    if (p.name.isEmpty())
        return Elided(head, width);
    const QString lead = head + QStringLiteral(" - Processing: ");
    // The room is counted in screen columns; below 8 columns the name is left out rather than cut
    // to almost nothing.
    const qsizetype room = width - ScreenColumns::Width(lead);
    if (room < 8)
        return Elided(head, width);
    return lead + Elided(p.name, room);
}

bool BatchReport::bookEnded(const QString& name)
{
    // removeOne drops the first match only, so when two books of the same name are in hand, one
    // entry stays.
    m_inHand.removeOne(name);
    if (m_style.terminal)
        drawLine();
    // On a terminal the status line stands in for the per-book lines; elsewhere quiet suppresses
    // them.
    return !m_style.terminal && !m_style.quiet;
}

void BatchReport::drawLine()
{
    // A quiet terminal shows no status line at all, and bookEnded gives it no per-book lines
    // either.
    if (!m_style.terminal || m_style.quiet)
        return;
    const qint64 elapsed = m_clock();
    // Skipped books are taken out of those that ran, so they don't make the pace look faster, but
    // they still count as ended.
    const Progress progress{m_finished,
                            m_books,
                            m_failed,
                            elapsed,
                            TimeLeft(elapsed, m_finished - m_skipped, m_books - m_finished),
                            m_inHand.isEmpty() ? QString()
                                               : CommandLine::Printable(m_inHand.constLast())};
    m_write(ClearLine + ProgressLine(progress, m_style.columns));
    // tick and clearLine act only after a line has actually been drawn.
    m_lineShown = true;
}

void BatchReport::tick()
{
    if (m_lineShown)
        drawLine();
}

void BatchReport::started(int row, const QString& name)
{
    Q_UNUSED(row); // the line counts the books that ended
    m_inHand.append(name);
    drawLine();
}

void BatchReport::finished(const QString& name, const std::optional<QString>& failureReason)
{
    // The counts change before bookEnded redraws, so the new line already includes this book.
    ++m_finished;
    if (failureReason)
        ++m_failed;
    if (!bookEnded(name))
        return;
    const QString count = QStringLiteral("[%1/%2] ").arg(m_finished).arg(m_books);
    const QString shown = CommandLine::Printable(name);
    if (failureReason)
        m_write(count + QStringLiteral("Failed: ") + shown + QStringLiteral(": ") +
                CommandLine::Printable(*failureReason) + QLatin1Char('\n'));
    else
        m_write(count + QStringLiteral("Converted: ") + shown + QLatin1Char('\n'));
}

void BatchReport::skipped(const QString& name)
{
    // A skipped book counts as ended but not as run, which keeps it out of TimeLeft's pace.
    ++m_finished;
    ++m_skipped;
    if (!bookEnded(name))
        return;
    m_write(QStringLiteral("[%1/%2] Skipped: ").arg(m_finished).arg(m_books) +
            CommandLine::Printable(name) + QStringLiteral(" (up to date)\n"));
}

void BatchReport::clearLine()
{
    if (m_lineShown)
        m_write(ClearLine);
    m_lineShown = false;
}

void BatchReport::summary(const QList<Conversion::Failure>& failures, bool stopped, int unlisted)
{
    // Clearing first keeps the summary from starting on top of the status line.
    clearLine();
    QString text;
    // As the window's details: "name: reason", then the converter's own line when it differs.
    if (!failures.isEmpty()) {
        QList<Conversion::Failure> shown;
        for (const Conversion::Failure& failure : failures) {
            // When the reason already quotes the converter's printed line, that line is not
            // repeated below it.
            const bool quoted = failure.reason.contains(failure.printed);
            shown.append({CommandLine::Printable(failure.fileName),
                          CommandLine::Printable(failure.reason),
                          quoted ? QString() : CommandLine::Printable(failure.printed)});
        }
        text += Conversion::ClosingDetails(shown) + QLatin1Char('\n');
        // The folder is escaped as a whole, not the kept log's path.
        if (const QString logs = Conversion::KeptLogsFolder(failures); !logs.isEmpty())
            text += Conversion::KeptLogsLine(CommandLine::Printable(logs)) + QLatin1Char('\n');
        if (const QString lost = Conversion::LostLogsLine(failures); !lost.isEmpty())
            text += lost + QLatin1Char('\n');
    }
    if (!failures.isEmpty() || unlisted > 0) {
        // Unlisted files count both as not converted and in the total: 2 failures among 10 books
        // plus 1 unlisted file gives 3 of 11.
        text += Conversion::NotConvertedCount(int(failures.size()) + unlisted, m_books + unlisted);
        if (unlisted > 0)
            text += QStringLiteral(" (%1 could not be listed)").arg(unlisted);
        text += QLatin1Char('\n');
    }
    // A stop takes precedence over the done lines; quiet drops the done line but never the
    // failures or the count.
    if (stopped)
        text += QStringLiteral("Stopped after ") + QString::number(m_finished) +
                QStringLiteral(" of ") + Files(m_books) + QLatin1Char('\n');
    else if (failures.isEmpty() && unlisted == 0 && !m_style.quiet && m_skipped > 0)
        text += QStringLiteral("Done: %1 converted, %2 skipped\n")
                    .arg(m_books - m_skipped)
                    .arg(m_skipped);
    else if (failures.isEmpty() && unlisted == 0 && !m_style.quiet)
        text += QStringLiteral("Done: ") + Files(m_books) + QStringLiteral(" converted\n");
    // Nothing at all is written when there is nothing to say, for example a quiet run with no
    // failures.
    if (!text.isEmpty())
        m_write(text);
}
