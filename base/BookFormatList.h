// The book formats the program takes, one line each: the extension, the MIME type, and the
// words a failure's reason names such a book with. Read where it is included (BookFormats.cpp)
// and by the build, which makes the desktop entry's and the AppStream metadata's MIME types
// from these lines, so that a new format is one more line here.
// clang-format off
TAVREL_BOOK_FORMAT("mobi", "application/x-mobipocket-ebook", "a MOBI book")
TAVREL_BOOK_FORMAT("azw3", "application/vnd.amazon.mobi8-ebook", "an AZW3 book")
TAVREL_BOOK_FORMAT("azw", "application/vnd.amazon.ebook", "an AZW book")
TAVREL_BOOK_FORMAT("prc", "application/x-mobipocket-ebook", "a PRC book")
// clang-format on
