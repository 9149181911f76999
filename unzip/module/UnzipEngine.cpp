/*
 * Lists, tests or extracts a zip archive through libzip, driven by Run, which builds the include
 * and exclude patterns and hands them to a Session. Go opens the archive once, then either lists
 * each wanted entry through the message callback or extracts. Extraction plans on the calling
 * thread: each entry is described, placed below the root, given a password, and queued as a Job,
 * while entries that are left become note jobs that carry only a status and message. Work then
 * runs the jobs on up to four threads, each thread with its own EntryWorker. Flush merges results
 * into m_status in job order, also on the calling thread, and unmatched include names are reported
 * last.
 */
#include "unzip/module/UnzipEngine.h"

#include "unzip/module/Descriptor.h"
#include "unzip/module/EntryNames.h"
#include "unzip/module/EntryWorker.h"
#include "unzip/module/FolderCache.h"
#include "unzip/module/Messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include <zip.h>

namespace
{

using namespace UnzipModule;

// Gives the list's method label; nullptr sends List to its "Unk:" form with the method number.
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

// The list callback takes 32-bit sizes, so larger values saturate rather than wrap: a 5 GiB entry
// is shown as 4294967295.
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
        // Testing is ignored when only listing.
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
            // A missing or unopenable file counts as NotFound; any other libzip failure counts as
            // BadArchive.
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

        // Runs after all work, so an include name no entry marked as used raises the final status.
        for (size_t i = 0; i < m_include.names.size(); ++i) {
            if (!m_include.used[i])
                Problem(UnzipStatus::NoMatch, "caution: not matched: " + m_include.names[i]);
        }
        return m_status;
    }

private:
    void Info(const std::string& text) const { m_report.Send({false, text}); }
    // Sent as a problem, so it is shown at every message level, unlike Info.
    void Problem(int32_t status, const std::string& text)
    {
        Worse(m_status, status);
        m_report.Send({true, text});
    }

    // An empty include list wants every name; the exclude list is applied after it.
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
        // An entry that cannot be stat'ed is reported and skipped; the rest are still listed.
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
            // A missing time becomes 0 for localtime_r; struct tm counts months from 0 and years
            // from 1900, hence the adjustments below.
            const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
            localtime_r(&mtime, &local);
            const char* method = MethodName(st.comp_method);
            const std::string methodText =
                method ? method : "Unk:" + std::to_string(static_cast<int>(st.comp_method));
            const bool encrypted =
                (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            // Both texts go out in zero-filled buffers of at least EntryText bytes.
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
        // With no service callback the run always goes on; any nonzero answer cancels.
        if (!m_callbacks || !m_callbacks->Service)
            return true;
        // Size 0 yields just the text and its terminator, and the length passed counts that
        // terminator.
        const std::vector<char> text = Window(name, 0);
        return m_callbacks->Service(text.data(), static_cast<uint32_t>(text.size())) == 0;
    }

    // Finds a password that opens the entry; false when none was given.
    bool Password(zip_uint64_t index, const std::string& name, std::string& password)
    {
        // Opening only proves the password; the file is closed at once, and on failure libzip's
        // error code is kept for the caller.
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
        // The last working password is tried first, so an archive sharing one password prompts
        // only once.
        if (!m_lastPassword.empty() && opens(m_lastPassword, error)) {
            password = m_lastPassword;
            return true;
        }
        // At most three prompts; it stops early when there is no callback, the callback answers
        // nonzero, or the answer is empty.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_callbacks || !m_callbacks->Password)
                break;
            std::vector<char> buffer(UnzipWindow::Password, '\0');
            const int32_t answer =
                m_callbacks->Password(buffer.data(), static_cast<int32_t>(buffer.size()),
                                      "Enter password for: ", name.c_str());
            if (answer != 0)
                break;
            // strnlen stays within the buffer even if the callback filled it without a terminator.
            const std::string candidate(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
            if (candidate.empty())
                break;
            if (opens(candidate, error)) {
                password = m_lastPassword = candidate;
                return true;
            }
            // Any failure other than a wrong or missing password is reported with its own status,
            // without the BadPassword message below.
            if (error != ZIP_ER_WRONGPASSWD && error != ZIP_ER_NOPASSWD) {
                Problem(OpenStatus(error), "error: " + name + ": " + ZipErrorText(m_za.get()));
                return false;
            }
        }
        Problem(UnzipStatus::BadPassword, "skipping: " + name + ": incorrect password");
        return false;
    }

    // A note job is never run: Work marks it done up front, so its message keeps its place in
    // archive order.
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
        // An empty or absent folder name means the current folder.
        m_root = m_options.UnzipFolder ? m_options.UnzipFolder : "";
        if (m_root.empty())
            m_root = ".";
        // Testing writes nothing, so it neither makes the folder nor needs it to open.
        if (!test && !MakeFolders(m_root)) {
            Problem(UnzipStatus::DiskError,
                    "error: cannot create the folder " + m_root + ": " + Errno(errno));
            return;
        }
        Fd rootFd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!test && rootFd.get() < 0) {
            Problem(UnzipStatus::DiskError,
                    "error: cannot open the folder " + m_root + ": " + Errno(errno));
            return;
        }
        FolderCache folders(rootFd.get());
        // The replace answers start fresh for each extraction.
        m_overwriteAll = m_options.OverwriteExisting != 0;
        m_overwriteNone = false;

        std::vector<Job> jobs;
        Targets targets;
        const zip_int64_t count = EntryCount();
        // Stops at the first cancel; jobs already queued are still run.
        for (zip_int64_t i = 0; i < count; ++i) {
            if (!Plan(static_cast<zip_uint64_t>(i), folders, jobs, targets))
                break;
        }
        Work(jobs, rootFd.get());
    }

    // Where each file goes, to the job that writes it.
    using Targets = std::unordered_map<std::string, size_t>;

    // Queues the entry's work, or a note of why it is left; false when the run is cancelled.
    bool Plan(zip_uint64_t index, FolderCache& folders, std::vector<Job>& jobs, Targets& targets)
    {
        zip_stat_t st;
        // A stat failure becomes a note but does not stop the run.
        if (zip_stat_index(m_za.get(), index, 0, &st) != 0 || !st.name) {
            Note(jobs, UnzipStatus::Error,
                 {true, "error: entry " + std::to_string(index) + ": " + ZipErrorText(m_za.get())});
            return true;
        }
        const std::string name = Normalized(st.name);
        if (!Wanted(name))
            return true;
        // The service callback is asked before each wanted entry, not for entries filtered out.
        if (!GoOn(name)) {
            Note(jobs, UnzipStatus::Cancelled, {true, "cancelled before " + name});
            return false;
        }

        Job job;
        bool encrypted = false;
        if (!Describe(index, st, name, job, encrypted, jobs))
            return true;
        if (m_settings.test) {
            // Testing skips folder entries, an empty name included, and does not place anything.
            if (name.empty() || name.back() == '/')
                return true;
            if (encrypted && !Password(index, name, job.password))
                return true;
            jobs.push_back(std::move(job));
            return true;
        }
        // Placing comes before the password, so entries that are skipped never prompt.
        if (!Place(name, job, folders, jobs))
            return true;
        if (encrypted && !Password(index, name, job.password))
            return true;

        // Two entries for one file: the later one wins, as it would one after the other.
        auto [it, fresh] = targets.try_emplace(Join(job.parts, job.parts.size()), jobs.size());
        // For example, "a/b.txt" queued as job 2 and again as job 5: job 2 becomes a note, so it
        // is never written, and the map now points at job 5.
        if (!fresh) {
            jobs[it->second].note = true;
            it->second = jobs.size();
        }
        jobs.push_back(std::move(job));
        return true;
    }

    // The entry's size, method, time and mode; false, with a note, for one that is not read.
    bool Describe(zip_uint64_t index, const zip_stat_t& st, const std::string& name, Job& job,
                  bool& encrypted, std::vector<Job>& jobs)
    {
        job.index = index;
        job.name = name;
        // Fields that libzip does not mark valid default to 0.
        job.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        job.stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        job.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // A Unix mode is read from the upper 16 bits of the external attributes only when the
        // entry was made on Unix and those bits are nonzero; otherwise job.mode is left as it is.
        if (zip_file_get_external_attributes(m_za.get(), index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const auto mode = static_cast<mode_t>(attributes >> 16);
            // Links are only refused when writing; testing reads them like any entry.
            if (S_ISLNK(mode) && !m_settings.test) {
                Note(jobs, UnzipStatus::Warning,
                     {true, "skipped: " + name + ": symbolic link entries are not written"});
                return false;
            }
            // Only the permission bits are kept; setuid, setgid and sticky bits are dropped.
            job.mode = mode & 0777;
        }
        encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // Told before any open: libzip's failing opens of these leak.
        if ((encrypted && !zip_encryption_method_supported(st.encryption_method, 0)) ||
            ((st.valid & ZIP_STAT_COMP_METHOD) &&
             !zip_compression_method_supported(st.comp_method, 0))) {
            Note(jobs, UnzipStatus::Unsupported,
                 {true, "skipping: " + name + ": unsupported compression or encryption"});
            return false;
        }
        return true;
    }

    // Sets the parts below the root that the entry's file is written to; false, with a note when
    // one is due, when nothing is written (a folder entry is made here).
    bool Place(const std::string& name, Job& job, FolderCache& folders, std::vector<Job>& jobs)
    {
        EntryPath path = SplitName(name);
        // SplitName's refusal text is passed on to the caller in the warning.
        if (path.refusal) {
            Note(jobs, UnzipStatus::Warning, {true, "skipped: " + name + ": " + path.refusal});
            return false;
        }
        // Without folder names, folder entries are dropped silently and only the last part is
        // kept: "docs/a b.txt" becomes "a b.txt", or "a_b.txt" with SpaceToUnderscore.
        if (m_options.UseFolderNames == 0) {
            if (path.folder)
                return false;
            if (!path.parts.empty())
                path.parts.erase(path.parts.begin(), path.parts.end() - 1);
        }
        if (m_options.SpaceToUnderscore) {
            for (std::string& part : path.parts)
                std::replace(part.begin(), part.end(), ' ', '_');
        }
        if (path.parts.empty())
            return false;

        FolderProblem problem = FolderProblem::None;
        std::string detail;
        // A folder entry is made here, with every part created as needed, and only ever yields a
        // note.
        if (path.folder) {
            if (folders.Open(path.parts, path.parts.size(), true, problem, detail) < 0)
                Note(jobs, FolderStatus(problem), FolderMessage(problem, name, detail));
            else
                Note(jobs, UnzipStatus::Ok, {false, "   creating: " + name});
            return false;
        }
        // The parent is the first size − 1 parts, created as needed; the last part is the file's
        // own name.
        const int folder = folders.Open(path.parts, path.parts.size() - 1, true, problem, detail);
        if (folder < 0) {
            Note(jobs, FolderStatus(problem), FolderMessage(problem, name, detail));
            return false;
        }
        if (!MayWrite(name, path.parts, folder, job.mtime, jobs))
            return false;
        job.parts = std::move(path.parts);
        return true;
    }

    // Whether the entry may be written over what stands in its place; false, with a note when one
    // is due, when not.
    bool MayWrite(const std::string& name, const Parts& parts, int folder, time_t mtime,
                  std::vector<Job>& jobs)
    {
        struct stat existing {
        };
        // Looks at the name itself without following a link; any stat failure, not only a missing
        // name, lets the write go ahead.
        if (::fstatat(folder, parts.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (S_ISLNK(existing.st_mode)) {
            Note(jobs, UnzipStatus::Warning,
                 {true, "skipped: " + name + ": a symbolic link stands in its place"});
            return false;
        }
        if (S_ISDIR(existing.st_mode)) {
            Note(jobs, UnzipStatus::Error,
                 {true, "error: " + name + ": a folder of that name exists"});
            return false;
        }
        // The entry must be strictly newer; equal times skip it without a message.
        if (m_options.ExtractOnlyNewer && mtime <= existing.st_mtime)
            return false;
        if (!m_options.PromptToOverwrite || m_overwriteAll)
            return true;
        // A "None" answer earlier skips every later existing file without asking.
        if (m_overwriteNone)
            return false;
        // With no Replace callback the answer stays No, so prompting never overwrites.
        int32_t answer = UnzipReplace::No;
        if (m_callbacks && m_callbacks->Replace) {
            // The path shown is the root as named plus the joined parts, cut to leave one byte for
            // the terminator.
            const std::vector<char> window = Window(
                Truncated(m_root + "/" + Join(parts, parts.size()), UnzipWindow::ReplacePath - 1),
                UnzipWindow::ReplacePath);
            answer = m_callbacks->Replace(window.data());
        }
        // "All" and "None" hold for the rest of the run; "Yes" and "No" apply to this entry only.
        if (answer == UnzipReplace::All)
            m_overwriteAll = true;
        if (answer == UnzipReplace::None)
            m_overwriteNone = true;
        return answer == UnzipReplace::Yes || answer == UnzipReplace::All;
    }

    void Work(std::vector<Job>& jobs, int root)
    {
        // Results are indexed like jobs, and notes are finished before any thread starts.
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
        // Fewer than 16 real jobs run on the calling thread alone; otherwise up to four threads
        // are used, for example 100 jobs on 8 cores use the calling thread plus 3 helpers.
        const unsigned threads = work < 16 ? 1u : std::min(hardware, 4u);

        std::atomic<size_t> next{0};
        auto loop = [&](EntryWorker& worker, bool flushing) {
            // The shared counter hands each index to exactly one thread, whichever claims it
            // first.
            for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
                if (jobs[j].note)
                    continue;
                // An exception becomes that job's status, so the other entries still run.
                try {
                    worker.Do(jobs[j], results[j]);
                } catch (const std::bad_alloc&) {
                    Worse(results[j].status, UnzipStatus::NoMemory);
                } catch (...) {
                    Worse(results[j].status, UnzipStatus::Error);
                }
                // The release store pairs with Flush's acquire load, so a result's status and
                // messages are complete before they are read.
                results[j].done.store(true, std::memory_order_release);
                // Only the calling thread flushes, which keeps every callback on that thread.
                if (flushing)
                    Flush(jobs.size(), results.get());
            }
        };

        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([&] {
                    // Each helper opens its own archive handle instead of sharing m_za.
                    ZipPtr za(zip_open(m_settings.archive.c_str(), ZIP_RDONLY, nullptr));
                    EntryWorker worker(za.get(), root, m_settings);
                    loop(worker, false);
                });
            } catch (const std::system_error&) {
                // The shared counter lets the threads already started take up the remaining jobs.
                break; // fewer helpers, same work
            }
        }
        EntryWorker own(m_za.get(), root, m_settings);
        loop(own, true);
        for (std::thread& helper : helpers)
            helper.join();
        // After the joins every result is done, so this reports all that is left.
        Flush(jobs.size(), results.get());
    }

    // Reports finished entries in archive order, on the calling thread.
    void Flush(size_t count, Result* results)
    {
        // Stops at the first unfinished result so messages keep job order; m_flushed carries the
        // position across calls.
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
    // Index of the first result not yet reported.
    size_t m_flushed = 0;
    // The extraction folder as the caller named it, and the answers to "replace?" so far.
    std::string m_root;
    bool m_overwriteAll = false;
    bool m_overwriteNone = false;
};

} // namespace

namespace UnzipEngine
{

int32_t Run(int32_t includeCount, const NameList* include, int32_t excludeCount,
            const NameList* exclude, const UnzipOptions* options, const UnzipCallbacks* callbacks)
{
    // Without options nothing is read; bad_alloc maps to NoMemory and any other exception to
    // BadArchive.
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
    // The caller must set Length to at least the record's size; otherwise the record is left
    // untouched.
    if (!info || info->Length < static_cast<int32_t>(sizeof(UnzipVersionInfo)))
        return;
    info->Flags = 0;
    std::memset(info->BetaLevel, 0, sizeof info->BetaLevel);
    std::memset(info->Date, 0, sizeof info->Date);
    std::memset(info->CompressionLibraryVersion, 0, sizeof info->CompressionLibraryVersion);
    const char* libzip = zip_libzip_version();
    // The earlier memset and the size − 1 limit keep the copied text terminated.
    std::strncpy(info->CompressionLibraryVersion, libzip ? libzip : "",
                 sizeof info->CompressionLibraryVersion - 1);
    // Every version slot gets the same module version, with the fourth number 0.
    for (auto& quad : info->Versions) {
        quad[0] = UnzipEngine::VersionMajor;
        quad[1] = UnzipEngine::VersionMinor;
        quad[2] = UnzipEngine::VersionRevision;
        quad[3] = 0;
    }
}

} // namespace UnzipEngine
