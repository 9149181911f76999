/*
 * Works out how many conversions run at once and whether converters are kept warm. Machine::Now
 * takes the processor count and MemAvailable, and MachineSlots caps the processors by memory. The
 * stored text or the --jobs number is turned into a count, with 0 meaning the machine's own count.
 * A settings store that can't be read gives one slot and a warm converter.
 */
#include "convert/JobSettings.h"

#include "base/RuntimeError.h"
#include "base/Settings.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <limits>

namespace Jobs
{

Machine Machine::Now()
{
    Machine machine;
    machine.processors = std::max(1, QThread::idealThreadCount());
    // /proc files report a size of 0: read them to their end.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly))
        machine.availableBytes = MemAvailable(meminfo.readAll());
    return machine;
}

std::optional<qint64> MemAvailable(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // mid(13) skips "MemAvailable:"; "MemAvailable:  8123456 kB" gives 8123456 × 1024 bytes.
        const QList<QByteArray> words = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kilobytes = words.value(0).toLongLong(&ok);
        // Refused when multiplying by 1024 would overflow qint64.
        if (!ok || kilobytes < 0 || kilobytes > std::numeric_limits<qint64>::max() / 1024)
            return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

int MachineSlots(const Machine& machine)
{
    qint64 slots = std::max(1, machine.processors);
    if (machine.availableBytes)
        slots = std::min(slots, *machine.availableBytes / ConverterBytes);
    return static_cast<int>(std::max<qint64>(1, slots));
}

int Slots(const QString& setting, const Machine& machine)
{
    const QString text = setting.trimmed();
    // Digits only: a sign, a fraction or a word is not a whole number of jobs.
    const bool digits = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!digits)
        return 1;
    bool ok = false;
    // The text is digits only by now, so toInt fails only on overflow: "99999999999" gives
    // INT_MAX, and "007" gives 7.
    const int jobs = text.toInt(&ok);
    // A whole number too large to hold means no limit worth keeping.
    if (!ok)
        return std::numeric_limits<int>::max();
    return ForCommandLine(jobs, machine);
}

int ForCommandLine(int jobs, const Machine& machine)
{
    return jobs == 0 ? MachineSlots(machine) : jobs;
}

int FromSettings()
{
    QString setting;
    try {
        setting = Settings::GetSetting(SettingsKey::Jobs, QString());
    } catch (const RuntimeError&) {
        return 1;
    }
    return Slots(setting, Machine::Now());
}

bool WarmFromSettings()
{
    try {
        // Only "0" after trimming turns it off, so " 0 " does and "00" doesn't.
        return Settings::GetSetting(SettingsKey::WarmConverter, QString()).trimmed() !=
               QLatin1String("0");
    } catch (const RuntimeError&) {
        return true;
    }
}

} // namespace Jobs
