#pragma once

#include <QString>
#include <QStringList>

// Every dialog and message box the program shows goes through this interface, so that the
// logic never opens a window itself and tests can script the answers.
class Dialogs
{
public:
    enum class Icon { None, Warning, Question, Information };

    virtual ~Dialogs() = default;

    // A modal box with an OK button only.
    virtual void message(const QString& text, const QString& title, Icon icon) = 0;
    // The same box with a details part that the user can open; empty details add none.
    virtual void messageWithDetails(const QString& text, const QString& title, Icon icon,
                                    const QString& details) = 0;
    // A modal box with Yes and No and no icon; true for Yes.
    virtual bool askYesNo(const QString& text, const QString& title) = 0;
    // A one-line prompt; "" when cancelled.
    virtual QString inputBox(const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // The open-files dialog, several files at once; empty when cancelled.
    virtual QStringList openFiles(const QString& title, const QString& filter) = 0;
    // The folder dialog; "" when cancelled. An empty or missing initial folder leaves the
    // dialog's own start position.
    virtual QString browseForFolder(const QString& prompt, const QString& initialFolder) = 0;
    // Opens a folder in the desktop's file manager.
    virtual bool openFolder(const QString& folder) = 0;
    // The "PDF Settings" dialog, which keeps what it sets in the settings store; none where
    // there is no window.
    virtual void pdfSettings() {}
    // True while a box, dialog or menu is open: a run's closing message waits until none is.
    virtual bool boxOpen() const { return false; }
};
