/*
 * Reads process facts from /proc. Pids lists the numeric entries, Processes parses each one's stat
 * file into a Process, and the memory functions sum resident pages over a group. Every read goes
 * through ReadWhole, which gives an empty string for a process that has vanished, so the parsers
 * then give nothing or zero.
 */
#include "job/ProcessTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ProcessTable
{

std::string ReadWhole(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried; end of file or another error returns the text
        // read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string Read(long pid, const char* name)
{
    return ReadWhole("/proc/" + std::to_string(pid) + "/" + name);
}

double TickSeconds()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Falls back to 100 ticks a second when sysconf gives no value.
    return ticks > 0 ? 1.0 / double(ticks) : 0.01;
}

std::vector<long> Pids()
{
    std::vector<long> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        long pid = 0;
        const char* digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9'; ++digit)
            pid = pid * 10 + (*digit - '0');
        // Only names made wholly of digits count: "self" stops at its first letter, and the second
        // test rejects a name with no digit.
        if (*digit == '\0' && digit != entry->d_name)
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

std::optional<Process> ParseStat(long pid, const std::string& stat)
{
    // The last ')' ends the name, since the name itself may hold ')': for "12 (a) b) S 1 12",
    // parsing resumes at " S 1 12".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    Process process;
    process.pid = pid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &process.state, &process.parent,
                    &process.group) != 3)
        return std::nullopt;
    // The fields after the name, from the state on: utime and stime are the 12th and 13th, the
    // exit status the 50th (older kernels end before it).
    std::vector<std::string> fields;
    std::size_t at = close + 1;
    // Fields are split on blanks and newlines, at most 50, counted from 0 at the state. Indexes 11
    // and 12 are utime and stime, 49 the exit status, and a missing field reads as 0.
    while (fields.size() < 50) {
        const std::size_t start = stat.find_first_not_of(" \n", at);
        if (start == std::string::npos)
            break;
        at = stat.find_first_of(" \n", start);
        fields.push_back(stat.substr(start, at == std::string::npos ? at : at - start));
    }
    const auto number = [&fields](std::size_t index) {
        return index < fields.size() ? std::strtoll(fields[index].c_str(), nullptr, 10) : 0;
    };
    process.cpuTicks = number(11) + number(12);
    process.exitStatus = static_cast<int>(number(49));
    return process;
}

std::vector<Process> Processes()
{
    std::vector<Process> all;
    for (long pid : Pids())
        if (const std::optional<Process> process = ParseStat(pid, Read(pid, "stat")))
            all.push_back(*process);
    return all;
}

std::vector<std::string> Arguments(long pid)
{
    std::vector<std::string> arguments;
    const std::string line = Read(pid, "cmdline");
    // Each argument ends with a NUL.
    std::size_t from = 0;
    // A trailing NUL adds no empty argument: "ls\0-l\0" gives ls and -l.
    while (from < line.size()) {
        std::size_t end = line.find('\0', from);
        if (end == std::string::npos)
            end = line.size();
        arguments.push_back(line.substr(from, end - from));
        from = end + 1;
    }
    return arguments;
}

long long KilobyteField(const std::string& text, const std::string& name)
{
    // The name up to its colon, so that "Rss" is not taken for "RssAnon:".
    const std::string label = !name.empty() && name.back() == ':' ? name : name + ':';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t lineEnd = end == std::string::npos ? text.size() : end;
        // A label is matched only at a line's start. "VmRSS:   1234 kB" gives 1234 × 1024 =
        // 1263616 bytes, and a line with no number gives 0.
        if (text.compare(at, label.size(), label) == 0) {
            long long kilobytes = 0;
            const std::string rest = text.substr(at + label.size(), lineEnd - at - label.size());
            return std::sscanf(rest.c_str(), " %lld", &kilobytes) == 1 ? kilobytes * 1024 : 0;
        }
        at = lineEnd + 1;
    }
    return 0;
}

long long ResidentBytes(long pid)
{
    long long size = 0;
    long long resident = 0;
    if (std::sscanf(Read(pid, "statm").c_str(), "%lld %lld", &size, &resident) != 2)
        return 0;
    // statm's second field counts resident pages: 300 pages of 4096 bytes give 1228800.
    return resident * ::sysconf(_SC_PAGESIZE);
}

long long GroupMemory(long group)
{
    long long total = 0;
    // A process that ends after the scan adds 0 bytes.
    for (const Process& process : Processes())
        if (process.group == group)
            total += ResidentBytes(process.pid);
    return total;
}

} // namespace ProcessTable
