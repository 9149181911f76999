/*
 * Keeps a scrambled list of the sample books in the settings store and adds them back to the file
 * list on request. Walk drives both byte scrambles, cycling the key over the text. ScrambleText
 * feeds it UTF-8 bytes and keeps each result byte as one Latin-1 character. UnscrambleText turns
 * those characters back into bytes with SingleBytes, reverses the walk and decodes with
 * DecodeUtf8OrBytes. RecordSampleFiles writes the record that LoadSampleFiles reads.
 */
#include "app/SampleFiles.h"

#include "base/Dialogs.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"
#include "scan/AddFolder.h"

namespace
{

// Character positions are counted in 16 bits, as the stored records always were.
constexpr qsizetype LongestText = 32767;

void CheckLength(qsizetype length)
{
    // Exactly 32767 passes; 32768 raises.
    if (length > LongestText)
        Raise(ErrorNumber::Overflow, QStringLiteral("Overflow"));
}

template <typename Combine>
QByteArray Walk(const QByteArray& text, const QByteArray& key, Combine combine)
{
    CheckLength(text.size());
    // An empty text needs no key, so it comes back empty even with an empty key.
    if (!text.isEmpty() && key.isEmpty())
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    QByteArray out(text.size(), '\0');
    qsizetype keyPosition = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int keyCode = static_cast<uchar>(key[keyPosition]);
        // The key repeats: with a 3-byte key and a 5-byte text, key positions 0, 1, 2, 0, 1 are
        // used.
        if (++keyPosition >= key.size())
            keyPosition = 0;
        out[i] = static_cast<char>(combine(static_cast<uchar>(text[i]), keyCode));
    }
    return out;
}

// Each character as one byte; a character beyond the single-byte range counts as "?".
QByteArray SingleBytes(const QString& text)
{
    QByteArray out(text.size(), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text[i].unicode();
        // Text made by ScrambleText holds only codes up to 255, so it comes through here
        // unchanged.
        out[i] = static_cast<char>(code <= 0xFF ? code : u'?');
    }
    return out;
}

// UTF-8 where the bytes form it; any other byte stands for the character of its own code.
QString DecodeUtf8OrBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar lead = p[i];
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            smallest = 0x10000;
        }
        // A lead byte outside the patterns above, such as a stray 0x80, keeps length 0 and is
        // invalid, as is a sequence cut off by the end of the bytes.
        bool valid = length > 0 && i + length <= n;
        // For C3 A9 the lead leaves 0x03 and the next byte adds 0x29: (0x03 << 6) | 0x29 = 0xE9.
        for (int k = 1; valid && k < length; ++k) {
            const uchar next = p[i + k];
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, codes past the Unicode range and surrogate halves: C0 80 yields
        // 0, below the smallest 0x80, so C0 and then 80 each stand for their own code.
        if (valid && (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return out;
}

} // namespace

namespace SampleFiles
{

QString SampleFolder()
{
    return ProgramFolder() + QStringLiteral("/Samples");
}

QByteArray ScrambleBytes(const QByteArray& text, const QByteArray& key)
{
    return Walk(text, key, [](int code, int keyCode) {
        const int sum = code + keyCode;
        // Wraps above 255: 200 plus 100 gives 300, stored as 45.
        return sum > 255 ? sum - 255 : sum;
    });
}

QByteArray UnscrambleBytes(const QByteArray& text, const QByteArray& key)
{
    return Walk(text, key, [](int code, int keyCode) {
        const int difference = code - keyCode;
        // Undoes the wrap: 45 minus 100 is -55, which becomes 200; a difference of exactly 0
        // becomes 255.
        return difference < 1 ? difference + 255 : difference;
    });
}

QString ScrambleText(const QString& text, const QString& key)
{
    // One character per scrambled byte, so a non-ASCII character of the text takes two or more
    // characters here.
    return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString& text, const QString& key)
{
    return DecodeUtf8OrBytes(UnscrambleBytes(SingleBytes(text), key.toUtf8()));
}

void RecordSampleFiles()
{
    const QString prefix = SampleFolder() + Main::Separator;
    QString record;
    for (const QString& name : AddFolder::ListFolderFiles(SampleFolder(), QStringLiteral("*.*")))
        record += prefix + name + QLatin1Char('|');
    // Drops the trailing separator; with no sample files the record stays empty.
    record.chop(1);
    Settings::SaveSetting(SettingsKey::Snapshot, ScrambleText(record, SampleKey));
}

void LoadSampleFiles(FileRows& rows, Dialogs& dialogs, const QString& title)
{
    // An absent record reads as "False", which names no file.
    const QString stored =
        Settings::GetSetting(SettingsKey::Snapshot, Settings::BooleanText(false));
    const QString record = UnscrambleText(stored, SampleKey);
    const QStringList entries =
        record.isEmpty() ? QStringList() : record.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (const QString& entry : entries) {
        if (Main::FileExists(entry) && !Main::ListContains(rows, entry))
            rows.AddRow(entry);
    }
    // The question is asked even when no entry was added.
    if (dialogs.askYesNo(OpenFolderQuestion, title))
        dialogs.openFolder(SampleFolder()); // what the file manager makes of it is its own affair
}

} // namespace SampleFiles
