#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

// The --report file: one JSON object per book on a line of its own, written as each book ends,
// for scripts to read instead of the sentences on the standard error:
//   {"book":"/in/a.mobi","pdf":"/out/a.pdf","status":"converted","reason":null,"log":null,
//    "seconds":41.250}
// status is "converted", "failed" or "skipped" (--update); reason and log (the kept converter
// log) are null unless the book failed; pdf is null for a failed book.
//
// Paths are given as the file system has them. A name that is valid UTF-8 is a JSON string as
// usual; in one that is not, each byte that is not part of valid UTF-8 is written as the escape
// \udc80 to \udcff (byte 0x80 to 0xff plus 0xdc00, as Python's "surrogateescape" does), so every
// line stays valid JSON and the bytes can be had back: os.fsencode(json.loads(line)["book"]).
class JsonReport
{
public:
    struct Record {
        QByteArray book;
        QByteArray pdf; // empty: null
        QString status;
        QString reason; // empty: null
        QByteArray log; // empty: null
        double seconds = 0;
    };

    ~JsonReport();
    JsonReport(const JsonReport&) = delete;
    JsonReport& operator=(const JsonReport&) = delete;

    // Why the report may not be written at file (absolute), or nothing when it may: it is a
    // folder, a link (unless to a pipe, socket or device, which is written through), one of the
    // books (however named), or where the run puts a PDF (pdfs, however spelled).
    static std::optional<QString> Refusal(const QString& file, const QStringList& books,
                                          const QStringList& pdfs);

    // "-" is the standard output. Otherwise the name is opened once without following a link
    // and judged by what that descriptor is: a pipe or a character device is written as it is
    // (also through a link of this user's or root's, checked again once opened); nothing there
    // or a file whose content proves it a report gets a new file, written under a temporary
    // name beside it (one of the hidden names of the PDFs, which a later run removes when it
    // is left) and renamed when the run ends. Anything else (a disk, a folder, any other file)
    // is refused: nothing, with the reason.
    static std::unique_ptr<JsonReport> Open(const QString& file, QString& error);

    // Whether the content is a report this program wrote: empty, or lines that are each a JSON
    // object with the report's fields.
    static bool IsReport(QByteArrayView content);

    // One line, written at once; a failure is kept for finish().
    void write(const Record& record);
    // Puts a new file under its name. Why the report is not whole under its name (the first
    // failed write, the sync or the rename), or nothing when it is.
    std::optional<QString> finish();
    // Drops a new file unnamed: no book ran, so nothing is created or replaced.
    void discard();

    // The line of one record, ending in a line break.
    static QByteArray Line(const Record& record);
    // Bytes as a JSON string, quotes included, escaped as above; control characters (C0, DEL
    // and C1) are escapes too, so that a terminal shown the report acts on none.
    static QByteArray String(QByteArrayView bytes);

private:
    JsonReport(int fd, int folderFd, QByteArray partName, QByteArray finalName);
    // Whether the final name still names what was judged when the report was opened.
    bool nameUnchanged() const;

    int m_fd = -1;
    int m_folderFd = -1;
    QByteArray m_partName;
    QByteArray m_finalName;
    int m_writeError = 0;
    // The earlier report the new one replaces; none when the name was free.
    bool m_replaces = false;
    dev_t m_replacedDevice = 0;
    ino_t m_replacedInode = 0;
};
