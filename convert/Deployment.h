#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class Handler;

// The converter tree is unpacked into the temporary folder for one run and removed after it.
namespace Deployment
{

// Paths below the temporary folder, read again (and checked) at every call.
QString ArchivePath();   // the archive copy, "calibre.zip"
QString TreePath();      // the unpacked tree, "calibre"
QString ConverterPath(); // the converter inside the tree

// A resource of the program as bytes; fails when it isn't there.
QByteArray LoadResourceData(const QString& type, int id);
// The converter archive, resource "CUSTOM" 101.
QByteArray LoadConverterArchive();

// Writes the archive copy unless one is there, unpacks it into the temporary folder and
// deletes the copy: lines 108 to 124 of "Start Converting", each step under the handler.
void Deploy(Handler& handler,
            const std::function<QByteArray()>& loadArchive = LoadConverterArchive);

// Deletes the unpacked tree: line 158.
void Remove(Handler& handler);

} // namespace Deployment
