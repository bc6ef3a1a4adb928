// The x11 input method: what a key press types, as the user's input method or the locale's
// compose rules make it (dead keys, the legacy Cyrillic and Greek keysyms, a method's commits),
// as UTF-8, through an input context per top-level window. Without an input method, keys are
// taken by their keysyms alone (ASCII, Latin-1 and Unicode keysyms).
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace layer::x11 {

// Opens the input method of the user's character locale on the display; false when none opens.
// The process's locale is left as it was.
bool OpenInputMethod(Display* display);
void CloseInputMethod();

// An input context for a top-level window, its text neither pre-edited nor shown by us
// (nullptr without an input method); extraMask: the events the method needs the window to
// select beyond its own.
struct InputContext {
    XIC context = nullptr;
    long extraMask = 0;
};
InputContext CreateInputContext(Window window);
void DestroyInputContext(XIC context);
// The window's focus as the method should know it (FocusIn, FocusOut).
void FocusInputContext(XIC context, bool focused);

// A key press: its keysym (NoSymbol when the method gave text alone) and the UTF-8 text it
// types (empty when none: a function key, a dead key or a press the method kept).
struct KeyText {
    KeySym keysym = NoSymbol;
    std::string text;
};
// context nullptr: the keysym path.
KeyText LookupKey(XIC context, XKeyEvent& key);

}  // namespace layer::x11
