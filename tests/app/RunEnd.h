#pragma once

#include "app/Form1.h"

#include <QtTest>

// The run goes on from the event loop once "Start Converting" returns: these wait for its end
// there, the closing message included. True when it ended in time (or never started).
inline bool WaitForRunEnd(const Form1& form, int milliseconds = 600000)
{
    return QTest::qWaitFor([&] { return !form.runUnderWay(); }, milliseconds);
}

inline bool ConvertAndWait(Form1& form, int milliseconds = 600000)
{
    form.PushButton2_Click();
    return WaitForRunEnd(form, milliseconds);
}
