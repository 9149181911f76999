#include "app/AccessibleWidgets.h"

#include "app/ProgressBar.h"

#include <QGroupBox>
#include <QLocale>
#include <cmath>

namespace AccessibleWidgets
{

namespace
{

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // The main window is a plain widget, which Qt would offer as a mere filler: screen readers
    // announce a window by its frame role and title.
    if (className == QLatin1String("Form1")) {
        if (auto* window = qobject_cast<QWidget*>(object); window && window->isWindow())
            return new QAccessibleWidget(window, QAccessible::Window);
    }
    if (className == QLatin1String("ProgressBar")) {
        if (auto* bar = qobject_cast<ProgressBar*>(object))
            return new ProgressBarInterface(bar);
    }
    if (className == QLatin1String("QGroupBox")) {
        // A checkable frame keeps Qt's interface, which offers its check box.
        auto* frame = qobject_cast<QGroupBox*>(object);
        if (frame && frame->title().isEmpty() && !frame->isCheckable())
            return new CaptionlessFrameInterface(frame);
    }
    return nullptr;
}

} // namespace

void Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

ProgressBarInterface::ProgressBarInterface(ProgressBar* bar)
    : QAccessibleWidget(bar, QAccessible::ProgressBar)
{
}

const ProgressBar* ProgressBarInterface::bar() const
{
    return static_cast<const ProgressBar*>(widget());
}

void* ProgressBarInterface::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ProgressBarInterface::text(QAccessible::Text type) const
{
    switch (type) {
    case QAccessible::Name:
        if (bar()->accessibleName().isEmpty())
            return bar()->text();
        break;
    case QAccessible::Value:
        // As the stock progress bar says it: a whole percentage.
        return QLocale().toString(std::lround(bar()->shownPosition())) + QLatin1Char('%');
    default:
        break;
    }
    return QAccessibleWidget::text(type);
}

QAccessible::State ProgressBarInterface::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
}

QVariant ProgressBarInterface::currentValue() const
{
    return bar()->shownPosition();
}

void ProgressBarInterface::setCurrentValue(const QVariant&)
{
    // Only the run moves the bar.
}

QVariant ProgressBarInterface::maximumValue() const
{
    return 100.0;
}

QVariant ProgressBarInterface::minimumValue() const
{
    return 0.0;
}

QVariant ProgressBarInterface::minimumStepSize() const
{
    return 0.0;
}

CaptionlessFrameInterface::CaptionlessFrameInterface(QWidget* frame)
    : QAccessibleWidget(frame, QAccessible::Grouping)
{
}

QString CaptionlessFrameInterface::text(QAccessible::Text type) const
{
    // Qt would name it after the caption of the frame it sits in.
    if (type == QAccessible::Name)
        return widget()->accessibleName();
    return QAccessibleWidget::text(type);
}

} // namespace AccessibleWidgets
