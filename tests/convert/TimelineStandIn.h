#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>

// A stand-in converter that keeps a timeline of its calls, to see their order and overlap, and
// that can be held until the test lets it go on.
namespace ConvertTest
{

// Each call appends "start <ns> <name>" when it begins and "end <ns> <code> <name>" when it
// ends to the file named by STANDIN_TIMELINE (name: the input's file name, ns: wall clock).
// When STANDIN_GATE names a folder, each call waits after its start until a file named after
// its input appears there (giving up after a minute with exit code 4, so that a test that
// never opens a gate fails instead of hanging). Then names holding "fail" print a calibre
// error and exit 1, the others write a small PDF to the second argument.
QByteArray TimelineConverterScript();
// The converter archive with it as "calibre/ebook-convert".
QByteArray TimelineArchive();

// Points the stand-in's timeline at the file; with a gate folder every call waits for its gate,
// without one every call goes straight on.
void KeepTimelineIn(const QString& file, const QString& gateFolder = QString());
// Lets the calls for that input (its file name) go on.
void OpenGate(const QString& gateFolder, const QString& name);

struct Call {
    QString name;
    qint64 start = 0;
    qint64 end = -1; // -1 while it has not ended
    int code = -1;
};

// The calls in the order they started.
QList<Call> Timeline(const QString& file);

// The names of the calls, in the order they started.
QStringList Names(const QList<Call>& calls);
// The calls that have started and not ended yet.
QList<Call> Running(const QList<Call>& calls);
// True when a call for that name has ended.
bool HasEnded(const QList<Call>& calls, const QString& name);

// The most calls that ran at the same moment.
int MostAtOnce(const QList<Call>& calls);

// Hands the timeline to a callback each time it grew. It is looked at every few milliseconds
// while the event loop runs; the runs under test let timers run while they wait.
class TimelineWatch
{
public:
    TimelineWatch(const QString& file, std::function<void(const QList<Call>&)> changed);
    TimelineWatch(const TimelineWatch&) = delete;
    TimelineWatch& operator=(const TimelineWatch&) = delete;

private:
    QString m_file;
    std::function<void(const QList<Call>&)> m_changed;
    qint64 m_size = -1;
    QTimer m_timer;
};

} // namespace ConvertTest
