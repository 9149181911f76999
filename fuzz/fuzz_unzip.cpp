// Feeds arbitrary bytes to the unzip module as an archive: list, test, then extract with and
// without folder names. Anything written outside the extraction folder, or any link inside it,
// stops the run as a finding.

#include "unzip/module/UnzipEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The temporary folder made once per process. It holds the input as in.zip and the extraction
// folder out, and nothing else may appear in it.
std::string g_root;

// Aborting makes the fuzzer keep the current input as a crash.
[[noreturn]] void Finding(const char* what, const std::string& path)
{
    std::fprintf(stderr, "fuzz_unzip: %s: %s\n", what, path.c_str());
    std::abort();
}

// A null text, or a count above MessageMax, is a finding.
int32_t Print(const char* text, uint32_t count)
{
    if (!text || count > UnzipWindow::MessageMax)
        Finding("message outside its window", std::to_string(count));
    return 0;
}

// Gives one of two answers, depending on whether the path has any character within its first
// ReplacePath bytes.
int32_t Replace(const char* path)
{
    return ::strnlen(path, UnzipWindow::ReplacePath) ? 102 : 100;
}

// Writes "pw" and its terminator, 3 bytes, only after checking that the buffer holds at least
// UnzipWindow::Password bytes.
int32_t Password(char* buffer, int32_t size, const char*, const char*)
{
    if (size < UnzipWindow::Password)
        Finding("small password buffer", std::to_string(size));
    std::memcpy(buffer, "pw", 3);
    return 0;
}

// Every listed entry needs a path, a method, and a month and day within calendar ranges.
void Message(uint32_t, uint32_t, int16_t, int32_t month, int32_t day, int32_t, int32_t, int32_t,
             char, const char* path, const char* method, uint32_t, char)
{
    if (!path || !method || month < 1 || month > 12 || day < 1 || day > 31)
        Finding("listing fields", path);
}

// The text must end in NUL at its last counted byte, and a count of 0 is rejected.
int32_t Service(const char* text, uint32_t count)
{
    if (!text || count == 0 || text[count - 1] != '\0')
        Finding("service text", text ? text : "");
    return 0;
}

// The module's own temporary names: ".vbuzip-<pid>-<n>.part". An archive entry may be named
// like the prefix; only the exact shape counts as a leftover.
bool IsTemporaryName(const std::string& name)
{
    // ".vbuzip-123-4.part" matches, since its middle "123-4" has one inner dash and digits around
    // it. ".vbuzip-12.part" has no dash and ".vbuzip--4.part" starts with one, so neither matches.
    // The length test keeps the middle non-empty.
    static const std::string prefix = ".vbuzip-";
    static const std::string suffix = ".part";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = middle.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size())
        return false;
    // A second dash is not a digit, so it fails the name.
    for (size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return false;
    return true;
}

// Used with FTW_DEPTH, so a folder's contents are removed before the folder itself.
int Remove(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void CheckTree(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {
        };
        // lstat reports a link as itself rather than as its target.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            Finding("link written", path);
        if (IsTemporaryName(name))
            Finding("temporary file left", path);
        // Links are never walked into, since they abort above.
        if (S_ISDIR(st.st_mode))
            CheckTree(path);
    }
    ::closedir(dir);
}

// Only the input archive and the extraction folder may remain beside each other after the runs.
void CheckRoot()
{
    DIR* dir = ::opendir(g_root.c_str());
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "in.zip" && name != "out")
            Finding("written outside the extraction folder", g_root + "/" + name);
    }
    ::closedir(dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/fuzz-unzip-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    g_root = pattern;
    // FTW_PHYS removes links themselves without following them out of the folder.
    std::atexit([] { ::nftw(g_root.c_str(), &Remove, 16, FTW_DEPTH | FTW_PHYS); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input overwrites the previous archive.
    const std::string zip = g_root + "/in.zip";
    const std::string out = g_root + "/out";
    FILE* file = std::fopen(zip.c_str(), "wb");
    if (!file)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    UnzipCallbacks callbacks{};
    callbacks.Print = &Print;
    callbacks.Replace = &Replace;
    callbacks.Password = &Password;
    callbacks.Message = &Message;
    callbacks.Service = &Service;
    UnzipOptions options{};
    options.ZipFile = zip.c_str();
    // The list and test runs take no extraction folder.
    options.UnzipFolder = "";

    // The options build up from run to run: the fourth run still converts CR to CRLF, and its
    // overwrite prompts are answered by Replace.
    options.ListOnly = 1;
    UnzipEngine::Run(0, nullptr, 0, nullptr, &options, &callbacks);
    options.ListOnly = 0;
    options.TestZip = 1;
    UnzipEngine::Run(0, nullptr, 0, nullptr, &options, &callbacks);
    options.TestZip = 0;
    options.UnzipFolder = out.c_str();
    options.UseFolderNames = 1;
    options.ConvertCRToCRLF = 1;
    UnzipEngine::Run(0, nullptr, 0, nullptr, &options, &callbacks);
    options.UseFolderNames = 0;
    options.PromptToOverwrite = 1;
    options.SpaceToUnderscore = 1;
    UnzipEngine::Run(0, nullptr, 0, nullptr, &options, &callbacks);

    // Checked once, after all four runs.
    CheckRoot();
    CheckTree(out);
    ::nftw(out.c_str(), &Remove, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
