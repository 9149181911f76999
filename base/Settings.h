#pragma once

#include <QString>

// The per-user settings store: texts under "Brindlewick" / "Tavrel Converter Software".
// The keys of the store, named after the controls or values they hold.
namespace SettingsKey
{
inline const QString Option1 = QStringLiteral("Option1");
inline const QString Option2 = QStringLiteral("Option2");
inline const QString Text1 = QStringLiteral("Text1");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString Extension = QStringLiteral("Extension");
inline const QString Snapshot = QStringLiteral("Snapshot");
// How many conversions run at once (not written by the program).
inline const QString Jobs = QStringLiteral("Jobs");
// "0": a converter process per book instead of a warm one per slot (not written either).
inline const QString WarmConverter = QStringLiteral("WarmConverter");
// What the PDFs of the window's runs are asked for ("PDF Settings"): the page size in the words
// of --page-size, the margins in millimetres, page numbers "True" or "False"; absent or "":
// calibre's own.
inline const QString PageSize = QStringLiteral("PageSize");
inline const QString PageMargins = QStringLiteral("PageMargins");
inline const QString PageNumbers = QStringLiteral("PageNumbers");
} // namespace SettingsKey

namespace Settings
{

// Stored text of the key, or the default when the key is absent (a stored "" reads as "").
QString GetSetting(const QString& key, const QString& defaultText);
// Replaces the value; written through at once so that closing the program loses nothing.
void SaveSetting(const QString& key, const QString& text);

// "True", "False" or a number text (non-zero is true); anything else is a type mismatch.
bool ToBoolean(const QString& text);
QString BooleanText(bool value);

// The default of a key, as its text form: 1 gives "1", false gives "False".
inline QString DefaultText(int number)
{
    return QString::number(number);
}

// Removes every value; for tests and a fresh start.
void ClearAll();

} // namespace Settings
