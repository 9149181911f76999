#pragma once

// The limits a user may set in the environment (TAVREL_QUIET_LIMIT and the like), read one way.

// The variable's number of seconds when it holds one above 0 ("30", "0.5"); else the fallback.
double SecondsFrom(const char* variable, double fallback);
