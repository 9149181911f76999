/*
 * Decides whether an output folder's file system keeps FAT's rules for names and, if it does,
 * which name it would refuse. fatRules opens the folder and asks KeepsFatRules once per folder
 * path, caching the answer in m_fat. KeepsFatRules trusts the type reported by fstatfs and
 * otherwise probes with a hidden file whose name holds "?". problem then runs FatNameProblem over
 * each name and returns the first refusal. SimpleUpper and SameFolder stand alone and share no
 * state.
 */
#include "convert/FolderNames.h"

#include "base/Main.h"
#include "job/Placement.h"

#include <QChar>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

constexpr long MsdosMagic = 0x4d44;
constexpr long ExfatMagic = 0x2011BAB0;

const QString ForbiddenOnFat = QStringLiteral("\"*/:<>?\\|");

QString Shown(QChar c)
{
    // Control characters would be invisible if printed, so they are shown as a code point instead:
    // ESC (27) gives "U+001B".
    if (c.unicode() < 32)
        return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QLatin1Char('"') + c + QLatin1Char('"');
}

} // namespace

std::optional<QString> FolderNames::FatNameProblem(const QString& name, const QString& folder)
{
    // Characters are checked before the endings and the length, so a name with both a "?" and a
    // trailing dot reports the "?".
    for (const QChar c : name) {
        if (c.unicode() < 32 || ForbiddenOnFat.contains(c))
            return folder + QStringLiteral("'s file system does not allow ") + Shown(c) +
                   QStringLiteral(" in a name: ") + name;
    }
    if (name.endsWith(QLatin1Char('.')))
        return folder + QStringLiteral("'s file system does not allow a name ending in a dot: ") +
               name;
    if (name.endsWith(QLatin1Char(' ')))
        return folder + QStringLiteral("'s file system does not allow a name ending in a space: ") +
               name;
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two.
    if (name.size() > LongestFatName)
        return folder +
               QStringLiteral("'s file system does not allow a name longer than 255 "
                              "characters: ") +
               name;
    return std::nullopt;
}

QString FolderNames::SimpleUpper(const QString& name)
{
    // Their tables hold the characters of one UTF-16 unit only.
    QString upper = name;
    for (QChar& c : upper) {
        // A surrogate half has no case of its own, so characters beyond one unit keep their case.
        if (c.isSurrogate())
            continue;
        const char32_t mapped = QChar::toUpper(char32_t(c.unicode()));
        // The mapping is kept only when it is one unit and lower-casing it gives back the
        // original: "a" becomes "A", but "ſ" maps to "S", whose lower case is "s", so "ſ" stays.
        if (mapped != c.unicode() && mapped <= 0xFFFF && QChar::toLower(mapped) == c.unicode())
            c = QChar(char16_t(mapped));
    }
    return upper;
}

bool FolderNames::KeepsFatRules(int folder)
{
    struct statfs system {
    };
    // When fstatfs fails or reports another type, as a FUSE mount does, the probe below decides.
    if (::fstatfs(folder, &system) == 0 &&
        (long(system.f_type) == MsdosMagic || long(system.f_type) == ExfatMagic))
        return true;
    // A hidden name with "?" in its random part: refused with EINVAL or EPERM where FAT's rules
    // hold (the kernel answers EINVAL, fusefat EPERM), made and taken away elsewhere.
    std::string probe = Placement::RandomHiddenName();
    // The "?" goes right after the first '-', in the random part of the hidden name.
    probe[probe.find('-') + 1] = '?';
    const int fd =
        ::openat(folder, probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::unlinkat(folder, probe.c_str(), 0);
        ::close(fd);
        return false;
    }
    // exfat-fuse answers that such a name is not there (ENOENT).
    return errno == EINVAL || errno == EPERM || errno == EILSEQ || errno == ENOENT;
}

bool FolderNames::SameFolder(int first, int second)
{
    // Locked while it is looked for, so that no other run's sweep takes it meanwhile.
    std::string probe;
    const int fd = Placement::CreateHiddenFile(first, 0600, probe);
    if (fd < 0)
        return false;
    struct stat info {
    };
    // The probe's random name is looked up in the second folder without following a link.
    const bool same = ::fstatat(second, probe.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(first, probe.c_str(), 0);
    ::close(fd);
    return same;
}

bool FolderNames::fatRules(const QString& folder)
{
    // Cached by the path text, so one folder given under two spellings is asked twice.
    const auto found = m_fat.constFind(folder);
    if (found != m_fat.cend())
        return *found;
    bool fat = false;
    const int fd = ::open(Main::Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened is cached as false, so its names are never checked.
    if (fd >= 0) {
        fat = KeepsFatRules(fd);
        ::close(fd);
    }
    m_fat.insert(folder, fat);
    return fat;
}

std::optional<QString> FolderNames::problem(const QString& folder, const QStringList& names)
{
    if (!fatRules(folder))
        return std::nullopt;
    for (const QString& name : names) {
        // Empty parts and "." name no entry of their own and are skipped.
        if (name.isEmpty() || name == QLatin1String("."))
            continue;
        if (auto refused = FatNameProblem(name))
            return refused;
    }
    return std::nullopt;
}
