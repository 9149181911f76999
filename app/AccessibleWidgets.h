#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

class ProgressBar;

// What screen readers hear of the window's own controls, where Qt's stock interfaces fall short.
namespace AccessibleWidgets
{

// Installs the factory for the interfaces below; once is enough, more calls do nothing.
void Install();

// The bar as a progress bar: its text is its name, its position the value within 0..100.
class ProgressBarInterface : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ProgressBarInterface(ProgressBar* bar);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    const ProgressBar* bar() const;
};

// A frame without a caption only groups: it does not take the caption of the frame around it.
class CaptionlessFrameInterface : public QAccessibleWidget
{
public:
    explicit CaptionlessFrameInterface(QWidget* frame);

    QString text(QAccessible::Text type) const override;
};

} // namespace AccessibleWidgets
