#pragma once

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <optional>

// The program's pictures: the application icon built into the executable, and the pointer
// pictures (HAND-M.CUR, drag.ico) read from files beside the program.
namespace Pictures
{

// Resource paths of the application icon, one picture per size, smallest first.
QStringList ApplicationIconFiles();
// The application icon in every size it comes in.
QIcon ApplicationIcon();

// The hot spot of the first picture of a Windows cursor (.cur) file's bytes; empty for an
// icon (.ico) or anything else.
std::optional<QPoint> CursorHotSpot(const QByteArray& bytes);

// Loads a pointer picture from a .cur or .ico file. A cursor keeps its own hot spot; an icon
// is held at its centre. A missing or unreadable file fails with a RuntimeError.
QCursor LoadPointer(const QString& path);

} // namespace Pictures
