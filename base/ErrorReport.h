#pragma once

#include "base/Dialogs.h"

#include <QString>
#include <functional>

class RuntimeError;

// Location tags of the handlers that report failures.
namespace Tag
{
inline const QString FormLoad = QStringLiteral("in Quorvex2021/08/31.Form1.Form_Load ");
inline const QString AddFiles = QStringLiteral("in Quorvex2021/08/31.Form1.PushButton1_Click ");
inline const QString StartConverting =
    QStringLiteral("in Quorvex2021/08/31.Form1.PushButton2_Click ");
inline const QString AddFolder = QStringLiteral("in Quorvex2021/08/31.Form1.PushButton4_Click ");
inline const QString ClearList = QStringLiteral("in Quorvex2021/08/31.Form1.PushButton6_Click ");
inline const QString LoadSamples = QStringLiteral("in Quorvex2021/08/31.Form1.PushButton7_Click ");
inline const QString BrowseOutput = QStringLiteral("in Quorvex2021/08/31.Form1.PushButton9_Click ");
inline const QString ScanFolders =
    QStringLiteral("in TobrelTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
} // namespace Tag

inline const QString SupportAddress = QStringLiteral("support@tavrel.example.com");
inline const QString ErrorBoxTitle = QStringLiteral("Application Error");

// The text of the "Application Error" box.
QString ErrorReportText(const QString& description, const QString& tag, int line);

// A handler is a straight sequence of numbered steps. A step that fails shows the error report
// with the handler's tag and the step's number; the handler then goes on with its next step.
class Handler
{
public:
    Handler(Dialogs& dialogs, QString tag) : m_dialogs(dialogs), m_tag(std::move(tag)) {}
    virtual ~Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Runs one step; true when it did not fail.
    bool step(int line, const std::function<void()>& action);

    // A test step: a failing test counts as passed.
    bool test(int line, const std::function<bool()>& condition);

    // Reports a failure caught elsewhere under this handler's tag. Without a window the
    // report may be told in other words.
    void report(int line, const RuntimeError& error);
    virtual void report(int line, const QString& description);

    Dialogs& dialogs() { return m_dialogs; }
    const QString& tag() const { return m_tag; }

private:
    Dialogs& m_dialogs;
    QString m_tag;
};
