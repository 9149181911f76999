#pragma once

// The processes as /proc shows them: who started whom, in which group, with what arguments
// and how much memory. Plain C++: the job supervisor reads it too. A process may end while it
// is read; what is gone by then reads as empty.
#include <optional>
#include <string>
#include <vector>

namespace ProcessTable
{

struct Process {
    long pid = 0;
    char state = 0; // 'Z' for one that has ended and waits to be reaped
    long parent = 0;
    long group = 0;
    // Processor time used so far (user and system), in clock ticks.
    long long cpuTicks = 0;
    // For one that has ended: its wait status as waitpid would report it.
    int exitStatus = 0;
};

// The length of a clock tick of cpuTicks, in seconds.
double TickSeconds();

// The numbers of the processes there are now.
std::vector<long> Pids();
// Every process there is now, zombies too.
std::vector<Process> Processes();

// A whole file below /proc/PID ("stat", "status", "cmdline", ...); "" when it can't be read.
std::string Read(long pid, const char* name);
// A whole file, read to its end (files in /proc report a size of 0); "" when it can't be read.
std::string ReadWhole(const std::string& path);

// The fields of a /proc/PID/stat line; the name in brackets may hold blanks and brackets.
std::optional<Process> ParseStat(long pid, const std::string& stat);
// The arguments a process was started with; none for a kernel thread or one that is gone.
std::vector<std::string> Arguments(long pid);
// The number on the line "NAME: N kB" of a status, smaps or meminfo file, in bytes; 0 without
// it. The name is taken with or without its colon ("VmRSS:", "MemAvailable").
long long KilobyteField(const std::string& text, const std::string& name);

// The resident memory of one process, and summed over a process group, in bytes.
long long ResidentBytes(long pid);
long long GroupMemory(long group);

} // namespace ProcessTable
