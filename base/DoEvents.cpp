/*
 * Processes the events already queued, through Qt's event loop.
 */
#include "base/DoEvents.h"

#include <QCoreApplication>

void DoEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
