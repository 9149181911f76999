/*
 * Paces a progress bar during a wait that its owner drives one pass at a time. WaitPasses counts
 * the passes. From pass 50 on, it rewrites the bar text with a counter. Every 150 passes it moves
 * the bar one step further, never past a cap. The free functions compute the step, cap and
 * position, all rounded half to even.
 */
#include "convert/modProcess.h"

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
    // The counter starts at zero: pass 50 shows "Please wait.. 0".
    return text + QStringLiteral("Please wait.. ") + QString::number(pass - FirstAnimatedPass);
}

int AnimationStep(int count)
{
    // One tenth of one item's share: count 4 gives 2.5, rounded to 2; count 2 gives 5.
    return RoundHalfEven(100.0 / count / 10.0);
}

int AnimationCap(int count, int previousPosition)
{
    // Count 4 from position 20: 25 + 20 - 2 = 43, so the bar stops one step short of the next
    // item's share.
    return RoundHalfEven(100.0 / count + previousPosition - AnimationStep(count));
}

std::optional<double> AnimationPosition(int pass, int count, int previousPosition)
{
    // Only passes 50, 200, 350 and so on move the bar.
    if (pass < FirstAnimatedPass || (pass - FirstAnimatedPass) % PassesPerMove != 0)
        return std::nullopt;
    const int step = AnimationStep(count);
    const int cap = AnimationCap(count, previousPosition);
    // Count 4 from 20: pass 50 gives 20, pass 200 gives 22, pass 350 gives 24, until the cap 43
    // holds.
    const double target =
        static_cast<double>(pass - FirstAnimatedPass) / PassesPerMove * step + previousPosition;
    return target < cap ? target : static_cast<double>(cap);
}

WaitPasses::WaitPasses(ProgressView* bar, QString previousText, int previousPosition, int count)
    : m_bar(bar), m_previousText(std::move(previousText)), m_previousPosition(previousPosition),
      // A count below one would divide by zero; the batch always has at least one item.
      m_items(count < 1 ? 1 : count)
{
}

bool WaitPasses::pass(bool ended)
{
    // Counted first, so the first call is pass 1.
    ++m_pass;
    if (m_bar && m_pass >= FirstAnimatedPass) {
        m_bar->setText(WaitingText(m_previousText, m_pass));
        if (const auto position = AnimationPosition(m_pass, m_items, m_previousPosition))
            m_bar->setPosition(*position);
    }
    // A pass that ends the wait still updates the bar before its text is restored.
    if (!ended)
        return false;
    if (m_bar)
        m_bar->setText(m_previousText.isEmpty() ? QStringLiteral("Progress Bar") : m_previousText);
    return true;
}

} // namespace modProcess
