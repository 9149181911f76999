#include "cli/JsonReport.h"

#include "cli/Arguments.h"
#include "convert/FolderNames.h"
#include "job/Placement.h"
#include "job/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

// The length of the valid UTF-8 sequence at the start of bytes, 0 when there is none.
qsizetype Utf8Length(QByteArrayView bytes)
{
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong form
        if (lead == 0xed)
            high = 0x9f; // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    if (at(1) < low || at(1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xbf)
            return 0;
    }
    return length;
}

QByteArray StringOrNull(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArray("null") : JsonReport::String(bytes);
}

} // namespace

JsonReport::JsonReport(int fd, int folderFd, QByteArray partName, QByteArray finalName)
    : m_fd(fd), m_folderFd(folderFd), m_partName(std::move(partName)),
      m_finalName(std::move(finalName))
{
}

JsonReport::~JsonReport()
{
    finish();
}

std::optional<QString> JsonReport::Refusal(const QString& file, const QStringList& books,
                                           const QStringList& pdfs)
{
    const QByteArray native = CommandLine::NativeName(file);
    struct stat named {
    };
    const bool exists = ::lstat(native.constData(), &named) == 0;
    struct stat target = named;
    if (exists && S_ISLNK(named.st_mode)) {
        // A pipe or a device behind a link (/dev/stdout) is written through; anything else
        // would be replaced by the report, or written wherever the link leads.
        if (::stat(native.constData(), &target) != 0 || S_ISREG(target.st_mode) ||
            S_ISDIR(target.st_mode))
            return QStringLiteral("it is a link");
    }
    if (exists && S_ISDIR(target.st_mode))
        return QStringLiteral("it is a folder");
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    if (exists) {
        for (const QString& book : books) {
            struct stat info {
            };
            if (::stat(CommandLine::NativeName(book).constData(), &info) == 0 && same(info, target))
                return QStringLiteral("it is a book to convert");
        }
    }
    // A PDF's folder may not be made yet: it is compared as spelled, resolved where it exists,
    // and case folded where the report's folder takes names in any case (FAT).
    const QFileInfo report(file);
    const auto folderOf = [](const QFileInfo& info) {
        const QString resolved = QFileInfo(info.absolutePath()).canonicalFilePath();
        return resolved.isEmpty() ? QDir::cleanPath(info.absolutePath()) : resolved;
    };
    const QString reportFolder = folderOf(report);
    struct statfs system {
    };
    constexpr long Fat = 0x4d44;
    constexpr long ExFat = 0x2011bab0;
    constexpr long Fuse = 0x65735546;
    const bool folds =
        ::statfs(CommandLine::NativeName(reportFolder).constData(), &system) == 0 &&
        (long(system.f_type) == Fat || long(system.f_type) == ExFat || long(system.f_type) == Fuse);
    const Qt::CaseSensitivity cs = folds ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString& pdf : pdfs) {
        const QFileInfo placed(pdf);
        struct stat info {
        };
        const bool sameFile = exists &&
                              ::stat(CommandLine::NativeName(pdf).constData(), &info) == 0 &&
                              same(info, target);
        if (sameFile || (placed.fileName().compare(report.fileName(), cs) == 0 &&
                         folderOf(placed).compare(reportFolder, cs) == 0))
            return QStringLiteral("a PDF of this run goes there");
    }
    return std::nullopt;
}

namespace
{

// A report bigger than this is not one this program wrote for any library a user has.
constexpr qint64 LargestReport = qint64(256) * 1024 * 1024;

// What the descriptor (opened with O_PATH) names, opened again with the flags.
int Reopen(int pathFd, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
    return ::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file's content, or nothing when it can't be read whole.
std::optional<QByteArray> ReadWhole(int pathFd, const struct stat& info)
{
    if (info.st_size > LargestReport)
        return std::nullopt;
    const int fd = Reopen(pathFd, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat opened {
    };
    QByteArray content;
    if (::fstat(fd, &opened) == 0 && SameFile(opened, info) && S_ISREG(opened.st_mode)) {
        content.resize(qsizetype(opened.st_size));
        qsizetype got = 0;
        while (got < content.size()) {
            const ssize_t n = ::read(fd, content.data() + got, std::size_t(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        char more = 0;
        if (got != content.size() || ::read(fd, &more, 1) != 0) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

// A pipe or a character device, opened for writing: one whose reader is not there yet is
// waited for, as a shell's reader starts at the same time.
int OpenStream(int pathFd, const struct stat& judged, QString& error)
{
    int fd = Reopen(pathFd, O_WRONLY | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(judged.st_mode))
        fd = Reopen(pathFd, O_WRONLY);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0 || !SameFile(opened, judged) ||
        (opened.st_mode & S_IFMT) != (judged.st_mode & S_IFMT)) {
        ::close(fd);
        error = QStringLiteral("it changed while it was opened");
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Why the folder can't hold the name by FAT's rules, or nothing.
std::optional<QString> FatNameRefusal(int folder, const QString& name)
{
    if (!FolderNames::KeepsFatRules(folder))
        return std::nullopt;
    return FolderNames::FatNameProblem(name, QStringLiteral("its folder"));
}

std::optional<QString> FatNameRefusal(const QString& file)
{
    const QFileInfo where(file);
    const int folder = ::open(CommandLine::NativeName(where.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return std::nullopt;
    std::optional<QString> refused = FatNameRefusal(folder, where.fileName());
    ::close(folder);
    return refused;
}

} // namespace

std::unique_ptr<JsonReport> JsonReport::Open(const QString& file, QString& error)
{
    if (file == QLatin1String("-"))
        return std::unique_ptr<JsonReport>(new JsonReport(STDOUT_FILENO, -1, {}, {}));
    const QByteArray native = CommandLine::NativeName(file);
    // Looked at once, through a descriptor: what is judged is what is written.
    int named = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (named < 0 && errno != ENOENT) {
        // FAT through FUSE may answer a name it can't hold with an error of its own.
        const int openError = errno;
        error = FatNameRefusal(file).value_or(QString::fromLocal8Bit(std::strerror(openError)));
        return nullptr;
    }
    const auto refuse = [&](const QString& why) {
        if (named >= 0)
            ::close(named);
        error = why;
        return nullptr;
    };
    struct stat info {
    };
    if (named >= 0 && ::fstat(named, &info) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (named >= 0 && S_ISLNK(info.st_mode)) {
        // Written through only to a pipe or a character device (/dev/stdout, a shell's
        // /dev/fd/63), and only by a link no other account could have put there.
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return refuse(QStringLiteral("it is a link of another account"));
        const int reached = ::open(native.constData(), O_PATH | O_CLOEXEC);
        struct stat link {
        };
        struct stat target {
        };
        const bool still = ::lstat(native.constData(), &link) == 0 && SameFile(link, info);
        const bool stream = reached >= 0 && ::fstat(reached, &target) == 0 &&
                            (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode));
        const bool disk = reached >= 0 && S_ISBLK(target.st_mode);
        ::close(named);
        named = reached;
        if (!still)
            return refuse(QStringLiteral("it changed while it was opened"));
        if (disk)
            return refuse(QStringLiteral("it is a disk"));
        if (!stream)
            return refuse(QStringLiteral("it is a link"));
        info = target;
    }
    if (named >= 0 && S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("is a folder"));
    if (named >= 0 && S_ISBLK(info.st_mode))
        return refuse(QStringLiteral("it is a disk"));
    if (named >= 0 && !S_ISREG(info.st_mode)) {
        // A pipe or a device: a reader takes the lines as they come.
        const int fd = OpenStream(named, info, error);
        ::close(named);
        if (fd < 0)
            return nullptr;
        return std::unique_ptr<JsonReport>(new JsonReport(fd, -1, {}, {}));
    }
    if (named >= 0) {
        // Replaced only when its content proves it an earlier report.
        const std::optional<QByteArray> content = ReadWhole(named, info);
        if (!content || !IsReport(*content))
            return refuse(QStringLiteral("it exists and is not a report"));
        const std::string self = "/proc/self/fd/" + std::to_string(named);
        if (::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) != 0)
            return refuse(QStringLiteral("it exists and is read-only"));
        ::close(named);
    }
    const QFileInfo where(file);
    const int folderFd = ::open(CommandLine::NativeName(where.absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // A name the folder can't hold is found now, not after the books.
    if (auto problem = FatNameRefusal(folderFd, where.fileName())) {
        ::close(folderFd);
        error = *problem;
        return nullptr;
    }
    // What a killed run left here goes, as in an output folder.
    Placement::RemoveLeftovers(folderFd);
    std::string part;
    const int fd = Placement::CreateHiddenFile(folderFd, 0600, part);
    if (fd >= 0) {
        // Whatever the umask: the report is the user's alone until it has its name.
        ::fchmod(fd, 0600);
        std::unique_ptr<JsonReport> report(
            new JsonReport(fd, folderFd, QByteArray::fromStdString(part),
                           CommandLine::NativeName(where.fileName())));
        report->m_replaces = named >= 0;
        report->m_replacedDevice = info.st_dev;
        report->m_replacedInode = info.st_ino;
        return report;
    }
    error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(folderFd);
    return nullptr;
}

bool JsonReport::IsReport(QByteArrayView content)
{
    if (content.isEmpty())
        return true;
    if (!content.endsWith('\n'))
        return false;
    qsizetype from = 0;
    while (from < content.size()) {
        const qsizetype end = content.indexOf('\n', from);
        const QByteArrayView line = content.sliced(from, end - from);
        from = end + 1;
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject())
            return false;
        const QJsonObject object = document.object();
        const QString status = object.value(QLatin1String("status")).toString();
        const QJsonValue pdf = object.value(QLatin1String("pdf"));
        if (!object.value(QLatin1String("book")).isString() ||
            (status != QLatin1String("converted") && status != QLatin1String("failed") &&
             status != QLatin1String("skipped")) ||
            !(pdf.isString() || pdf.isNull()) || !object.value(QLatin1String("seconds")).isDouble())
            return false;
    }
    return true;
}

void JsonReport::write(const Record& record)
{
    if (m_fd < 0)
        return;
    // A closed reader does not stop the run; the failure is told at the end.
    const QByteArray line = Line(record);
    if (!WriteAll(m_fd, line.constData(), std::size_t(line.size())) && m_writeError == 0)
        m_writeError = errno;
}

std::optional<QString> JsonReport::finish()
{
    if (m_fd < 0)
        return std::nullopt;
    int error = m_writeError;
    const auto failed = [&error](bool ok) {
        if (!ok && error == 0)
            error = errno;
    };
    if (m_folderFd >= 0) {
        // Synced before it takes the name: a full disk may only say so now. Renamed while still
        // open and locked, so that no other run's sweep takes it meanwhile.
        failed(::fsync(m_fd) == 0);
        if (error == 0 && !nameUnchanged())
            error = EEXIST;
        if (error == 0 && !m_replaces) {
            // Nothing was there: nothing made there meanwhile is replaced either.
            if (::renameat2(m_folderFd, m_partName.constData(), m_folderFd, m_finalName.constData(),
                            RENAME_NOREPLACE) != 0) {
                if (errno == EINVAL || errno == ENOSYS)
                    failed(::renameat(m_folderFd, m_partName.constData(), m_folderFd,
                                      m_finalName.constData()) == 0);
                else
                    failed(false);
            }
        } else if (error == 0) {
            failed(::renameat(m_folderFd, m_partName.constData(), m_folderFd,
                              m_finalName.constData()) == 0);
        }
        if (error != 0)
            ::unlinkat(m_folderFd, m_partName.constData(), 0);
    }
    if (m_fd != STDOUT_FILENO)
        failed(::close(m_fd) == 0);
    m_fd = -1;
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
    if (error == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(error));
}

bool JsonReport::nameUnchanged() const
{
    struct stat now {
    };
    if (::fstatat(m_folderFd, m_finalName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return m_replaces && now.st_dev == m_replacedDevice && now.st_ino == m_replacedInode;
}

void JsonReport::discard()
{
    if (m_folderFd >= 0) {
        ::unlinkat(m_folderFd, m_partName.constData(), 0);
        ::close(m_folderFd);
        m_folderFd = -1;
    }
    if (m_fd >= 0 && m_fd != STDOUT_FILENO)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray JsonReport::String(QByteArrayView bytes)
{
    static const char Hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size() + 2);
    // A backslash, then "u00" and the byte of a control character in hex, or "udc" and a byte
    // that is not UTF-8.
    const auto escape = [&out](const char* prefix, unsigned char byte) {
        out += prefix;
        out += Hex[byte >> 4];
        out += Hex[byte & 0xf];
    };
    out += '"';
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const qsizetype length = Utf8Length(bytes.sliced(i));
        if (length == 0) {
            // Not UTF-8: the byte as a lone low surrogate.
            escape("\\udc", c);
            ++i;
            continue;
        }
        const unsigned char next = length > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        if (length == 2 && c == 0xc2 && next <= 0x9f) {
            // A control character beyond ASCII: a terminal may act on it.
            escape("\\u00", next);
        } else if (length > 1) {
            out += bytes.sliced(i, length).toByteArray();
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            escape("\\u00", c);
        } else {
            out += char(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

QByteArray JsonReport::Line(const Record& record)
{
    return "{\"book\":" + String(record.book) + ",\"pdf\":" + StringOrNull(record.pdf) +
           ",\"status\":" + String(record.status.toUtf8()) +
           ",\"reason\":" + StringOrNull(record.reason.toUtf8()) +
           ",\"log\":" + StringOrNull(record.log) +
           ",\"seconds\":" + QByteArray::number(record.seconds, 'f', 3) + "}\n";
}
