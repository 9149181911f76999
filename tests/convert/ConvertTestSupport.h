#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <sys/stat.h>

// Helpers for the conversion tests.
namespace ConvertTest
{

// Makes a ZIP at zipPath from the files (relative name, content); names ending in ".sh" or
// named "ebook-convert" are made executable. Uses the zip program.
bool MakeZip(const QString& zipPath, const QList<QPair<QString, QByteArray>>& files);

// The bytes of a ZIP made by MakeZip; empty when it could not be made.
QByteArray ZipBytes(const QList<QPair<QString, QByteArray>>& files);

// A stand-in converter. It records each call's arguments (one line each, then "--") in the file
// named by STANDIN_CALLS_LOG, and when STANDIN_ENV_LOG names a file, a line with its working
// folder, TMPDIR and CALIBRE_TEMP_DIR there. By the input's name: "fail" prints and exits 1,
// "slow" takes 0.3 s, "gated" waits until a file of the input's name appears in the folder
// STANDIN_GATE (giving up after a minute with exit code 4), "hang" waits 30 s, "killed" is killed
// by signal 9, "toobig" writes a megabyte to its output and then waits 30 s, "silent" exits 0
// without writing, "cutoff" exits 0 leaving a PDF without its end;
// otherwise it writes a small PDF to its second argument.
QByteArray FakeConverterScript();

// The converter archive with the stand-in as "calibre/ebook-convert".
QByteArray StandInArchive();

// Points the stand-in's call log at <folder>/calls.log.
void RecordCallsIn(const QString& folder);
// Reads the recorded calls: one list of arguments per call.
QList<QStringList> RecordedCalls(const QString& folder);

// True when the converter was given a name inside its job's folder in the run folder, never
// one in the output folder.
bool IsInsideItsJobFolder(const QString& recorded);

// Every entry directly in the folder.
QStringList Entries(const QString& folder);

// Every file and folder below a folder, relative to it, sorted.
QStringList Everything(const QString& folder);
// The failure lines of the command line's summary: "name: reason".
QStringList FailureLines(const QString& err);
// A path's permission bits, not following a link; 0 when it can't be read.
mode_t ModeOf(const QString& path);

// Sets the umask for the guard's life.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

// A small file system of its own on a new folder, for the guard's life: a tmpfs of that size
// (root only), or FAT in an image file mounted with fusefat (root or FUSE, dosfstools and
// fusefat installed). When it can't be had here, mounted() is false and whyNot() says why.
class MountedFolder
{
public:
    // Exfat: an exFAT image through exfat-fuse; Bindfs: a folder of the local disk seen through
    // bindfs, a FUSE mount that tells names apart by case.
    enum class Kind { Tmpfs, Fat, Exfat, Bindfs };
    MountedFolder(Kind kind, qint64 bytes);
    ~MountedFolder();
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    bool mounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const;

private:
    QTemporaryDir m_work;
    bool m_mounted = false;
    QString m_whyNot;
    // The loop device an exFAT image is mounted from (exfat-fuse takes block devices as root).
    QString m_loop;
};

// Whether the locale (such as "de_DE.UTF-8") is installed; scripts/install-deps.sh makes the
// ones the tests use.
bool LocaleInstalled(const char* name);

// SHA-256 of a file's bytes; empty when it can't be read.
QByteArray Digest(const QString& path);

// A real book for the end-to-end tests.
struct Book {
    QString path;
    QString phrase; // a phrase of the book's text that its PDF must hold
};
// The build's test books (build/testbooks), or books made in workFolder from text with the
// installed converter when the build has none.
QList<Book> TestBooks(const QString& workFolder);
// Copies the books, in turn, into the folder under the names given (folders made as needed);
// the copies' paths.
QStringList PlaceBooks(const QList<Book>& books, const QStringList& names, const QString& folder);
// Waits for a program (ten minutes at most, then kills it) and keeps its standard error in err;
// its exit status, -1 when it did not end normally.
int FinishProgram(QProcess& program, QString& err);
// Converts a book with the installed calibre (ebook-convert from to), as a user would; true
// when the result was written.
bool Calibre(const QString& from, const QString& to);
// A MOBI book whose first record says it is locked with Mobipocket DRM; empty when the bytes
// are too short to be a book.
QByteArray LockedWithDrm(QByteArray book);
// pdftotext's whole output, not simplified; empty when the PDF can't be read.
QByteArray PdfRawText(const QString& pdf);
// The text of a PDF, simplified; "" when it can't be read.
QString PdfText(const QString& pdf);
// pdfinfo's page size in points; an invalid size when it can't be read.
QSizeF PdfPageSize(const QString& pdf);

} // namespace ConvertTest
