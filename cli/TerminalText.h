#pragma once

#include <QString>

namespace CommandLine
{

// The text as a terminal may show it: one holding control characters is written as the shell
// quotes it, $'...' with \n, \t, \033 and the like (as ls does); any other is unchanged.
QString Printable(const QString& text);

} // namespace CommandLine
