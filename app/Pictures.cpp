#include "app/Pictures.h"

#include "base/RuntimeError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

namespace Pictures
{

namespace
{
// "Invalid picture": the file exists but holds no picture this program can read.
constexpr int InvalidPicture = 481;
constexpr int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};
} // namespace

QStringList ApplicationIconFiles()
{
    QStringList files;
    for (int size : IconSizes)
        files << QStringLiteral(":/icons/tavrel-%1.png").arg(size);
    return files;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const QString& file : ApplicationIconFiles())
        icon.addFile(file);
    return icon;
}

std::optional<QPoint> CursorHotSpot(const QByteArray& bytes)
{
    // Header: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries whose bytes
    // 4..7 hold the hot spot's x and y for a cursor.
    if (bytes.size() < 6 + 16)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint16>(data) != 0 || qFromLittleEndian<quint16>(data + 2) != 2 ||
        qFromLittleEndian<quint16>(data + 4) == 0)
        return std::nullopt;
    return QPoint(qFromLittleEndian<quint16>(data + 6 + 4),
                  qFromLittleEndian<quint16>(data + 6 + 6));
}

QCursor LoadPointer(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Raise(ErrorNumber::FileNotFound, file.errorString());
    const QByteArray bytes = file.readAll();

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is told by the content: Qt's icon reader also reads cursor files.
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull())
        Raise(InvalidPicture, reader.errorString());

    const QPixmap pixmap = QPixmap::fromImage(image);
    if (const auto hot = CursorHotSpot(bytes);
        hot && hot->x() < image.width() && hot->y() < image.height())
        return QCursor(pixmap, hot->x(), hot->y());
    return QCursor(pixmap); // centre
}

} // namespace Pictures
