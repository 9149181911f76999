#include "convert/OutputClaims.h"

#include "base/Main.h"
#include "job/Placement.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

// FUSE file systems may number one file differently under each spelling of its name.
constexpr long FuseMagic = 0x65735546;

QString Identity(const struct stat& info)
{
    return QString::number(quint64(info.st_dev)) + QLatin1Char(':') +
           QString::number(quint64(info.st_ino));
}

// The file's device and inode (through links); its cleaned path when it can't be read.
QString FileIdentity(const QString& path)
{
    struct stat info {
    };
    if (::stat(Main::Native(path).constData(), &info) != 0)
        return QDir::cleanPath(path);
    return Identity(info);
}

// One key however the folder is spelled. Where inode numbers can't be trusted the folder is
// known by its resolved path; whether two such paths are one folder is asked of the file
// system once both are held.
QString FolderKey(const QString& folder)
{
    const QByteArray native = Main::Native(folder);
    struct stat info {
    };
    if (::stat(native.constData(), &info) != 0)
        return QDir::cleanPath(folder);
    struct statfs system {
    };
    if (::statfs(native.constData(), &system) == 0 && long(system.f_type) == FuseMagic) {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        return QStringLiteral("fuse:") + QString::number(quint64(info.st_dev)) + QLatin1Char(':') +
               (resolved.isEmpty() ? folder : resolved);
    }
    return Identity(info);
}

QString CannotHold(int error, const QString& folder)
{
    return QStringLiteral("cannot write in the output folder: ") +
           QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(": ") + folder;
}

bool IsFuseKey(const QString& key)
{
    return key.startsWith(QLatin1String("fuse:"));
}

QString Folded(const QString& name, bool folds, bool fat)
{
    if (fat)
        return FolderNames::SimpleUpper(name);
    return folds ? name.toCaseFolded() : name;
}

} // namespace

const QString OutputClaims::ReplacesBook = QStringLiteral("the PDF would replace the book itself");

QString OutputClaims::SamePdfName(const QString& output)
{
    return QStringLiteral("another book in this list has the same PDF name (") + output +
           QLatin1Char(')');
}

QString OutputClaims::ReplacesListedBook(const QString& output)
{
    return QStringLiteral("the PDF would replace another book in this list (") + output +
           QLatin1Char(')');
}

OutputClaims::~OutputClaims()
{
    for (const QHash<QString, Held>* folders : {&m_folders, &m_chosen}) {
        for (const Held& held : *folders) {
            if (held.fd >= 0)
                ::close(held.fd);
        }
    }
}

void OutputClaims::listBooks(const QStringList& inputs)
{
    for (const QString& input : inputs)
        m_books.append({FolderKey(Main::FolderFromPath(input)), Main::FileNameFromPath(input),
                        FileIdentity(input)});
}

const OutputClaims::Held& OutputClaims::hold(const QString& folder, const QString& below)
{
    const auto found = m_folders.constFind(folder);
    if (found != m_folders.cend() && !found->released)
        return *found;
    Held held;
    const QString path = QDir::cleanPath(folder);
    const QString tail = QLatin1Char('/') + QDir::cleanPath(below);
    // A chosen folder already held for the folders below it is that very folder.
    const auto chosenHere = m_chosen.constFind(path);
    if (chosenHere != m_chosen.cend() && chosenHere->fd >= 0) {
        held.fd = ::fcntl(chosenHere->fd, F_DUPFD_CLOEXEC, 0);
    } else if (below.isEmpty() || !path.endsWith(tail)) {
        // The folder as named at the start of the run; whatever takes its place later is not it.
        held.fd = ::open(Main::Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Below the chosen folder nothing is followed: a link there is refused.
        QString top = path;
        top.chop(tail.size() - 1);
        auto chosen = m_chosen.find(top);
        if (chosen == m_chosen.end()) {
            // Held already for the books at its top, or opened now, once for the run.
            Held opened;
            for (auto it = m_folders.cbegin(); it != m_folders.cend() && opened.fd < 0; ++it) {
                if (it->fd >= 0 && QDir::cleanPath(it.key()) == top)
                    opened.fd = ::fcntl(it->fd, F_DUPFD_CLOEXEC, 0);
            }
            if (opened.fd < 0)
                opened.fd =
                    ::open(Main::Native(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            opened.error = opened.fd < 0 ? errno : 0;
            chosen = m_chosen.insert(top, opened);
        }
        held.error = chosen->error;
        if (chosen->fd >= 0) {
            std::vector<std::string> made;
            const std::string relative = Main::Native(below).toStdString();
            held.fd = Placement::HoldBelow(chosen->fd, relative, true, &made);
            held.error = held.fd < 0 ? errno : 0;
            for (const std::string& folderMade : made)
                m_made.append({top, folderMade});
        }
    }
    // The case check needs a descriptor of its own: without one it could not tell, and names
    // one folder takes for the same file would both be given out.
    if (held.fd >= 0) {
        const int spare = ::fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
        if (spare < 0) {
            held.error = errno;
            ::close(held.fd);
            held.fd = -1;
        } else {
            ::close(spare);
        }
    }
    if (held.fd < 0 && held.error == 0)
        held.error = errno;
    held.key = FolderKey(path);
    if (held.fd >= 0) {
        Placement::RemoveLeftovers(held.fd);
        held.folds = Placement::FoldsCase(held.fd);
        held.fat = m_names.fatRules(path);
        // Another spelling of a folder held already, where only the file system can tell.
        for (const Held& other : std::as_const(m_folders)) {
            if (other.fd >= 0 && IsFuseKey(held.key) && other.key != held.key &&
                other.key.toCaseFolded() == held.key.toCaseFolded() &&
                FolderNames::SameFolder(held.fd, other.fd)) {
                held.key = other.key;
                break;
            }
        }
    }
    return *m_folders.insert(folder, held);
}

bool OutputClaims::isBook(const Book& book, const Held& folder, const QString& output) const
{
    if (book.folderKey == folder.key &&
        Folded(book.name, folder.folds, folder.fat) ==
            Folded(Main::FileNameFromPath(output), folder.folds, folder.fat))
        return true;
    return Main::FileExists(output) && FileIdentity(output) == book.identity;
}

std::optional<QString> OutputClaims::claim(const QString& input, const QString& output,
                                           const QString& below, bool keepHeld)
{
    const auto before = m_folders.constFind(Main::FolderFromPath(output));
    const bool heldBefore = before != m_folders.cend() && !before->released && before->fd >= 0;
    std::optional<QString> refused = claimName(input, output, below);
    // A row that converts nothing holds no descriptor for the run.
    const auto held = m_folders.find(Main::FolderFromPath(output));
    if (!keepHeld && !heldBefore && held != m_folders.end() && held->fd >= 0) {
        ::close(held->fd);
        held->fd = -1;
        held->released = true;
    }
    return refused;
}

std::optional<QString> OutputClaims::claimName(const QString& input, const QString& output,
                                               const QString& below)
{
    const QString folder = Main::FolderFromPath(output);
    // Before any folder below the chosen one is made.
    QString chosen = QDir::cleanPath(folder);
    QStringList names =
        below.isEmpty() ? QStringList() : QDir::cleanPath(below).split(QLatin1Char('/'));
    if (!names.isEmpty() && chosen.endsWith(QLatin1Char('/') + QDir::cleanPath(below)))
        chosen.chop(QDir::cleanPath(below).size() + 1);
    else
        names.clear();
    names << Main::FileNameFromPath(output);
    if (auto refused = m_names.problem(chosen, names))
        return refused;
    const Held& held = hold(folder, below);
    const Book self{FolderKey(Main::FolderFromPath(input)), Main::FileNameFromPath(input),
                    FileIdentity(input)};
    // Never placed by path instead: the PDF would go wherever the name leads by then, and
    // the case of its name would go unchecked.
    if (held.fd < 0)
        return CannotHold(held.error, QDir::cleanPath(folder));
    const QString name =
        held.key + QLatin1Char('/') + Folded(Main::FileNameFromPath(output), held.folds, held.fat);
    const auto taken = m_claimed.constFind(name);
    const bool clash = taken != m_claimed.cend() && *taken != self.identity;
    // Kept even when refused below, so that no later book takes the listed book's place.
    if (!clash)
        m_claimed.insert(name, self.identity);
    if (isBook(self, held, output))
        return ReplacesBook;
    if (clash)
        return SamePdfName(output);
    for (const Book& book : std::as_const(m_books)) {
        if (book.identity != self.identity && isBook(book, held, output))
            return ReplacesListedBook(output);
    }
    return std::nullopt;
}

bool OutputClaims::replaces(const QString& book, const QString& output) const
{
    const auto held = m_folders.constFind(Main::FolderFromPath(output));
    if (held == m_folders.cend() || held->fd < 0)
        return false;
    const Book listed{FolderKey(Main::FolderFromPath(book)), Main::FileNameFromPath(book),
                      FileIdentity(book)};
    return isBook(listed, *held, output);
}

void OutputClaims::removeEmptyFolders()
{
    // Innermost first: a folder made for a failed book may hold nothing but the ones below.
    for (qsizetype i = m_made.size() - 1; i >= 0; --i) {
        const Made& made = m_made[i];
        const auto chosen = m_chosen.constFind(made.top);
        if (chosen == m_chosen.cend() || chosen->fd < 0)
            continue;
        const std::size_t slash = made.relative.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : made.relative.substr(0, slash);
        const std::string name =
            slash == std::string::npos ? made.relative : made.relative.substr(slash + 1);
        const int parentFd = Placement::HoldBelow(chosen->fd, parent, false);
        if (parentFd < 0)
            continue;
        // Fails, as it should, for a folder that holds anything.
        ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        ::close(parentFd);
    }
    m_made.clear();
}

QString OutputClaims::heldFolder(const QString& output) const
{
    const auto found = m_folders.constFind(Main::FolderFromPath(output));
    if (found == m_folders.cend() || found->fd < 0)
        return {};
    return QStringLiteral("/proc/") + QString::number(::getpid()) + QStringLiteral("/fd/") +
           QString::number(found->fd);
}
