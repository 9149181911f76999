#include "cli/TerminalText.h"

#include "cli/Arguments.h"

#include <algorithm>

namespace
{

// The controls that turn the direction of what follows (U+202E and the like): a name holding
// one could turn the rest of a terminal's line around.
bool IsBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

} // namespace

namespace CommandLine
{

QString Printable(const QString& text)
{
    const bool plain =
        !HoldsUndecodable(text) && std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.category() == QChar::Other_Control || IsBidiControl(c);
        });
    if (plain)
        return text;
    QString quoted = QStringLiteral("$'");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A byte of a name that is not UTF-8, as the shell writes it.
        if (IsEscapedByteAt(text, i)) {
            quoted += QStringLiteral("\\x%1").arg(c.unicode() - 0xdc00, 2, 16, QLatin1Char('0'));
            continue;
        }
        switch (c.unicode()) {
        case '\\':
            quoted += QStringLiteral("\\\\");
            break;
        case '\'':
            quoted += QStringLiteral("\\'");
            break;
        case '\a':
            quoted += QStringLiteral("\\a");
            break;
        case '\b':
            quoted += QStringLiteral("\\b");
            break;
        case '\t':
            quoted += QStringLiteral("\\t");
            break;
        case '\n':
            quoted += QStringLiteral("\\n");
            break;
        case '\v':
            quoted += QStringLiteral("\\v");
            break;
        case '\f':
            quoted += QStringLiteral("\\f");
            break;
        case '\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            if (c.category() != QChar::Other_Control && !IsBidiControl(c))
                quoted += c;
            else if (c.unicode() < 0x80)
                quoted += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
            else
                quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return quoted + QLatin1Char('\'');
}

} // namespace CommandLine
