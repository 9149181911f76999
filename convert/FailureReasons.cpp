#include "convert/FailureReasons.h"

#include <QRegularExpression>

namespace FailureReasons
{

QString PlainReason(const QString& lastLine)
{
    struct Known {
        QRegularExpression line;
        QString reason;
    };
    auto pattern = [](const QString& text) {
        return QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
    };
    // What calibre and its renderer print last for each cause; the first match wins.
    static const Known table[] = {
        {pattern(QStringLiteral(R"(\bDRMError\b)")), ProtectedByDrm},
        {pattern(QStringLiteral(R"(\bMemoryError\b|\bOOM\b|out of memory|)"
                                R"(cannot allocate memory|\bbad_alloc\b)")),
         OutOfMemory},
        {pattern(QStringLiteral(R"(\bMobiError\b|Unknown book type|^struct\.error\b|)"
                                R"(^zlib\.error\b)")),
         NotMobiOrDamaged},
        {pattern(QStringLiteral(R"(\[Errno 27\]|\bFile too large\b|\bEFBIG\b)")), FileTooLarge},
        {pattern(QStringLiteral(R"(^(KeyboardInterrupt|Killed|Terminated)\b)")), Stopped},
    };
    if (lastLine.isEmpty())
        return {};
    for (const Known& known : table) {
        if (known.line.match(lastLine).hasMatch())
            return known.reason;
    }
    return {};
}

} // namespace FailureReasons
