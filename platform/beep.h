// The backend's seam for MessageBeep.
#pragma once

#include "platform/win32.h"

// Called by MessageBeep instead of the console beep while installed (nullptr removes it).
using MessageBeepHook = void (*)(UINT type);
void SetMessageBeepHook(MessageBeepHook hook);
