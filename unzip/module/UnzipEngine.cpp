#include "unzip/module/UnzipEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>
#include <zip.h>

namespace
{

using Parts = std::vector<std::string>;

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

void Worse(int32_t& status, int32_t problem)
{
    if (problem > status)
        status = problem;
}

std::string Errno(int error)
{
    return std::strerror(error);
}

// Cuts a text to at most max bytes without splitting a UTF-8 sequence.
std::string Truncated(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// A zero-filled buffer of at least the given size holding the text.
std::vector<char> Window(const std::string& text, size_t size)
{
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

struct Message {
    bool problem;
    std::string text;
};

class Reporter
{
public:
    Reporter(const UnzipCallbacks* callbacks, int32_t level)
        : m_callbacks(callbacks), m_level(level)
    {
    }
    void Send(const Message& message) const
    {
        if (!m_callbacks || !m_callbacks->Print || (!message.problem && m_level > 0))
            return;
        const std::string text = Truncated(message.text, UnzipWindow::MessageMax);
        m_callbacks->Print(text.c_str(), static_cast<uint32_t>(text.size()));
    }

private:
    const UnzipCallbacks* m_callbacks;
    int32_t m_level;
};

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameChar(char a, char b, bool caseSensitive)
{
    return caseSensitive ? a == b : Lower(a) == Lower(b);
}

// Reads the class that starts at pattern[start] == '['. False when it has no closing "]".
bool ClassMatches(std::string_view pattern, size_t start, char c, bool caseSensitive, size_t& next,
                  bool& matched)
{
    size_t j = start + 1;
    bool negate = false;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    bool first = true;
    auto inRange = [](char x, char lo, char hi) { return lo <= x && x <= hi; };
    while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        const char lo = pattern[j];
        char hi = lo;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            hi = pattern[j + 2];
            j += 3;
        } else {
            ++j;
        }
        if (inRange(c, lo, hi) ||
            (!caseSensitive && (inRange(Lower(c), lo, hi) || inRange(Upper(c), lo, hi))))
            hit = true;
    }
    if (j >= pattern.size())
        return false;
    next = j + 1;
    matched = negate ? !hit : hit;
    return true;
}

bool WildMatch(std::string_view pattern, std::string_view name, bool caseSensitive)
{
    size_t pi = 0;
    size_t si = 0;
    size_t starPattern = std::string_view::npos;
    size_t starName = 0;
    while (si < name.size()) {
        bool matched = false;
        size_t next = pi + 1;
        if (pi < pattern.size()) {
            const char pc = pattern[pi];
            if (pc == '*') {
                starPattern = ++pi;
                starName = si;
                continue;
            }
            if (pc == '?')
                matched = true;
            else if (pc == '[' && ClassMatches(pattern, pi, name[si], caseSensitive, next, matched))
                ;
            else
                matched = SameChar(pc, name[si], caseSensitive);
        }
        if (matched) {
            pi = next;
            ++si;
            continue;
        }
        if (starPattern == std::string_view::npos)
            return false;
        pi = starPattern;
        si = ++starName;
    }
    while (pi < pattern.size() && pattern[pi] == '*')
        ++pi;
    return pi == pattern.size();
}

bool SameName(std::string_view a, std::string_view b, bool caseSensitive)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return SameChar(x, y, caseSensitive);
           });
}

std::string Normalized(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

struct Patterns {
    std::vector<std::string> names;
    std::vector<bool> used;
    // Names that stand only for themselves: no wildcards.
    bool exact = false;

    Patterns(int32_t count, const NameList* list, bool exactNames) : exact(exactNames)
    {
        if (!list || count <= 0)
            return;
        count = std::min(count, NameListSlots - 1);
        for (int32_t i = 0; i < count && list->Slots[i] && list->Slots[i][0]; ++i)
            names.push_back(Normalized(list->Slots[i]));
        used.assign(names.size(), false);
    }
    bool Any(const std::string& name, bool caseSensitive)
    {
        bool any = false;
        for (size_t i = 0; i < names.size(); ++i) {
            const bool hit = exact ? SameName(names[i], name, caseSensitive)
                                   : UnzipEngine::NameMatches(names[i], name, caseSensitive);
            if (hit) {
                used[i] = true;
                any = true;
            }
        }
        return any;
    }
};

// An entry name as parts below the extraction folder; unsafe names are refused.
struct EntryPath {
    Parts parts;
    bool folder = false;
    const char* refusal = nullptr;
};

EntryPath SplitName(const std::string& name)
{
    EntryPath path;
    path.folder = !name.empty() && name.back() == '/';
    if (!name.empty() && name.front() == '/') {
        path.refusal = "absolute name";
        return path;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            path.refusal = "\"..\" in its name";
            return path;
        }
        if (!part.empty() && part != ".")
            path.parts.push_back(std::move(part));
        start = end + 1;
    }
    return path;
}

std::string Join(const Parts& parts, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += '/';
        text += parts[i];
    }
    return text;
}

enum class FolderProblem { None, Link, NotFolder, Other };

// Opens (and creates) the folders below the root one part at a time, never following a link.
class FolderCache
{
public:
    explicit FolderCache(int root) : m_root(root) {}

    int Open(const Parts& parts, size_t count, bool create, FolderProblem& problem,
             std::string& detail)
    {
        const std::string key = Join(parts, count);
        if (m_fd.get() >= 0 && key == m_key)
            return m_fd.get();
        m_fd.Reset();
        Fd current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        if (current.get() < 0) {
            problem = FolderProblem::Other;
            detail = Errno(errno);
            return -1;
        }
        for (size_t i = 0; i < count; ++i) {
            const char* part = parts[i].c_str();
            int fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                if (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST) {
                    problem = FolderProblem::Other;
                    detail = Join(parts, i + 1) + ": " + Errno(errno);
                    return -1;
                }
                fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                const int error = errno;
                struct stat st {
                };
                detail = Join(parts, i + 1);
                if (::fstatat(current.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode)) {
                    problem = FolderProblem::Link;
                } else if (error == ENOTDIR) {
                    problem = FolderProblem::NotFolder;
                } else {
                    problem = FolderProblem::Other;
                    detail += ": " + Errno(error);
                }
                return -1;
            }
            current = Fd(fd);
        }
        m_key = key;
        m_fd = std::move(current);
        problem = FolderProblem::None;
        return m_fd.get();
    }

private:
    int m_root;
    std::string m_key;
    Fd m_fd;
};

Message FolderMessage(FolderProblem problem, const std::string& name, const std::string& detail)
{
    switch (problem) {
    case FolderProblem::Link:
        return {true, "skipped: " + name + ": the symbolic link " + detail + " is on its path"};
    case FolderProblem::NotFolder:
        return {true, "error: " + name + ": " + detail + " is not a folder"};
    default:
        return {true, "error: " + name + ": " + detail};
    }
}

int32_t FolderStatus(FolderProblem problem)
{
    return problem == FolderProblem::Link ? UnzipStatus::Warning : UnzipStatus::Error;
}

struct Job {
    bool note = false; // settled in the first pass: only its message, or nothing when dropped
    int32_t noteStatus = UnzipStatus::Ok;
    std::optional<Message> noteMessage;
    zip_uint64_t index = 0;
    std::string name;
    Parts parts; // the folder parts, then the file name
    std::optional<mode_t> mode;
    time_t mtime = 0;
    zip_uint64_t size = 0;
    bool stored = false;
    std::string password;
};

struct Result {
    std::atomic<bool> done{false};
    int32_t status = UnzipStatus::Ok;
    std::vector<Message> messages;
};

int32_t OpenStatus(int zipError)
{
    switch (zipError) {
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
        return UnzipStatus::BadPassword;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return UnzipStatus::Unsupported;
    case ZIP_ER_MEMORY:
        return UnzipStatus::NoMemory;
    default:
        return UnzipStatus::Error;
    }
}

std::string ZipErrorText(zip_t* za)
{
    const char* text = zip_strerror(za);
    return text ? text : "unknown error";
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::atomic<unsigned> g_tempCounter{0};

struct Settings {
    std::string archive;
    bool test = false;
    bool convertLineEnds = false;
};

// Extracts or tests queued entries; one per thread, each with its own archive handle.
class Worker
{
public:
    Worker(zip_t* za, int root, const Settings& settings)
        : m_za(za), m_folders(root), m_settings(settings), m_buffer(256 * 1024)
    {
    }

    void Do(const Job& job, Result& result)
    {
        if (!m_za) {
            Fail(result, UnzipStatus::NotFound, "error: " + job.name + ": cannot open the archive");
            return;
        }
        zip_file_t* raw = zip_fopen_index_encrypted(
            m_za, job.index, 0, job.password.empty() ? nullptr : job.password.c_str());
        if (!raw) {
            const int error = zip_error_code_zip(zip_get_error(m_za));
            Fail(result, OpenStatus(error), "error: " + job.name + ": " + ZipErrorText(m_za));
            return;
        }
        ZipFilePtr zf(raw);
        if (m_settings.test)
            Test(job, zf.get(), result);
        else
            Extract(job, zf.get(), result);
    }

private:
    static void Fail(Result& result, int32_t status, std::string text)
    {
        Worse(result.status, status);
        result.messages.push_back({true, std::move(text)});
    }

    // Reads the whole entry, giving each chunk to the sink; false after a reported failure.
    template <typename Sink> bool Read(const Job& job, zip_file_t* zf, Result& result, Sink sink)
    {
        zip_uint64_t total = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(zf, m_buffer.data(), m_buffer.size());
            if (got < 0) {
                const char* text = zip_file_strerror(zf);
                Fail(result, UnzipStatus::Error,
                     "error: " + job.name + ": " + (text ? text : "read error"));
                return false;
            }
            if (got == 0)
                break;
            total += static_cast<zip_uint64_t>(got);
            if (total > job.size) {
                Fail(result, UnzipStatus::Error,
                     "error: " + job.name + ": the data is larger than its recorded size");
                return false;
            }
            if (!sink(m_buffer.data(), static_cast<size_t>(got)))
                return false;
        }
        if (total != job.size) {
            Fail(result, UnzipStatus::Error,
                 "error: " + job.name + ": the data is shorter than its recorded size");
            return false;
        }
        return true;
    }

    void Test(const Job& job, zip_file_t* zf, Result& result)
    {
        if (Read(job, zf, result, [](const char*, size_t) { return true; }))
            result.messages.push_back({false, "    testing: " + job.name + "   OK"});
    }

    void Extract(const Job& job, zip_file_t* zf, Result& result)
    {
        FolderProblem problem = FolderProblem::None;
        std::string detail;
        const int folder = m_folders.Open(job.parts, job.parts.size() - 1, true, problem, detail);
        if (folder < 0) {
            Worse(result.status, FolderStatus(problem));
            result.messages.push_back(FolderMessage(problem, job.name, detail));
            return;
        }
        const std::string& leaf = job.parts.back();

        // Written under a temporary name and renamed when complete, so a failed entry never
        // leaves a file that looks whole.
        std::string temp;
        Fd out;
        for (int attempt = 0; attempt < 8 && out.get() < 0; ++attempt) {
            temp = ".vbuzip-" + std::to_string(::getpid()) + "-" +
                   std::to_string(g_tempCounter.fetch_add(1)) + ".part";
            out = Fd(::openat(folder, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.get() < 0 && errno != EEXIST)
                break;
        }
        if (out.get() < 0) {
            Fail(result, UnzipStatus::DiskError, "error: " + job.name + ": " + Errno(errno));
            return;
        }

        bool writeFailed = false;
        int writeError = 0;
        auto write = [&](const char* data, size_t size) {
            if (WriteAll(out.get(), data, size))
                return true;
            writeFailed = true;
            writeError = errno;
            return false;
        };
        bool textKnown = false;
        bool text = false;
        bool pendingCR = false;
        std::string converted;
        const bool ok = Read(job, zf, result, [&](const char* data, size_t size) {
            if (!m_settings.convertLineEnds)
                return write(data, size);
            if (!textKnown) {
                text = std::memchr(data, 0, size) == nullptr;
                textKnown = true;
            }
            if (!text)
                return write(data, size);
            converted.clear();
            for (size_t i = 0; i < size; ++i) {
                const char c = data[i];
                if (pendingCR) {
                    pendingCR = false;
                    if (c == '\n') {
                        converted += '\n';
                        continue;
                    }
                    converted += '\r';
                }
                if (c == '\r')
                    pendingCR = true;
                else
                    converted += c;
            }
            return write(converted.data(), converted.size());
        });
        if (ok && pendingCR)
            write("\r", 1);
        if (writeFailed)
            Fail(result, UnzipStatus::DiskError, "error: " + job.name + ": " + Errno(writeError));
        if (!ok || writeFailed) {
            out.Reset();
            ::unlinkat(folder, temp.c_str(), 0);
            return;
        }

        if (job.mode)
            ::fchmod(out.get(), *job.mode);
        const struct timespec times[2] = {{job.mtime, 0}, {job.mtime, 0}};
        ::futimens(out.get(), times);
        const int closed = ::close(out.Release());
        if (closed != 0 || ::renameat(folder, temp.c_str(), folder, leaf.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(folder, temp.c_str(), 0);
            Fail(result, closed != 0 ? UnzipStatus::DiskError : UnzipStatus::Error,
                 "error: " + job.name + ": " + Errno(error));
            return;
        }
        result.messages.push_back(
            {false, (job.stored ? " extracting: " : "  inflating: ") + job.name});
    }

    zip_t* m_za;
    FolderCache m_folders;
    const Settings& m_settings;
    std::vector<char> m_buffer;
};

bool MakeFolders(const std::string& path)
{
    std::string prefix;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        start = end + 1;
    }
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* MethodName(zip_int32_t method)
{
    switch (method) {
    case ZIP_CM_STORE:
        return "Stored";
    case ZIP_CM_SHRINK:
        return "Shrunk";
    case ZIP_CM_IMPLODE:
        return "Imploded";
    case ZIP_CM_DEFLATE:
        return "Deflated";
    case ZIP_CM_DEFLATE64:
        return "Deflat64";
    case ZIP_CM_BZIP2:
        return "BZip2";
    case ZIP_CM_LZMA:
        return "LZMA";
    case ZIP_CM_XZ:
        return "XZ";
    case 93:
        return "Zstd";
    default:
        return nullptr;
    }
}

uint32_t Clamp32(zip_uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

class Session
{
public:
    Session(const UnzipOptions& options, const UnzipCallbacks* callbacks, Patterns& include,
            Patterns& exclude)
        : m_options(options), m_callbacks(callbacks), m_report(callbacks, options.MessageLevel),
          m_include(include), m_exclude(exclude)
    {
    }

    int32_t Go()
    {
        m_settings.archive = m_options.ZipFile ? m_options.ZipFile : "";
        m_settings.test = m_options.TestZip != 0 && m_options.ListOnly == 0;
        m_settings.convertLineEnds = m_options.ConvertCRToCRLF != 0;
        if (m_settings.archive.empty()) {
            Problem(UnzipStatus::BadOptions, "error: no archive was named");
            return m_status;
        }
        int error = 0;
        m_za.reset(zip_open(m_settings.archive.c_str(), ZIP_RDONLY, &error));
        if (!m_za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            Problem(error == ZIP_ER_NOENT || error == ZIP_ER_OPEN ? UnzipStatus::NotFound
                                                                  : UnzipStatus::BadArchive,
                    "error: cannot open " + m_settings.archive + ": " + zip_error_strerror(&ze));
            zip_error_fini(&ze);
            return m_status;
        }
        Info("Archive:  " + m_settings.archive);

        if (m_options.ListOnly)
            List();
        else
            Extract();

        for (size_t i = 0; i < m_include.names.size(); ++i) {
            if (!m_include.used[i])
                Problem(UnzipStatus::NoMatch, "caution: not matched: " + m_include.names[i]);
        }
        return m_status;
    }

private:
    void Info(const std::string& text) const { m_report.Send({false, text}); }
    void Problem(int32_t status, const std::string& text)
    {
        Worse(m_status, status);
        m_report.Send({true, text});
    }

    bool Wanted(const std::string& name)
    {
        const bool caseSensitive = m_options.CaseSensitiveFileNames != 0;
        if (!m_include.names.empty() && !m_include.Any(name, caseSensitive))
            return false;
        return m_exclude.names.empty() || !m_exclude.Any(name, caseSensitive);
    }

    zip_int64_t EntryCount() const { return zip_get_num_entries(m_za.get(), 0); }

    void List()
    {
        const zip_int64_t count = EntryCount();
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(m_za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) {
                Problem(UnzipStatus::Error,
                        "error: entry " + std::to_string(i) + ": " + ZipErrorText(m_za.get()));
                continue;
            }
            const std::string name = Normalized(st.name);
            if (!Wanted(name) || !m_callbacks || !m_callbacks->Message)
                continue;
            const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            const zip_uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
            // Packed size as a percentage of the size, so that ratio × size / 100 is the
            // packed size again.
            const zip_uint64_t percent =
                size ? std::min<zip_uint64_t>(packed / size * 100 + packed % size * 100 / size,
                                              32767)
                     : 0;
            struct tm local {
            };
            const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
            localtime_r(&mtime, &local);
            const char* method = MethodName(st.comp_method);
            const std::string methodText =
                method ? method : "Unk:" + std::to_string(static_cast<int>(st.comp_method));
            const bool encrypted =
                (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            const std::vector<char> path = Window(name, UnzipWindow::EntryText);
            const std::vector<char> methodWindow = Window(methodText, UnzipWindow::EntryText);
            m_callbacks->Message(Clamp32(packed), Clamp32(size), static_cast<int16_t>(percent),
                                 local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                                 local.tm_hour, local.tm_min, ' ', path.data(), methodWindow.data(),
                                 (st.valid & ZIP_STAT_CRC) ? st.crc : 0, encrypted ? 0x40 : 0);
        }
    }

    // Asks the service callback whether to go on; false cancels the run.
    bool GoOn(const std::string& name)
    {
        if (!m_callbacks || !m_callbacks->Service)
            return true;
        const std::vector<char> text = Window(name, 0);
        return m_callbacks->Service(text.data(), static_cast<uint32_t>(text.size())) == 0;
    }

    // Finds a password that opens the entry; false when none was given.
    bool Password(zip_uint64_t index, const std::string& name, std::string& password)
    {
        auto opens = [&](const std::string& candidate, int& error) {
            zip_file_t* zf = zip_fopen_index_encrypted(m_za.get(), index, 0, candidate.c_str());
            if (zf) {
                zip_fclose(zf);
                return true;
            }
            error = zip_error_code_zip(zip_get_error(m_za.get()));
            return false;
        };
        int error = 0;
        if (!m_lastPassword.empty() && opens(m_lastPassword, error)) {
            password = m_lastPassword;
            return true;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_callbacks || !m_callbacks->Password)
                break;
            std::vector<char> buffer(UnzipWindow::Password, '\0');
            const int32_t answer =
                m_callbacks->Password(buffer.data(), static_cast<int32_t>(buffer.size()),
                                      "Enter password for: ", name.c_str());
            if (answer != 0)
                break;
            const std::string candidate(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
            if (candidate.empty())
                break;
            if (opens(candidate, error)) {
                password = m_lastPassword = candidate;
                return true;
            }
            if (error != ZIP_ER_WRONGPASSWD && error != ZIP_ER_NOPASSWD) {
                Problem(OpenStatus(error), "error: " + name + ": " + ZipErrorText(m_za.get()));
                return false;
            }
        }
        Problem(UnzipStatus::BadPassword, "skipping: " + name + ": incorrect password");
        return false;
    }

    static void Note(std::vector<Job>& jobs, int32_t status, Message message)
    {
        Job job;
        job.note = true;
        job.noteStatus = status;
        job.noteMessage = std::move(message);
        jobs.push_back(std::move(job));
    }

    void Extract()
    {
        const bool test = m_settings.test;
        std::string root = m_options.UnzipFolder ? m_options.UnzipFolder : "";
        if (root.empty())
            root = ".";
        if (!test && !MakeFolders(root)) {
            Problem(UnzipStatus::DiskError,
                    "error: cannot create the folder " + root + ": " + Errno(errno));
            return;
        }
        Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!test && rootFd.get() < 0) {
            Problem(UnzipStatus::DiskError,
                    "error: cannot open the folder " + root + ": " + Errno(errno));
            return;
        }
        FolderCache folders(rootFd.get());
        const bool useFolders = m_options.UseFolderNames != 0;
        bool overwriteAll = m_options.OverwriteExisting != 0;
        bool overwriteNone = false;

        std::vector<Job> jobs;
        std::unordered_map<std::string, size_t> targets;
        const zip_int64_t count = EntryCount();
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            zip_stat_t st;
            if (zip_stat_index(m_za.get(), index, 0, &st) != 0 || !st.name) {
                Note(jobs, UnzipStatus::Error,
                     {true, "error: entry " + std::to_string(i) + ": " + ZipErrorText(m_za.get())});
                continue;
            }
            const std::string name = Normalized(st.name);
            if (!Wanted(name))
                continue;
            if (!GoOn(name)) {
                Note(jobs, UnzipStatus::Cancelled, {true, "cancelled before " + name});
                break;
            }

            Job job;
            job.index = index;
            job.name = name;
            job.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            job.stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
            job.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(m_za.get(), index, 0, &system, &attributes) == 0 &&
                system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
                const auto mode = static_cast<mode_t>(attributes >> 16);
                if (S_ISLNK(mode) && !test) {
                    Note(jobs, UnzipStatus::Warning,
                         {true, "skipped: " + name + ": symbolic link entries are not written"});
                    continue;
                }
                job.mode = mode & 0777;
            }
            const bool encrypted =
                (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            // Told before any open: libzip's failing opens of these leak.
            if ((encrypted && !zip_encryption_method_supported(st.encryption_method, 0)) ||
                ((st.valid & ZIP_STAT_COMP_METHOD) &&
                 !zip_compression_method_supported(st.comp_method, 0))) {
                Note(jobs, UnzipStatus::Unsupported,
                     {true, "skipping: " + name + ": unsupported compression or encryption"});
                continue;
            }

            if (test) {
                if (name.empty() || name.back() == '/')
                    continue;
                if (encrypted && !Password(index, name, job.password))
                    continue;
                jobs.push_back(std::move(job));
                continue;
            }

            EntryPath path = SplitName(name);
            if (path.refusal) {
                Note(jobs, UnzipStatus::Warning, {true, "skipped: " + name + ": " + path.refusal});
                continue;
            }
            if (!useFolders) {
                if (path.folder)
                    continue;
                if (!path.parts.empty())
                    path.parts.erase(path.parts.begin(), path.parts.end() - 1);
            }
            if (m_options.SpaceToUnderscore) {
                for (std::string& part : path.parts)
                    std::replace(part.begin(), part.end(), ' ', '_');
            }
            if (path.parts.empty())
                continue;

            FolderProblem problem = FolderProblem::None;
            std::string detail;
            if (path.folder) {
                if (folders.Open(path.parts, path.parts.size(), true, problem, detail) < 0)
                    Note(jobs, FolderStatus(problem), FolderMessage(problem, name, detail));
                else
                    Note(jobs, UnzipStatus::Ok, {false, "   creating: " + name});
                continue;
            }
            const int folder =
                folders.Open(path.parts, path.parts.size() - 1, true, problem, detail);
            if (folder < 0) {
                Note(jobs, FolderStatus(problem), FolderMessage(problem, name, detail));
                continue;
            }
            struct stat existing {
            };
            if (::fstatat(folder, path.parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(existing.st_mode)) {
                    Note(jobs, UnzipStatus::Warning,
                         {true, "skipped: " + name + ": a symbolic link stands in its place"});
                    continue;
                }
                if (S_ISDIR(existing.st_mode)) {
                    Note(jobs, UnzipStatus::Error,
                         {true, "error: " + name + ": a folder of that name exists"});
                    continue;
                }
                if (m_options.ExtractOnlyNewer && job.mtime <= existing.st_mtime)
                    continue;
                if (m_options.PromptToOverwrite && !overwriteAll) {
                    if (overwriteNone)
                        continue;
                    int32_t answer = UnzipReplace::No;
                    if (m_callbacks && m_callbacks->Replace) {
                        const std::vector<char> window =
                            Window(Truncated(root + "/" + Join(path.parts, path.parts.size()),
                                             UnzipWindow::ReplacePath - 1),
                                   UnzipWindow::ReplacePath);
                        answer = m_callbacks->Replace(window.data());
                    }
                    if (answer == UnzipReplace::All)
                        overwriteAll = true;
                    if (answer == UnzipReplace::None)
                        overwriteNone = true;
                    if (answer != UnzipReplace::Yes && answer != UnzipReplace::All)
                        continue;
                }
            }
            if (encrypted && !Password(index, name, job.password))
                continue;

            job.parts = std::move(path.parts);
            // Two entries for one file: the later one wins, as it would one after the other.
            auto [it, fresh] = targets.try_emplace(Join(job.parts, job.parts.size()), jobs.size());
            if (!fresh) {
                jobs[it->second].note = true;
                it->second = jobs.size();
            }
            jobs.push_back(std::move(job));
        }
        Work(jobs, rootFd.get());
    }

    void Work(std::vector<Job>& jobs, int root)
    {
        std::unique_ptr<Result[]> results(new Result[jobs.size()]);
        for (size_t j = 0; j < jobs.size(); ++j) {
            if (!jobs[j].note)
                continue;
            results[j].status = jobs[j].noteStatus;
            if (jobs[j].noteMessage)
                results[j].messages.push_back(std::move(*jobs[j].noteMessage));
            results[j].done.store(true, std::memory_order_release);
        }

        size_t work = 0;
        for (const Job& job : jobs)
            work += job.note ? 0 : 1;
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        const unsigned threads = work < 16 ? 1u : std::min(hardware, 4u);

        std::atomic<size_t> next{0};
        auto loop = [&](Worker& worker, bool flushing) {
            for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
                if (jobs[j].note)
                    continue;
                try {
                    worker.Do(jobs[j], results[j]);
                } catch (const std::bad_alloc&) {
                    Worse(results[j].status, UnzipStatus::NoMemory);
                } catch (...) {
                    Worse(results[j].status, UnzipStatus::Error);
                }
                results[j].done.store(true, std::memory_order_release);
                if (flushing)
                    Flush(jobs.size(), results.get());
            }
        };

        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([&] {
                    ZipPtr za(zip_open(m_settings.archive.c_str(), ZIP_RDONLY, nullptr));
                    Worker worker(za.get(), root, m_settings);
                    loop(worker, false);
                });
            } catch (const std::system_error&) {
                break; // fewer helpers, same work
            }
        }
        Worker own(m_za.get(), root, m_settings);
        loop(own, true);
        for (std::thread& helper : helpers)
            helper.join();
        Flush(jobs.size(), results.get());
    }

    // Reports finished entries in archive order, on the calling thread.
    void Flush(size_t count, Result* results)
    {
        while (m_flushed < count && results[m_flushed].done.load(std::memory_order_acquire)) {
            Result& result = results[m_flushed++];
            Worse(m_status, result.status);
            for (const Message& message : result.messages)
                m_report.Send(message);
        }
    }

    const UnzipOptions& m_options;
    const UnzipCallbacks* m_callbacks;
    Reporter m_report;
    Patterns& m_include;
    Patterns& m_exclude;
    Settings m_settings;
    ZipPtr m_za;
    int32_t m_status = UnzipStatus::Ok;
    std::string m_lastPassword;
    size_t m_flushed = 0;
};

} // namespace

namespace UnzipEngine
{

bool NameMatches(std::string_view pattern, std::string_view name, bool caseSensitive)
{
    return SameName(pattern, name, caseSensitive) || WildMatch(pattern, name, caseSensitive);
}

int32_t Run(int32_t includeCount, const NameList* include, int32_t excludeCount,
            const NameList* exclude, const UnzipOptions* options, const UnzipCallbacks* callbacks)
{
    if (!options)
        return UnzipStatus::BadOptions;
    try {
        // The wrapper lists the very entries it wants: a selected "a[1].txt" must not stand
        // for a deselected "a1.txt".
        Patterns includes(includeCount, include, true);
        Patterns excludes(excludeCount, exclude, false);
        Session run(*options, callbacks, includes, excludes);
        return run.Go();
    } catch (const std::bad_alloc&) {
        return UnzipStatus::NoMemory;
    } catch (...) {
        return UnzipStatus::BadArchive;
    }
}

void FillVersion(UnzipVersionInfo* info)
{
    if (!info || info->Length < static_cast<int32_t>(sizeof(UnzipVersionInfo)))
        return;
    info->Flags = 0;
    std::memset(info->BetaLevel, 0, sizeof info->BetaLevel);
    std::memset(info->Date, 0, sizeof info->Date);
    std::memset(info->CompressionLibraryVersion, 0, sizeof info->CompressionLibraryVersion);
    const char* libzip = zip_libzip_version();
    std::strncpy(info->CompressionLibraryVersion, libzip ? libzip : "",
                 sizeof info->CompressionLibraryVersion - 1);
    for (auto& quad : info->Versions) {
        quad[0] = UnzipEngine::VersionMajor;
        quad[1] = UnzipEngine::VersionMinor;
        quad[2] = UnzipEngine::VersionRevision;
        quad[3] = 0;
    }
}

} // namespace UnzipEngine
