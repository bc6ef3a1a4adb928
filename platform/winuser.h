// The windowing half of our Win32 subset: windows, classes and messages, the message queue and
// timers, painting, menus, dialogs from templates, message boxes, scroll bars, the caret, string
// and icon resources, the Save As dialog and the help engine. One thread, one queue; a display
// backend (console, headless, later x11) draws and supplies input. Message numbers are below
// 1024 for the system messages and WM_USER (1024) and above for the programs' own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// ---- Types -----------------------------------------------------------------------------------
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;
using HMENU = void*;
using HDC = void*;
using HGDIOBJ = void*;
using HFONT = void*;
using HBRUSH = void*;
using HICON = void*;
using HCURSOR = void*;
using HDROP = void*;
using HGLOBAL = void*;

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
// One message on its way from GetMessageA or PeekMessageA to DispatchMessageA. What wParam and
// lParam hold depends on message, so test message before unpacking either of them.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
// BeginPaint fills this and EndPaint needs the same one back. Drawing outside rcPaint is wasted
// work, since that rectangle bounds the part that needs repainting.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
// By the Win32 definition tmHeight is tmAscent + tmDescent, and lines are tmHeight +
// tmExternalLeading apart: a height of 13 with an external leading of 2 puts the baselines 15
// pixels apart.
struct TEXTMETRICA {
    LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
    LONG tmAveCharWidth, tmMaxCharWidth;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
// The size and position run cy, cx, y, x, the reverse of CreateWindowExA's parameters, so a
// positional initializer in the call's order would swap them. style is signed here but a DWORD in
// the call; cast it back before comparing it with WS_POPUP, which is the top bit.
struct CREATESTRUCTA {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
// By Win32 rules lpstrFilter is a list of description and pattern strings, each ended by a null,
// with one more null after the last. lpstrFile is both input and output: it holds the proposed
// name, then receives the chosen path, within nMaxFile characters.
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
};

// The result is unsigned. A packed coordinate left of or above the client area must be cast to
// short after unpacking: 0xFFFF reads as 65535 here, and as -1 once cast.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 only, so the upper half of a 64-bit value is ignored: 0x00020005 gives 2.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr LONG MAKELONG(WORD low, WORD high)
{
    // Both halves are widened to DWORD before the shift. A WORD would be promoted to signed int,
    // and shifting 0xFFFF left by 16 does not fit in one. Low 5 and high 2 give 0x00020005.
    return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    // The detour through DWORD stops sign extension. With a high word of 0x8000 MAKELONG is
    // negative, and casting that straight to a 64-bit WPARAM would set the upper 32 bits as well.
    return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    // With a 64-bit LPARAM the result is never negative, even for a negative y: x = 10 and y = -1
    // give 0xFFFF000A. Recover the sign from each half, not from the whole value.
    return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    // Red is in the lowest byte, so RGB(255, 128, 0) is 0x000080FF. The ARGB pixels of
    // IconResource have red and blue the other way round, so converting between the two must swap
    // them.
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
// A resource number in place of a name: values below 65536 are numbers.
inline LPCSTR MAKEINTRESOURCEA(unsigned id)
{
    // The mask drops anything above 16 bits, so 65541 becomes 5. The result is a number in a
    // pointer's clothing and must not be dereferenced or handed to a string function.
    return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id & 0xFFFF));
}
// A null pointer also counts as a number (0), so code that treats null differently has to test for
// it first.
inline bool IS_INTRESOURCE(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// ---- Messages ----------------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// A typed character beyond ASCII: wParam is its Unicode code point (UNICODE_NOCHAR asks whether
// the window takes the message).
constexpr UINT WM_UNICHAR = 0x0109;
// U+FFFF is a Unicode noncharacter, so the question cannot be confused with a character someone
// typed.
constexpr WPARAM UNICODE_NOCHAR = 0xFFFF;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_HELP = 0x0053;   // F1: lParam is a HELPINFO*
constexpr UINT WM_KEYF1 = 0x004D;  // TranslateMessage's F1, which DefWindowProcA turns into WM_HELP
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
// These are bits combined in the wParam of the mouse messages, to be tested with &: a press of the
// left button with Shift held carries 0x0001 | 0x0004 = 5.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;
// This and DM_SETDEFID lie in the range programs use for their own messages. A dialog must
// therefore not give WM_USER + 0 or WM_USER + 1 another meaning.
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr UINT EM_GETSEL = 0x00B0;  // wParam, lParam: DWORD* of the start and end (may be null)
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_LIMITTEXT = 0x00C5;
// The dialog manager asks the focused control which keys it takes itself (lParam: the MSG* of
// the key, or 0); DLGC_WANTALLKEYS: Enter, Esc and Tab go to it, not to the dialog.
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr UINT BM_CLICK = 0x00F5;
// In Win32 the high word of a DM_GETDEFID answer, telling that the low word is a button id:
// 0x534B0001 means button 1 is the default, while 0 means there is none.
constexpr WORD DC_HASDEFID = 0x534B;
// Because this is 0, the high word of wParam does not tell a button click from a menu choice. In
// Win32 lParam does: it is the control's handle for a click and 0 for a menu item.
constexpr WORD BN_CLICKED = 0;

// This is 0xF060. Win32 reserves the low four bits of a WM_SYSCOMMAND wParam, so handlers compare
// wParam & 0xFFF0 with it.
constexpr WPARAM SC_CLOSE = 61536;

// Virtual keys.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
// Virtual keys from here on overlap printable ASCII: VK_LEFT is also '%' and VK_DELETE is also
// '.'. Compare them in WM_KEYDOWN, not in WM_CHAR, where they would catch typed punctuation.
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;

// ---- Styles ------------------------------------------------------------------------------------
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// Zero, so it cannot be tested with &. A window is overlapped when neither WS_POPUP nor WS_CHILD
// is set.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
// Two bits, one of which is WS_BORDER. Test (style & WS_CAPTION) == WS_CAPTION, since a plain
// non-zero test would also accept a window that has only a border.
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX. Which meaning
// applies depends on whether the style belongs to a dialog control or to a top-level window.
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
// Adds up to 0x00CF0000. WS_VISIBLE is not part of it, so a window created with this style alone
// stays hidden until ShowWindow.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010u;

constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;

// The BS_ values are kinds, not flags: BS_GROUPBOX (7) contains the bit of BS_DEFPUSHBUTTON (1).
// Mask out the low four bits and compare for equality.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_GROUPBOX = 0x7;
// The SS_ kinds up to 0xC are numbers in the low five bits, so SS_ICON (3) is not SS_CENTER plus
// SS_RIGHT. SS_NOPREFIX lies above them and is a real flag.
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_SIMPLE = 0xB;
constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
constexpr DWORD SS_GRAYFRAME = 0x8;
constexpr DWORD SS_NOPREFIX = 0x80;  // "&" shows as itself, no mnemonic
constexpr DWORD ES_PASSWORD = 0x20;
// The same bit as SS_NOPREFIX and DS_MODALFRAME; the low style bits mean something only together
// with the window's class.
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_OEMCONVERT = 0x400;

// ---- Show, metrics, colours, objects ------------------------------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;

constexpr int WHITE_BRUSH = 0;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int SYSTEM_FIXED_FONT = 16;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
// The code is the low word of wParam in WM_HSCROLL and WM_VSCROLL. For the two thumb codes Win32
// puts the position in the high word, which limits it to 16 bits.
constexpr int SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
              SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8;

// Not constexpr, because the reinterpret_cast inside MAKEINTRESOURCEA is not allowed in a constant
// expression. inline gives all files that include this one shared object.
inline LPCSTR const IDC_ARROW = MAKEINTRESOURCEA(32512);

// ---- Menus -------------------------------------------------------------------------------------
constexpr UINT MF_STRING = 0x0000;
// Zero, like MF_STRING and MF_BYCOMMAND, so it cannot be tested with &. An item is enabled when
// neither MF_GRAYED nor MF_DISABLED is set.
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

// ---- Message boxes -----------------------------------------------------------------------------
constexpr UINT MB_OK = 0x00;
// The button set is a number in the low four bits and the icon a number in the next four: MB_YESNO
// | MB_ICONQUESTION is 0x24. MB_ICONEXCLAMATION contains the bits of both other icons, so mask
// with 0xF0 and compare for equality.
constexpr UINT MB_OKCANCEL = 0x01;
constexpr UINT MB_YESNOCANCEL = 0x03;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr int ID_OK = 1, ID_CANCEL = 2, ID_YES = 6, ID_NO = 7;

// ---- Common dialog and help ----------------------------------------------------------------------
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr UINT HELP_CONTEXT = 1;
constexpr UINT HELP_HELPONHELP = 4;
constexpr UINT HELP_FINDER = 11;
constexpr UINT HELP_PARTIALKEY = 261;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// ---- Resources (handed over by each program's entry; the HINSTANCE is the table) ----------------
// A dialog template: sizes in dialog units of its font; controls in creation order (the first is
// on top). className is "BUTTON", "STATIC" or "EDIT"; text of an SS_ICON static is the icon name
// or "#number".
struct DialogItemTemplate {
    const char* className;
    const char* text;
    int id;
    DWORD style;
    // In Win32 a horizontal unit is a quarter of the dialog base width and a vertical one an
    // eighth of the base height. With a base of 6 x 13, a control of 40 x 16 units is 60 x 26
    // pixels.
    short x, y, cx, cy;
};
struct DialogTemplate {
    unsigned id;       // 0 when known by name only
    const char* name;  // nullptr when known by number only
    const char* caption;
    DWORD style;
    const char* fontName;
    int pointSize;
    short x, y, cx, cy;
    // A borrowed pointer to itemCount entries; the template neither copies nor frees them, so they
    // must live as long as it does.
    const DialogItemTemplate* items;
    size_t itemCount;
};
struct IconResource {
    unsigned id;
    const char* name;
    int width, height;
    const uint32_t* pixels;  // width * height ARGB values
};
// The table's address serves as the HINSTANCE, so it must neither move nor go away while a program
// still uses that handle.
struct ProgramResources {
    const char* (*findString)(unsigned id);  // nullptr for a missing entry
    const DialogTemplate* dialogs;
    size_t dialogCount;
    const IconResource* icons;
    size_t iconCount;
};

// ---- Calls -------------------------------------------------------------------------------------
ATOM RegisterClassA(const WNDCLASSA* windowClass);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
// As in Win32, returns whether the window was disabled before the call, not whether the call
// worked.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL IsWindowVisible(HWND window);
LONG_PTR SetWindowLongPtrA(HWND window, int offset, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int offset);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
int GetWindowTextLengthA(HWND window);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
HWND GetParent(HWND window);
HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title);
// Runs the window procedure before it returns, so a handler that sends messages can be entered
// again before it has finished. PostMessageA only queues and returns at once.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
int GetSystemMetrics(int index);

// Returns 0 for WM_QUIT, which ends the usual loop; PostQuitMessage's exit code is then in wParam.
// PeekMessageA instead returns FALSE when nothing is waiting.
BOOL GetMessageA(MSG* msg, HWND window, UINT first, UINT last);
BOOL PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// The time of the last message taken from the queue, in milliseconds; two clicks closer than
// GetDoubleClickTime (at nearly the same place) are a double click.
LONG GetMessageTime();
UINT GetDoubleClickTime();
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Call it before TranslateMessage and DispatchMessageA and skip both when it returns TRUE, as the
// message has then been handled; dispatching it again would act on the same key twice.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, void* callback);
BOOL KillTimer(HWND window, UINT_PTR id);

// Answer WM_PAINT with this and EndPaint as a pair. BeginPaint is what clears the update region; a
// handler that omits it leaves the window invalid, and WM_PAINT keeps coming.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// A null rect means the whole client area. The call only marks the area; painting follows from the
// message loop, or at once through UpdateWindow.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ScrollWindow(HWND window, int dx, int dy, const RECT* rect, const RECT* clip);
HGDIOBJ GetStockObject(int object);
// Returns the object that was selected before, which the caller should select again when it has
// finished with the DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const int* dx);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
DWORD GetSysColor(int index);

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
BOOL DestroyMenu(HMENU menu);
// The -1 for a missing item is non-zero and the state of an enabled item is 0, so the result
// cannot be read as success or failure.
BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags);  // previous state, or -1 when no such item
UINT GetMenuState(HMENU menu, UINT id, UINT flags);    // 0xFFFFFFFF when no such item
int GetMenuItemCount(HMENU menu);
int GetMenuStringA(HMENU menu, UINT id, LPSTR buffer, int size, UINT flags);
HMENU GetMenu(HWND window);
HMENU GetSubMenu(HMENU menu, int position);
HMENU GetSystemMenu(HWND window, BOOL revert);

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param);
// Ends the modal loop that DialogBoxParamA runs, and result becomes that call's return value. A
// dialog from CreateDialogParamA has no such loop and is closed with DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language);
BOOL GetSaveFileNameA(OPENFILENAMEA* request);
BOOL WinHelpA(HWND owner, LPCSTR file, UINT command, UINT_PTR data);

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum);

BOOL CreateCaret(HWND window, void* bitmap, int width, int height);
BOOL DestroyCaret();
BOOL SetCaretPos(int x, int y);
BOOL ShowCaret(HWND window);
BOOL HideCaret(HWND window);
BOOL SetCursorPos(int x, int y);

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// A movable block's handle is not its address: call GlobalLock to get a pointer and GlobalUnlock
// when done with it.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

// The clipboard holds UTF-8 text (CF_TEXT). SetClipboardData takes the GlobalAlloc block over;
// GetClipboardData's block stays the clipboard's.
constexpr UINT CF_TEXT = 1;
// Placing text takes a fixed order: OpenClipboard, EmptyClipboard, SetClipboardData,
// CloseClipboard. Close it on failure paths too, or it stays open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HGLOBAL SetClipboardData(UINT format, HGLOBAL data);
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

struct HELPINFO {
    UINT cbSize;
    int iContextType;  // HELPINFO_WINDOW
    int iCtrlId;       // the control that had the focus
    HWND hItemHandle;
    UINT_PTR dwContextId;
    POINT MousePos;
};
constexpr int HELPINFO_WINDOW = 1;

// Shift and Control of the key being delivered: negative while held.
SHORT GetKeyState(int virtualKey);

// In Win32 an index of 0xFFFFFFFF asks for the number of dropped files, and a null buffer for the
// length of one name. DragFinish releases the drop, so read all names before it.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size);
void DragFinish(HDROP drop);
