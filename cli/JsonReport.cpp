#include "cli/JsonReport.h"

#include "cli/Arguments.h"
#include "job/Placement.h"
#include "job/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

std::unique_ptr<JsonReport> JsonReport::Open(const QString& file, QString& error)
{
    if (file == QLatin1String("-"))
        return std::unique_ptr<JsonReport>(new JsonReport(STDOUT_FILENO, -1, {}, {}));
    const QByteArray native = CommandLine::NativeName(file);
    struct stat info {
    };
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            error = QStringLiteral("is a folder");
            return nullptr;
        }
        // A pipe or a device: a reader takes the lines as they come.
        const int fd = ::open(native.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return nullptr;
        }
        return std::unique_ptr<JsonReport>(new JsonReport(fd, -1, {}, {}));
    }
    const QFileInfo named(file);
    const int folderFd = ::open(CommandLine::NativeName(named.absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // What a killed run left here goes, as in an output folder.
    Placement::RemoveLeftovers(folderFd);
    std::string part;
    const int fd = Placement::CreateHiddenFile(folderFd, 0600, part);
    if (fd >= 0) {
        // Whatever the umask: the report is the user's alone until it has its name.
        ::fchmod(fd, 0600);
        return std::unique_ptr<JsonReport>(
            new JsonReport(fd, folderFd, QByteArray::fromStdString(part),
                           CommandLine::NativeName(named.fileName())));
    }
    error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(folderFd);
    return nullptr;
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
        if (error == 0)
            failed(::renameat(m_folderFd, m_partName.constData(), m_folderFd,
                              m_finalName.constData()) == 0);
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
