/*
 * Turns raw argument bytes into text one UTF-8 sequence at a time, and turns such text back into
 * the file system's bytes. Each byte that is not part of a valid sequence is carried as 0xdc00
 * plus the byte. NativeName uses IsEscapedByteAt to tell an escaped byte from the second half of a
 * surrogate pair. When HoldsUndecodable finds nothing escaped, NativeName falls back to
 * QFile::encodeName.
 */
#include "cli/Arguments.h"

#include <QFile>

namespace CommandLine
{

QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodedArgument(QByteArray(argv[i]));
    return arguments;
}

QString DecodedArgument(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte fixes the sequence length. Bytes 0x80 to 0xc1 and 0xf5 to 0xff never start
        // a valid sequence, so length 0 sends them straight to escaping; 0xc3 0xa9, for example,
        // gives length 2 and "é".
        const qsizetype length = lead < 0x80                    ? 1
                                 : lead >= 0xc2 && lead <= 0xdf ? 2
                                 : lead >= 0xe0 && lead <= 0xef ? 3
                                 : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                : 0;
        // Whole, shortest, no surrogate, within Unicode: the decoder's own check of one.
        if (length > 0 && i + length <= bytes.size()) {
            const QString one = QString::fromUtf8(bytes.constData() + i, length);
            // A rejected sequence decodes to U+FFFD or encodes back to other bytes, and either way
            // each of its bytes is escaped on its own below.
            if (!one.contains(QChar::ReplacementCharacter) &&
                one.toUtf8() == bytes.mid(i, length)) {
                text += one;
                i += length;
                continue;
            }
        }
        // Only bytes from 0x80 reach here, so they land in 0xdc80 to 0xdcff, the range
        // IsEscapedByteAt accepts: 0xff becomes U+DCFF.
        text += QChar(char16_t(0xdc00 + lead));
        ++i;
    }
    return text;
}

QByteArray NativeName(const QString& name)
{
    if (!HoldsUndecodable(name))
        return QFile::encodeName(name);
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escaped character gives its byte back (U+DCFF gives 0xff). A surrogate pair is
        // encoded as one character so its halves are not turned into bytes apart.
        if (IsEscapedByteAt(name, i))
            bytes += char(name[i].unicode() - 0xdc00);
        else if (name[i].isHighSurrogate() && i + 1 < name.size())
            bytes += name.mid(i++, 2).toUtf8();
        else
            bytes += QString(name[i]).toUtf8();
    }
    return bytes;
}

bool HoldsUndecodable(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (IsEscapedByteAt(name, i))
            return true;
    }
    return false;
}

bool IsEscapedByteAt(const QString& text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    // A low surrogate right after a high one is half of a pair, not an escaped byte.
    return c >= 0xdc80 && c <= 0xdcff && (i == 0 || !text[i - 1].isHighSurrogate());
}

} // namespace CommandLine
