#pragma once

#include <QString>
#include <optional>

class ProgressView;

namespace modProcess
{

// How long one pass of a wait lasts at most, in milliseconds.
inline constexpr int PassMilliseconds = 100;

// A bar position as a whole number, half to even.
int RoundHalfEven(double value);

// The bar's text while waiting, from pass 50 on.
QString WaitingText(const QString& previousText, int pass);

// The position animation: a whole-number step and cap, rounded half to even.
int AnimationStep(int count);
int AnimationCap(int count, int previousPosition);
// The position the bar is moved to at this pass; none on passes that don't move it.
std::optional<double> AnimationPosition(int pass, int count, int previousPosition);

// The wait on anything that runs, one pass at a time: its owner makes a pass about every
// 100 ms (sooner when what it waits on ends) from the event loop, so nothing here blocks or
// lets events run. From pass 50 the bar shows the waiting text and moves; once the wait is
// over its text is set back. A bar that fails throws out of pass(): the wait is given up.
class WaitPasses
{
public:
    // No bar: the passes are only counted.
    WaitPasses(ProgressView* bar, QString previousText, int previousPosition, int count);

    // One pass; ended: whether what is waited on had ended when the pass began. True when the
    // wait is over.
    bool pass(bool ended);
    int passes() const { return m_pass; }

private:
    ProgressView* m_bar;
    QString m_previousText;
    int m_previousPosition;
    int m_items;
    int m_pass = 0;
};

} // namespace modProcess
