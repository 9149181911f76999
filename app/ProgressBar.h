#pragma once

#include "base/ProgressView.h"

#include <QWidget>

// A progress bar with a fractional position and a text drawn on the bar.
class ProgressBar : public QWidget, public ProgressView
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    QString text() const override { return m_text; }
    void setText(const QString& text) override;
    double position() const override { return m_position; }
    void setPosition(double position) override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text = QStringLiteral("Progress Bar");
    double m_position = 0.0;
};
