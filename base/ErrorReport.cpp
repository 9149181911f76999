/*
 * Runs a handler's steps under one catch, turning each failure into the "Application Error" box.
 * It builds that text from the description, the handler's tag and the step number, and shows it
 * through the handler's Dialogs.
 */
#include "base/ErrorReport.h"

#include "base/RuntimeError.h"

#include <new>

QString ErrorReportText(const QString& description, const QString& tag, int line)
{
    // Two bare carriage returns before the request, as the box has always shown it.
    return description + QStringLiteral("\r\n") + tag + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + SupportAddress;
}

bool Handler::step(int line, const std::function<void()>& action)
{
    // RuntimeError, out of memory and any other std::exception are reported, and the handler goes
    // on; any other thrown type passes to the caller.
    try {
        action();
        return true;
    } catch (const RuntimeError& error) {
        report(line, error);
    } catch (const std::bad_alloc&) {
        report(line, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        report(line, QString::fromLocal8Bit(error.what()));
    }
    return false;
}

bool Handler::test(int line, const std::function<bool()>& condition)
{
    bool result = true;
    // A condition that throws leaves result at true after its report, so the caller goes on as if
    // it held.
    step(line, [&] { result = condition(); });
    return result;
}

void Handler::report(int line, const RuntimeError& error)
{
    report(line, error.description());
}

void Handler::report(int line, const QString& description)
{
    m_dialogs.message(ErrorReportText(description, m_tag, line), ErrorBoxTitle,
                      Dialogs::Icon::Warning);
}
