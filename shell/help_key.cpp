// F1 in the main window and in the dialogs that have a Help button.
#include "shell/help_key.h"

#include "shell/window_shell.h"

LRESULT MainHelpHandler(HWND window, UINT, WPARAM, LPARAM)
{
    PostMessageA(window, WM_COMMAND, CMD_HELP_CONTENTS, 0);
    return TRUE;
}

INT_PTR PressHelpButton(HWND dialog)
{
    HWND button = GetDlgItem(dialog, IDC_HELP);
    if (button == nullptr || !IsWindowVisible(button) || !IsWindowEnabled(button)) return FALSE;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_HELP, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return TRUE;
}
