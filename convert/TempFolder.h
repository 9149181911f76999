#pragma once

#include <QString>

// The folder where the converter is deployed for a run.
namespace TempFolder
{

// TEMP when it is set, used unchanged; otherwise $XDG_RUNTIME_DIR; otherwise a folder of the
// user's own under /tmp, made with mode 0700. Read again at every call, and checked every time:
// "calibre.zip" and "calibre" have fixed names, and in a folder that others can write to one of
// them could plant a converter of their own. Fails with a RuntimeError when the check fails.
QString Path();

// Fails unless the folder is a real folder (not a link), owned by this user and not writable
// by group or others. A trailing separator is allowed.
void Check(const QString& folder);

// The folder under /tmp used when neither variable is set.
QString UserFallbackFolder();

} // namespace TempFolder
