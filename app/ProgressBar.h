#pragma once

#include "base/ProgressView.h"

#include <QWidget>

// A progress bar with a fractional position and a text drawn on the bar. Screen readers see a
// progress bar named by its text (AccessibleWidgets.h).
class ProgressBar : public QWidget, public ProgressView
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    QString text() const override { return m_text; }
    void setText(const QString& text) override;
    double position() const override { return m_position; }
    void setPosition(double position) override;
    // The position as drawn and as screen readers hear it: within 0..100.
    double shownPosition() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text = QStringLiteral("Progress Bar");
    double m_position = 0.0;
};
