// F1: help where the windows offer it. The main window opens the help contents (as Help,
// Contents does); a dialog with a Help button acts as if it was pressed.
#pragma once

#include "platform/winuser.h"

// The main window's WM_HELP handler.
LRESULT MainHelpHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A dialog procedure's WM_HELP: presses the dialog's Help button when it has one that is shown
// and enabled. TRUE when it was pressed.
INT_PTR PressHelpButton(HWND dialog);
