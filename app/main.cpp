#include "base/Main.h"

#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "base/DescriptorLimit.h"
#include "base/ProgramFolders.h"
#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "cli/Convert.h"
#include "cli/HelpText.h"
#include "cli/PathChecks.h"
#include "cli/StandardStreams.h"
#include "cli/TerminalText.h"
#include "desktop/DesktopSession.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>

namespace
{

void NameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Brindlewick"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Converter"));
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything can make the program folder current: relative names are the user's.
    SetStartFolder(QDir::currentPath());
    CommandLine::GuardStandardStreams();
    RaiseDescriptorLimit();
    using CommandLine::Request;
    const Request request = CommandLine::Parse(CommandLine::Arguments(argc, argv));
    // Qt gets the program name only: the rest are ours, and a book may look like a Qt option.
    int qtArgc = 1;
    switch (request.mode) {
    case Request::Mode::Help:
        CommandLine::PrintOut(CommandLine::HelpText());
        return CommandLine::Exit::Converted;
    case Request::Mode::Version:
        CommandLine::PrintOut(CommandLine::VersionText());
        return CommandLine::Exit::Converted;
    case Request::Mode::Usage:
        CommandLine::PrintError(CommandLine::Printable(request.error));
        return CommandLine::Exit::Usage;
    case Request::Mode::Convert: {
        // No window and no display: this runs over SSH on machines without X or Wayland.
        QCoreApplication app(qtArgc, argv);
        NameApplication();
        // The machine stays awake until the batch ends, however it ends.
        DesktopSession desktop(QStringLiteral("tavrel-converter"));
        desktop.holdOffSleep(QStringLiteral("Converting books"));
        return CommandLine::Convert(request);
    }
    case Request::Mode::Window:
        break;
    }

    QApplication app(qtArgc, argv);
    NameApplication();
    QApplication::setDesktopFileName(QStringLiteral("tavrel-converter"));

    QtDialogs dialogs;
    Form1 form(dialogs);
    dialogs.setOwner(&form);
    form.Form_Load();

    // Opens centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form.move(area.center() - QPoint(Form1::ClientWidth / 2, Form1::ClientHeight / 2));
    }
    form.show();

    // "Open With": the books named are listed once the window is up.
    const QStringList books = CommandLine::ExistingPaths(request.paths);
    if (!books.isEmpty())
        QTimer::singleShot(0, &form, [&form, books] { form.openBooks(books); });
    return QApplication::exec();
}
