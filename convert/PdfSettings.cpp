/*
 * Loads the three page settings from the settings store into PdfOptions, writes them back, and
 * builds the note that names the stored values Read could not parse. Read fetches all three keys
 * before parsing any of them. It then parses each one on its own, so a bad value costs only that
 * option, which keeps its default while its key and text go into the unreadable list.
 */
#include "convert/PdfSettings.h"

#include "base/RuntimeError.h"
#include "base/Settings.h"

namespace PdfSettings
{

namespace
{

QString Named(const QString& key, const QString& value)
{
    // Gives the form the note lists, key then value, e.g. "PageMargins" ("abc").
    return QLatin1Char('"') + key + QStringLiteral("\" (\"") + value + QStringLiteral("\")");
}

} // namespace

Stored Read()
{
    Stored stored;
    QString size;
    QString margins;
    QString numbers;
    try {
        size = Settings::GetSetting(SettingsKey::PageSize, QString()).trimmed();
        margins = Settings::GetSetting(SettingsKey::PageMargins, QString()).trimmed();
        numbers = Settings::GetSetting(SettingsKey::PageNumbers, QString()).trimmed();
    } catch (const RuntimeError&) {
        // A store that can't be read gives all defaults and an empty unreadable list, so no note
        // is shown.
        return stored;
    }
    // Unlike margins and page numbers, an empty size is still handed to the parser.
    if (const auto parsed = PdfOption::ParsePageSize(size.toStdString()))
        stored.options.pageSize = *parsed;
    else
        stored.unreadable << Named(SettingsKey::PageSize, size);
    if (!margins.isEmpty()) {
        // An empty margins value leaves marginsMm at its default; a failed parse leaves it empty
        // and names the key.
        stored.options.marginsMm = PdfOption::ParseMillimetres(margins.toStdString());
        if (!stored.options.marginsMm)
            stored.unreadable << Named(SettingsKey::PageMargins, margins);
    }
    if (!numbers.isEmpty()) {
        try {
            // ToBoolean throws for text it can't read, so pageNumbers keeps its default.
            stored.options.pageNumbers = Settings::ToBoolean(numbers);
        } catch (const RuntimeError&) {
            stored.unreadable << Named(SettingsKey::PageNumbers, numbers);
        }
    }
    return stored;
}

void Save(const PdfOptions& options)
{
    Settings::SaveSetting(SettingsKey::PageSize,
                          QString::fromStdString(PdfOption::PageSizeText(options.pageSize)));
    // Margins left unset are saved as "", which Read skips next time, so the pair round-trips.
    Settings::SaveSetting(
        SettingsKey::PageMargins,
        options.marginsMm ? QString::fromStdString(PdfOption::MillimetresText(*options.marginsMm))
                          : QString());
    Settings::SaveSetting(SettingsKey::PageNumbers, Settings::BooleanText(options.pageNumbers));
}

QString UnreadableNote(const QStringList& unreadable)
{
    if (unreadable.isEmpty())
        return {};
    return QStringLiteral("The PDF settings ") + unreadable.join(QStringLiteral(", ")) +
           QStringLiteral(" could not be read; calibre's own were used in their place.");
}

} // namespace PdfSettings
