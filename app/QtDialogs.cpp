/*
 * Shows the program's message boxes, questions, text input and file pickers as modal Qt dialogs
 * parented to the owner window. Message and question texts pass through Displayed and SetText, so
 * carriage returns become line breaks and the same text becomes the accessible description.
 * message() and messageWithDetails() build their box through messageBox and run it at once.
 */
#include "app/QtDialogs.h"

#include "app/PdfSettingsDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace
{

// Message texts keep their carriage returns; the box shows them as line breaks.
QString Displayed(QString text)
{
    // Pairs go first, so "a\r\nb\rc" turns into "a\nb\nc" with one break per pair rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Screen readers announce a box by its title and description (over AT-SPI Qt passes on no other
// text of the box itself): the description carries the message, heard whole as the box opens.
void SetText(QMessageBox& box, const QString& text)
{
    box.setText(Displayed(text));
    // Plain text, so a message holding angle brackets shows them instead of being read as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    // Read back from the box, so the description holds the converted line breaks.
    box.setAccessibleDescription(box.text());
}

} // namespace

std::unique_ptr<QMessageBox> QtDialogs::messageBox(const QString& text, const QString& title,
                                                   Icon icon, const QString& details) const
{
    // A null owner (never set, or destroyed, which clears the QPointer) leaves the box without a
    // parent window.
    auto box = std::make_unique<QMessageBox>(m_owner);
    box->setWindowTitle(title);
    SetText(*box, text);
    box->setStandardButtons(QMessageBox::Ok);
    if (!details.isEmpty())
        box->setDetailedText(Displayed(details));
    switch (icon) {
    case Icon::None:
        box->setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case Icon::Question:
        box->setIcon(QMessageBox::Question);
        break;
    case Icon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    }
    return box;
}

void QtDialogs::message(const QString& text, const QString& title, Icon icon)
{
    // The temporary box lives until the statement ends, so exec() returns before the box is
    // deleted.
    messageBox(text, title, icon)->exec();
}

void QtDialogs::messageWithDetails(const QString& text, const QString& title, Icon icon,
                                   const QString& details)
{
    messageBox(text, title, icon, details)->exec();
}

bool QtDialogs::askYesNo(const QString& text, const QString& title)
{
    QMessageBox box(m_owner);
    box.setWindowTitle(title);
    SetText(box, text);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter answers Yes; any other result counts as No.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    QInputDialog dialog(m_owner);
    dialog.setWindowTitle(title);
    dialog.setLabelText(Displayed(prompt));
    dialog.setTextValue(defaultText);
    dialog.setInputMode(QInputDialog::TextInput);
    // Cancel and an accepted empty text both give an empty string.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

QStringList QtDialogs::openFiles(const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileNames(m_owner, title, QString(), filter);
}

QString QtDialogs::browseForFolder(const QString& prompt, const QString& initialFolder)
{
    // A missing start folder is passed as empty, which leaves the starting place to the dialog.
    const QString start = QDir(initialFolder).exists() ? initialFolder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(m_owner, prompt, start);
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen);
}

bool QtDialogs::openFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDialogs::pdfSettings()
{
    PdfSettingsDialog dialog(*this, m_owner);
    dialog.exec();
}

bool QtDialogs::boxOpen() const
{
    return QApplication::activeModalWidget() != nullptr ||
           QApplication::activePopupWidget() != nullptr;
}
