#pragma once

// What the user asks of the PDF: the page's size, its margins and page numbers. Read and
// checked here only, whether it comes from the command line, the settings or a request to the
// job supervisor, and turned into calibre's options here only, for the launcher and the warm
// converter alike. Plain C++: the supervisor has no Qt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PdfOptions {
    struct PageSize {
        // Default: calibre's own (US Letter); Locale: the paper of the user's LC_PAPER.
        enum class Kind { Default, Named, Locale, Custom };
        Kind kind = Kind::Default;
        // Named: one of NamedSizes.
        std::string name = {};
        // Custom, in millimetres.
        double widthMm = 0;
        double heightMm = 0;

        bool operator==(const PageSize&) const = default;
    };

    PageSize pageSize = {};
    // All four sides, in millimetres; none: calibre's own.
    std::optional<double> marginsMm = {};
    bool pageNumbers = false;

    bool operator==(const PdfOptions&) const = default;

    // Nothing asked: the converter gets the book and the PDF only.
    bool isDefault() const { return *this == PdfOptions{}; }
};

namespace PdfOption
{

// The papers calibre knows by name, as --page-size takes them.
inline const std::vector<std::string> NamedSizes = {"a0", "a1", "a2",     "a3",   "a4", "a5",
                                                    "a6", "b0", "b1",     "b2",   "b3", "b4",
                                                    "b5", "b6", "letter", "legal"};
inline constexpr const char* LocaleName = "locale";
// The largest side or margin taken, in millimetres.
inline constexpr double MaxMillimetres = 2000;

// The allowed forms, for a usage error.
inline constexpr const char* PageSizeForms =
    "a0 to a6, b0 to b6, letter, legal, locale, or WIDTHxHEIGHT in millimetres such as 157x210";
inline constexpr const char* MarginsForms = "a number of millimetres from 0 to 2000";

// "a4", "Letter", "locale", "157x210", "157.5x210"; "" is the default. None for anything else.
std::optional<PdfOptions::PageSize> ParsePageSize(std::string_view text);
// The text ParsePageSize reads back; "" for the default.
std::string PageSizeText(const PdfOptions::PageSize& size);

// A number of millimetres from 0 to MaxMillimetres, digits with at most one point.
std::optional<double> ParseMillimetres(std::string_view text);
// The shortest text that reads back as the same number.
std::string MillimetresText(double millimetres);

// The paper a locale gives (glibc's LC_PAPER width and height in millimetres).
PdfOptions::PageSize FromPaper(int widthMm, int heightMm);
// The paper of the user's LC_PAPER (LC_ALL, LC_PAPER, LANG); none when no locale is set or it
// is not installed.
std::optional<PdfOptions::PageSize> LocalePaper();

// calibre's options for the value, after the book and the PDF; "locale" is looked up with
// LocalePaper. Nothing for the default value.
std::vector<std::string> CalibreArguments(const PdfOptions& options);
// The same with the locale's paper given.
std::vector<std::string> CalibreArguments(const PdfOptions& options,
                                          const std::optional<PdfOptions::PageSize>& localePaper);

} // namespace PdfOption
