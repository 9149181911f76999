/*
 * Keeps the current text and position for the getters and appends every value set to the public
 * texts and positions lists, so a test can check the whole sequence of updates; the initial values
 * are not in the lists.
 */
#pragma once

#include "base/ProgressView.h"

#include <QList>
#include <QStringList>

// A progress bar that remembers every text and position it was given.
class RecordingBar : public ProgressView
{
public:
    QString text() const override { return m_text; }
    void setText(const QString& text) override
    {
        m_text = text;
        texts.append(text);
    }
    double position() const override { return m_position; }
    void setPosition(double position) override
    {
        m_position = position;
        positions.append(position);
    }

    QStringList texts;
    QList<double> positions;

private:
    QString m_text = QStringLiteral("Progress Bar");
    double m_position = 0.0;
};
