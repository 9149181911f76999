#include "app/Skin.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <sys/stat.h>

namespace
{

// The kinds of control whose background a skin takes over: frames, option buttons, check boxes
// and labels. Lists, buttons, text boxes and the progress bar keep their own look.
bool TakesSkinBackground(const QWidget* widget)
{
    return qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QRadioButton*>(widget) ||
           qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QLabel*>(widget);
}

void SetBackColor(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Braces that pair up outside comments and quoted texts: enough to turn away a file that is
// not a style sheet at all before Qt quietly ignores it.
bool LooksLikeStyleSheet(const QString& sheet)
{
    int depth = 0;
    QChar quote;
    for (qsizetype i = 0; i < sheet.size(); ++i) {
        const QChar c = sheet[i];
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < sheet.size() && sheet[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sheet.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0)
                return false;
            i = end + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (--depth < 0)
                return false;
        }
    }
    return depth == 0 && quote.isNull();
}

} // namespace

namespace Skin
{

QString SkinFilePath()
{
    return ProgramFolder() + QStringLiteral("/x/o.cjs");
}

bool IsNormalFile(const QString& path)
{
    if (Main::FileNameFromPath(path).startsWith(QLatin1Char('.')))
        return false;
    // The file itself, not what a link names: the skin is part of the program folder.
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode);
}

} // namespace Skin

SkinFramework::SkinFramework(QObject* parent) : QObject(parent) {}

void SkinFramework::LoadSkin(const QString& path, const QString& variant)
{
    if (!variant.isEmpty())
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("Unknown skin variant: ") + variant);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const int number = file.error() == QFileDevice::OpenError && !file.exists()
                               ? ErrorNumber::FileNotFound
                               : ErrorNumber::PathFileAccess;
        Raise(number, file.errorString() + QStringLiteral(": ") + path);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Raise(ErrorNumber::PathFileAccess, file.errorString() + QStringLiteral(": ") + path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString sheet = decoder(bytes);
    if (decoder.hasError() || !LooksLikeStyleSheet(sheet))
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("Not a skin file: ") + path);
    m_path = path;
    m_sheet = sheet;
}

QString SkinFramework::StyleSheet() const
{
    if (!m_resolvePictures)
        return m_sheet;
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*(["']?)([^"')]*)\1\s*\))"));
    const QString folder = QFileInfo(m_path).absolutePath() + Main::Separator;
    QString out;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = url.globalMatch(m_sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString target = match.captured(2).trimmed();
        out += QStringView(m_sheet).mid(from, match.capturedStart() - from);
        // Absolute paths and Qt resources stay as written.
        if (target.isEmpty() || target.startsWith(Main::Separator) ||
            target.startsWith(QLatin1Char(':')))
            out += match.captured(0);
        else
            out += QStringLiteral("url(\"") + folder + target + QStringLiteral("\")");
        from = match.capturedEnd();
    }
    out += QStringView(m_sheet).mid(from);
    return out;
}

void SkinFramework::ApplyWindow(QWidget* window)
{
    if (m_path.isEmpty())
        Raise(ErrorNumber::InvalidArgument, QStringLiteral("No skin is loaded"));
    if (m_skinFrames) {
        for (QWidget* control : window->findChildren<QWidget*>()) {
            if (TakesSkinBackground(control))
                control->setAutoFillBackground(false);
        }
    }
    if (m_applyOptions & ApplySheet)
        window->setStyleSheet(StyleSheet());
}

namespace Skin
{

void ApplySkin(QWidget* window)
{
    const QString skinFile = Skin::SkinFilePath();
    if (!Skin::IsNormalFile(skinFile))
        return; // no skin: the design's white stays

    // The button-face colour goes on first, so a skin that fails to load leaves a plain
    // grey window rather than a half-skinned one.
    const QColor buttonFace = QGuiApplication::palette().color(QPalette::Button);
    SetBackColor(window, buttonFace);
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (TakesSkinBackground(control))
            SetBackColor(control, buttonFace);
    }

    auto* skin = window->findChild<SkinFramework*>(QStringLiteral("SkinFramework1"),
                                                   Qt::FindDirectChildrenOnly);
    if (!skin) {
        skin = new SkinFramework(window);
        skin->setObjectName(QStringLiteral("SkinFramework1"));
    }
    skin->LoadSkin(skinFile, QString());
    skin->setApplyOptions(skin->ApplyOptions() | SkinFramework::ApplySheet);
    skin->setSkinFrames(true);
    skin->setResolvePictures(true);
    skin->ApplyWindow(window);
}

} // namespace Skin
