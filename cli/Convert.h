#pragma once

namespace CommandLine
{
struct Request;

// Converts the books of a --convert request without a window; needs a QCoreApplication and no
// display. Returns the exit status.
int Convert(const Request& request);

} // namespace CommandLine
