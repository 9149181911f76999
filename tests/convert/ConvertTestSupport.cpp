/*
 * Builds the fixtures the conversion tests run against: ZIP archives holding a shell-script
 * converter that logs its calls and acts on words in its input's name, readers for that log,
 * scratch file systems mounted for a test's lifetime, real or generated books, and probes that
 * inspect results. Most helpers run another program through QProcess (zip, mount, losetup,
 * ebook-convert, pdftotext, pdfinfo) and report failure as false, an empty value or a reason
 * string instead of aborting. The script and RecordedCalls share one log format: RecordCallsIn
 * must point STANDIN_CALLS_LOG at a folder before the converter starts, and RecordedCalls reads
 * <folder>/calls.log afterwards.
 */
#include "ConvertTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <locale.h>
#include <unistd.h>

namespace ConvertTest
{

bool MakeZip(const QString& zipPath, const QList<QPair<QString, QByteArray>>& files)
{
    // Files are staged in a temporary folder deleted on return, and zip runs there so the
    // archive's entry names are exactly the given relative names.
    QTemporaryDir stage;
    QStringList names;
    for (const auto& [name, bytes] : files) {
        const QString path = stage.filePath(name);
        // Names may hold subfolders such as calibre/ebook-convert, so their parent folders are
        // made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(bytes);
        file.close();
        // Execute bits for owner, group and others are added only after the content is written and
        // the file closed.
        if (name.endsWith(QLatin1String(".sh")) || name.endsWith(QLatin1String("ebook-convert")))
            file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup |
                                QFile::ExeOther);
        names << name;
    }
    // zip adds to an existing archive rather than replacing it, so an old file at zipPath is
    // removed first.
    QFile::remove(zipPath);
    QProcess zip;
    zip.setWorkingDirectory(stage.path());
    // zipPath is passed unchanged while zip runs in the staging folder, so it must be absolute; a
    // relative path would be written into the staging folder and deleted with it.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"),
                                                 QStringLiteral("-r"), zipPath} +
                                         names);
    // Waits with no time limit; false also when zip could not be started or did not exit normally.
    return zip.waitForFinished(-1) && zip.exitStatus() == QProcess::NormalExit &&
           zip.exitCode() == 0;
}

QByteArray FakeConverterScript()
{
    // Every argument is logged before any name word is acted on, so failing, hanging and killed
    // calls still show up in the log. Words match anywhere in the first argument's full path, and
    // the checks run in order: fail and silent end before the missing-output check (exit 2),
    // cutoff after it. The gate loop polls 6000 times at 0.01 s, about 60 s. The doubled percent
    // signs reach the shell's printf, which writes %PDF-1.4 fake and then %%EOF.
    return "#!/bin/sh\n"
           "log=\"$STANDIN_CALLS_LOG\"\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
           "echo -- >> \"$log\"\n"
           "[ -z \"$STANDIN_ENV_LOG\" ] || "
           "printf '%s|%s|%s\\n' \"$PWD\" \"$TMPDIR\" \"$CALIBRE_TEMP_DIR\" >> "
           "\"$STANDIN_ENV_LOG\"\n"
           "case \"$1\" in *slow*) sleep 0.3 ;; esac\n"
           "case \"$1\" in *gated*) n=0; while [ ! -e \"$STANDIN_GATE/${1##*/}\" ]; do "
           "n=$((n+1)); [ $n -lt 6000 ] || { echo 'the gate stayed shut'; exit 4; }; "
           "sleep 0.01; done ;; esac\n"
           "case \"$1\" in *hang*) echo $$ > \"$log.pid\"; sleep 30 ;; esac\n"
           "case \"$1\" in *killed*) echo 'Qt: a warning'; kill -9 $$ ;; esac\n"
           "case \"$1\" in *silent*) echo 'Converting...'; exit 0 ;; esac\n"
           "case \"$1\" in *toobig*) head -c 1048576 /dev/zero > \"$2\"; sleep 30 ;; esac\n"
           "case \"$1\" in *fail*) echo 'Converting...'; "
           "echo 'calibre.ebooks.mobi.MobiError: Unknown book type'; exit 1 ;; esac\n"
           "[ -n \"$2\" ] || { echo 'No output file given' >&2; exit 2; }\n"
           "case \"$1\" in *cutoff*) printf '%%PDF-1.4 cut' > \"$2\"; exit 0 ;; esac\n"
           "{ printf '%%PDF-1.4 fake\\n%%%%EOF\\n' > \"$2\"; } 2>/dev/null || "
           "{ echo 'cannot write the PDF'; exit 3; }\n"
           "echo \"Output saved to   $2\"\n";
}

QByteArray ZipBytes(const QList<QPair<QString, QByteArray>>& files)
{
    QTemporaryDir stage;
    // The archive is written inside this function's own temporary folder, so only its bytes
    // outlive the call.
    const QString zip = stage.filePath(QStringLiteral("calibre.zip"));
    if (!MakeZip(zip, files))
        return {};
    QFile file(zip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray StandInArchive()
{
    return ZipBytes({{QStringLiteral("calibre/ebook-convert"), FakeConverterScript()}});
}

void RecordCallsIn(const QString& folder)
{
    // Only sets the environment, which the converter inherits when started later; RecordedCalls
    // must be given the same folder.
    qputenv("STANDIN_CALLS_LOG", QFile::encodeName(folder + QStringLiteral("/calls.log")));
}

QList<QStringList> RecordedCalls(const QString& folder)
{
    QList<QStringList> calls;
    QFile log(folder + QStringLiteral("/calls.log"));
    if (!log.open(QIODevice::ReadOnly))
        return calls;
    QStringList current;
    // Each argument is one line and each call ends with a '--' line; lines after the last '--'
    // belong to a call still running and are dropped.
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line == QLatin1String("--")) {
            calls << current;
            current.clear();
        } else if (!line.isNull()) {
            current << line;
        }
    }
    return calls;
}

bool IsInsideItsJobFolder(const QString& recorded)
{
    // Matches only at the end of the path: a run folder and a job folder with six letters or
    // digits each, then book.pdf, e.g. /tmp/tavrel-run-a1B2c3/job-Zz9y8X/book.pdf.
    static const QRegularExpression inside(
        QStringLiteral("/tavrel-run-[A-Za-z0-9]{6}/job-[A-Za-z0-9]{6}/book\\.pdf$"));
    return inside.match(recorded).hasMatch();
}

namespace
{

// Runs a program quietly; true when it ended with 0.
bool RunQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Output is merged and never read; waiting is capped at 60 s, so a stuck program counts as a
    // failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

MountedFolder::MountedFolder(Kind kind, qint64 bytes)
{
    // Every failure path below leaves m_mounted false with m_whyNot holding the reason.
    if (!m_work.isValid()) {
        m_whyNot = QStringLiteral("no temporary folder");
        return;
    }
    // The mount point m_work/mounted is made for every kind, before any mount is tried.
    QDir().mkpath(path());
    if (kind == Kind::Tmpfs) {
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        // The tmpfs is capped at bytes, e.g. bytes = 1048576 passes size=1048576.
        m_mounted = RunQuietly(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=%1").arg(bytes), QStringLiteral("tavrel-test"),
                                path()});
        if (!m_mounted)
            m_whyNot = QStringLiteral("mount -t tmpfs failed");
        return;
    }
    // Fat, Exfat and Bindfs all go through FUSE, so each needs read and write access to /dev/fuse.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_whyNot = QStringLiteral("a FUSE mount needs /dev/fuse");
        return;
    }
    // The mkfs and exFAT mount helpers are looked up only in these sbin folders, not on PATH.
    const QStringList system = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    if (kind == Kind::Bindfs) {
        const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
        const QString source = m_work.filePath(QStringLiteral("source"));
        QDir().mkpath(source);
        // The empty folder m_work/source is what path() shows through bindfs.
        m_mounted = !bindfs.isEmpty() && RunQuietly(bindfs, {source, path()});
        if (!m_mounted)
            m_whyNot = QStringLiteral("bindfs is not installed or could not mount");
        return;
    }
    if (kind == Kind::Exfat) {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.exfat"), system);
        const QString mount =
            QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), system);
        if (mkfs.isEmpty() || mount.isEmpty()) {
            m_whyNot = QStringLiteral("an exFAT file system needs exfatprogs and exfat-fuse");
            return;
        }
        const QString image = m_work.filePath(QStringLiteral("exfat.img"));
        QFile file(image);
        // resize sets the image to bytes, which becomes the size of the file system made on it.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
            m_whyNot = QStringLiteral("no room for an exFAT image");
            return;
        }
        file.close();
        if (!RunQuietly(mkfs, {image})) {
            m_whyNot = QStringLiteral("mkfs.exfat failed");
            return;
        }
        // Attached once the file system is whole, so the loop device reads no half-made one.
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"),
                      {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0) {
            m_whyNot = QStringLiteral("no loop device for an exFAT image");
            return;
        }
        // losetup --show prints the attached device's name; it is mounted here and detached by the
        // destructor.
        m_loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        m_mounted = RunQuietly(mount, {m_loop, path()});
        if (!m_mounted)
            m_whyNot = QStringLiteral("exfat-fuse could not mount a new exFAT image");
        return;
    }
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), system);
    const QString fusefat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
    if (mkfs.isEmpty() || fusefat.isEmpty()) {
        m_whyNot = QStringLiteral("a FAT file system needs mkfs.vfat (dosfstools) and fusefat");
        return;
    }
    const QString image = m_work.filePath(QStringLiteral("fat.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
        m_whyNot = QStringLiteral("no room for a FAT image");
        return;
    }
    file.close();
    if (!RunQuietly(mkfs, {image})) {
        m_whyNot = QStringLiteral("mkfs.vfat failed");
        return;
    }
    m_mounted = RunQuietly(fusefat, {QStringLiteral("-o"), QStringLiteral("rw+"), image, path()});
    if (!m_mounted)
        m_whyNot = QStringLiteral("fusefat could not mount the image");
}

// Unmounting happens in the destructor body, before m_work is destroyed, so the temporary folder
// is removed only after the mount is gone. When umount fails, fusermount -u is tried, which can
// release a FUSE mount without root.
MountedFolder::~MountedFolder()
{
    if (m_mounted && !RunQuietly(QStringLiteral("umount"), {path()}))
        RunQuietly(QStringLiteral("fusermount"), {QStringLiteral("-u"), path()});
    // The loop device is freed only after the file system on it has been unmounted.
    if (!m_loop.isEmpty())
        RunQuietly(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
}

QString MountedFolder::path() const
{
    return m_work.filePath(QStringLiteral("mounted"));
}

QStringList Entries(const QString& folder)
{
    // Hidden and system entries are included and the list is sorted by name; a missing folder
    // gives an empty list.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList Everything(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

QStringList FailureLines(const QString& err)
{
    QStringList found;
    // Keeps lines such as 'book.mobi: Unknown book type'; lines starting with '[' or a space, and
    // lines without ': ', are dropped.
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('[')) && !line.startsWith(QLatin1Char(' ')) &&
            line.contains(QStringLiteral(": ")))
            found << line;
    }
    return found;
}

mode_t ModeOf(const QString& path)
{
    struct stat info {
    };
    // lstat describes a link itself; masking with 07777 keeps permission, setuid, setgid and
    // sticky bits and drops the file type, e.g. 0100644 becomes 0644. A real mode of 0 and a
    // failure look the same.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    // The raw 32-byte digest, not hex; equal results mean the files' bytes match.
    return hash.result();
}

QList<Book> TestBooks(const QString& workFolder)
{
    QList<Book> books;
    // TAVREL_BINARY_DIR comes from the build. Index lines need exactly three tab-separated fields:
    // a file name in this folder first and the phrase third; the second is ignored.
    const QString folder = QStringLiteral(TAVREL_BINARY_DIR "/testbooks");
    QFile index(folder + QStringLiteral("/index.tsv"));
    if (index.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() == 3 && QFile::exists(folder + QLatin1Char('/') + fields[0]))
                books << Book{folder + QLatin1Char('/') + fields[0], fields[2]};
        }
    }
    // Fewer than two usable books from the index count as none, and three are made instead.
    if (books.size() >= 2)
        return books;
    books.clear();
    // One title and phrase are Cyrillic, so the generated books carry non-ASCII text through
    // conversion.
    const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("The Tin Lantern"), QStringLiteral("seven herons stood in the ditch")},
        {QStringLiteral("Снежная книга"), QStringLiteral("под окном тихо пел чайник")},
        {QStringLiteral("Quiet Harbour"), QStringLiteral("the gulls counted every boat")},
    };
    const QDir work(workFolder);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString txt = work.filePath(QStringLiteral("source%1.txt").arg(i));
        QFile file(txt);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write((texts[i].first + QStringLiteral("\n\nOnce, ") + texts[i].second +
                    QStringLiteral(".\n"))
                       .toUtf8());
        file.close();
        const QString mobi = work.filePath(QStringLiteral("source%1.mobi").arg(i));
        // Any failure to write or convert returns an empty list, not a partial one.
        if (!Calibre(txt, mobi))
            return {};
        books << Book{mobi, texts[i].second};
    }
    return books;
}

bool Calibre(const QString& from, const QString& to)
{
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("ebook-convert"), {from, to});
    // Waits up to 300000 ms (five minutes) and also needs a non-empty output file, so exit code 0
    // with nothing written counts as failure.
    return make.waitForFinished(300000) && make.exitStatus() == QProcess::NormalExit &&
           make.exitCode() == 0 && QFileInfo(to).size() > 0;
}

QByteArray LockedWithDrm(QByteArray book)
{
    // At least 82 bytes are needed to read the four bytes at offset 78.
    if (book.size() < 82)
        return {};
    const quint32 record0 = qFromBigEndian<quint32>(book.constData() + 78);
    // record0 is read big-endian; keeping record0 + 14 below the size keeps both bytes written at
    // record0 + 12 inside the buffer, e.g. a 1000-byte book with record0 = 986 is refused.
    if (qint64(record0) + 14 >= book.size())
        return {};
    qToBigEndian<quint16>(2, book.data() + record0 + 12); // encryption type: Mobipocket DRM
    return book;
}

QByteArray PdfRawText(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdftotext"),
              {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    // The '-' argument sends the text to standard output, which is read only after pdftotext ends.
    return run.waitForFinished(60000) && run.exitCode() == 0 ? run.readAllStandardOutput()
                                                             : QByteArray();
}

QString PdfText(const QString& pdf)
{
    // simplified collapses whitespace runs, line breaks included, into single spaces, so a phrase
    // split over lines in the PDF still matches.
    return QString::fromUtf8(PdfRawText(pdf)).simplified();
}

QSizeF PdfPageSize(const QString& pdf)
{
    static const QRegularExpression size(QStringLiteral("^Page size:\\s+([0-9.]+) x ([0-9.]+) pts"),
                                         QRegularExpression::MultilineOption);
    QProcess run;
    run.start(QStringLiteral("pdfinfo"), {pdf});
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return {};
    const QRegularExpressionMatch match =
        size.match(QString::fromUtf8(run.readAllStandardOutput()));
    // A pdfinfo line like 'Page size:      595.276 x 841.89 pts (A4)' gives QSizeF(595.276,
    // 841.89); only the first such line is used.
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble())
                            : QSizeF();
}

bool LocaleInstalled(const char* name)
{
    // Only the LC_PAPER category is loaded for the name, so success means at least that part of
    // the locale is present.
    const locale_t locale = ::newlocale(LC_PAPER_MASK, name, locale_t(nullptr));
    if (locale == locale_t(nullptr))
        return false;
    ::freelocale(locale);
    return true;
}

} // namespace ConvertTest

namespace ConvertTest
{

QStringList PlaceBooks(const QList<Book>& books, const QStringList& names, const QString& folder)
{
    QStringList paths;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + names[i];
        QDir().mkpath(QFileInfo(path).path());
        // Books are used in turn: three books and five names copy books 0, 1, 2, 0, 1. books must
        // not be empty, since the index is taken modulo its size.
        QFile::copy(books[i % books.size()].path, path);
        paths << path;
    }
    return paths;
}

int FinishProgram(QProcess& program, QString& err)
{
    // 600000 ms is ten minutes; after a kill it waits again so the exit status and error output
    // are final.
    if (!program.waitForFinished(600000)) {
        program.kill();
        program.waitForFinished();
    }
    err = QString::fromUtf8(program.readAllStandardError());
    // A crash or kill gives -1, since exitCode carries no meaning then.
    if (program.exitStatus() != QProcess::NormalExit)
        return -1;
    return program.exitCode();
}

} // namespace ConvertTest
