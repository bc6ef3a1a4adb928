// The clipboard (OpenClipboard ... CloseClipboard, CF_TEXT) and the primary selection: the layer
// keeps the text it was given; the backend makes it available to other programs (x11: the
// selection owner) and, where another program holds the clipboard or the selection now, fetches
// that program's text instead. The text is UTF-8, as everywhere in the layer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace {

struct ClipboardState {
    bool open = false;
    HWND openedBy = nullptr;
    std::string text;
    bool hasText = false;
    std::string primary;          // the primary selection we offer
    HGLOBAL handedOut = nullptr;  // GetClipboardData's block: the clipboard's, freed on change
};
ClipboardState clipboard;

void DropHandedOut()
{
    if (clipboard.handedOut != nullptr) GlobalFree(clipboard.handedOut);
    clipboard.handedOut = nullptr;
}

// The clipboard's (clipboard true) or the primary selection's text wherever it is now: false
// when there is none.
bool CurrentText(bool ofClipboard, std::string& text)
{
    auto fetch = layer::ActiveBackend().fetchSelection;
    layer::SelectionSource source =
        fetch != nullptr ? fetch(ofClipboard, &text) : layer::SelectionSource::OURS;
    if (source == layer::SelectionSource::FOREIGN) return true;
    if (source == layer::SelectionSource::NONE) return false;
    if (!ofClipboard) {
        text = clipboard.primary;
        return !text.empty();
    }
    text = clipboard.text;
    return clipboard.hasText;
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
    if (!clipboard.open || format != CF_TEXT) return nullptr;
    std::string text;
    if (!CurrentText(true, text)) return nullptr;
    DropHandedOut();
    clipboard.handedOut = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    char* block = static_cast<char*>(GlobalLock(clipboard.handedOut));
    if (block == nullptr) return nullptr;
    std::memcpy(block, text.c_str(), text.size() + 1);
    GlobalUnlock(clipboard.handedOut);
    return clipboard.handedOut;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    if (format != CF_TEXT) return FALSE;
    auto fetch = layer::ActiveBackend().fetchSelection;
    layer::SelectionSource source =
        fetch != nullptr ? fetch(true, nullptr) : layer::SelectionSource::OURS;
    if (source == layer::SelectionSource::OURS) return clipboard.hasText ? TRUE : FALSE;
    return source == layer::SelectionSource::FOREIGN ? TRUE : FALSE;
}

namespace layer {

void SetPrimarySelection(const char* text, size_t length)
{
    clipboard.primary.assign(text, length);
    ActiveBackend().ownSelection(false, text, length);
}

bool ReadPrimarySelection(std::string& text) { return CurrentText(false, text); }

bool PutTextOnClipboard(HWND window, const std::string& text)
{
    if (!OpenClipboard(window)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    char* bytes = static_cast<char*>(GlobalLock(block));
    bool placed = false;
    if (bytes != nullptr) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(block);
        placed = SetClipboardData(CF_TEXT, block) != nullptr;
    }
    if (!placed && block != nullptr) GlobalFree(block);
    CloseClipboard();
    return placed;
}

void ResetClipboard()
{
    DropHandedOut();
    clipboard = ClipboardState{};
}

}  // namespace layer
