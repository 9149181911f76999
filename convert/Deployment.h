#pragma once

#include "convert/ConversionJob.h"
#include "convert/RunFolder.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Handler;

// The converter tree is unpacked into a run folder of its own for one run and removed with it.
namespace Deployment
{

// Names inside the run folder.
inline const QString ArchiveName = QStringLiteral("calibre.zip");
// The archive while it is written; a run killed then leaves it.
inline const QString ArchivePartName = QStringLiteral("calibre.zip.part");
inline const QString TreeName = QStringLiteral("calibre");
inline const QString ConverterName = QStringLiteral("calibre/ebook-convert");
inline const QString WorkerName = QStringLiteral("calibre/converter-worker.py");
// What runs the warm converter: calibre's own interpreter, from the calibre package.
inline const QString WorkerHost = QStringLiteral("/usr/bin/calibre-debug");

// A resource of the program as bytes; fails when it isn't there.
QByteArray LoadResourceData(const QString& type, int id);
// The converter archive, resource "CUSTOM" 101.
QByteArray LoadConverterArchive();

// Where the archive bytes come from: the resource, unless a test put another source in place
// for the guard's life.
using ArchiveSource = std::function<QByteArray()>;
class ScopedArchiveSource
{
public:
    explicit ScopedArchiveSource(ArchiveSource source);
    ~ScopedArchiveSource();
    ScopedArchiveSource(const ScopedArchiveSource&) = delete;
    ScopedArchiveSource& operator=(const ScopedArchiveSource&) = delete;

private:
    ArchiveSource m_previous;
};
QByteArray ConverterArchive();

// A run's deployed converter.
struct Deployed {
    std::unique_ptr<RunFolder> folder;
    DeployedConverter converter;
};

// Lines 108 to 124 of "Start Converting": loads the archive, makes the run folder and writes
// "calibre.zip" into it, unpacks it (the unzip status must be 0), deletes the copy and checks
// the converter. The first failing step is reported, naming the folder and the reason, and
// ends the deployment: nothing is returned then.
std::optional<Deployed> Deploy(Handler& handler);

// The converter in the unpacked tree: a regular file of ours, not a link. Fails otherwise.
DeployedConverter CheckConverter(const QString& runFolder);
// Adds the warm converter when the unpacked tree holds it as a file of ours and calibre-debug
// is there; otherwise each book runs the launcher.
void AddWorker(const QString& runFolder, DeployedConverter& converter);

// Fails unless the converter is still the file that was checked.
void Recheck(const DeployedConverter& converter);

// Removes the run folder with the converter tree: line 158.
void Remove(Handler& handler, std::optional<Deployed>& deployed);

} // namespace Deployment
