#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace CommandLine
{

// The paths made absolute against the start folder, "." and ".." parts removed.
QStringList AbsolutePaths(const QStringList& paths);
// The paths that name nothing, in their order.
QStringList MissingPaths(const QStringList& paths);
// The paths made absolute, without those that name nothing; each of those is told on the
// standard error.
QStringList ExistingPaths(const QStringList& paths);

// The folder the PDFs of --output go to: why it can't be used, or nothing when it can.
std::optional<QString> OutputFolderProblem(const QString& folder);

} // namespace CommandLine
