#pragma once

#include "unzip/UnzipEvents.h"
#include "unzip/UnzipRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// One listed archive entry.
struct ZipEntry {
    QString FileName;
    QString Folder; // "/" separators, no trailing separator, empty at the archive's root
    qint32 Size = 0;
    qint32 CompressionRatio = 0; // packed size in percent of the size
    QString CompressionMethod;
    QDateTime Date;
    quint32 CRC = 0;
    bool Encrypted = false;
    bool Selected = true;
};

// The program's way into a ZIP archive: list it, pick entries, extract them through the unzip
// module. Signals are raised on the calling thread from inside the module's run; connect them
// directly, the handlers answer through the reference arguments.
class cUnzip : public QObject, public UnzipEvents
{
    Q_OBJECT
public:
    explicit cUnzip(QObject* parent = nullptr);

    bool ExtractOnlyNewer() const { return m_options.ExtractOnlyNewer != 0; }
    void setExtractOnlyNewer(bool bState) { m_options.ExtractOnlyNewer = bState ? 1 : 0; }
    bool SpaceToUnderScore() const { return m_options.SpaceToUnderscore != 0; }
    void setSpaceToUnderScore(bool bState) { m_options.SpaceToUnderscore = bState ? 1 : 0; }
    bool PromptToOverwrite() const { return m_options.PromptToOverwrite != 0; }
    void setPromptToOverwrite(bool bState) { m_options.PromptToOverwrite = bState ? 1 : 0; }
    qint32 MessageLevel() const { return m_options.MessageLevel; }
    void setMessageLevel(qint32 eLevel) { m_options.MessageLevel = eLevel; }
    bool TestZip() const { return m_options.TestZip != 0; }
    void setTestZip(bool bState) { m_options.TestZip = bState ? 1 : 0; }
    bool UseFolderNames() const { return m_options.UseFolderNames != 0; }
    void setUseFolderNames(bool bState) { m_options.UseFolderNames = bState ? 1 : 0; }
    bool OverwriteExisting() const { return m_options.OverwriteExisting != 0; }
    void setOverwriteExisting(bool bState) { m_options.OverwriteExisting = bState ? 1 : 0; }
    bool ConvertCRToCRLF() const { return m_options.ConvertCRToCRLF != 0; }
    void setConvertCRToCRLF(bool bState) { m_options.ConvertCRToCRLF = bState ? 1 : 0; }
    bool CaseSensitiveFileNames() const { return m_options.CaseSensitiveFileNames != 0; }
    void setCaseSensitiveFileNames(bool bState)
    {
        m_options.CaseSensitiveFileNames = bState ? 1 : 0;
    }

    qint32 FileCount() const { return static_cast<qint32>(m_entries.size()); }
    // Entries are numbered from 1; other numbers fail with "Subscript out of range".
    QString Filename(qint32 lIndex) const { return Entry(lIndex).FileName; }
    QString FileDirectory(qint32 lIndex) const { return Entry(lIndex).Folder; }
    qint32 FileSize(qint32 lIndex) const { return Entry(lIndex).Size; }
    qint32 FilePackedSize(qint32 lIndex) const;
    qint32 FileCompressionRatio(qint32 lIndex) const { return Entry(lIndex).CompressionRatio; }
    QDateTime FileDate(qint32 lIndex) const { return Entry(lIndex).Date; }
    quint32 FileCRC(qint32 lIndex) const { return Entry(lIndex).CRC; }
    QString FileCompressionMethod(qint32 lIndex) const { return Entry(lIndex).CompressionMethod; }
    bool FileEncrypted(qint32 lIndex) const { return Entry(lIndex).Encrypted; }
    bool FileSelected(qint32 lIndex) const { return Entry(lIndex).Selected; }
    void setFileSelected(qint32 lIndex, bool bState);

    // Appends every entry of the archive to the listing (it is not emptied first).
    void Directory();
    // Extracts the selected entries (all when all or none are selected); true when the module
    // reports success, false for an empty ZipFile or any problem.
    bool Unzip();

    QString UnzipFolder() const { return m_unzipFolder; }
    void setUnzipFolder(const QString& sFolder) { m_unzipFolder = sFolder; }
    QString ZipFile() const { return m_zipFile; }
    // Also empties the listing.
    void setZipFile(const QString& file);

    // The module's version; dDate is left as it was.
    void GetVersion(qint32& lMajor, qint32& lMinor, qint32& lRevision, QDateTime& dDate,
                    QString& sExtraInfo);

    // The option record as the module gets it.
    const UnzipOptions& OptionsRecord() const { return m_options; }

    // folder + "/" + file name in the archive's separators, or the file name alone.
    static QString JoinEntryPath(const QString& folder, const QString& fileName);

Q_SIGNALS:
    // bCancel (false on entry): true stops the run.
    void Cancel(const QString& sMsg, bool& bCancel);
    // eResponse (100, "no", on entry) is handed back to the module.
    void OverwritePrompt(const QString& file, int& eResponse);
    // Empty sPassword or bCancel gives up asking for the rest of the run.
    void PasswordRequest(QString& sPassword, bool& bCancel);
    void Progress(int lCount, const QString& sMsg);

private:
    const ZipEntry& Entry(qint32 lIndex) const;
    // The module's callbacks, through UnzipEvents.
    void AddEntry(const QString& fileName, const QString& folder, const QDateTime& date,
                  qint32 size, quint32 crc, bool encrypted, qint32 ratio,
                  const QString& method) override;
    bool RaiseCancel(const QString& sMsg) override;
    int RaiseOverwritePrompt(const QString& file) override;
    bool RaisePasswordRequest(QString& sPassword) override;
    void RaiseProgress(const QString& sMsg) override;
    void SetTexts(const QString& folder);

    UnzipOptions m_options{};
    QByteArray m_zipFileText; // keep the option record's texts alive
    QByteArray m_folderText;
    QString m_zipFile;
    QString m_unzipFolder;
    QList<ZipEntry> m_entries;
};
