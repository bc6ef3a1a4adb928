// The headless backend: nothing is drawn and nothing is read. Tests drive it in-process: they
// inject clicks, keys, menu choices and drops, answer modal windows through a responder, and read
// window state through the Win32 calls and the layer's queries.
#include <string>

#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

ModalResponder responder = nullptr;
void* responderContext = nullptr;
bool userWaits = false;
std::string lastPrompt;

void NoShow(HWND, int, bool) {}
void NoDestroy(HWND) {}
void NoText(HWND, int, int, const char*, int, COLORREF, COLORREF, const RECT*, bool) {}
void NoFill(HWND, const RECT&, COLORREF) {}
void NoScroll(HWND, int, int) {}
void NoWindowChange(HWND) {}
void NoBeep() {}
bool NoInput(int) { return false; }
void NoOutput(const char*, size_t) {}
void Nothing() {}
bool Waits() { return userWaits; }
void NoSelection(bool, const char*, size_t) {}

// A modal window waits: the test's responder acts; without one, or when it leaves the window
// open round after round, the window gets Esc and at last Cancel.
bool HeadlessModalIdle(HWND dialog)
{
    WindowRecord* d = FindWindowRecord(dialog);
    if (d == nullptr) return true;
    if (++d->idleRounds > 50 || responder == nullptr) {
        PressEscape(dialog);
        d = FindWindowRecord(dialog);
        if (d != nullptr && !d->ended && d->idleRounds > 52) EndDialog(dialog, ID_CANCEL);
        return true;
    }
    responder(dialog, responderContext);
    DrainMessages();
    return true;
}

}  // namespace

const Backend headlessBackend = {
    "headless", NoShow,   NoDestroy, NoWindowChange, NoWindowChange, NoWindowChange,    NoText,
    NoFill,     NoScroll, NoBeep,    NoInput,        false,          HeadlessModalIdle, NoOutput,
    Nothing,    Nothing,  Waits,     NoSelection,    nullptr,
};

void SetModalResponder(ModalResponder r, void* context)
{
    responder = r;
    responderContext = context;
}

void SetUserWaits(bool waits) { userWaits = waits; }

void NotePrompt(const std::string& text) { lastPrompt = text; }
std::string LastPromptText() { return lastPrompt; }

bool ClickButton(HWND button) { return PressButton(button); }

void PressKey(HWND window, UINT virtualKey, bool shift, bool control)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return;
    LPARAM charBits = 0;
    if (virtualKey == VK_RETURN || virtualKey == VK_ESCAPE || virtualKey == VK_TAB ||
        virtualKey == VK_BACK || virtualKey == VK_SPACE)
        charBits = (1 << 24) | static_cast<LPARAM>(virtualKey == VK_RETURN ? '\r' : virtualKey);
    shiftDown = shift;
    controlDown = control;
    MSG down{window, WM_KEYDOWN, virtualKey, charBits, 0, {0, 0}};
    HWND top = TopLevelOf(window);
    WindowRecord* t = FindWindowRecord(top);
    bool dialog =
        t != nullptr && (t->kind == ControlKind::DIALOG || t->kind == ControlKind::MESSAGE_BOX);
    if (!(dialog && IsDialogMessageA(top, &down))) {
        TranslateMessage(&down);
        DispatchMessageA(&down);
    }
    DrainMessages();
    MSG up{window, WM_KEYUP, virtualKey, 0, 0, {0, 0}};
    if (FindWindowRecord(window) != nullptr &&
        !(dialog && FindWindowRecord(top) && IsDialogMessageA(top, &up)))
        DispatchMessageA(&up);
    shiftDown = controlDown = false;
}

void TypeText(HWND window, const char* text)
{
    for (const char* p = text; *p && FindWindowRecord(window) != nullptr; p++) {
        MSG m{window, WM_CHAR, static_cast<unsigned char>(*p), 0, 0, {0, 0}};
        HWND top = TopLevelOf(window);
        WindowRecord* t = FindWindowRecord(top);
        bool dialog =
            t != nullptr && (t->kind == ControlKind::DIALOG || t->kind == ControlKind::MESSAGE_BOX);
        if (!(dialog && IsDialogMessageA(top, &m))) DispatchMessageA(&m);
    }
}

}  // namespace layer
