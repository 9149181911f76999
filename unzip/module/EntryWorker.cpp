/*
 * Does one entry's work with a worker's own archive handle and folder cache. The entry is opened
 * with its password, read in buffer-sized chunks and checked against its recorded size, and then
 * either discarded for a test or written out. Writing goes to a new temporary file in the entry's
 * folder, which the folder cache opens, and line ends may be converted for entries judged to be
 * text. The temporary file is closed and renamed over the final name only after its data, mode and
 * time are set; any failure removes it. The outcome goes into the Result as a status and messages.
 */
#include "unzip/module/EntryWorker.h"

#include "unzip/module/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UnzipModule
{

namespace
{

// Shared by all workers so temporary names differ across threads; the process id separates
// processes.
std::atomic<unsigned> g_tempCounter{0};

// Turns CR LF into LF across the chunks of one entry; a CR alone stays.
class LineEnds
{
public:
    // A CR at the end of a chunk is held until the next chunk shows whether an LF follows: chunks
    // "a" CR and LF "b" give "a" and then LF "b". The returned text is reused and stays valid only
    // until the next call.
    const std::string& Turn(const char* data, size_t size)
    {
        m_converted.clear();
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (m_pendingCR) {
                m_pendingCR = false;
                if (c == '\n') {
                    m_converted += '\n';
                    continue;
                }
                m_converted += '\r';
            }
            if (c == '\r')
                m_pendingCR = true;
            else
                m_converted += c;
        }
        return m_converted;
    }
    bool PendingCR() const { return m_pendingCR; }

private:
    bool m_pendingCR = false;
    std::string m_converted;
};

// A new temporary file in the folder; the name is set to the one made.
Fd CreateTemporary(int folder, std::string& temp)
{
    Fd out;
    // Up to eight names are tried, and a new one only when the last already existed; any other
    // error ends the loop with errno left for the caller.
    for (int attempt = 0; attempt < 8 && out.get() < 0; ++attempt) {
        temp = ".vbuzip-" + std::to_string(::getpid()) + "-" +
               std::to_string(g_tempCounter.fetch_add(1)) + ".part";
        // O_EXCL never opens an existing file, and O_NOFOLLOW refuses a symbolic link at that
        // name.
        out = Fd(::openat(folder, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() < 0 && errno != EEXIST)
            break;
    }
    return out;
}

} // namespace

// Wrong or missing passwords, unsupported methods and lack of memory get their own statuses; any
// other code is a general error.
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

// Each read takes a 256 KiB chunk; the settings are held by reference and must outlive the worker.
EntryWorker::EntryWorker(zip_t* za, int root, const Settings& settings)
    : m_za(za), m_folders(root), m_settings(settings), m_buffer(256 * 1024)
{
}

void EntryWorker::Do(const Job& job, Result& result)
{
    // Without an archive handle, every job fails as NotFound.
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

void EntryWorker::Fail(Result& result, int32_t status, std::string text)
{
    Worse(result.status, status);
    result.messages.push_back({true, std::move(text)});
}

template <typename Sink>
bool EntryWorker::Read(const Job& job, zip_file_t* zf, Result& result, Sink sink)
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
        // Checked after each chunk, so oversized data stops before more of it is written.
        if (total > job.size) {
            Fail(result, UnzipStatus::Error,
                 "error: " + job.name + ": the data is larger than its recorded size");
            return false;
        }
        // A false sink ends the read without a message here, since the sink has reported its own
        // failure.
        if (!sink(m_buffer.data(), static_cast<size_t>(got)))
            return false;
    }
    // Reached only at the end of the data; fewer bytes than recorded also fails the entry.
    if (total != job.size) {
        Fail(result, UnzipStatus::Error,
             "error: " + job.name + ": the data is shorter than its recorded size");
        return false;
    }
    return true;
}

void EntryWorker::Test(const Job& job, zip_file_t* zf, Result& result)
{
    if (Read(job, zf, result, [](const char*, size_t) { return true; }))
        result.messages.push_back({false, "    testing: " + job.name + "   OK"});
}

bool EntryWorker::WriteData(const Job& job, zip_file_t* zf, Result& result, int out)
{
    bool writeFailed = false;
    int writeError = 0;
    auto write = [&](const char* data, size_t size) {
        if (WriteAll(out, data, size))
            return true;
        writeFailed = true;
        // errno is saved at once because later calls may change it before the message is built.
        writeError = errno;
        return false;
    };
    // Text or binary is decided once, from the first chunk only: no zero byte there makes the
    // whole entry text.
    bool textKnown = false;
    bool text = false;
    LineEnds lineEnds;
    const bool ok = Read(job, zf, result, [&](const char* data, size_t size) {
        if (!m_settings.convertLineEnds)
            return write(data, size);
        if (!textKnown) {
            text = std::memchr(data, 0, size) == nullptr;
            textKnown = true;
        }
        if (!text)
            return write(data, size);
        const std::string& converted = lineEnds.Turn(data, size);
        return write(converted.data(), converted.size());
    });
    // A CR still held after the last chunk is written as it stands; if that write fails, it is
    // reported below.
    if (ok && lineEnds.PendingCR())
        write("\r", 1);
    if (writeFailed)
        Fail(result, UnzipStatus::DiskError, "error: " + job.name + ": " + Errno(writeError));
    return ok && !writeFailed;
}

void EntryWorker::Extract(const Job& job, zip_file_t* zf, Result& result)
{
    FolderProblem problem = FolderProblem::None;
    std::string detail;
    // All parts but the last are folders and are created as needed, so a job needs at least one
    // part. A symbolic link on the path gives a Warning; any other problem gives an Error.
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
    Fd out = CreateTemporary(folder, temp);
    if (out.get() < 0) {
        Fail(result, UnzipStatus::DiskError, "error: " + job.name + ": " + Errno(errno));
        return;
    }
    if (!WriteData(job, zf, result, out.get())) {
        // Closed before the unlink; WriteData has already set the status.
        out.Reset();
        ::unlinkat(folder, temp.c_str(), 0);
        return;
    }

    // Mode and times are set on the open descriptor before closing, so the renamed file already
    // has them; access and modification times both take the entry's time.
    if (job.mode)
        ::fchmod(out.get(), *job.mode);
    const struct timespec times[2] = {{job.mtime, 0}, {job.mtime, 0}};
    ::futimens(out.get(), times);
    const int closed = ::close(out.Release());
    // renameat replaces any file already at the leaf. A close failure counts as a disk error and a
    // rename failure as a general error; both remove the temporary file.
    if (closed != 0 || ::renameat(folder, temp.c_str(), folder, leaf.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        Fail(result, closed != 0 ? UnzipStatus::DiskError : UnzipStatus::Error,
             "error: " + job.name + ": " + Errno(error));
        return;
    }
    // Stored entries are reported as extracting and all others as inflating.
    result.messages.push_back({false, (job.stored ? " extracting: " : "  inflating: ") + job.name});
}

} // namespace UnzipModule
