#include "convert/Conversion.h"

#include "base/Main.h"

#include <QDir>
#include <QFileInfo>

namespace
{

// A converter line can be a whole traceback line; the box stays readable.
constexpr qsizetype ReasonLimit = 300;

QString Shortened(const QString& text)
{
    if (text.size() <= ReasonLimit)
        return text;
    return text.left(ReasonLimit - 3) + QStringLiteral("...");
}

QString Absolute(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QDir::current().absoluteFilePath(path);
}

} // namespace

namespace Conversion
{

QString PdfName(const QString& inputPath)
{
    return Main::StripExtension(Main::FileNameFromPath(inputPath)) + QStringLiteral(".pdf");
}

QString OutputInFolder(const QString& folder, const QString& inputPath)
{
    return folder + Main::Separator + PdfName(inputPath);
}

QString OutputBesideInput(const QString& inputPath)
{
    return Main::FolderFromPath(inputPath) + Main::Separator + PdfName(inputPath);
}

QStringList ConverterArguments(const QString& inputPath, const QString& outputPath)
{
    return {Absolute(inputPath), Absolute(outputPath)};
}

OutputBefore OutputBefore::Of(const QString& outputPath)
{
    OutputBefore before;
    if (outputPath.isEmpty())
        return before;
    const QFileInfo info(outputPath);
    before.existed = info.exists();
    if (before.existed) {
        before.modified = info.lastModified();
        before.size = info.size();
    }
    return before;
}

std::optional<Failure> Judge(const QString& inputPath, const QString& outputPath,
                             const OutputBefore& before, bool waited, int exitCode,
                             const RunOutput& output)
{
    Failure failure{Main::FileNameFromPath(inputPath), {}};
    const QString printed = Shortened(output.lastLine());
    if (!waited) {
        failure.reason = QStringLiteral("the wait for the converter was interrupted");
    } else if (!output.started) {
        failure.reason = QStringLiteral("the converter could not be started (") +
                         QString::number(exitCode - modProcess::StartFailureBase) +
                         QStringLiteral(")");
        if (!output.startError.isEmpty())
            failure.reason += QStringLiteral(": ") + output.startError;
    } else if (exitCode != 0) {
        failure.reason = printed.isEmpty() ? QStringLiteral("the converter ended with code ") +
                                                 QString::number(exitCode)
                                           : printed;
    } else {
        const QFileInfo info(outputPath);
        const bool fresh = !outputPath.isEmpty() && info.isFile() &&
                           (!before.existed || info.lastModified() != before.modified ||
                            info.size() != before.size);
        if (fresh)
            return std::nullopt;
        failure.reason = QStringLiteral("no PDF was written");
        if (!printed.isEmpty())
            failure.reason += QStringLiteral(": ") + printed;
    }
    return failure;
}

QString ClosingMessage(int rows, const QList<Failure>& failures)
{
    QString text = QStringLiteral("Done.");
    if (failures.isEmpty())
        return text;
    text += QStringLiteral("\n\n") + QString::number(failures.size()) + QStringLiteral(" of ") +
            QString::number(rows) +
            (rows == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
            QStringLiteral(" could not be converted:");
    for (const Failure& failure : failures)
        text += QLatin1Char('\n') + failure.fileName + QStringLiteral(": ") + failure.reason;
    return text;
}

} // namespace Conversion
