#pragma once

#include "job/PdfOptions.h"

#include <QString>
#include <QStringList>

// The PDF the window's runs make, as the settings store keeps it ("PageSize", "PageMargins",
// "PageNumbers"); the "PDF Settings" dialog writes it.
namespace PdfSettings
{

struct Stored {
    PdfOptions options;
    // The keys whose stored value can't be read, each with its value: "PageSize" ("A9"). The
    // options have calibre's own in their place.
    QStringList unreadable;
};

// Reads the three keys; a store that can't be read at all gives calibre's own, unnamed.
Stored Read();
// Writes the three keys; calibre's own is written as "" (page size, margins) and "False".
void Save(const PdfOptions& options);

// The closing message's note for the stored values that could not be read; "" for none.
QString UnreadableNote(const QStringList& unreadable);

} // namespace PdfSettings
