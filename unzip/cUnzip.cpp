/*
 * Implements cUnzip, which holds the option record, the archive's listing and the UTF-8 texts the
 * record points to, and runs the unzip module through mUnzip::LibraryUnzip. Directory lists the
 * archive and Unzip extracts it. During a run the module's callbacks reach the private UnzipEvents
 * overrides, which append entries or emit signals whose reference arguments carry the handlers'
 * answers back. Callers number entries from 1, and Entry checks each number before any access.
 * SetTexts runs before each LibraryUnzip call so the record's text pointers match the current
 * ZipFile and folder.
 */
#include "unzip/cUnzip.h"

#include "base/RuntimeError.h"
#include "unzip/mUnzip.h"

#include <cstring>
#include <limits>
#include <utility>

cUnzip::cUnzip(QObject* parent) : QObject(parent) {}

const ZipEntry& cUnzip::Entry(qint32 lIndex) const
{
    // Raise throws, so the at() below runs only for 1..FileCount, with index 1 mapping to slot 0.
    if (lIndex < 1 || lIndex > FileCount())
        Raise(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    return m_entries.at(lIndex - 1);
}

qint32 cUnzip::FilePackedSize(qint32 lIndex) const
{
    const ZipEntry& entry = Entry(lIndex);
    // The product is taken in 64 bits and range-checked before dividing by 100, so 30000000 at 100
    // percent (3000000000) raises Overflow.
    const qint64 product = static_cast<qint64>(entry.CompressionRatio) * entry.Size;
    if (product < std::numeric_limits<qint32>::min() ||
        product > std::numeric_limits<qint32>::max())
        Raise(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<qint32>(product / 100);
}

void cUnzip::setFileSelected(qint32 lIndex, bool bState)
{
    // Called only for its range check, which throws before the write on a bad index.
    Entry(lIndex);
    m_entries[lIndex - 1].Selected = bState;
}

void cUnzip::setZipFile(const QString& file)
{
    m_zipFile = file;
    // The listing belongs to the old archive, so it is dropped.
    m_entries.clear();
}

void cUnzip::SetTexts(const QString& folder)
{
    // The UTF-8 copies live in members because m_options keeps only their pointers; they are
    // rebuilt on each call since m_zipFile may have changed.
    m_zipFileText = m_zipFile.toUtf8();
    m_folderText = folder.toUtf8();
    m_options.ZipFile = m_zipFileText.constData();
    m_options.UnzipFolder = m_folderText.constData();
}

void cUnzip::Directory()
{
    SetTexts(QString());
    // ListOnly stays 1 after this; Unzip sets it back to 0. With no names, every entry is listed
    // and appended through AddEntry.
    m_options.ListOnly = 1;
    mUnzip::LibraryUnzip(this, m_options, 0, {}, 0, {});
}

bool cUnzip::Unzip()
{
    // An empty ZipFile returns false without touching the module.
    if (m_zipFile.isEmpty())
        return false;
    QStringList names;
    for (const ZipEntry& entry : std::as_const(m_entries)) {
        if (entry.Selected)
            names.append(JoinEntryPath(entry.Folder, entry.FileName));
    }
    // Everything selected, or nothing: extract every entry.
    if (names.size() == m_entries.size())
        names.clear();
    m_options.ListOnly = 0;
    SetTexts(m_unzipFolder);
    const int status =
        mUnzip::LibraryUnzip(this, m_options, static_cast<int>(names.size()), names, 0, {});
    // Any other status, a warning (1) included, gives false.
    return status == UnzipStatus::Ok;
}

QString cUnzip::JoinEntryPath(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty())
        return fileName;
    QString path = folder + QStringLiteral("/") + fileName;
    // The archive's separator is "/", the same as the program's.
    mUnzip::ReplaceSeparators(path, QStringLiteral("/"), QStringLiteral("/"));
    return path;
}

void cUnzip::GetVersion(qint32& lMajor, qint32& lMinor, qint32& lRevision, QDateTime& dDate,
                        QString& sExtraInfo)
{
    Q_UNUSED(dDate);
    UnzipVersionInfo info{};
    // The record was zeroed, so the last byte of each text field stays zero after the space
    // padding.
    info.Length = static_cast<int32_t>(sizeof info);
    std::memset(info.BetaLevel, ' ', sizeof info.BetaLevel - 1);
    std::memset(info.Date, ' ', sizeof info.Date - 1);
    std::memset(info.CompressionLibraryVersion, ' ', sizeof info.CompressionLibraryVersion - 1);
    mUnzip::LibraryVersion(info);
    // Row 3, the fourth, holds the module's own version.
    lMajor = info.Versions[3][0];
    lMinor = info.Versions[3][1];
    lRevision = info.Versions[3][2];
    // BetaLevel is read up to its first zero byte, at most 10 bytes, then padded to 10 characters.
    sExtraInfo =
        QString::fromUtf8(info.BetaLevel,
                          static_cast<qsizetype>(::strnlen(info.BetaLevel, sizeof info.BetaLevel)))
            .leftJustified(10, QLatin1Char(' '));
}

void cUnzip::AddEntry(const QString& fileName, const QString& folder, const QDateTime& date,
                      qint32 size, quint32 crc, bool encrypted, qint32 ratio, const QString& method)
{
    // Folder entries come with an empty name and are skipped.
    if (fileName.isEmpty())
        return;
    ZipEntry entry;
    entry.FileName = fileName;
    entry.Folder = folder;
    entry.Date = date;
    entry.Size = size;
    entry.CRC = crc;
    entry.Encrypted = encrypted;
    entry.CompressionRatio = ratio;
    entry.CompressionMethod = method;
    entry.Selected = true;
    m_entries.append(entry);
}

bool cUnzip::RaiseCancel(const QString& sMsg)
{
    // bCancel starts false, so with no handler connected the run goes on.
    bool bCancel = false;
    Q_EMIT Cancel(sMsg, bCancel);
    return bCancel;
}

int cUnzip::RaiseOverwritePrompt(const QString& file)
{
    // No (100) is the answer when no handler changes it.
    int eResponse = UnzipReplace::No;
    Q_EMIT OverwritePrompt(file, eResponse);
    return eResponse;
}

bool cUnzip::RaisePasswordRequest(QString& sPassword)
{
    bool bCancel = false;
    // sPassword is emptied first, so a handler that leaves it alone gives up asking.
    sPassword.clear();
    Q_EMIT PasswordRequest(sPassword, bCancel);
    return bCancel;
}

void cUnzip::RaiseProgress(const QString& sMsg)
{
    // The count is always 1.
    Q_EMIT Progress(1, sMsg);
}
