/*
 * Draws the bar through the current style and tells screen readers when its name or shown value
 * changes. The stored position stays raw; only shownPosition clamps it, for drawing and for
 * reporting.
 */
#include "app/ProgressBar.h"

#include "app/AccessibleWidgets.h"

#include <QAccessible>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    // Lets a style sheet paint the widget's background, which a plain QWidget subclass otherwise
    // skips.
    setAttribute(Qt::WA_StyledBackground, true);
    AccessibleWidgets::Install();
}

void ProgressBar::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
    // The text is the bar's name to screen readers unless a name of its own was given.
    if (accessibleName().isEmpty()) {
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

void ProgressBar::setPosition(double position)
{
    // Positions above 100 happen on the last row of a long conversion; keep them, draw clamped.
    if (std::isnan(position))
        position = 0.0;
    if (position == m_position)
        return;
    const double shownBefore = shownPosition();
    m_position = position;
    update();
    // Compared after clamping: a move from 120 to 150 changes m_position, but both show as 100, so
    // no value event is sent.
    if (shownPosition() != shownBefore) {
        QAccessibleValueChangeEvent changed(this, shownPosition());
        QAccessible::updateAccessibility(&changed);
    }
}

double ProgressBar::shownPosition() const
{
    return std::clamp(m_position, 0.0, 100.0);
}

QSize ProgressBar::sizeHint() const
{
    return {200, fontMetrics().height() + 10};
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.minimum = 0;
    option.maximum = 1000;
    // The 0..1000 range shows tenths of a percent: 37.46 becomes 374.6, rounded to 375.
    option.progress = static_cast<int>(std::lround(shownPosition() * 10.0));
    option.text = m_text;
    option.textVisible = true;
    option.textAlignment = Qt::AlignCenter;
    option.state |= QStyle::State_Horizontal;
    painter.drawControl(QStyle::CE_ProgressBar, option);
}
