#include "convert/modProcess.h"

#include "base/DoEvents.h"
#include "base/ProgressView.h"

#include <cfenv>
#include <cmath>

namespace
{

constexpr int FirstAnimatedPass = 50;
constexpr int PassesPerMove = 150;

} // namespace

namespace modProcess
{

int RoundHalfEven(double value)
{
    // Half to even, as long as nobody changed the rounding mode.
    return static_cast<int>(std::nearbyint(value));
}

QString WaitingText(const QString& previousText, int pass)
{
    QString text = previousText;
    if (!previousText.isEmpty())
        text += QStringLiteral(", ");
    return text + QStringLiteral("Please wait.. ") + QString::number(pass - FirstAnimatedPass);
}

int AnimationStep(int count)
{
    return RoundHalfEven(100.0 / count / 10.0);
}

int AnimationCap(int count, int previousPosition)
{
    return RoundHalfEven(100.0 / count + previousPosition - AnimationStep(count));
}

std::optional<double> AnimationPosition(int pass, int count, int previousPosition)
{
    if (pass < FirstAnimatedPass || (pass - FirstAnimatedPass) % PassesPerMove != 0)
        return std::nullopt;
    const int step = AnimationStep(count);
    const int cap = AnimationCap(count, previousPosition);
    const double target =
        static_cast<double>(pass - FirstAnimatedPass) / PassesPerMove * step + previousPosition;
    return target < cap ? target : static_cast<double>(cap);
}

void WaitInPasses(const std::function<bool()>& ended, const std::function<void(int)>& waitUpTo,
                  ProgressView* bar, const QString& previousText, int previousPosition, int count)
{
    // A count below one would divide by zero; the batch always has at least one item.
    const int items = count < 1 ? 1 : count;
    int pass = 0;
    for (;;) {
        const bool hasEnded = ended();
        DoEvents();
        // Waiting on the process instead of sleeping ends the pass as soon as it ends.
        waitUpTo(hasEnded ? 0 : PassMilliseconds);
        if (bar) {
            DoEvents();
            ++pass;
            if (pass >= FirstAnimatedPass) {
                DoEvents();
                bar->setText(WaitingText(previousText, pass));
                if (const auto position = AnimationPosition(pass, items, previousPosition))
                    bar->setPosition(*position);
                DoEvents();
            }
            DoEvents();
        }
        DoEvents();
        if (hasEnded)
            break;
    }
    if (bar)
        bar->setText(previousText.isEmpty() ? QStringLiteral("Progress Bar") : previousText);
}

} // namespace modProcess

void RunAndWait(JobEngine& engine, const JobEngine::Row& row, const std::function<bool()>& ready,
                ProgressView* bar, const QString& previousText, int previousPosition, int count)
{
    engine.start(row);
    modProcess::WaitInPasses(
        ready, [&](int milliseconds) { engine.waitForAny(milliseconds); }, bar, previousText,
        previousPosition, count);
}
