#include "convert/OutputClaims.h"

#include "base/Main.h"

#include <QDir>
#include <sys/stat.h>

namespace
{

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

// The folder's identity and the file name: one key however the folder is spelled.
QString NameIdentity(const QString& path)
{
    const QString name = Main::FileNameFromPath(path);
    return FileIdentity(Main::FolderFromPath(path)) + QLatin1Char('/') + name;
}

} // namespace

const QString OutputClaims::ReplacesBook = QStringLiteral("the PDF would replace the book itself");

QString OutputClaims::SamePdfName(const QString& output)
{
    return QStringLiteral("another book in this list has the same PDF name (") + output +
           QLatin1Char(')');
}

std::optional<QString> OutputClaims::claim(const QString& input, const QString& output)
{
    const QString book = FileIdentity(input);
    const QString name = NameIdentity(output);
    const auto held = m_claimed.constFind(name);
    if (held != m_claimed.cend() && *held != book)
        return SamePdfName(output);
    // Kept even when refused below, so that no later book takes the listed book's place.
    m_claimed.insert(name, book);
    if (Main::FileExists(output) && FileIdentity(output) == book)
        return ReplacesBook;
    return std::nullopt;
}
