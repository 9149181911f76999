#include "ConvertTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace ConvertTest
{

bool MakeZip(const QString& zipPath, const QList<QPair<QString, QByteArray>>& files)
{
    QTemporaryDir stage;
    QStringList names;
    for (const auto& [name, bytes] : files) {
        const QString path = stage.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(bytes);
        file.close();
        if (name.endsWith(QLatin1String(".sh")) || name.endsWith(QLatin1String("ebook-convert")))
            file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup |
                                QFile::ExeOther);
        names << name;
    }
    QFile::remove(zipPath);
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"),
                                                 QStringLiteral("-r"), zipPath} +
                                         names);
    return zip.waitForFinished(-1) && zip.exitStatus() == QProcess::NormalExit &&
           zip.exitCode() == 0;
}

QByteArray FakeConverterScript()
{
    return "#!/bin/sh\n"
           "log=\"$(dirname \"$0\")/../calls.log\"\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
           "echo -- >> \"$log\"\n"
           "case \"$1\" in *slow*) sleep 0.3 ;; esac\n"
           "case \"$1\" in *fail*) echo 'Converting...'; "
           "echo 'calibre.ebooks.mobi.MobiError: Unknown book type'; exit 1 ;; esac\n"
           "[ -n \"$2\" ] || { echo 'No output file given' >&2; exit 2; }\n"
           "{ printf '%%PDF-1.4 fake\\n' > \"$2\"; } 2>/dev/null || "
           "{ echo 'cannot write the PDF'; exit 3; }\n"
           "echo \"Output saved to   $2\"\n";
}

QList<QStringList> RecordedCalls(const QString& tempFolder)
{
    QList<QStringList> calls;
    QFile log(tempFolder + QStringLiteral("/calls.log"));
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    QStringList current;
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line == QLatin1String("--")) {
            calls << current;
            current.clear();
        } else if (!line.isNull()) {
            current << line;
        }
    }
    return calls;
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace ConvertTest
