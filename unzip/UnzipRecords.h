#pragma once

// The records shared by the program and the unzip module (vbuzip10.so). Both sides are built
// from this one header, so the layout can only change for both at once.

#include <cstddef>
#include <cstdint>

extern "C" {

// Filled by cUnzip from its properties. Flags are 1 for true and 0 for false. Texts are UTF-8.
struct UnzipOptions {
    int32_t ExtractOnlyNewer;
    int32_t SpaceToUnderscore;
    int32_t PromptToOverwrite;
    int32_t MessageLevel; // 0: every message; 1 or more: only problems
    int32_t Reserved1;
    int32_t TestZip;
    int32_t ListOnly;
    int32_t Reserved2;
    int32_t Reserved3;
    int32_t UseFolderNames;
    int32_t OverwriteExisting;
    int32_t ConvertCRToCRLF; // text entries get the platform's line ends (LF here)
    int32_t Reserved4;
    int32_t CaseSensitiveFileNames;
    int32_t Reserved5;
    const char* ZipFile;
    const char* UnzipFolder;
};

inline constexpr int NameListSlots = 1024;

// Names in slots 0..n-1, an empty text in slot n, null after that.
struct NameList {
    const char* Slots[NameListSlots];
};

using UnzipPrintCallback = int32_t (*)(const char* text, uint32_t count);
using UnzipSoundCallback = void (*)();
using UnzipReplaceCallback = int32_t (*)(const char* path);
using UnzipPasswordCallback = int32_t (*)(char* buffer, int32_t size, const char* prompt,
                                          const char* name);
using UnzipMessageCallback = void (*)(uint32_t packedSize, uint32_t size, int16_t ratio,
                                      int32_t month, int32_t day, int32_t year, int32_t hour,
                                      int32_t minute, char unused, const char* path,
                                      const char* method, uint32_t crc, char flags);
using UnzipServiceCallback = int32_t (*)(const char* text, uint32_t count);

struct UnzipCallbacks {
    UnzipPrintCallback Print;
    UnzipSoundCallback Sound;
    UnzipReplaceCallback Replace;
    UnzipPasswordCallback Password;
    UnzipMessageCallback Message;
    UnzipServiceCallback Service;
    uint8_t Reserved[20];
};

struct UnzipVersionInfo {
    int32_t Length;
    int32_t Flags;
    char BetaLevel[10];
    char Date[20];
    char CompressionLibraryVersion[10];
    uint8_t Versions[4][4]; // major, minor, patch level, one more byte; the fourth is the module's
};

using WizSingleEntryUnzipFunction = int32_t (*)(int32_t includeCount, const NameList* include,
                                                int32_t excludeCount, const NameList* exclude,
                                                const UnzipOptions* options,
                                                const UnzipCallbacks* callbacks);
using UzpVersion2Function = void (*)(UnzipVersionInfo* info);

} // extern "C"

static_assert(sizeof(UnzipVersionInfo) == 64);
// Fifteen integers back to back; on 64-bit the pointers that follow are 8-byte aligned.
static_assert(offsetof(UnzipOptions, Reserved5) == sizeof(int32_t) * 14);

// Sizes of the byte windows the module hands to the callbacks.
namespace UnzipWindow
{
inline constexpr int ReplacePath = 32801;
inline constexpr int EntryText = 256;
inline constexpr int Password = 256;
inline constexpr int MessageMax = 1023;
} // namespace UnzipWindow

// Answers of the replace callback.
namespace UnzipReplace
{
inline constexpr int32_t No = 100;
inline constexpr int32_t Yes = 102;
inline constexpr int32_t All = 103;
inline constexpr int32_t None = 104;
} // namespace UnzipReplace

// Status values of Wiz_SingleEntryUnzip; the worst problem of a run wins.
namespace UnzipStatus
{
inline constexpr int32_t Ok = 0;
inline constexpr int32_t Warning = 1; // some entries skipped (unsafe names, links, existing)
inline constexpr int32_t Error = 2;   // damaged data: CRC, size, truncated
inline constexpr int32_t BadArchive = 3;
inline constexpr int32_t NoMemory = 4;
inline constexpr int32_t NotFound = 9; // the archive can't be opened
inline constexpr int32_t BadOptions = 10;
inline constexpr int32_t NoMatch = 11; // an include name matched nothing
inline constexpr int32_t DiskError = 50;
inline constexpr int32_t Cancelled = 80;
inline constexpr int32_t Unsupported = 81;
inline constexpr int32_t BadPassword = 82;
} // namespace UnzipStatus
