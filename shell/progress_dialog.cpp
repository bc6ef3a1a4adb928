// The progress dialog (329): archive and member lines, the bar of members done (highlight on
// black while running, the button face once completed), the View, Exit, Abort and Help buttons,
// and CenterWindow, which the prompt dialogs share. The counters are the engine's.
#include <cstdint>

#include "engine/shell_services.h"
#include "shell/help_key.h"
#include "shell/window_shell.h"

namespace {

void DrawBar(HWND dialog)
{
    HWND bar = GetDlgItem(dialog, IDC_BAR);
    if (bar == nullptr) return;
    // 1. Never beyond the total
    if (progressDone > progressTotal) progressDone = progressTotal;
    // 2., 3. Rectangle and split
    RECT r;
    GetClientRect(bar, &r);
    BarLook look = ProgressBarLook(r);
    HDC dc = GetDC(bar);
    if (dc == nullptr) return;
    SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    const char* label = "";
    SIZE extent{0, 0};
    GetTextExtentPoint32A(dc, label, 0, &extent);
    int x = (r.left + r.right - extent.cx) / 2, y = (r.top + r.bottom - extent.cy) / 2;
    // 4. The done share
    RECT done{r.left, r.top, look.split, r.bottom - r.top};
    SetBkColor(dc, look.done);
    if (progressState != 100) SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &done, label, 0, nullptr);
    // 5. The rest
    RECT rest{look.split, r.top, r.right, r.bottom};
    SetBkColor(dc, look.rest);
    if (progressState != 100) SetTextColor(dc, RGB(255, 255, 255));
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, label, 0, nullptr);
    ReleaseDC(bar, dc);
}

}  // namespace

BarLook ProgressBarLook(const RECT& bar)
{
    BarLook look;
    // The product is taken in 64 bits: R x progressDone does not wrap for large counts.
    look.split = progressTotal == 0
                     ? bar.left
                     : static_cast<LONG>(static_cast<uint64_t>(static_cast<uint32_t>(bar.right)) *
                                         progressDone / progressTotal);
    bool completed = progressState == 100;
    look.done = completed ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_HIGHLIGHT);
    look.rest = completed ? GetSysColor(COLOR_BTNFACE) : RGB(0, 0, 0);
    return look;
}

void CenterWindow(HWND window, HWND reference)
{
    // 1. Screen and window size
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    // 2. Position
    int x, y;
    RECT ref;
    if (reference != nullptr && GetWindowRect(reference, &ref)) {
        x = ref.left + ((ref.right - ref.left) - w) / 2;
        if (x + w > sw) x = sw - w;
        y = ref.top + ((ref.bottom - ref.top) - h) / 2;
        if (y + h > sh) y = sh - h;
    } else {
        x = (sw - w) / 2;
        y = (sh - h) / 2;
    }
    // 3. Move, same size
    MoveWindow(window, x > 0 ? x : 0, y > 0 ? y : 0, w, h, TRUE);
    // 4. The mouse on the default button
    if (!IsWindowVisible(window)) return;
    LRESULT def = SendMessageA(window, DM_GETDEFID, 0, 0);
    int id = HIWORD(static_cast<uintptr_t>(def)) == DC_HASDEFID
                 ? LOWORD(static_cast<uintptr_t>(def))
                 : 1;
    HWND button = GetDlgItem(window, id);
    if (button == nullptr) button = GetDlgItem(window, 2);
    if (button == nullptr) button = GetDlgItem(window, 3);
    if (button == nullptr) return;
    RECT b;
    GetWindowRect(button, &b);
    SetCursorPos((b.left + b.right) / 2, (b.top + b.bottom) / 2);
}

INT_PTR ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextA(dialog, LoadResString(20000));
        ShowWindow(dialog, SW_HIDE);
        CenterWindow(dialog, nullptr);
        return FALSE;  // the default focus is not set
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(dialog, &ps);
        EndPaint(dialog, &ps);
        DrawBar(dialog);
        return TRUE;
    }
    case WM_HELP: return PressHelpButton(dialog);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_VIEW:
        case 1:
            EnableWindow(mainWindow, TRUE);
            ShowWindow(mainWindow, SW_SHOWNORMAL);
            ShowWindow(dialog, SW_HIDE);
            EnableWindow(dialog, FALSE);
            SetFocus(mainWindow);
            ScrollToTopLeft(mainWindow);
            break;
        case IDC_EXIT:
        case 2:
            EnableWindow(mainWindow, TRUE);
            PostMessageA(mainWindow, WM_COMMAND, CMD_EXIT, 0);
            break;
        case IDC_ABORT:
            EnableWindow(mainWindow, TRUE);
            PostMessageA(dialog, WM_COMMAND, REPAINT_PROGRESS, 0);
            SetFocus(dialog);
            PostMessageA(mainWindow, WM_COMMAND, CMD_ABORT, 0);
            break;
        case IDC_HELP: PostMessageA(mainWindow, WM_COMMAND, CMD_ABOUT, 0); break;
        case REPAINT_PROGRESS: {
            progressRepaintQueued = false;
            HWND bar = GetDlgItem(dialog, IDC_BAR);
            RECT r;
            if (bar != nullptr && GetWindowRect(bar, &r)) {
                POINT a{r.left, r.top}, b{r.right, r.bottom};
                ScreenToClient(dialog, &a);
                ScreenToClient(dialog, &b);
                RECT local{a.x, a.y, b.x, b.y};
                InvalidateRect(dialog, &local, FALSE);
                UpdateWindow(dialog);
            }
            break;
        }
        default: break;
        }
        return TRUE;
    case WM_CLOSE:
        EnableWindow(mainWindow, TRUE);
        DestroyWindow(dialog);
        progressDialog = nullptr;
        progressRepaintQueued = false;
        SetFocus(mainWindow);
        // The run is over and no window is left to close: the program ends as Exit would,
        // instead of staying with nothing a user could close.
        if (!engineRunning && mainWindow != nullptr && !IsWindowVisible(mainWindow))
            PostMessageA(mainWindow, WM_COMMAND, CMD_EXIT, 0);
        return TRUE;
    case WM_DESTROY:
        if (progressDialog == dialog) progressDialog = nullptr;
        return FALSE;
    default: return FALSE;
    }
}
