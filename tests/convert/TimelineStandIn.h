#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A stand-in converter that keeps a timeline of its calls, to see their order and overlap.
namespace ConvertTest
{

// Each call appends "start <ns> <name>" when it begins and "end <ns> <code> <name>" when it
// ends to the file named by STANDIN_TIMELINE (name: the input's file name, ns: wall clock).
// It sleeps STANDIN_SECONDS (0.3 when unset), three times as long for names holding "long";
// then names holding "fail" print a calibre error and exit 1, the others write a small PDF to
// the second argument.
QByteArray TimelineConverterScript();
// The converter archive with it as "calibre/ebook-convert".
QByteArray TimelineArchive();

// Points the stand-in's timeline at the file and sets how long each call sleeps.
void KeepTimelineIn(const QString& file, double seconds);

struct Call {
    QString name;
    qint64 start = 0;
    qint64 end = -1; // -1 while it has not ended
    int code = -1;
};

// The calls in the order they started.
QList<Call> Timeline(const QString& file);

// The most calls that ran at the same moment.
int MostAtOnce(const QList<Call>& calls);

} // namespace ConvertTest
