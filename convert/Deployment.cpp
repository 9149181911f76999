#include "convert/Deployment.h"

#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/RuntimeError.h"
#include "convert/TempFolder.h"
#include "unzip/cUnzip.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace
{

constexpr int ResourceNotFound = 326;
constexpr int ObjectNotSet = 91;

cUnzip& Require(const std::unique_ptr<cUnzip>& unzip)
{
    if (!unzip)
        Raise(ObjectNotSet, QStringLiteral("Object variable or With block variable not set"));
    return *unzip;
}

} // namespace

namespace Deployment
{

QString ArchivePath()
{
    return TempFolder::Path() + QStringLiteral("/calibre.zip");
}

QString TreePath()
{
    return TempFolder::Path() + QStringLiteral("/calibre");
}

QString ConverterPath()
{
    return TempFolder::Path() + QStringLiteral("/calibre/ebook-convert");
}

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

void Deploy(Handler& h, const std::function<QByteArray()>& loadArchive)
{
    QByteArray archive;
    std::unique_ptr<cUnzip> unzip;
    h.step(108, [&] { archive = loadArchive(); });
    h.step(110, [&] {
        // A copy left by an interrupted run is used as it is.
        if (!Main::FileExists(ArchivePath()))
            Main::WriteBytesToFile(archive, ArchivePath());
    });
    h.step(112, [&] {
        // The unzip module is looked up in the program's folder.
        const QString folder = Main::ProgramFolder();
        if (!QDir::setCurrent(folder))
            Raise(ErrorNumber::PathNotFound, QStringLiteral("Path not found: ") + folder);
    });
    h.step(114, [&] { unzip = std::make_unique<cUnzip>(); });
    h.step(116, [&] { Require(unzip).setZipFile(ArchivePath()); });
    h.step(118, [&] { Require(unzip).setUseFolderNames(true); });
    h.step(120, [&] { Require(unzip).setUnzipFolder(TempFolder::Path()); });
    h.step(122, [&] { Require(unzip).Unzip(); });
    h.step(124, [&] { Main::RemoveFile(ArchivePath()); });
}

void Remove(Handler& h)
{
    h.step(158, [&] { Main::DeleteFolderTree(TreePath()); });
}

} // namespace Deployment
