/*
 * Reads a positive number of seconds from an environment variable, falling back otherwise.
 */
#include "job/EnvironmentSeconds.h"

#include <cstdlib>

double SecondsFrom(const char* variable, double fallback)
{
    const char* text = std::getenv(variable);
    if (text && *text) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        // "2.5" gives 2.5, while "5s", "0" and "-1" all give the fallback.
        if (end && *end == '\0' && seconds > 0)
            return seconds;
    }
    return fallback;
}
