/*
 * Provides a converter script that appends start and end lines with nanosecond wall-clock times to
 * a timeline file, plus readers that turn that file into Call records and measure order and
 * overlap. KeepTimelineIn sets the environment the script reads and must run before the converter
 * starts; OpenGate releases a held call; Timeline, Running, HasEnded and MostAtOnce read the
 * result, and TimelineWatch rereads it as it grows.
 */
#include "TimelineStandIn.h"

#include "ConvertTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <limits>

namespace ConvertTest
{

QByteArray TimelineConverterScript()
{
    // Names match on the input's file name only. A shut gate polls 3000 times at 0.02 s, about 60
    // s, then sets code 4 but still writes the end line, so every started call is closed in the
    // timeline.
    return "#!/bin/sh\n"
           "log=\"$STANDIN_TIMELINE\"\n"
           "name=${1##*/}\n"
           "printf 'start %s %s\\n' \"$(date +%s%N)\" \"$name\" >> \"$log\"\n"
           "code=0\n"
           "if [ -n \"$STANDIN_GATE\" ]; then\n"
           "  polls=0\n"
           "  while [ ! -e \"$STANDIN_GATE/$name\" ]; do\n"
           "    polls=$((polls + 1))\n"
           "    if [ $polls -gt 3000 ]; then echo 'the gate stayed shut'; code=4; break; fi\n"
           "    sleep 0.02\n"
           "  done\n"
           "fi\n"
           "if [ $code -eq 0 ]; then\n"
           "  case \"$name\" in\n"
           "  *fail*) echo 'calibre.ebooks.mobi.MobiError: Unknown book type'; code=1 ;;\n"
           "  *) { printf '%%PDF-1.4 fake\\n%%%%EOF\\n' > \"$2\"; } 2>/dev/null || code=3 ;;\n"
           "  esac\n"
           "fi\n"
           "printf 'end %s %s %s\\n' \"$(date +%s%N)\" \"$code\" \"$name\" >> \"$log\"\n"
           "exit $code\n";
}

QByteArray TimelineArchive()
{
    return ZipBytes({{QStringLiteral("calibre/ebook-convert"), TimelineConverterScript()}});
}

void KeepTimelineIn(const QString& file, const QString& gateFolder)
{
    qputenv("STANDIN_TIMELINE", QFile::encodeName(file));
    // Clearing STANDIN_GATE matters: a gate folder left from an earlier test would otherwise hold
    // every call.
    if (gateFolder.isEmpty())
        qunsetenv("STANDIN_GATE");
    else
        qputenv("STANDIN_GATE", QFile::encodeName(gateFolder));
}

void OpenGate(const QString& gateFolder, const QString& name)
{
    // An empty file is enough; the QFile closes it when the function returns.
    QFile gate(gateFolder + QLatin1Char('/') + name);
    if (!gate.open(QIODevice::WriteOnly))
        qFatal("The gate %s could not be opened", qPrintable(gate.fileName()));
}

QList<Call> Timeline(const QString& file)
{
    QList<Call> calls;
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("start") && words.size() >= 3) {
            // The name is rejoined from the remaining words, so a name with spaces survives.
            calls.append({words.mid(2).join(QLatin1Char(' ')), words[1].toLongLong(), -1, -1});
        } else if (words.value(0) == QLatin1String("end") && words.size() >= 4) {
            const QString name = words.mid(3).join(QLatin1Char(' '));
            // The earliest call of that name that has not ended yet.
            for (Call& call : calls) {
                if (call.name == name && call.end < 0) {
                    call.end = words[1].toLongLong();
                    call.code = words[2].toInt();
                    break;
                }
            }
        }
    }
    return calls;
}

QStringList Names(const QList<Call>& calls)
{
    QStringList names;
    for (const Call& call : calls)
        names << call.name;
    return names;
}

QList<Call> Running(const QList<Call>& calls)
{
    QList<Call> running;
    for (const Call& call : calls)
        if (call.end < 0)
            running << call;
    return running;
}

bool HasEnded(const QList<Call>& calls, const QString& name)
{
    return std::any_of(calls.begin(), calls.end(),
                       [&](const Call& call) { return call.name == name && call.end >= 0; });
}

int MostAtOnce(const QList<Call>& calls)
{
    // Sweep over the starts and ends; an end at the same moment as a start comes first.
    QList<std::pair<qint64, int>> events;
    for (const Call& call : calls) {
        events.append({call.start, +1});
        // A call still running gets the largest time as its end, so it counts as running to the
        // end of the sweep.
        events.append({call.end < 0 ? std::numeric_limits<qint64>::max() : call.end, -1});
    }
    // Pairs sort by time, then by change, so -1 precedes +1 at equal times: calls 0–5 and 5–9 give
    // 1, not 2.
    std::sort(events.begin(), events.end());
    int running = 0;
    int most = 0;
    for (const auto& [moment, change] : events) {
        running += change;
        most = std::max(most, running);
    }
    return most;
}

TimelineWatch::TimelineWatch(const QString& file, std::function<void(const QList<Call>&)> changed)
    : m_file(file), m_changed(std::move(changed))
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 size = QFileInfo(m_file).size();
        // Only a change in file size triggers a reread; m_size starts at -1, so the first tick
        // always calls back, with an empty list if the file does not exist yet (its size reads as
        // 0).
        if (size == m_size)
            return;
        m_size = size;
        m_changed(Timeline(m_file));
    });
    // Polls every 10 ms, and only while an event loop runs.
    m_timer.start(10);
}

} // namespace ConvertTest
