#pragma once

#include <QString>

// How much of a terminal's line a text takes: East Asian wide and full-width characters take
// two columns, combining marks and invisible format characters none, the rest one.
namespace ScreenColumns
{

int Width(char32_t c);
int Width(const QString& text);

// The text cut in the middle with "…" so that it takes at most the columns given; the start
// and the extension stay readable. A wide character is never split.
QString Elided(const QString& text, int columns);

} // namespace ScreenColumns
