// GetKeyState for the modifier keys: the state that came with the key being delivered.
#include "platform/window_internal.h"

SHORT GetKeyState(int virtualKey)
{
    bool down = virtualKey == static_cast<int>(VK_SHIFT)     ? layer::shiftDown
                : virtualKey == static_cast<int>(VK_CONTROL) ? layer::controlDown
                                                             : false;
    return down ? static_cast<SHORT>(0x8000) : 0;
}
