/*
 * Converts the user's PDF choices between their text form in a request and the command-line
 * arguments given to calibre. Page sizes are default, named, locale, or custom width by height in
 * millimetres. A locale size is resolved only when arguments are built, from the LC_PAPER of the
 * environment's locale, and becomes a4 or letter for those exact papers or a custom size
 * otherwise.
 */
#include "job/PdfOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace PdfOption
{

namespace
{

// There are 72 points in an inch of 25.4 mm, so 10 mm is about 28.35 points.
constexpr double PointsPerMillimetre = 72.0 / 25.4;
constexpr const char* Sides[] = {"left", "top", "right", "bottom"};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

std::string NumberText(double value)
{
    char buffer[64];
    // to_chars gives the shortest text that reads back to the same value, always with a point:
    // 28.5 prints as "28.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The locale LC_PAPER is taken from, as setlocale would choose it.
std::string PaperLocaleName()
{
    // The first set, non-empty variable wins, in the order setlocale weighs them for one category.
    for (const char* variable : {"LC_ALL", "LC_PAPER", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

} // namespace

std::optional<PdfOptions::PageSize> ParsePageSize(std::string_view text)
{
    using Kind = PdfOptions::PageSize::Kind;
    const std::string lower = Lower(text);
    // Empty text is the default size, so an absent request field parses without error.
    if (lower.empty())
        return PdfOptions::PageSize{};
    if (lower == LocaleName)
        return PdfOptions::PageSize{Kind::Locale};
    if (std::find(NamedSizes.cbegin(), NamedSizes.cend(), lower) != NamedSizes.cend())
        return PdfOptions::PageSize{Kind::Named, lower};
    // The text is already lower case, so "148X210" also splits at the x into 148 by 210 mm.
    const std::size_t by = lower.find('x');
    if (by == std::string::npos)
        return std::nullopt;
    const auto width = ParseMillimetres(std::string_view(lower).substr(0, by));
    const auto height = ParseMillimetres(std::string_view(lower).substr(by + 1));
    // A side of 0 fails here, although ParseMillimetres accepts 0, which margins need.
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return PdfOptions::PageSize{Kind::Custom, {}, *width, *height};
}

std::string PageSizeText(const PdfOptions::PageSize& size)
{
    switch (size.kind) {
    case PdfOptions::PageSize::Kind::Default:
        return {};
    case PdfOptions::PageSize::Kind::Named:
        return size.name;
    case PdfOptions::PageSize::Kind::Locale:
        return LocaleName;
    case PdfOptions::PageSize::Kind::Custom:
        break;
    }
    return MillimetresText(size.widthMm) + "x" + MillimetresText(size.heightMm);
}

std::optional<double> ParseMillimetres(std::string_view text)
{
    // Digits and one point only: no sign, exponent, infinity or blank.
    const bool digits = !text.empty() && text.front() != '.' && text.back() != '.' &&
                        std::count(text.cbegin(), text.cend(), '.') <= 1 &&
                        std::all_of(text.cbegin(), text.cend(),
                                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (!digits)
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text, and any value above MaxMillimetres is refused.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        value > MaxMillimetres)
        return std::nullopt;
    return value;
}

std::string MillimetresText(double millimetres)
{
    return NumberText(millimetres);
}

PdfOptions::PageSize FromPaper(int widthMm, int heightMm)
{
    using Kind = PdfOptions::PageSize::Kind;
    // Only exact whole millimetres match: 210 by 297 is a4, 216 by 279 is letter, and 297 by 420
    // stays custom.
    if (widthMm == 210 && heightMm == 297)
        return {Kind::Named, "a4"};
    if (widthMm == 216 && heightMm == 279)
        return {Kind::Named, "letter"};
    return {Kind::Custom, {}, double(widthMm), double(heightMm)};
}

std::optional<PdfOptions::PageSize> LocalePaper()
{
    const std::string name = PaperLocaleName();
    // The C locale's paper is glibc's choice, not the user's.
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0)
        return std::nullopt;
    const locale_t paper = ::newlocale(LC_PAPER_MASK, name.c_str(), locale_t(nullptr));
    if (paper == locale_t(nullptr))
        return std::nullopt;
    // glibc answers these two with numbers in the place of the text pointer.
    union {
        const char* text;
        unsigned int number;
    } width{}, height{};
    width.text = ::nl_langinfo_l(_NL_PAPER_WIDTH, paper);
    height.text = ::nl_langinfo_l(_NL_PAPER_HEIGHT, paper);
    ::freelocale(paper);
    // A zero or oversized answer means the locale gave no usable paper.
    if (width.number == 0 || height.number == 0 || width.number > MaxMillimetres ||
        height.number > MaxMillimetres)
        return std::nullopt;
    return FromPaper(int(width.number), int(height.number));
}

std::vector<std::string> CalibreArguments(const PdfOptions& options)
{
    const bool fromLocale = options.pageSize.kind == PdfOptions::PageSize::Kind::Locale;
    // The locale is consulted only for a locale size, so other requests never read the
    // environment.
    return CalibreArguments(options, fromLocale ? LocalePaper() : std::nullopt);
}

std::vector<std::string> CalibreArguments(const PdfOptions& options,
                                          const std::optional<PdfOptions::PageSize>& localePaper)
{
    using Kind = PdfOptions::PageSize::Kind;
    std::vector<std::string> arguments;
    PdfOptions::PageSize size = options.pageSize;
    // A locale size with no locale paper, or with one that is itself of kind locale, falls back to
    // the default, which adds no size argument.
    if (size.kind == Kind::Locale)
        size = localePaper && localePaper->kind != Kind::Locale ? *localePaper
                                                                : PdfOptions::PageSize{};
    if (size.kind == Kind::Named)
        arguments.insert(arguments.end(), {"--paper-size", size.name});
    else if (size.kind == Kind::Custom)
        arguments.insert(arguments.end(),
                         {"--custom-size", PageSizeText(size), "--unit", "millimeter"});
    if (options.marginsMm) {
        // calibre takes a page margin of 0 as none and uses its body margin (5 pt) instead,
        // which it also adds inside every page margin: that one is 0, so the text starts at the
        // margin asked for.
        const std::string points = NumberText(*options.marginsMm * PointsPerMillimetre);
        // For 10 mm, each of the four sides gets --pdf-page-margin-<side> with about 28.35 points
        // and --margin-<side> 0.
        for (const char* side : Sides)
            arguments.insert(arguments.end(), {std::string("--pdf-page-margin-") + side, points,
                                               std::string("--margin-") + side, "0"});
    }
    if (options.pageNumbers)
        arguments.push_back("--pdf-page-numbers");
    return arguments;
}

} // namespace PdfOption
