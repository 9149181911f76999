// The unzip module loaded by the program from its own folder: the two entry points it resolves.

#include "unzip/module/UnzipEngine.h"

#include <type_traits>

#define VBUZIP_EXPORT extern "C" __attribute__((visibility("default")))

VBUZIP_EXPORT int32_t Wiz_SingleEntryUnzip(int32_t includeCount, const NameList* include,
                                           int32_t excludeCount, const NameList* exclude,
                                           const UnzipOptions* options,
                                           const UnzipCallbacks* callbacks)
{
    return UnzipEngine::Run(includeCount, include, excludeCount, exclude, options, callbacks);
}

VBUZIP_EXPORT void UzpVersion2(UnzipVersionInfo* info)
{
    UnzipEngine::FillVersion(info);
}

// Both sides name the same types, so a change of either signature fails to build here.
static_assert(std::is_same_v<decltype(&Wiz_SingleEntryUnzip), WizSingleEntryUnzipFunction>);
static_assert(std::is_same_v<decltype(&UzpVersion2), UzpVersion2Function>);
