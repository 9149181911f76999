// The window as the program runs it, driven from the command line for the end-to-end tests:
//   conversion_probe finish|close OUTPUT-FOLDER BOOK...
// "finish" converts every book into the folder and prints the closing message; "close" closes
// the window as soon as the first book's converter is at work, and the program ends as the
// real one does then: through its normal teardown, the book left to its supervisor.
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "filelist/FileListView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 4)
        return 2;
    const bool closeMidBook = arguments[1] == QLatin1String("close");
    const QString output = arguments[2];
    SetProgramFolder(TestSupport::ProgramFolder());

    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    for (const QString& book : arguments.mid(3))
        TestSupport::Control<FileListView>(form, "ListView1")->AddRow(book);
    TestSupport::Control<QRadioButton>(form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(form, "Text1")->setText(output);

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A converter is at work once its book's log has something in it.
        const QString temp = qEnvironmentVariable("TEMP");
        QString writing;
        for (const QString& run :
             QDir(temp).entryList({QStringLiteral("tavrel-run-*")}, QDir::Dirs))
            for (const QString& job : QDir(temp + QLatin1Char('/') + run)
                                          .entryList({QStringLiteral("job-*")}, QDir::Dirs))
                if (QFileInfo(temp + QLatin1Char('/') + run + QLatin1Char('/') + job +
                              QStringLiteral("/log"))
                        .size() > 0)
                    writing = job;
        if (!writing.isEmpty()) {
            std::printf("closing while %s is written\n", qPrintable(writing));
            std::fflush(stdout);
            watch.stop();
            form.close();
            QApplication::quit();
        }
    });
    if (closeMidBook)
        watch.start(20);
    QObject::connect(&form, &Form1::conversionEnded, &app, &QApplication::quit);
    form.PushButton2_Click();
    if (form.runUnderWay())
        QApplication::exec();
    if (closeMidBook)
        return form.runUnderWay() ? 0 : 3;
    for (const ScriptedDialogs::Shown& shown : std::as_const(dialogs.shown))
        std::printf("%s\n", qPrintable(shown.text));
    return 0;
}
