#pragma once

#include "base/Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <functional>

// Dialogs whose answers a test scripts in advance; it records everything shown.
// An answer that was not scripted counts as Cancel (or No, or "").
class ScriptedDialogs : public Dialogs
{
public:
    struct Shown {
        // "message", "question", "input", "files", "folder", "open", "pdf settings"
        QString kind;
        QString text;
        QString title;
        Icon icon = Icon::None;
        QString extra;        // default text, filter or initial folder
        QString details = {}; // a message's details part
    };

    QQueue<bool> yesNoAnswers;
    QQueue<QString> inputAnswers;
    QQueue<QStringList> fileAnswers;
    QQueue<QString> folderAnswers;
    bool openFolderResult = true;
    QList<Shown> shown;
    // Runs while a box is "open", so a test can act in the middle of a handler.
    std::function<void(const Shown&)> onShow;
    // Boxes a test holds open meanwhile (a hook that runs the event loop inside one, say).
    int openBoxes = 0;

    void message(const QString& text, const QString& title, Icon icon) override
    {
        record({QStringLiteral("message"), text, title, icon, {}});
    }
    void messageWithDetails(const QString& text, const QString& title, Icon icon,
                            const QString& details) override
    {
        record({QStringLiteral("message"), text, title, icon, {}, details});
    }
    bool askYesNo(const QString& text, const QString& title) override
    {
        record({QStringLiteral("question"), text, title, Icon::None, {}});
        return yesNoAnswers.isEmpty() ? false : yesNoAnswers.dequeue();
    }
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override
    {
        record({QStringLiteral("input"), prompt, title, Icon::None, defaultText});
        return inputAnswers.isEmpty() ? QString() : inputAnswers.dequeue();
    }
    QStringList openFiles(const QString& title, const QString& filter) override
    {
        record({QStringLiteral("files"), title, {}, Icon::None, filter});
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.dequeue();
    }
    void pdfSettings() override
    {
        record({QStringLiteral("pdf settings"), {}, {}, Icon::None, {}});
    }
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override
    {
        record({QStringLiteral("folder"), prompt, {}, Icon::None, initialFolder});
        return folderAnswers.isEmpty() ? QString() : folderAnswers.dequeue();
    }
    bool openFolder(const QString& folder) override
    {
        record({QStringLiteral("open"), folder, {}, Icon::None, {}});
        return openFolderResult;
    }
    bool boxOpen() const override { return openBoxes > 0; }

    // Every message box text shown, in order.
    QStringList messages() const
    {
        QStringList out;
        for (const Shown& s : shown)
            if (s.kind == QLatin1String("message"))
                out << s.text;
        return out;
    }

private:
    void record(const Shown& s)
    {
        shown.append(s);
        if (onShow)
            onShow(s);
    }
};
