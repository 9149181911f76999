#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers for the conversion tests.
namespace ConvertTest
{

// Makes a ZIP at zipPath from the files (relative name, content); names ending in ".sh" or
// named "ebook-convert" are made executable. Uses the zip program.
bool MakeZip(const QString& zipPath, const QList<QPair<QString, QByteArray>>& files);

// A stand-in converter: records each call's arguments (one line each, then "--") in
// <TEMP>/calls.log, fails for inputs whose name holds "fail", takes 0.3 s for names holding
// "slow", otherwise writes a small PDF to its second argument.
QByteArray FakeConverterScript();

// Reads the recorded calls: one list of arguments per call.
QList<QStringList> RecordedCalls(const QString& tempFolder);

// Every entry directly in the folder.
QStringList Entries(const QString& folder);

// SHA-256 of a file's bytes; empty when it can't be read.
QByteArray Digest(const QString& path);

} // namespace ConvertTest
