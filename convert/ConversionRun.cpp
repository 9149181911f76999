// "Start Converting": converts every row of the list from MOBI to PDF.
#include "app/ErrorReport.h"
#include "app/FileRows.h"
#include "app/Form1.h"
#include "app/Main.h"
#include "app/ProgressBar.h"
#include "app/RuntimeError.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/modProcess.h"
#include "filelist/FileListView.h"

#include <QLineEdit>
#include <QRadioButton>
#include <cmath>

namespace
{

constexpr int DivisionByZero = 11;

double RowPosition(int row, int rows)
{
    // Rows can be added while a run goes on, so the count is read again for every row.
    if (rows == 0)
        Raise(DivisionByZero, QStringLiteral("Division by zero"));
    return static_cast<double>(row) / rows * 100.0;
}

} // namespace

void Form1::PushButton2_Click()
{
    Handler h(dialogs(), Tag::StartConverting);

    if (Converting) // 100
        return;
    h.step(102, [&] { Converting = true; });

    if (h.test(104, [&] { return ListView1->RowCount() >= 1; })) {
        if (h.test(106,
                   [&] { return Main::IsFolderTrue(Text1->text()) || Option2->isChecked(); })) {
            h.step(106, [&] { setMousePointer(Pointer::Hourglass); });

            Deployment::Deploy(h); // 108 to 124

            int rows = 0;
            h.step(126, [&] { rows = ListView1->RowCount(); });
            QString input;
            QString converter;
            QList<Conversion::Failure> failures;
            for (int i = 1; i <= rows; ++i) {
                h.step(128, [] { Main::DoEvents(); });
                h.step(130, [&] { setMousePointer(Pointer::Hourglass); });
                h.step(132, [&] { input = ListView1->RowText(i); });
                h.step(134,
                       [&] { ProgressBar1->setPosition(RowPosition(i, ListView1->RowCount())); });
                h.step(136, [&] {
                    ProgressBar1->setText(QStringLiteral("Processing: ") +
                                          Main::FileNameFromPath(input));
                });
                h.step(138, [] { Main::DoEvents(); });

                // The options are read again for every row; with neither selected the output
                // stays empty and the converter fails on it.
                QString output;
                if (h.test(140, [&] { return Option1->isChecked(); })) {
                    h.step(142, [&] { output = Conversion::OutputInFolder(Text1->text(), input); });
                } else if (h.test(144, [&] { return Option2->isChecked(); })) {
                    h.step(146, [&] { output = Conversion::OutputBesideInput(input); });
                }
                h.step(148, [&] { output = Main::CollapseBackslashes(output); });
                h.step(150, [&] { converter = Deployment::ConverterPath(); });
                QStringList arguments;
                h.step(152, [&] { arguments = Conversion::ConverterArguments(input, output); });

                const Conversion::OutputBefore before = Conversion::OutputBefore::Of(output);
                int exitCode = 0;
                RunOutput printed;
                const bool waited = h.step(154, [&] {
                    exitCode =
                        RunAndWait(converter, arguments, 0, ProgressBar1, ProgressBar1->text(),
                                   static_cast<int>(std::nearbyint(ProgressBar1->position())),
                                   ListView1->RowCount(), &printed);
                });
                if (auto failure =
                        Conversion::Judge(input, output, before, waited, exitCode, printed))
                    failures.append(*failure);
            } // 156

            Deployment::Remove(h); // 158
            h.step(160, [&] { setMousePointer(Pointer::Default); });
            h.step(162, [&] { ProgressBar1->setPosition(0); });
            h.step(164, [&] { ProgressBar1->setText(QStringLiteral("Progress Bar")); });
            h.step(166, [&] {
                dialogs().message(Conversion::ClosingMessage(rows, failures), ApplicationTitle(),
                                  Dialogs::Icon::None);
            });
        } else {
            h.step(168, [&] {
                dialogs().message(
                    QStringLiteral("Folder does not exist. Please select another folder."),
                    ApplicationTitle(), Dialogs::Icon::None);
            });
        }
    } else {
        h.step(170, [&] {
            dialogs().message(QStringLiteral("No files added."), ApplicationTitle(),
                              Dialogs::Icon::None);
        });
    }
    h.step(172, [&] { Converting = false; });
}
