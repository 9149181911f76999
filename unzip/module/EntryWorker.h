#pragma once

// One entry's work: extracted under a temporary name and renamed when whole, or tested.

#include "unzip/module/FolderCache.h"
#include "unzip/module/Messages.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <zip.h>

namespace UnzipModule
{

struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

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

struct Settings {
    std::string archive;
    bool test = false;
    bool convertLineEnds = false;
};

// libzip's open failure as the module's status.
int32_t OpenStatus(int zipError);
std::string ZipErrorText(zip_t* za);

// Extracts or tests queued entries; one per thread, each with its own archive handle.
class EntryWorker
{
public:
    EntryWorker(zip_t* za, int root, const Settings& settings);

    void Do(const Job& job, Result& result);

private:
    static void Fail(Result& result, int32_t status, std::string text);

    // Reads the whole entry, giving each chunk to the sink; false after a reported failure.
    template <typename Sink> bool Read(const Job& job, zip_file_t* zf, Result& result, Sink sink);

    void Test(const Job& job, zip_file_t* zf, Result& result);
    void Extract(const Job& job, zip_file_t* zf, Result& result);
    // Writes the entry's data to out, its line ends turned when asked; false after a reported
    // failure.
    bool WriteData(const Job& job, zip_file_t* zf, Result& result, int out);

    zip_t* m_za;
    FolderCache m_folders;
    const Settings& m_settings;
    std::vector<char> m_buffer;
};

} // namespace UnzipModule
