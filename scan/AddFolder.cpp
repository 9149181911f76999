#include "scan/AddFolder.h"

#include "base/Dialogs.h"
#include "base/DoEvents.h"
#include "base/ErrorReport.h"
#include "base/FileRows.h"
#include "base/FolderListing.h"
#include "base/Main.h"
#include "base/RuntimeError.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace AddFolder
{

namespace
{

std::function<int(const QString&)> g_listingFault;

// Paths at or beyond the system's limit can't be opened; a name is never longer than this.
constexpr qsizetype MaxPathBytes = PATH_MAX;
constexpr qsizetype MaxNameLength = 260;

// The path of the entry itself: a trailing separator would make the system follow a link.
QByteArray NativeEntry(const QString& path)
{
    QByteArray native = Main::Native(path);
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return native;
}

bool IsDotName(QStringView path)
{
    while (path.size() > 1 && path.endsWith(Main::Separator))
        path.chop(1);
    const qsizetype at = path.lastIndexOf(Main::Separator);
    const QStringView name = at < 0 ? path : path.mid(at + 1);
    return name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

int FileAttributes(mode_t mode, bool dotName)
{
    int attributes = Attr::Archive;
    if (dotName)
        attributes |= Attr::Hidden;
    if (!(mode & S_IWUSR))
        attributes |= Attr::ReadOnly;
    return attributes;
}

int FolderAttributes(bool link, bool dotName)
{
    int attributes = Attr::Directory;
    if (dotName)
        attributes |= Attr::Hidden;
    if (link)
        attributes |= Attr::Alias;
    return attributes;
}

// Whether a path is a folder (links followed) and its attribute bits, from one status read.
struct FolderStatus {
    bool isFolder = false;
    int attributes = 0;
};

FolderStatus ReadFolderStatus(const QString& path)
{
    const QByteArray native = NativeEntry(path);
    struct stat info {
    };
    if (::lstat(native.constData(), &info) != 0)
        return {};
    if (S_ISDIR(info.st_mode))
        return {true, FolderAttributes(false, IsDotName(path))};
    if (S_ISLNK(info.st_mode)) {
        struct stat target {
        };
        if (::stat(native.constData(), &target) == 0 && S_ISDIR(target.st_mode))
            return {true, FolderAttributes(true, IsDotName(path))};
    }
    return {};
}

// Lets the window answer during a walk without paying for an event pass at every entry: the
// first call always runs one, later ones when 10 ms have passed since the last.
class EventPump
{
public:
    void always()
    {
        DoEvents();
        m_since.start();
    }
    void now()
    {
        if (!m_since.isValid() || m_since.elapsed() >= 10)
            always();
    }

private:
    QElapsedTimer m_since;
};

bool Excluded(int attributes)
{
    return attributes == SkippedFolderAttributes || attributes == SkippedAliasAttributes;
}

bool CaseInsensitiveLess(const QString& a, const QString& b)
{
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
}

bool ValidUtf8(QByteArrayView raw)
{
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// True for a file the walk would add if it could name it: matching, no "~", not hidden + archive.
bool WouldAdd(const QString& name, const QString& pattern, mode_t mode)
{
    return MatchesPattern(name, pattern) && !name.startsWith(QLatin1Char('~')) &&
           FileAttributes(mode, name.startsWith(QLatin1Char('.'))) != SkippedFileAttributes;
}

// Hands onFile the raw path of each file below a folder that the walk would add if it could
// name it. The folder is reached through its parent's descriptor, since its own path may be
// unusable; links to folders are not followed. While named is set, only files with a name on
// their way that is not valid UTF-8 are handed on.
void EachFileBelow(int parentFd, const char* name, const QByteArray& path, const QString& pattern,
                   bool named, const std::function<void(const QByteArray&)>& onFile, int depth = 0)
{
    constexpr int DepthLimit = 200; // each level holds a descriptor open
    if (depth >= DepthLimit)
        return;
    DIR* dir = OpenListingAt(parentFd, name);
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const QByteArrayView raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        struct stat info {
        };
        if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray itemPath = path + '/' + item->d_name;
        const bool itemNamed = named && ValidUtf8(raw);
        if (S_ISDIR(info.st_mode)) {
            EachFileBelow(fd, item->d_name, itemPath, pattern, itemNamed, onFile, depth + 1);
            continue;
        }
        // A file is taken by what a link names, as the walk does.
        if (!itemNamed && ::fstatat(fd, item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
            WouldAdd(QFile::decodeName(item->d_name), pattern, info.st_mode))
            onFile(itemPath);
    }
    ::closedir(dir);
}

// Counts the files below a sub-folder the walk can't enter.
int CountFilesBelow(int parentFd, const char* name, const QString& pattern)
{
    int count = 0;
    EachFileBelow(parentFd, name, QByteArray(name), pattern, false,
                  [&count](const QByteArray&) { ++count; });
    return count;
}

// Lists the real sub-folders of a folder entry (links are never walked) into names, sorted,
// and with a cache the file names matching its pattern. Returns 0 or the errno of the failure.
// Sub-folders left out for a name that is not valid UTF-8 or a path too long have their files
// counted in unlisted.
int ListSubFolderNames(const QString& entry, QStringList& names, EventPump& pump,
                       FileNameCache* cache, Unlisted* unlisted)
{
    if (g_listingFault) {
        if (const int injected = g_listingFault(entry))
            return injected;
    }
    const QByteArray native = Main::Native(entry);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return errno;
    const int fd = ::dirfd(dir);
    const qsizetype entryBytes = native.size();
    const QString pattern = cache ? cache->pattern : QStringLiteral("*.*");
    int failure = 0;
    QStringList files;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item) {
            failure = errno;
            break;
        }
        bool isFolder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat info {
            };
            isFolder = ::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(info.st_mode);
        }
        if (!isFolder) {
            if (cache) {
                const QString name = QFile::decodeName(item->d_name);
                if (MatchesPattern(name, cache->pattern))
                    files.append(name);
            }
            continue;
        }
        pump.now();
        const QByteArrayView raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        if (HasOddCharacters(raw)) {
            if (unlisted && !ValidUtf8(raw))
                unlisted->badNames += CountFilesBelow(fd, item->d_name, pattern);
            continue; // also catches "?"
        }
        const QString name = QFile::decodeName(item->d_name);
        if (name.size() >= MaxNameLength || name.contains(QLatin1Char('?')))
            continue;
        // The sub-folder's entry, with its separator, would reach the system's limit.
        if (entryBytes + raw.size() + 1 >= MaxPathBytes) {
            if (unlisted)
                unlisted->longPaths += CountFilesBelow(fd, item->d_name, pattern);
            continue;
        }
        names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), CaseInsensitiveLess);
    // Only a complete listing may stand in for reading the folder again.
    if (cache && !failure) {
        std::sort(files.begin(), files.end(), CaseInsensitiveLess);
        cache->names.insert(entry, files);
    }
    return failure;
}

template <typename Action> void RunStep(Handler* handler, int line, Action&& action)
{
    if (handler) {
        handler->step(line, action);
        return;
    }
    // Without a handler a failing step is skipped quietly.
    try {
        action();
    } catch (const std::exception&) {
    }
}

} // namespace

std::optional<int> GetAttr(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = NativeEntry(path);
    struct stat info {
    };
    if (::lstat(native.constData(), &info) != 0)
        return std::nullopt;
    const bool dotName = IsDotName(path);
    if (S_ISDIR(info.st_mode))
        return FolderAttributes(false, dotName);
    if (S_ISLNK(info.st_mode)) {
        struct stat target {
        };
        if (::stat(native.constData(), &target) == 0) {
            if (S_ISDIR(target.st_mode))
                return FolderAttributes(true, dotName);
            return FileAttributes(target.st_mode, dotName);
        }
        return FileAttributes(info.st_mode, dotName) | Attr::Alias; // a dangling link
    }
    return FileAttributes(info.st_mode, dotName);
}

bool IsExistingFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {
    };
    return ::stat(Main::Native(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern)
{
    QStringList names;
    const QString path = folder.endsWith(Main::Separator) ? folder : folder + Main::Separator;
    DIR* dir = ::opendir(Main::Native(path).constData());
    if (!dir)
        return names;
    const int fd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_type == DT_DIR)
            continue;
        const QString name = QFile::decodeName(item->d_name);
        if (!MatchesPattern(name, pattern))
            continue;
        // Listed files must still be there and be files (a link is taken by what it names).
        struct stat info {
        };
        if (::fstatat(fd, item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), CaseInsensitiveLess);
    return names;
}

void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs,
                           FileNameCache* cache, Unlisted* unlisted)
{
    Handler h(dialogs, Tag::ScanFolders);
    EventPump pump;

    struct Entry {
        QString path;
        bool removed = false;
        bool usable = false; // an existing folder that may be walked, as last read
    };
    // One list per depth level: the given folders, their sub-folders, and so on.
    std::vector<std::vector<Entry>> levels(1);
    for (const QString& f : std::as_const(folders))
        levels[0].push_back({f});

    for (size_t depth = 0; depth < levels.size(); ++depth) {
        QStringList subs;
        for (size_t i = 0; i < levels[depth].size(); ++i) {
            const QString f = levels[depth][i].path;
            FolderStatus status;
            h.step(108, [&] { status = ReadFolderStatus(f); });
            const bool root = IsRootFolder(f);
            // Below the given folders a link is never walked, even one that replaced a folder.
            levels[depth][i].usable = status.isFolder && (root || !Excluded(status.attributes)) &&
                                      (depth == 0 || !(status.attributes & Attr::Alias));
            // Without recursion the folders found are only checked, not listed; a link that has
            // taken a found folder's place is not followed.
            if (!status.isFolder || (depth > 0 && (!recurse || status.attributes & Attr::Alias)))
                continue;
            if (Main::Native(f).size() >= MaxPathBytes)
                continue;
            h.step(114, [&] { pump.now(); });
            if (!(root || !Excluded(status.attributes)))
                continue;

            QStringList names;
            const int failure = ListSubFolderNames(f, names, pump, cache, unlisted);
            for (const QString& name : std::as_const(names))
                subs.append(SubFolderEntry(f, name));
            const int number = failure ? ErrnoNumber(failure) : 0;
            if (number == ErrorNumber::PermissionDenied || number == ErrorNumber::PathNotFound) {
                // Drop the first entry with this text; the walk goes on with the next one.
                for (Entry& e : levels[depth]) {
                    if (!e.removed && e.path == f) {
                        e.removed = true;
                        break;
                    }
                }
            }
        }
        if (subs.isEmpty())
            break;
        std::vector<Entry> next;
        next.reserve(size_t(subs.size()));
        for (const QString& g : std::as_const(subs))
            next.push_back({g});
        levels.push_back(std::move(next));
    }

    h.step(150, [&] {
        QStringList result;
        for (size_t depth = 0; depth < levels.size(); ++depth) {
            for (const Entry& e : levels[depth]) {
                // The given folders stay unless their listing failed; those found below must
                // also still be usable folders.
                if (!e.removed && (depth == 0 || e.usable))
                    result.append(e.path);
            }
        }
        folders = std::move(result);
    });
}

QString EntryFolder(const QString& entry)
{
    return entry.endsWith(Main::Separator) ? entry.chopped(1) : entry;
}

QString RowPath(const QString& folder, const QString& name)
{
    return Main::CollapseBackslashes(folder + Main::Separator + name);
}

QString SubFolderEntry(const QString& entry, const QString& name)
{
    return entry + name + Main::Separator;
}

bool IsRootFolder(const QString& path)
{
    return !path.isEmpty() &&
           std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c == Main::Separator; });
}

void AddFolderFiles(FileRows& rows, const QStringList& folders, const QString& pattern,
                    Handler* handler, const FileNameCache* cache, Unlisted* unlisted)
{
    if (cache && cache->pattern != pattern)
        cache = nullptr;
    EventPump pump;
    for (const QString& entry : folders) {
        // Between folders the window gets a turn now and then; one folder is added in one go.
        pump.now();
        QString f;
        RunStep(handler, 120, [&] { f = EntryFolder(entry); });
        QStringList names;
        RunStep(handler, 122, [&] {
            if (cache) {
                const auto known = cache->names.constFind(entry);
                if (known != cache->names.cend()) {
                    names = *known;
                    return;
                }
            }
            names = ListFolderFiles(f, pattern);
        });
        for (const QString& name : std::as_const(names)) {
            if (name.startsWith(QLatin1Char('~')))
                continue;
            const QString path = f + Main::Separator + name;
            // One status read answers both the existence test and the attribute test.
            bool add = false;
            RunStep(handler, 132, [&] {
                struct stat info {
                };
                if (::stat(Main::Native(path).constData(), &info) != 0) {
                    // A name that is not valid UTF-8 came back with replacement characters and
                    // names nothing; a vanished file is no news.
                    if (unlisted && errno == ENAMETOOLONG)
                        ++unlisted->longPaths;
                    else if (unlisted && errno == ENOENT && !name.startsWith(QLatin1Char('.')) &&
                             name.contains(QChar::ReplacementCharacter))
                        ++unlisted->badNames;
                    return;
                }
                add = S_ISREG(info.st_mode) &&
                      FileAttributes(info.st_mode, name.startsWith(QLatin1Char('.'))) !=
                          SkippedFileAttributes;
            });
            if (add)
                RunStep(handler, 132, [&] { rows.AddRow(Main::CollapseBackslashes(path)); });
        }
    }
}

QString UnlistedMessage(const Unlisted& unlisted)
{
    const int total = unlisted.total();
    if (total == 0)
        return {};
    auto count = [](int n, const char* one, const char* many) -> QString {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    QString text =
        count(total, "file", "files") + QStringLiteral(" could not be added to the list.");
    if (unlisted.badNames)
        text += QStringLiteral("\r\r") +
                count(unlisted.badNames,
                      "has a name, or lies in a folder with a name, that is not valid UTF-8.",
                      "have names, or lie in folders with names, that are not valid UTF-8.");
    if (unlisted.longPaths)
        text += (unlisted.badNames ? QStringLiteral("\r") : QStringLiteral("\r\r")) +
                count(unlisted.longPaths, "has a path longer than the system allows.",
                      "have paths longer than the system allows.");
    return text;
}

void TellUnlisted(const Unlisted& unlisted, Dialogs& dialogs, const QString& title)
{
    if (unlisted.total() > 0)
        dialogs.message(UnlistedMessage(unlisted), title, Dialogs::Icon::None);
}

QList<QByteArray> UnnamableFiles(const QString& folder, const QString& pattern)
{
    QList<QByteArray> found;
    QByteArray top = Main::Native(folder);
    // The folder itself as named, a link there followed, as the walk takes it.
    const int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    while (top.endsWith('/'))
        top.chop(1);
    EachFileBelow(fd, ".", top, pattern, true, [&found](const QByteArray& path) { found << path; });
    ::close(fd);
    std::sort(found.begin(), found.end());
    return found;
}

void AddPaths(FileRows& rows, const QStringList& paths, const QString& pattern, Dialogs& dialogs,
              Unlisted* unlisted)
{
    for (const QString& p : paths) {
        try {
            if (Main::IsFolderTrue(p)) {
                QStringList folders{p + Main::Separator};
                FileNameCache names{pattern, {}};
                GetSubDirectories2016(folders, true, dialogs, &names, unlisted);
                AddFolderFiles(rows, folders, names.pattern, nullptr, &names, unlisted);
            } else {
                rows.AddRow(p);
            }
        } catch (const std::exception&) {
        }
    }
}

QString BrowseForFolder(Dialogs& dialogs, const QString& prompt, const QString& initialFolder)
{
    return dialogs.browseForFolder(prompt, initialFolder);
}

ListingFault::ListingFault(std::function<int(const QString& folder)> fault)
{
    g_listingFault = std::move(fault);
}

ListingFault::~ListingFault()
{
    g_listingFault = {};
}

} // namespace AddFolder
