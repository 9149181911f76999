#pragma once

// Lets pending window events run; nothing without an application object.
void DoEvents();
