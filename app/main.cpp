#include "app/Form1.h"
#include "app/QtDialogs.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brindlewick"));
    QApplication::setApplicationName(QStringLiteral("Tavrel Converter"));
    QApplication::setDesktopFileName(QStringLiteral("tavrel-converter"));

    QtDialogs dialogs;
    Form1 form(dialogs);
    dialogs.setOwner(&form);
    form.setEndProgramOnClose(true);
    form.Form_Load();

    // Opens centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form.move(area.center() - QPoint(Form1::ClientWidth / 2, Form1::ClientHeight / 2));
    }
    form.show();
    return QApplication::exec();
}
