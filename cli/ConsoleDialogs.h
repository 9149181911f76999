#pragma once

#include "base/Dialogs.h"

// The dialogs of a run without a window: messages go to the standard error, questions are
// answered No or Cancel.
class ConsoleDialogs : public Dialogs
{
public:
    void message(const QString& text, const QString& title, Icon icon) override;
    // The details follow the text, indented.
    void messageWithDetails(const QString& text, const QString& title, Icon icon,
                            const QString& details) override;
    bool askYesNo(const QString& text, const QString& title) override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override;
    bool openFolder(const QString& folder) override;
};
