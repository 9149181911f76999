#pragma once

#include <QString>

namespace CommandLine
{

// The texts of --help and --version, each ending in a line break.
QString HelpText();
QString VersionText();

} // namespace CommandLine
