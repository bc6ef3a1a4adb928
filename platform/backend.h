// The display seam: what a backend (console, headless, x11) does for the windowing layer. The
// layer keeps every window, message and state itself; a backend only shows, draws and supplies
// input. Drawing calls reach one place (the backend's draw functions); "invalidate, paint soon"
// is the layer's update region, "paint now" is UpdateWindow; input arrives by WaitInput posting
// messages through layer::PostInput, an x11 backend dispatching its events through a table.
#pragma once

#include <cstddef>
#include <string>

#include "platform/winuser.h"

namespace layer {

enum class SelectionSource { OURS, FOREIGN, NONE };

struct Backend {
    const char* name;
    // A top-level window was shown or hidden (also minimised / maximised: the show command).
    void (*windowShown)(HWND window, int showCommand, bool visible);
    void (*windowDestroyed)(HWND window);
    // A top-level window moved or was resized, or its caption changed.
    void (*windowChanged)(HWND window);
    // A paint of a window's client area begins and ends: drawing between the two goes to a
    // back buffer that is copied once at the end.
    void (*paintBegin)(HWND window);
    void (*paintEnd)(HWND window);
    // Drawing into a window's client area (x, y in client pixels). fillRect: rect opaque in bg.
    void (*drawText)(HWND window, int x, int y, const char* text, int count, COLORREF text_,
                     COLORREF background, const RECT* clip, bool opaque);
    void (*fillRect)(HWND window, const RECT& rect, COLORREF color);
    void (*scroll)(HWND window, int dx, int dy);
    void (*beep)();
    // Waits at most timeoutMs (-1: no limit) for input and posts what arrives. Returns true when
    // something was posted. A backend without an input source returns false at once.
    bool (*waitInput)(int timeoutMs);
    bool hasInputSource;
    // A modal window waits for the user with nothing queued: act on it (prompt, responder).
    // Returns false when the backend leaves it to real input (x11).
    bool (*modalIdle)(HWND dialog);
    void (*mainOutput)(const char* bytes, size_t length);
    void (*startupComplete)();
    void (*flush)();
    bool (*userWaits)();
    // The layer's clipboard (clipboard true) or primary selection changed to this UTF-8 text.
    void (*ownSelection)(bool clipboard, const char* text, size_t length);
    // Where the clipboard's (or the primary selection's) text is now: the layer's own (OURS),
    // another program's, fetched into text as UTF-8 (FOREIGN; with text null only whether
    // there is one), or none. Null: always the layer's own (console, headless).
    SelectionSource (*fetchSelection)(bool clipboard, std::string* text);
};

extern const Backend consoleBackend;
extern const Backend headlessBackend;
// The x11 backend lives in a module of its own (peelbox_x11.so beside the program), so that the
// window-system libraries are loaded only when it is chosen. Inside the module:
extern const Backend x11Backend;
bool OpenX11Display();  // opens the display and the fonts; false when it cannot
// Loads the module and opens the display: the backend, or nullptr with the reason in why.
const Backend* LoadX11Backend(std::string& why);
const Backend& ActiveBackend();

}  // namespace layer
