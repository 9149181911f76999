/*
 * Reads the Linux /proc table: it lists the numeric entries as process ids, parses each one's stat
 * for state, parent and process group, splits its cmdline, and reads memory figures. Processes
 * feeds every id from Pids through Read and ParseStat, and GroupMemory sums resident memory over
 * the processes of one group. A process that exits between listing and reading gives empty text,
 * so it is dropped or counts zero.
 */
#include "convert/ProcessTable.h"

#include <cerrno>
#include <cstdio>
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
    // Reads until end of file, retrying reads cut by a signal; any other error ends the loop and
    // keeps what was read so far.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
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
        // Only names made wholly of digits count, so "self" or "12ab" are skipped.
        if (*digit == '\0' && digit != entry->d_name)
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

std::optional<Process> ParseStat(long pid, const std::string& stat)
{
    // The command name sits in parentheses and may itself hold ')' or spaces, so the last ')' is
    // used: in "42 (a) b) S 1 42", the state, parent and group are read as 'S', 1 and 42.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    Process process;
    process.pid = pid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &process.state, &process.parent,
                    &process.group) != 3)
        return std::nullopt;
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
    // For "a\0b\0" this gives "a" then "b", with no empty argument after the last NUL; an empty
    // cmdline gives none.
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
        if (text.compare(at, label.size(), label) == 0) {
            long long kilobytes = 0;
            const std::string rest = text.substr(at + label.size(), lineEnd - at - label.size());
            // Values here are in kilobytes: "VmRSS:   1200 kB" gives 1228800 bytes; a line without
            // a number gives 0.
            return std::sscanf(rest.c_str(), " %lld", &kilobytes) == 1 ? kilobytes * 1024 : 0;
        }
        // On the last line without a newline, at passes the text's size and the loop ends, so a
        // missing field gives 0.
        at = lineEnd + 1;
    }
    return 0;
}

long long ResidentBytes(long pid)
{
    long long size = 0;
    long long resident = 0;
    // statm's second field is the resident page count: 300 pages at 4096 bytes gives 1228800.
    if (std::sscanf(Read(pid, "statm").c_str(), "%lld %lld", &size, &resident) != 2)
        return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

long long GroupMemory(long group)
{
    long long total = 0;
    // Each call reads the whole table again.
    for (const Process& process : Processes())
        if (process.group == group)
            total += ResidentBytes(process.pid);
    return total;
}

} // namespace ProcessTable
