/*
 * Turns the converter's last output line into one of the header's plain reasons, using a fixed
 * list of case-blind patterns where the first pattern that matches wins. WithoutBookName removes
 * the book's path and file name from a line, so that words in them cannot match a pattern.
 * IsTheBooks singles out the reasons that stay the same whichever converter runs the book.
 */
#include "job/FailureTable.h"

#include <regex>

namespace FailureTable
{

const char* Reason(const std::string& lastLine)
{
    struct Known {
        std::regex line;
        const char* reason;
    };
    const auto pattern = [](const char* text) {
        return std::regex(text, std::regex::ECMAScript | std::regex::icase);
    };
    // What calibre and its renderer print last for each cause; the first match wins.
    static const Known table[] = {
        {pattern(R"(\bDRMError\b)"), ProtectedByDrm},
        {pattern(R"(\bMemoryError\b|\bOOM\b|out of memory|)"
                 R"(cannot allocate memory|\bbad_alloc\b)"),
         OutOfMemory},
        {pattern(R"(\bMobiError\b|Unknown book type|^struct\.error\b|^zlib\.error\b)"),
         NotMobiOrDamaged},
        {pattern(R"(\bNo plugin to handle input format\b)"), NoReader},
        {pattern(R"(\[Errno 27\]|\bFile too large\b|\bEFBIG\b)"), FileTooLarge},
        {pattern(R"(^(KeyboardInterrupt|Killed|Terminated)\b)"), Stopped},
    };
    if (lastLine.empty())
        return "";
    for (const Known& known : table) {
        if (std::regex_search(lastLine, known.line))
            return known.reason;
    }
    return "";
}

bool IsTheBooks(const std::string& reason)
{
    return reason == ProtectedByDrm || reason == NotMobiOrDamaged || reason == NoReader;
}

std::string WithoutBookName(std::string line, const std::string& input)
{
    // The whole path is erased first, then the part after its last slash. For "/b/Out of
    // memory.mobi", the full path goes from "at /b/Out of memory.mobi", and a line naming only the
    // file loses the name in the second pass.
    const std::size_t slash = input.rfind('/');
    for (const std::string& name :
         {input, slash == std::string::npos ? std::string() : input.substr(slash + 1)}) {
        if (name.empty())
            continue;
        // The search restarts where the erased text began, so every copy is removed.
        for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at))
            line.erase(at, name.size());
    }
    return line;
}

} // namespace FailureTable
