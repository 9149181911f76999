#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Dialogs;
class FileRows;

// The sample books beside the program, and the record of them made at the first start.
namespace SampleFiles
{

// The key of the stored record.
inline const QString SampleKey = QStringLiteral("lanterny");

// The question asked after every "Load Sample/Example Files".
inline const QString OpenFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

// The folder of the sample books: the program folder followed by "/Samples".
QString SampleFolder();

// Adds the key's codes to the text's codes byte by byte (the text as UTF-8), wrapping above
// 255. The result has one character (code 1 to 255) per byte of the text. Texts of more than
// 32767 bytes fail with an overflow error; an empty key fails for a non-empty text.
QString ScrambleText(const QString& text, const QString& key);
// The reverse walk: subtracts the key's codes, wrapping below 1. Characters above code 255
// count as "?". The bytes are read back as UTF-8; a byte that is not part of a valid UTF-8
// sequence stands for its own code (so a code 0 that was scrambled comes back as code 255).
QString UnscrambleText(const QString& text, const QString& key);

// The byte walks behind the two text operations.
QByteArray ScrambleBytes(const QByteArray& text, const QByteArray& key);
QByteArray UnscrambleBytes(const QByteArray& text, const QByteArray& key);

// Stores the scrambled record of the sample books under "Snapshot". Failures pass to the caller.
void RecordSampleFiles();

// Adds every recorded sample that still exists and is not yet listed, then asks whether to open
// the sample folder and opens it on Yes. Failures pass to the caller; rows already added stay.
void LoadSampleFiles(FileRows& rows, Dialogs& dialogs, const QString& title);

} // namespace SampleFiles
