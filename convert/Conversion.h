#pragma once

#include "convert/modProcess.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The pieces of one "Start Converting" row that don't need the window.
namespace Conversion
{

// The input's file name without its last extension, with ".pdf" appended.
QString PdfName(const QString& inputPath);
// The output under "Save results to this folder:": the folder exactly as typed.
QString OutputInFolder(const QString& folder, const QString& inputPath);
// The output under "Save results in folder of original file".
QString OutputBesideInput(const QString& inputPath);

// The converter's two arguments. Relative paths are made absolute against the current folder
// (the converter's own), so that a name starting with "-" is never taken for an option.
QStringList ConverterArguments(const QString& inputPath, const QString& outputPath);

// What the output path held before the converter ran, to tell a fresh PDF from an old one.
struct OutputBefore {
    bool existed = false;
    QDateTime modified;
    qint64 size = 0;
    static OutputBefore Of(const QString& outputPath);
};

// One row that could not be converted.
struct Failure {
    QString fileName;
    QString reason;
};

// Whether the row converted: the converter started, ended with 0 and left a new PDF at the
// output path. Otherwise the reason, preferably the last line the converter printed.
std::optional<Failure> Judge(const QString& inputPath, const QString& outputPath,
                             const OutputBefore& before, bool waited, int exitCode,
                             const RunOutput& output);

// "Done." alone when every row converted; otherwise followed by the failed rows.
QString ClosingMessage(int rows, const QList<Failure>& failures);

} // namespace Conversion
