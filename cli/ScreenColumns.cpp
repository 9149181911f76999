/*
 * Measures text in terminal columns, one code point at a time, and cuts text that is too wide in
 * the middle so it fits. Text is first turned into UCS-4, so a surrogate pair counts as one
 * character. Width judges each character, Sum adds the widths over a range, and Elided uses the
 * same widths to fill a head and a tail on either side of an ellipsis.
 */
#include "cli/ScreenColumns.h"

#include <QChar>
#include <QList>
#include <algorithm>

namespace
{

// Nothing below 0x1100 is wide; from there on, only code points inside the listed ranges are.
bool Wide(char32_t c)
{
    return c >= 0x1100 && (c <= 0x115f || c == 0x2329 || c == 0x232a ||
                           (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) ||
                           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                           (c >= 0xfe10 && c <= 0xfe19) || (c >= 0xfe30 && c <= 0xfe6f) ||
                           (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) ||
                           (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f900 && c <= 0x1f9ff) ||
                           (c >= 0x20000 && c <= 0x2fffd) || (c >= 0x30000 && c <= 0x3fffd));
}

int Sum(const QList<uint>& characters, qsizetype from, qsizetype to)
{
    int width = 0;
    for (qsizetype i = from; i < to; ++i)
        width += ScreenColumns::Width(char32_t(characters[i]));
    return width;
}

} // namespace

namespace ScreenColumns
{

int Width(char32_t c)
{
    // NUL takes no column.
    if (c == 0)
        return 0;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    // Hangul's medial vowels and final consonants join the syllable before them.
    if (c >= 0x1160 && c <= 0x11ff)
        return 0;
    return Wide(c) ? 2 : 1;
}

int Width(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    return Sum(characters, 0, characters.size());
}

QString Elided(const QString& text, int columns)
{
    const QList<uint> characters = text.toUcs4();
    if (Sum(characters, 0, characters.size()) <= columns)
        return text;
    // One column for the ellipsis where there is room for more; the start gets the larger half.
    const bool mark = columns > 1;
    // With 10 columns: tailRoom is 4 and headRoom 5, plus the ellipsis, 10. With 1 column there is
    // no ellipsis and headRoom is 1. At 0 or fewer, headRoom is 0 and the result is empty.
    const int tailRoom = mark ? (columns - 1) / 2 : 0;
    const int headRoom = mark ? columns - 1 - tailRoom : std::max(columns, 0);
    qsizetype head = 0;
    for (int used = 0; head < characters.size(); ++head) {
        const int width = Width(char32_t(characters[head]));
        // A two-column character that would overflow is left out whole, so the result may fall one
        // column short of the width given.
        if (used + width > headRoom)
            break;
        used += width;
    }
    qsizetype tail = characters.size();
    // Stopping at head keeps the tail from reaching back over characters the head already took.
    for (int used = 0; tail > head; --tail) {
        const int width = Width(char32_t(characters[tail - 1]));
        if (used + width > tailRoom)
            break;
        used += width;
    }
    // uint and char32_t have the same size, so the UCS-4 list can be read as char32_t units.
    const auto* units = reinterpret_cast<const char32_t*>(characters.constData());
    if (!mark)
        return QString::fromUcs4(units, head);
    return QString::fromUcs4(units, head) + QChar(0x2026) +
           QString::fromUcs4(units + tail, characters.size() - tail);
}

} // namespace ScreenColumns
