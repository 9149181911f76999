#include "cli/JsonReport.h"

#include "cli/CommandLine.h"
#include "convert/PrivateFile.h"
#include "convert/WriteAll.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
    const QByteArray name = CommandLine::NativeName(named.fileName());
    for (int n = 0; n < 100; ++n) {
        const QByteArray part = "." + name.left(200) + "." + QByteArray::number(::getpid()) + "-" +
                                QByteArray::number(n) + ".part";
        const int fd = CreatePrivateFileAt(folderFd, part.constData(), O_WRONLY);
        if (fd >= 0)
            return std::unique_ptr<JsonReport>(new JsonReport(fd, folderFd, part, name));
        if (errno != EEXIST) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(folderFd);
    return nullptr;
}

void JsonReport::write(const Record& record)
{
    if (m_fd < 0)
        return;
    // A closed reader does not stop the run.
    const QByteArray line = Line(record);
    WriteAll(m_fd, line.constData(), std::size_t(line.size()));
}

bool JsonReport::finish()
{
    if (m_fd < 0)
        return true;
    bool placed = true;
    if (m_fd != STDOUT_FILENO)
        placed = ::close(m_fd) == 0;
    m_fd = -1;
    if (m_folderFd >= 0) {
        placed = placed && ::renameat(m_folderFd, m_partName.constData(), m_folderFd,
                                      m_finalName.constData()) == 0;
        if (!placed)
            ::unlinkat(m_folderFd, m_partName.constData(), 0);
        ::close(m_folderFd);
        m_folderFd = -1;
    }
    return placed;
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
