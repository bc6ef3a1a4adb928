// MessageBeep: a backend may install its own beep (an X bell, a counter); without one the beep
// is a BEL on standard error when that is a terminal, and silent otherwise.
// State: the installed beep hook.
#include <unistd.h>

#include "platform/beep.h"

namespace {
MessageBeepHook beepHook = nullptr;
}

void SetMessageBeepHook(MessageBeepHook hook) { beepHook = hook; }

BOOL MessageBeep(UINT type)
{
    if (beepHook != nullptr) {
        beepHook(type);
        return TRUE;
    }
    if (isatty(2) == 1) {
        ssize_t ignored = write(2, "\a", 1);
        (void)ignored;
    }
    return TRUE;
}
