// The clipboard (OpenClipboard ... CloseClipboard, CF_TEXT) and the primary selection: the layer
// keeps the text; the backend makes it available to other programs (x11: the selection owner).
// The text is UTF-8, as everywhere in the layer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/window_layer.h"

namespace {

struct ClipboardState {
    bool open = false;
    HWND openedBy = nullptr;
    std::string text;
    bool hasText = false;
    HGLOBAL handedOut = nullptr;  // GetClipboardData's block: the clipboard's, freed on change
};
ClipboardState clipboard;

void DropHandedOut()
{
    if (clipboard.handedOut != nullptr) GlobalFree(clipboard.handedOut);
    clipboard.handedOut = nullptr;
}

}  // namespace

BOOL OpenClipboard(HWND owner)
{
    if (clipboard.open) return FALSE;
    clipboard.open = true;
    clipboard.openedBy = owner;
    return TRUE;
}

BOOL CloseClipboard()
{
    if (!clipboard.open) return FALSE;
    clipboard.open = false;
    clipboard.openedBy = nullptr;
    return TRUE;
}

BOOL EmptyClipboard()
{
    if (!clipboard.open) return FALSE;
    DropHandedOut();
    clipboard.text.clear();
    clipboard.hasText = false;
    return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL data)
{
    if (!clipboard.open || format != CF_TEXT || data == nullptr) return nullptr;
    // The block becomes the clipboard's: its text is taken up to the terminator, the block freed.
    const char* text = static_cast<const char*>(GlobalLock(data));
    DropHandedOut();
    clipboard.text = text != nullptr ? text : "";
    clipboard.hasText = true;
    GlobalUnlock(data);
    GlobalFree(data);
    layer::ActiveBackend().ownSelection(true, clipboard.text.data(), clipboard.text.size());
    return data;
}

HGLOBAL GetClipboardData(UINT format)
{
    if (!clipboard.open || format != CF_TEXT || !clipboard.hasText) return nullptr;
    DropHandedOut();
    clipboard.handedOut = GlobalAlloc(GMEM_MOVEABLE, clipboard.text.size() + 1);
    char* block = static_cast<char*>(GlobalLock(clipboard.handedOut));
    if (block == nullptr) return nullptr;
    std::memcpy(block, clipboard.text.c_str(), clipboard.text.size() + 1);
    GlobalUnlock(clipboard.handedOut);
    return clipboard.handedOut;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    return format == CF_TEXT && clipboard.hasText ? TRUE : FALSE;
}

namespace layer {

void SetPrimarySelection(const char* text, size_t length)
{
    ActiveBackend().ownSelection(false, text, length);
}

void ResetClipboard()
{
    DropHandedOut();
    clipboard = ClipboardState{};
}

}  // namespace layer
