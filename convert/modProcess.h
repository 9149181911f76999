#pragma once

#include "convert/JobEngine.h"

#include <QString>
#include <functional>
#include <optional>

class ProgressView;

namespace modProcess
{

// How long one pass of a wait blocks at most, in milliseconds.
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

// The wait on anything that runs: passes of about 100 ms until ended() is true, each blocking
// in waitUpTo(milliseconds) at most that long, with window events let run and the bar
// animated; afterwards the bar's text is set back. A bar that fails ends the wait.
void WaitInPasses(const std::function<bool()>& ended, const std::function<void(int)>& waitUpTo,
                  ProgressView* bar, const QString& previousText, int previousPosition, int count);

} // namespace modProcess

// Line 154 of "Start Converting": starts the row's job on the engine, then waits in passes with
// the bar's animation until ready() holds (with one slot: until the book's job has ended).
// Fails when the bar fails; the job then goes on by itself.
void RunAndWait(JobEngine& engine, const JobEngine::Row& row, const std::function<bool()>& ready,
                ProgressView* bar, const QString& previousText, int previousPosition, int count);
