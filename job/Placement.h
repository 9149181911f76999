#pragma once

// Putting a finished PDF in an output folder: through a descriptor of the folder held for the
// run, into a new unnamed file there (or, where the file system has none, a new hidden one
// locked while it is written), copied in and synced, and only then given the final name by
// rename. Plain C++: the job supervisor has no Qt.
#include <string>
#include <sys/types.h>
#include <vector>

namespace Placement
{

// Whether the name is one this program gives a PDF in an output folder until it is whole.
bool IsHiddenName(const std::string& name);
// A new name of that pattern, at random.
std::string RandomHiddenName();

// Opens a folder to hold: close-on-exec, never through a link at its last name. -1 and errno.
int HoldFolder(const std::string& path);
// Opens the folder at the relative path below a held one, one name at a time and through no
// link, making each missing one (mode from the umask) when make is set; the ones it made are
// added to made (relative paths, outermost first). Only a name of exactly ".." is refused as a
// way out. -1 and errno.
int HoldBelow(int folder, const std::string& relative, bool make,
              std::vector<std::string>* made = nullptr);

// The folder, held, is still the one at path (a link there followed, as it was when held).
bool StillAt(int folder, const std::string& path);

// Whether the folder's file system takes names differing only in case for one file (FAT,
// exFAT, case-folding ext4 folders). Asked of the folder itself by making a hidden file there
// for a moment; false when nothing can be made.
bool FoldsCase(int folder);

// A new file of the hidden pattern in the folder, locked for as long as it is open so that no
// other run's RemoveLeftovers takes it; its name in name. The descriptor, or -1 and errno.
int CreateHiddenFile(int folder, mode_t mode, std::string& name);

// Removes this user's files of the hidden pattern in the folder that no live run holds, as a
// run killed between making one and renaming it leaves them, when their content shows them
// ours: a PDF or a report as far as it was written, or nothing. The number removed.
int RemoveLeftovers(int folder);

// The PDF as the converter left it: "" when it is whole, else why not.
std::string CheckProduced(int fd);

// Why a whole PDF could not be placed: the step that failed and the system's words for the
// error ("the PDF could not be put in place: Is a directory").
std::string PlacingProblem(int error, bool naming);

// One PDF to be placed in a held folder under its final name.
class OutputPlace
{
public:
    // The folder stays the caller's; finalName is a name in it, no separator. The PDF is read
    // and write for its owner, and for group and others as far as bookMode gave them, cut by
    // the umask; never executable, set-user or set-group.
    OutputPlace(int folder, std::string finalName, mode_t bookMode = 0666);
    ~OutputPlace();
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;

    // Makes the unnamed file, so that a folder that can't be written is known before the
    // converter runs. 0 or the errno.
    int prepare();
    // Copies the finished PDF in and gives it the final name: 0 when done, else the errno
    // (nothing of it is left in the folder then).
    int place(int source);
    // Whether the folder could make an unnamed file.
    bool unnamed() const { return m_unnamed; }
    // Whether a failed place() had the PDF written and failed to give it its name.
    bool failedNaming() const { return m_naming; }

private:
    int makeHidden();

    int m_folder = -1;
    int m_file = -1;
    bool m_unnamed = false;
    bool m_naming = false;
    mode_t m_mode = 0644;
    std::string m_finalName;
    std::string m_hidden;
};

} // namespace Placement
