#pragma once

#include <QString>

// A progress bar with a text drawn on it and a fractional position.
class ProgressView
{
public:
    virtual ~ProgressView() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual double position() const = 0;
    // Any value is accepted; one outside 0..100 is drawn clamped.
    virtual void setPosition(double position) = 0;
};
