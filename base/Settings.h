#pragma once

#include <QString>

// The per-user settings store: texts under "Brindlewick" / "Tavrel Converter Software".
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
