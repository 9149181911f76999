/*
 * Reads and writes the per-user INI settings through a new QSettings object in each call, with
 * every key under one section, and converts texts to and from booleans. Reads check the store's
 * status before looking, writes check it after syncing, and an access or format problem becomes a
 * RuntimeError; ClearAll checks nothing.
 */
#include "base/Settings.h"

#include "base/RuntimeError.h"

#include <QSettings>

namespace
{

const QString Organisation = QStringLiteral("Brindlewick");
const QString Application = QStringLiteral("Tavrel Converter");
const QString Section = QStringLiteral("Tavrel Converter Software");

void CheckStatus(const QSettings& store)
{
    // Raise never returns, so the cases need no break.
    switch (store.status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        Raise(ErrorNumber::PermissionDenied,
              QStringLiteral("Permission denied: ") + store.fileName());
    case QSettings::FormatError:
        Raise(ErrorNumber::PathFileAccess,
              QStringLiteral("The settings file is damaged: ") + store.fileName());
    }
}

} // namespace

namespace Settings
{

QString GetSetting(const QString& key, const QString& defaultText)
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, Organisation, Application);
    CheckStatus(store);
    store.beginGroup(Section);
    if (!store.contains(key))
        return defaultText;
    const QVariant value = store.value(key);
    // The INI format gives a list back for a comma-separated text; the store holds texts only.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void SaveSetting(const QString& key, const QString& text)
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, Organisation, Application);
    store.beginGroup(Section);
    store.setValue(key, text);
    store.endGroup();
    // The write reaches the file only with sync(), so only after it does the status tell whether
    // the file could be written.
    store.sync();
    CheckStatus(store);
}

bool ToBoolean(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Trimmed and in any case: " TRUE " is true, "2.5" true, "0" false, while "yes" and "" fail
    // with 13.
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    if (ok)
        return number != 0.0;
    Raise(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
}

QString BooleanText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

void ClearAll()
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, Organisation, Application);
    // No section is entered, so this empties the whole store, not only the program's section.
    store.clear();
    store.sync();
}

} // namespace Settings
