// The input method and the text of key presses (see input_method_x11.h).
#include "platform/x11/input_method_x11.h"

#include <X11/Xutil.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/edit_text.h"

namespace layer::x11 {

namespace {

XIM method = nullptr;

// The character beyond ASCII a keysym types without an input method: Latin-1 keysyms are their
// own code points and keysyms 0x1000000 + U stand for U; 0 for any other key.
unsigned long WideCharacterOf(KeySym k)
{
    if (k >= 0xA0 && k <= 0xFF) return static_cast<unsigned long>(k);
    if ((k & 0xFF000000) == 0x01000000) return static_cast<unsigned long>(k & 0x00FFFFFF);
    return 0;
}

}  // namespace

bool OpenInputMethod(Display* display)
{
    if (method != nullptr) return true;
    // Xlib binds a method to the character locale it opens in, and the program runs in the "C"
    // locale: for the open, and only for it, LC_CTYPE is the user's (LC_ALL, LC_CTYPE, LANG), or
    // "C" when Xlib does not support that one. The other categories are never touched.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string previous = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale())
        std::setlocale(LC_CTYPE, "C");
    // The method XMODIFIERS names; when that one does not answer, the built-in one (the
    // locale's compose rules).
    if (XSetLocaleModifiers("") != nullptr) method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (method == nullptr && XSetLocaleModifiers("@im=none") != nullptr)
        method = XOpenIM(display, nullptr, nullptr, nullptr);
    std::setlocale(LC_CTYPE, previous.c_str());
    if (method == nullptr) return false;
    // A method that cannot work without a pre-edit or status area of ours is of no use here.
    XIMStyles* styles = nullptr;
    bool usable = false;
    if (XGetIMValues(method, XNQueryInputStyle, &styles, nullptr) == nullptr && styles != nullptr) {
        for (unsigned short i = 0; i < styles->count_styles; i++)
            if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing))
                usable = true;
    }
    if (styles != nullptr) XFree(styles);
    if (!usable) CloseInputMethod();
    return method != nullptr;
}

void CloseInputMethod()
{
    if (method != nullptr) XCloseIM(method);
    method = nullptr;
}

InputContext CreateInputContext(Window window)
{
    InputContext made;
    if (method == nullptr) return made;
    made.context = XCreateIC(method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                             XNClientWindow, window, XNFocusWindow, window, nullptr);
    if (made.context != nullptr &&
        XGetICValues(made.context, XNFilterEvents, &made.extraMask, nullptr) != nullptr)
        made.extraMask = 0;
    return made;
}

void DestroyInputContext(XIC context)
{
    if (context != nullptr) XDestroyIC(context);
}

void FocusInputContext(XIC context, bool focused)
{
    if (context == nullptr) return;
    if (focused)
        XSetICFocus(context);
    else
        XUnsetICFocus(context);
}

KeyText LookupKey(XIC context, XKeyEvent& key)
{
    KeyText out;
    if (context == nullptr) {
        // The lookup's bytes are Latin-1: ASCII is taken from them (the keypad's digits among
        // it), a character beyond it from the keysym, as UTF-8.
        char bytes[8];
        int n = XLookupString(&key, bytes, sizeof bytes, &out.keysym, nullptr);
        if (n == 1 && static_cast<unsigned char>(bytes[0]) < 0x80)
            out.text.assign(1, bytes[0]);
        else if (!(key.state & ControlMask))
            out.text = TypedCharacter(WideCharacterOf(out.keysym));
        return out;
    }
    std::vector<char> buffer(64);
    Status status = 0;
    KeySym k = NoSymbol;
    int n = Xutf8LookupString(context, &key, buffer.data(), static_cast<int>(buffer.size()), &k,
                              &status);
    if (status == XBufferOverflow) {
        buffer.resize(static_cast<size_t>(n) + 1);
        n = Xutf8LookupString(context, &key, buffer.data(), static_cast<int>(buffer.size()), &k,
                              &status);
    }
    if (status == XLookupKeySym || status == XLookupBoth) out.keysym = k;
    if ((status == XLookupChars || status == XLookupBoth) && n > 0)
        out.text = ValidUtf8(std::string_view(buffer.data(), static_cast<size_t>(n)));
    return out;
}

}  // namespace layer::x11
