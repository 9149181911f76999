/*
 * Matches archive entry names against include and exclude lists and turns a chosen name into parts
 * below the extraction folder. Patterns may use '*', '?' and bracket classes, compared with
 * ASCII-only case folding when case is ignored, and each list remembers which of its names picked
 * an entry. SplitName refuses absolute names and any ".." part, and Join rebuilds a prefix of the
 * parts.
 */
#include "unzip/module/EntryNames.h"

#include "unzip/module/UnzipEngine.h"

#include <algorithm>
#include <string_view>

namespace UnzipModule
{

namespace
{

// Only ASCII letters change; other bytes, including those of multibyte characters, compare as they
// are.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameChar(char a, char b, bool caseSensitive)
{
    return caseSensitive ? a == b : Lower(a) == Lower(b);
}

// Reads the class that starts at pattern[start] == '['. False when it has no closing "]".
bool ClassMatches(std::string_view pattern, size_t start, char c, bool caseSensitive, size_t& next,
                  bool& matched)
{
    size_t j = start + 1;
    bool negate = false;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    // A ']' right after '[' or the negation mark is a member, not the end: "[]a]" matches ']' or
    // 'a'.
    bool first = true;
    auto inRange = [](char x, char lo, char hi) { return lo <= x && x <= hi; };
    while (j < pattern.size() && (first || pattern[j] != ']')) {
        first = false;
        const char lo = pattern[j];
        char hi = lo;
        // A '-' forms a range only when a character other than ']' follows it, so "[a-]" holds 'a'
        // and '-'. Example: "[!a-c]" against 'd' finds no hit, so it matches after negation.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            hi = pattern[j + 2];
            j += 3;
        } else {
            ++j;
        }
        // When case is ignored, the character also counts if its lower or upper form falls in the
        // range, so 'Q' matches "[a-z]".
        if (inRange(c, lo, hi) ||
            (!caseSensitive && (inRange(Lower(c), lo, hi) || inRange(Upper(c), lo, hi))))
            hit = true;
    }
    // For an unclosed class the caller compares '[' as an ordinary character.
    if (j >= pattern.size())
        return false;
    next = j + 1;
    matched = negate ? !hit : hit;
    return true;
}

bool WildMatch(std::string_view pattern, std::string_view name, bool caseSensitive)
{
    size_t pi = 0;
    size_t si = 0;
    // These hold the pattern position after the last '*' and the name position it was tried at; on
    // a mismatch the match restarts there, with the star taking one more character.
    size_t starPattern = std::string_view::npos;
    size_t starName = 0;
    while (si < name.size()) {
        bool matched = false;
        size_t next = pi + 1;
        if (pi < pattern.size()) {
            const char pc = pattern[pi];
            if (pc == '*') {
                starPattern = ++pi;
                starName = si;
                continue;
            }
            if (pc == '?')
                matched = true;
            else if (pc == '[' && ClassMatches(pattern, pi, name[si], caseSensitive, next, matched))
                ;
            else
                matched = SameChar(pc, name[si], caseSensitive);
        }
        if (matched) {
            pi = next;
            ++si;
            continue;
        }
        // With no star to fall back on, the name cannot match. Example: "*.txt" against "a.txt"
        // fails '.' at 'a', the star takes 'a', and then ".txt" matches; a star also spans '/'.
        if (starPattern == std::string_view::npos)
            return false;
        pi = starPattern;
        si = ++starName;
    }
    // Leftover stars match an empty rest; any other leftover pattern means no match.
    while (pi < pattern.size() && pattern[pi] == '*')
        ++pi;
    return pi == pattern.size();
}

bool SameName(std::string_view a, std::string_view b, bool caseSensitive)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return SameChar(x, y, caseSensitive);
           });
}

} // namespace

std::string Normalized(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

Patterns::Patterns(int32_t count, const NameList* list, bool exactNames) : exact(exactNames)
{
    if (!list || count <= 0)
        return;
    // Reads at most NameListSlots - 1 slots and stops at the first null or empty one.
    count = std::min(count, NameListSlots - 1);
    for (int32_t i = 0; i < count && list->Slots[i] && list->Slots[i][0]; ++i)
        names.push_back(Normalized(list->Slots[i]));
    used.assign(names.size(), false);
}

bool Patterns::Any(const std::string& name, bool caseSensitive)
{
    bool any = false;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool hit = exact ? SameName(names[i], name, caseSensitive)
                               : UnzipEngine::NameMatches(names[i], name, caseSensitive);
        // Every matching name is marked, not only the first, so used shows each name that picked
        // something.
        if (hit) {
            used[i] = true;
            any = true;
        }
    }
    return any;
}

EntryPath SplitName(const std::string& name)
{
    EntryPath path;
    // A trailing '/' marks a folder entry; its empty last part is dropped below.
    path.folder = !name.empty() && name.back() == '/';
    if (!name.empty() && name.front() == '/') {
        path.refusal = "absolute name";
        return path;
    }
    size_t start = 0;
    // The <= runs once more after the last '/', so the final part is read; empty parts and "." are
    // dropped, so "a//./b/" gives a and b.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            path.refusal = "\"..\" in its name";
            return path;
        }
        if (!part.empty() && part != ".")
            path.parts.push_back(std::move(part));
        start = end + 1;
    }
    return path;
}

std::string Join(const Parts& parts, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += '/';
        text += parts[i];
    }
    return text;
}

} // namespace UnzipModule

namespace UnzipEngine
{

// The exact comparison comes first, so a name containing wildcard characters still matches itself.
bool NameMatches(std::string_view pattern, std::string_view name, bool caseSensitive)
{
    return UnzipModule::SameName(pattern, name, caseSensitive) ||
           UnzipModule::WildMatch(pattern, name, caseSensitive);
}

} // namespace UnzipEngine
