/*
 * Decides which file names the folder scan can use and matches names against wildcard patterns.
 * The raw-byte check settles names that are plain ASCII by itself; any other name must first come
 * back unchanged from a trip through UTF-8, and then goes to the QString check. MatchesPattern
 * splits a pattern list on the separator and tries each part with a matcher that backtracks over
 * "*".
 */
#include "scan/FileNames.h"

#include "base/BookFormats.h"

#include <QString>

namespace AddFolder
{

bool HasOddCharacters(const QString& name)
{
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code < 32 || code == u'?' || (code >= 127 && code <= 159))
            return true;
    }
    return false;
}

bool HasOddCharacters(QByteArrayView rawName)
{
    bool plain = true;
    for (const char byte : rawName) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 32 || code == '?' || code == 127)
            return true;
        if (code >= 128)
            plain = false;
    }
    if (plain)
        return false;
    // A name that doesn't survive the trip through UTF-8 can't be named again later.
    const QString decoded = QString::fromUtf8(rawName);
    // Bytes that are not valid UTF-8 decode to replacement characters, which encode to other
    // bytes, so a lone 0xE9 byte comes back as three bytes and the name counts as odd.
    if (decoded.toUtf8() != rawName)
        return true;
    return HasOddCharacters(decoded);
}

namespace
{

bool MatchesOnePattern(QStringView name, QStringView pattern)
{
    if (pattern == QLatin1String("*.*"))
        return true;
    auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1; // the last "*" seen, and where its run ends in the name
    qsizetype resumeAt = 0;
    // On a mismatch after a "*", the star is retried swallowing one more name character. Matching
    // "a*c" to "abxc" tries to resume at b, then x, and succeeds once c lines up with c.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == QLatin1Char('?') || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of a name, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace

bool MatchesPattern(QStringView name, QStringView pattern)
{
    // Empty parts are skipped, so "*.mobi;;" acts as "*.mobi". A wholly empty pattern has no parts
    // and matches no name.
    for (const QStringView one :
         pattern.tokenize(QChar(BookFormats::PatternSeparator), Qt::SkipEmptyParts)) {
        if (MatchesOnePattern(name, one))
            return true;
    }
    return false;
}

} // namespace AddFolder
