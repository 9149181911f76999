/*
 * Unpacks the converter archive into a fresh run folder for one run and checks what came out.
 * Deploy runs each stage through the handler's step and stops at the first that fails. The archive
 * bytes come from the source a live ScopedArchiveSource put in place, else from the program's
 * resources. They are written under a temporary name and renamed, unpacked by cUnzip, their folder
 * modes tightened, and then deleted. The converter is checked with lstat and its device and inode
 * kept, so that Recheck can tell later whether the file was replaced.
 */
#include "convert/Deployment.h"

#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "job/PrivateFile.h"
#include "unzip/cUnzip.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int ResourceNotFound = 326;
constexpr int ObjectNotSet = 91;

// Empty unless a ScopedArchiveSource is alive; while it holds a source, ConverterArchive calls
// that instead of loading the resource.
Deployment::ArchiveSource g_archiveSource;

// A cUnzip that was never made raises ObjectNotSet here instead of being dereferenced as null.
cUnzip& Require(const std::unique_ptr<cUnzip>& unzip)
{
    if (!unzip)
        Raise(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
    return *unzip;
}

using Main::Native;

// Written under a temporary name with an explicit mode and renamed when whole.
void WriteArchive(const QByteArray& bytes, const RunFolder& folder)
{
    const QString path = folder.filePath(Deployment::ArchiveName);
    const QString part = folder.filePath(Deployment::ArchivePartName);
    const int fd = CreatePrivateFile(Native(part).constData(), O_WRONLY);
    if (fd < 0)
        RaiseErrno(errno, part);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    // A short write moves on and loops, and EINTR retries. A write of zero counts as ENOSPC, so
    // the loop cannot spin forever.
    while (error == 0 && left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        data += written;
        left -= written;
    }
    // A failing close can report an error the writes did not show; it is kept only when there was
    // no error before it.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename happens only after a whole write, so ArchiveName never names a partial file.
    if (error == 0 && ::rename(Native(part).constData(), Native(path).constData()) != 0)
        error = errno;
    // On any failure the part file is unlinked before the first error is raised.
    if (error != 0) {
        ::unlink(Native(part).constData());
        RaiseErrno(error, path);
    }
}

// The unzip module creates folders under the umask; nothing below the run folder stays
// writable by anyone but us.
void TightenModes(const QString& folder)
{
    DIR* dir = ::opendir(Native(folder).constData());
    if (!dir)
        RaiseErrno(errno, folder);
    QStringList entries;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries << folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    // The entries are gathered before this loop, so the directory stream is closed before the
    // recursion opens the next one.
    for (const QString& entry : std::as_const(entries)) {
        struct stat info {
        };
        // Links are skipped, so chmod never follows one out of the tree; an entry that vanished is
        // skipped too.
        if (::lstat(Native(entry).constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        // Masking with 0755 drops the write bits of group and others along with setuid, setgid and
        // sticky; 0777 becomes 0755 and 0664 becomes 0644.
        if (::chmod(Native(entry).constData(), info.st_mode & 0755) != 0)
            RaiseErrno(errno, entry);
        if (S_ISDIR(info.st_mode))
            TightenModes(entry);
    }
}

} // namespace

namespace Deployment
{

QByteArray LoadResourceData(const QString& type, int id)
{
    QFile resource(QStringLiteral(":/") + type + QLatin1Char('/') + QString::number(id));
    if (!resource.open(QIODevice::ReadOnly))
        Raise(ResourceNotFound, QStringLiteral("Resource with identifier '") + QString::number(id) +
                                    QStringLiteral("' not found"));
    return resource.readAll();
}

QByteArray LoadConverterArchive()
{
    return LoadResourceData(QStringLiteral("CUSTOM"), 101);
}

// The previous source is kept and restored by the destructor, so guards nest: when an inner guard
// goes, the outer one's source is back.
ScopedArchiveSource::ScopedArchiveSource(ArchiveSource source)
    : m_previous(std::exchange(g_archiveSource, std::move(source)))
{
}

ScopedArchiveSource::~ScopedArchiveSource()
{
    g_archiveSource = std::move(m_previous);
}

QByteArray ConverterArchive()
{
    return g_archiveSource ? g_archiveSource() : LoadConverterArchive();
}

DeployedConverter CheckConverter(const QString& runFolder)
{
    const QString path = runFolder + QLatin1Char('/') + ConverterName;
    struct stat info {
    };
    if (::lstat(Native(path).constData(), &info) != 0)
        Raise(ErrorNumber::FileNotFound,
              QStringLiteral("The converter is missing from the unpacked archive: ") + path);
    // lstat describes a link itself, so S_ISREG rejects a symlink here as well as a file owned by
    // another user.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        Raise(ErrorNumber::PathFileAccess,
              QStringLiteral("The unpacked converter is not a file of this user: ") + path);
    if (::access(Native(path).constData(), X_OK) != 0)
        Raise(ErrorNumber::PermissionDenied,
              QStringLiteral("The unpacked converter can't be run: ") + path);
    // Device and inode name the checked file for ConverterSlot's arguments and for Recheck.
    return {path, static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

void AddWorker(const QString& runFolder, DeployedConverter& converter)
{
    const QString path = runFolder + QLatin1Char('/') + WorkerName;
    struct stat info {
    };
    // Any failed condition returns with worker left empty, and chosenStart then always gives Cold.
    if (::lstat(Native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || ::access(Native(WorkerHost).constData(), X_OK) != 0)
        return;
    converter.worker = path;
    converter.workerDevice = static_cast<quint64>(info.st_dev);
    converter.workerInode = static_cast<quint64>(info.st_ino);
    converter.workerHost = WorkerHost;
}

void Recheck(const DeployedConverter& converter)
{
    struct stat info {
    };
    // An empty path, a missing file or a different device or inode all raise, so a file put in
    // place under the same path is caught.
    if (converter.path.isEmpty() || ::lstat(Native(converter.path).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode) || static_cast<quint64>(info.st_dev) != converter.device ||
        static_cast<quint64>(info.st_ino) != converter.inode)
        Raise(ErrorNumber::PathFileAccess,
              QStringLiteral("The converter was replaced during the run: ") + converter.path);
}

std::optional<Deployed> Deploy(Handler& h)
{
    QByteArray archive;
    std::unique_ptr<RunFolder> folder;
    std::unique_ptr<cUnzip> unzip;
    DeployedConverter converter;
    auto archivePath = [&] { return folder->filePath(ArchiveName); };
    // The first failing step ends the deployment; the run folder goes with it.
    const bool deployed = h.step(108, [&] { archive = ConverterArchive(); }) && h.step(110, [&] {
        folder = RunFolder::Create();
        WriteArchive(archive, *folder);
    }) && h.step(112, [&] {
        // The unzip module is looked up in the program's folder.
        const QString programFolder = ProgramFolder();
        // This changes the process-wide working directory, which stays after the deployment ends.
        if (!QDir::setCurrent(programFolder))
            Raise(ErrorNumber::PathNotFound, QStringLiteral("Path not found: ") + programFolder);
    }) && h.step(114, [&] {
        unzip = std::make_unique<cUnzip>();
    }) && h.step(116, [&] {
        Require(unzip).setZipFile(archivePath());
    }) && h.step(118, [&] {
        Require(unzip).setUseFolderNames(true);
    }) && h.step(120, [&] {
        Require(unzip).setUnzipFolder(folder->path());
    }) && h.step(122, [&] {
        if (!Require(unzip).Unzip())
            Raise(ErrorNumber::PathFileAccess,
                  QStringLiteral("The converter archive could not be unpacked (unzip "
                                 "status not 0) into ") +
                      folder->path());
        TightenModes(folder->path());
    }) && h.step(124, [&] {
        Main::RemoveFile(archivePath());
        converter = CheckConverter(folder->path());
        AddWorker(folder->path(), converter);
    });
    // The archive bytes are released whether or not the deployment succeeded.
    archive.clear();
    if (!deployed)
        return std::nullopt;
    return Deployed{std::move(folder), converter};
}

void Remove(Handler& h, std::optional<Deployed>& deployed)
{
    // The removal goes through the handler so that its failure is reported. The optional is reset
    // afterwards either way.
    h.step(158, [&] {
        if (deployed && deployed->folder)
            deployed->folder->remove();
    });
    deployed.reset();
}

} // namespace Deployment
