#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// The "Jobs" setting: how many conversions run at once.
namespace Jobs
{

// What one running converter needs: ebook-convert and its PDF renderer's processes peaked at
// about 360 MiB resident on a small book; the rest is headroom for bigger ones.
inline constexpr qint64 ConverterBytes = 400LL * 1024 * 1024;

// What the machine offers at the start of a run.
struct Machine {
    int processors = 1;
    // MemAvailable; none when the kernel doesn't tell.
    std::optional<qint64> availableBytes;

    static Machine Now();
};

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<qint64> MemAvailable(const QByteArray& meminfo);

// As many converters as the machine can take: one per processor, but no more than the
// available memory holds at ConverterBytes each; at least one.
int MachineSlots(const Machine& machine);

// The number of converters at once for a stored "Jobs" text: "", "1" and anything that is not a
// whole number give 1; "0" gives MachineSlots; N > 1 gives N.
int Slots(const QString& setting, const Machine& machine);

// The command line's --jobs: 0, its default, gives MachineSlots; N gives N.
inline constexpr int CommandLineDefault = 0;
int ForCommandLine(int jobs, const Machine& machine);

// The stored setting for this machine. A store that can't be read counts as no setting: the
// run goes on one book at a time and shows nothing.
int FromSettings();

// The "WarmConverter" setting: "0" runs the launcher once per book; anything else, or no
// setting, keeps a warm converter per slot.
bool WarmFromSettings();

} // namespace Jobs
