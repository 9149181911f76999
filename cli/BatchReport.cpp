#include "cli/BatchReport.h"

#include "cli/CommandLine.h"

#include <QByteArray>
#include <QFileInfo>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr int BarWidth = 20;
// Moves to the start of the line and clears it.
const QString ClearLine = QStringLiteral("\r\x1b[K");

QString Files(int count)
{
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Cuts a name in the middle so that it fits; the start and the extension stay readable.
QString Elided(const QString& name, qsizetype width)
{
    if (name.size() <= width)
        return name;
    if (width <= 1)
        return name.left(qMax<qsizetype>(width, 0));
    const qsizetype tail = (width - 1) / 2;
    return name.left(width - 1 - tail) + QChar(0x2026) + name.right(tail);
}

} // namespace

BatchReport::BatchReport(int books, Style style, Writer write)
    : m_books(books), m_style(style), m_write(std::move(write))
{
}

BatchReport::Style BatchReport::ForStandardError(bool quiet)
{
    Style style;
    style.quiet = quiet;
    style.terminal = ::isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (style.terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        style.columns = size.ws_col;
    return style;
}

QString BatchReport::ProgressLine(int row, int books, const QString& name, int columns)
{
    const QString head = QStringLiteral("[%1/%2] Processing: ").arg(row).arg(books);
    const int filled = books > 0 ? row * BarWidth / books : 0;
    const int percent = books > 0 ? row * 100 / books : 0;
    const QString bar = QStringLiteral(" [") + QString(filled, QLatin1Char('#')) +
                        QString(BarWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                        QString::number(percent) + QLatin1Char('%');
    // One column stays free: a full line would wrap on some terminals.
    const qsizetype room = columns - 1 - head.size() - bar.size();
    if (room < 8)
        return Elided(head + name, qMax(columns - 1, 1));
    return head + Elided(name, room) + bar;
}

void BatchReport::started(int row, const QString& name)
{
    if (!m_style.terminal || m_style.quiet)
        return;
    m_write(ClearLine + ProgressLine(row, m_books, CommandLine::Printable(name), m_style.columns));
    m_lineShown = true;
}

void BatchReport::finished(const QString& name, const std::optional<QString>& failureReason)
{
    ++m_finished;
    if (m_style.terminal || m_style.quiet)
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
    ++m_finished;
    ++m_skipped;
    if (m_style.terminal || m_style.quiet)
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
    clearLine();
    QString text;
    // As the window's details: "name: reason", then the converter's own line when it differs.
    if (!failures.isEmpty()) {
        QList<Conversion::Failure> shown;
        QString logs;
        for (const Conversion::Failure& failure : failures) {
            const bool quoted = failure.reason.contains(failure.printed);
            shown.append({CommandLine::Printable(failure.fileName),
                          CommandLine::Printable(failure.reason),
                          quoted ? QString() : CommandLine::Printable(failure.printed)});
            if (logs.isEmpty() && !failure.log.isEmpty())
                logs = QFileInfo(failure.log).path();
        }
        text += Conversion::ClosingDetails(shown) + QLatin1Char('\n');
        // The folder is escaped as a whole, not the kept log's path.
        if (!logs.isEmpty())
            text += QStringLiteral("The converter's logs of these books are kept in ") +
                    CommandLine::Printable(logs) + QLatin1Char('\n');
    }
    if (!failures.isEmpty() || unlisted > 0) {
        text += Conversion::NotConvertedCount(int(failures.size()) + unlisted, m_books + unlisted);
        if (unlisted > 0)
            text += QStringLiteral(" (%1 could not be listed)").arg(unlisted);
        text += QLatin1Char('\n');
    }
    if (stopped)
        text += QStringLiteral("Stopped after ") + QString::number(m_finished) +
                QStringLiteral(" of ") + Files(m_books) + QLatin1Char('\n');
    else if (failures.isEmpty() && unlisted == 0 && !m_style.quiet && m_skipped > 0)
        text += QStringLiteral("Done: %1 converted, %2 skipped\n")
                    .arg(m_books - m_skipped)
                    .arg(m_skipped);
    else if (failures.isEmpty() && unlisted == 0 && !m_style.quiet)
        text += QStringLiteral("Done: ") + Files(m_books) + QStringLiteral(" converted\n");
    if (!text.isEmpty())
        m_write(text);
}
