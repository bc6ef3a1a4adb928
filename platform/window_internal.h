// Records of the windowing layer shared by its files: windows, classes, menus, the queue's
// posting side and the dialog manager's helpers. Not for the programs above the layer.
// An HWND is the index + 1 of its slot in the window table; slots are never reused within a
// process, so a destroyed window's handle stays invalid.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/winuser.h"

namespace layer {

enum class ControlKind { NONE, BUTTON, STATIC, EDIT, DIALOG, MESSAGE_BOX };

struct ScrollInfo {
    int minimum = 0, maximum = 0, position = 0;
};

struct MenuItem {
    UINT flags;
    UINT_PTR id;  // the submenu handle for MF_POPUP
    std::string text;
};
struct MenuRecord {
    std::vector<MenuItem> items;
    bool popup;
};

struct WindowRecord {
    HWND handle = nullptr;
    std::string className;
    WNDPROC proc = nullptr;
    DLGPROC dialogProc = nullptr;
    HWND parent = nullptr;  // children
    HWND owner = nullptr;   // top-level windows
    DWORD style = 0, exStyle = 0;
    UINT classStyle = 0;
    std::string text;
    RECT rect{};  // screen pixels for top-level windows, parent client pixels for children
    int showCommand = 0;
    bool enabled = true;
    int id = 0;
    std::vector<LONG_PTR> extra;
    std::vector<HWND> children;
    bool hasUpdate = false, eraseUpdate = false;
    RECT update{};
    std::chrono::steady_clock::time_point paintedAt{};  // the last BeginPaint
    HMENU menu = nullptr, systemMenu = nullptr;
    HBRUSH background = nullptr;
    ControlKind kind = ControlKind::NONE;
    size_t editLimit = 30000;
    // Edit fields: the caret and the selection's other end, byte offsets into text at character
    // starts (npos: the end of the text; set text puts both there).
    size_t caret = std::string::npos, anchor = std::string::npos;
    // Pixels of the field's text scrolled out at the left; a press-drag selecting with the
    // pointer's last x (client pixels, outside the field while it scrolls).
    int editScroll = 0;
    bool selecting = false;
    int dragX = 0;
    ScrollInfo hScroll, vScroll;
    HFONT font = nullptr;
    bool destroying = false;
    // Dialogs.
    bool modal = false, ended = false;
    INT_PTR result = 0;
    int escapeId = ID_CANCEL;  // message boxes: Cancel, else No, else OK
    HWND lastFocus = nullptr;
    int idleRounds = 0;  // modal waits answered by Esc at the end of input
};

WindowRecord* FindWindowRecord(HWND window);
// The top-level window a window belongs to (itself for a top-level window).
HWND TopLevelOf(HWND window);
bool IsDescendant(HWND window, HWND ancestor);
// Client size of a window (its rectangle less caption, menu, border and scroll bars).
void ClientSize(const WindowRecord& w, LONG& width, LONG& height);
// Input from a backend or a test: queued in order with the posted messages.
void PostInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Visible in the sense of WS_VISIBLE on the window and every parent.
bool ReallyVisible(const WindowRecord& w);
// Runs a modal loop for dialog until it ends or is destroyed; returns its result (-1 when
// destroyed before it ended). The owner is disabled meanwhile and put back as it was.
INT_PTR RunModal(HWND dialog, HWND owner, bool destroy = true);
// Dialog controls in creation order.
const std::vector<HWND>& ChildrenOf(HWND window);
// The label of a control without "&", and its mnemonic (lower case, 0 when none).
std::string PlainLabel(const std::string& label);
char MnemonicOf(const std::string& label);
// A label as drawn: without its "&" marks ("&&" draws one "&"), and the byte offset in plain of
// the character the first single "&" marks, to be underlined (npos: none).
struct LabelText {
    std::string plain;
    size_t mnemonicAt = std::string::npos;
};
LabelText SplitLabel(const std::string& label);
// The mnemonic of a control as the dialog keyboard sees it: a button's or group box's label, a
// static text's unless SS_NOPREFIX (or an icon or frame); 0 when none.
char ControlMnemonic(const WindowRecord& control);
// Presses a dialog button as a click would (enabled, visible); false when it cannot be.
bool PressButton(HWND button);
// Presses Esc in a modal window: IDCANCEL to a dialog, the escape button of a message box.
void PressEscape(HWND dialog);
// The default push button of a dialog (DM_GETDEFID), or nullptr.
HWND DefaultButton(HWND dialog);
// Shift and Control state of the key being delivered (Tab / Shift+Tab, field keys).
extern bool shiftDown;
extern bool controlDown;
// Dialog units to pixels for the layer's fixed dialog font.
constexpr int DIALOG_BASE_X = 6, DIALOG_BASE_Y = 13;
// The dialog base units in use: the fixed ones above, or the x11 backend's dialog font.
int DialogBaseX();
int DialogBaseY();
void SetDialogBase(int x, int y);
// The screen in pixels and its dots per inch (the x11 backend's; 1024 x 768 at 96 otherwise).
void SetScreenMetrics(int width, int height, int dpi);
int ScreenDpi();
// A length in pixels at 96 dpi, at the screen's dpi.
int ScaledForDpi(int pixelsAt96);
// The width in pixels of UTF-8 text in a font (nullptr: the dialog font). By default a cell per
// character of FontCell; the x11 backend measures with its fonts.
using TextMeasure = int (*)(HGDIOBJ font, const char* text, size_t length);
void SetTextMeasure(TextMeasure measure);
int MeasureText(HGDIOBJ font, const char* text, size_t length);
// The font of the DC whose text is being handed to the backend's drawText.
extern HGDIOBJ drawFont;
// The byte offset in that text of the character a label underlines as its mnemonic (npos: none);
// set by the controls around the call.
extern size_t drawMnemonic;
// The x11 help viewer: shows a help file's text in its window; false when it cannot be read.
bool ShowHelpViewer(const char* file);
// A menu's record (nullptr when the handle is none).
const MenuRecord* MenuOf(HMENU menu);
// The primary selection's text, ours or (x11) another program's; false when there is none.
bool ReadPrimarySelection(std::string& text);
// Window classes of the controls; registered on first use.
void RegisterControlClasses();
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT DialogWindowProc(HWND, UINT, WPARAM, LPARAM);
// Font cells of the stock fonts (console and headless backends).
void FontCell(HFONT font, int& width, int& height, int& externalLeading);
// Console prompts shown (the last one kept for tests).
void NotePrompt(const std::string& text);
// The queue counts windows with a non-empty update region (paint scan only when some are).
void NoteUpdateCleared();
void NoteUpdateSet();
// The first window in creation order with an update region that was last painted no later than
// paintedBy, or nullptr; nextDue gets the earliest last paint among the invalid windows passed
// over (time_point::max() when none was).
HWND FindInvalidWindow(std::chrono::steady_clock::time_point paintedBy,
                       std::chrono::steady_clock::time_point& nextDue);
// The resources of an instance (nullptr: the program's own).
const ProgramResources* ResourcesOf(HINSTANCE instance);
// Takes the next message without waiting (posted, quit, paint, due timer); false when none.
bool TakeNextMessage(MSG& msg);
// Waits until a timer is due or the backend posts input (at most limitMs when not -1); false
// when nothing can ever come.
bool WaitForMessage(int limitMs = -1);
// Device contexts.
HWND WindowOfDC(HDC dc);
void ResetGdi();
void BackendBeep(UINT type);
void ResetMenus();
void ResetQueue();

}  // namespace layer
