// Painting and the small drawing state: update regions (one rectangle per window, erase flag
// kept), device contexts with font and colours, stock fonts as fixed cells, the text calls that
// hand drawing to the backend, system colours, scroll bars, the caret, the cursor position,
// beeps, movable memory and dropped files. Drawing itself happens only in the backend.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

// The address of a record is the HDC itself. The text calls read font and colours at the moment
// they draw, so a change affects only later drawing on that context.
struct DcRecord {
    HWND window;
    HGDIOBJ font;
    COLORREF text, background;
};

// The device contexts handed out and not yet released: a paint takes one and gives it back, so
// there are seldom more than two. Released records are kept for the next (a paint per output
// line would otherwise allocate and free one each time).
std::vector<DcRecord*> liveDcs;
// A record sits in just one of the two lists: live ones are raw pointers freed by hand, spare ones
// are owned by their unique_ptr.
std::vector<std::unique_ptr<DcRecord>> spareDcs;
constexpr size_t SPARE_DCS = 8;
CaretState caret{};
// The caret shows only at 0; each count above that is one ShowCaret still owed.
int caretHideCount = 1;
int beeps = 0;
POINT cursor{0, 0};

// Stock objects are small tagged values; they are never freed.
HGDIOBJ Stock(int id) { return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x5000 + id)); }

// Compares addresses and never reads through dc, so a null or released handle gives nullptr.
// Records are reused, though: an HDC kept after its release can match a newer context at the same
// address.
DcRecord* FindDc(HDC dc)
{
    auto* d = static_cast<DcRecord*>(dc);
    for (size_t i = liveDcs.size(); i-- > 0;)  // the newest first: it is the one in use
        if (liveDcs[i] == d) return d;
    return nullptr;
}

HDC NewDc(HWND window)
{
    DcRecord* d;
    if (!spareDcs.empty()) {
        // release() must come before pop_back(), which would otherwise delete the record being
        // handed out.
        d = spareDcs.back().release();
        spareDcs.pop_back();
    } else {
        d = new DcRecord{};
    }
    *d = DcRecord{window, Stock(SYSTEM_FIXED_FONT), RGB(0, 0, 0), RGB(255, 255, 255)};
    WindowRecord* w = FindWindowRecord(window);
    // With no font set, FontCell falls through to its last branch and answers with the dialog base
    // cell.
    if (w != nullptr && w->kind != ControlKind::NONE) d->font = nullptr;  // dialog font
    liveDcs.push_back(d);
    return d;
}

// A pointer that is not in the live list is ignored, so ending the same paint twice does not free
// its record twice.
void FreeDc(HDC dc)
{
    auto* d = static_cast<DcRecord*>(dc);
    for (size_t i = liveDcs.size(); i-- > 0;) {
        if (liveDcs[i] != d) continue;
        liveDcs.erase(liveDcs.begin() + static_cast<long>(i));
        if (spareDcs.size() < SPARE_DCS)
            spareDcs.emplace_back(d);
        else
            delete d;
        return;
    }
}

// Clips r in place to the area from 0,0 to width,height and tells whether anything is left. In a
// 40 by 30 client, {-5, 10, 50, 40} becomes {0, 10, 40, 30}; a rectangle wholly outside ends with
// its edges crossed or equal and gives false.
bool Intersect(RECT& r, LONG width, LONG height)
{
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    return r.left < r.right && r.top < r.bottom;
}

}  // namespace

// The backend's drawText takes no font argument, so TextOutA and ExtTextOutA leave the context's
// font here just before calling it.
HGDIOBJ drawFont = nullptr;
size_t drawMnemonic = std::string::npos;
namespace {
int dialogBaseX = DIALOG_BASE_X, dialogBaseY = DIALOG_BASE_Y;
}
int DialogBaseX() { return dialogBaseX; }
int DialogBaseY() { return dialogBaseY; }
// Each axis falls back to its default on its own when given zero or a negative value, so neither
// base can become zero through this call.
void SetDialogBase(int x, int y)
{
    dialogBaseX = x > 0 ? x : DIALOG_BASE_X;
    dialogBaseY = y > 0 ? y : DIALOG_BASE_Y;
}

namespace {
int CellMeasure(HGDIOBJ font, const char* text, size_t length)
{
    int width, height, leading;
    FontCell(static_cast<HFONT>(font), width, height, leading);
    int characters = 0;
    // In UTF-8 the continuation bytes have the form 10xxxxxx, so skipping them counts characters,
    // not bytes: 41 C3 A9 is three bytes but two characters, 16 units in a cell 8 wide.
    for (size_t i = 0; i < length; i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) characters++;
    return characters * width;
}
TextMeasure textMeasure = CellMeasure;
}  // namespace

// Passing nullptr brings back the cell count, so textMeasure is never null and MeasureText can
// call it unchecked.
void SetTextMeasure(TextMeasure measure)
{
    textMeasure = measure != nullptr ? measure : CellMeasure;
}
int MeasureText(HGDIOBJ font, const char* text, size_t length)
{
    return textMeasure(font, text, length);
}

HWND WindowOfDC(HDC dc)
{
    DcRecord* d = FindDc(dc);
    return d ? d->window : nullptr;
}

// A null font, or one that is none of the three fixed stock fonts, gets the dialog base, which is
// used as set and not scaled here.
void FontCell(HFONT font, int& width, int& height, int& externalLeading)
{
    externalLeading = 0;
    if (font == Stock(SYSTEM_FIXED_FONT)) {
        width = ScaledForDpi(8);
        height = ScaledForDpi(16);
    } else if (font == Stock(ANSI_FIXED_FONT) || font == Stock(OEM_FIXED_FONT)) {
        width = ScaledForDpi(8);
        height = ScaledForDpi(12);
    } else {
        width = DialogBaseX();
        height = DialogBaseY();
    }
}

// Every HDC still held by a caller is invalid after this. The text measure and the dialog base
// stay as they were set.
void ResetGdi()
{
    for (DcRecord* d : liveDcs) delete d;
    liveDcs.clear();
    spareDcs.clear();
    caret = {};
    caretHideCount = 1;
    beeps = 0;
    cursor = {0, 0};
}

CaretState GetCaretState()
{
    CaretState c = caret;
    // Visibility is worked out on the copy; the stored flag is not kept up to date.
    c.shown = caret.owner != nullptr && caretHideCount == 0;
    return c;
}

int BeepCount() { return beeps; }

// The beep hook the active backend installs: counted, then the backend's own beep.
void BackendBeep(UINT)
{
    beeps++;
    ActiveBackend().beep();
}
POINT LastCursorPos() { return cursor; }

}  // namespace layer

using namespace layer;

// A null rect means the whole client area. A second rectangle widens the pending one to their
// common bounds: {0, 0, 10, 10} and {50, 50, 60, 60} give {0, 0, 60, 60}.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    LONG cw, ch;
    ClientSize(*w, cw, ch);
    RECT r = rect ? *rect : RECT{0, 0, cw, ch};
    if (!Intersect(r, cw, ch)) return TRUE;
    if (!w->hasUpdate) {
        w->update = r;
        w->hasUpdate = true;
        // Called only when a window goes from no update to one, to pair with the single
        // NoteUpdateCleared in BeginPaint.
        NoteUpdateSet();
    } else {
        if (r.left < w->update.left) w->update.left = r.left;
        if (r.top < w->update.top) w->update.top = r.top;
        if (r.right > w->update.right) w->update.right = r.right;
        if (r.bottom > w->update.bottom) w->update.bottom = r.bottom;
    }
    // The flag stays set until BeginPaint; a later call with erase FALSE does not take it back.
    if (erase) w->eraseUpdate = true;
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    if (w->hasUpdate) SendMessageA(window, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || paint == nullptr) return nullptr;
    paint->hdc = NewDc(window);
    w->paintedAt = std::chrono::steady_clock::now();
    ActiveBackend().paintBegin(window);
    paint->rcPaint = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
    // The console shows no pixels: a paint there has nothing to cover, so a window does not
    // walk its lines for it on every message (what the console shows comes from elsewhere).
    if (CurrentBackend() == BackendKind::CONSOLE) paint->rcPaint = RECT{0, 0, 0, 0};
    paint->fErase = w->eraseUpdate ? TRUE : FALSE;
    // The fill uses the window's own update rectangle, not rcPaint, which has been emptied on the
    // console.
    if (w->hasUpdate && w->eraseUpdate) {
        COLORREF bg =
            w->kind == ControlKind::NONE ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE);
        ActiveBackend().fillRect(window, w->update, bg);
    }
    // The update is cleared here, after its last use, and not in EndPaint: an InvalidateRect made
    // during the paint then starts a new update that survives it.
    if (w->hasUpdate) NoteUpdateCleared();
    w->hasUpdate = false;
    w->eraseUpdate = false;
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    // The window may have been destroyed while painting; the context is still given back.
    if (FindWindowRecord(window) != nullptr) ActiveBackend().paintEnd(window);
    if (paint != nullptr) FreeDc(paint->hdc);
    return TRUE;
}

HDC GetDC(HWND window) { return FindWindowRecord(window) ? NewDc(window) : nullptr; }

int ReleaseDC(HWND, HDC dc)
{
    if (FindDc(dc) == nullptr) return 0;
    FreeDc(dc);
    return 1;
}

BOOL ScrollWindow(HWND window, int dx, int dy, const RECT*, const RECT*)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    LONG cw, ch;
    ClientSize(*w, cw, ch);
    ActiveBackend().scroll(window, dx, dy);
    // The strip the moved pixels uncovered needs painting.
    RECT strip{0, 0, cw, ch};
    // A scroll by dy = -16 in a client 300 high leaves the strip from 284 to 300. A distance
    // larger than the client is clipped by InvalidateRect.
    if (dy > 0)
        strip.bottom = dy;
    else if (dy < 0)
        strip.top = ch + dy;
    if (dx > 0)
        strip.right = dx;
    else if (dx < 0)
        strip.left = cw + dx;
    InvalidateRect(window, &strip, TRUE);
    return TRUE;
}

HGDIOBJ GetStockObject(int object) { return Stock(object); }

// The font is the only object a context holds, so the object goes there and the old one is
// returned for selecting back. nullptr can mean an unknown dc or a control's unset font.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr) return nullptr;
    HGDIOBJ old = d->font;
    d->font = object;
    return old;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr || metrics == nullptr) return FALSE;
    int width, height, leading;
    FontCell(d->font, width, height, leading);
    *metrics = {};
    metrics->tmHeight = height;
    // Taking the descent off the height, instead of rounding both, keeps their sum exact: 18 gives
    // 14 and 4.
    metrics->tmAscent = height - height / 4;
    metrics->tmDescent = height / 4;
    metrics->tmExternalLeading = leading;
    metrics->tmAveCharWidth = width;
    metrics->tmMaxCharWidth = width;
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr || text == nullptr || count < 0) return FALSE;
    drawFont = d->font;
    ActiveBackend().drawText(d->window, x, y, text, count, d->text, d->background, nullptr, true);
    return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const int*)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr) return FALSE;
    drawFont = d->font;
    // The fill must precede the text or it would cover it. With no text or a zero count, the call
    // just fills the rectangle.
    if ((options & ETO_OPAQUE) && rect != nullptr)
        ActiveBackend().fillRect(d->window, *rect, d->background);
    if (text != nullptr && count > 0)
        ActiveBackend().drawText(d->window, x, y, text, static_cast<int>(count), d->text,
                                 d->background, (options & ETO_CLIPPED) ? rect : nullptr, false);
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR, int count, SIZE* size)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr || size == nullptr) return FALSE;
    int width, height, leading;
    FontCell(d->font, width, height, leading);
    // The string is not looked at: count alone decides, so 5 in a cell 8 wide gives 40, and a
    // negative count gives 0.
    size->cx = width * (count < 0 ? 0 : count);
    size->cy = height;
    return TRUE;
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr) return 0;
    COLORREF old = d->background;
    d->background = color;
    return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    DcRecord* d = FindDc(dc);
    if (d == nullptr) return 0;
    COLORREF old = d->text;
    d->text = color;
    return old;
}

DWORD GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);
    }
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    // Any bar value other than SB_HORZ means the vertical bar, here and in the three calls below.
    ScrollInfo& s = bar == SB_HORZ ? w->hScroll : w->vScroll;
    s.minimum = minimum;
    s.maximum = maximum;
    // The position is pulled into the new range: 50 becomes 20 when the range shrinks to 0 to 20.
    if (s.position < minimum) s.position = minimum;
    if (s.position > maximum) s.position = maximum;
    return TRUE;
}

// Returns the position before the call, not the clamped new one; 0 also stands for an unknown
// window.
int SetScrollPos(HWND window, int bar, int position, BOOL)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    ScrollInfo& s = bar == SB_HORZ ? w->hScroll : w->vScroll;
    int old = s.position;
    if (position < s.minimum) position = s.minimum;
    if (position > s.maximum) position = s.maximum;
    s.position = position;
    return old;
}

int GetScrollPos(HWND window, int bar)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    return bar == SB_HORZ ? w->hScroll.position : w->vScroll.position;
}

BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || minimum == nullptr || maximum == nullptr) return FALSE;
    const ScrollInfo& s = bar == SB_HORZ ? w->hScroll : w->vScroll;
    *minimum = s.minimum;
    *maximum = s.maximum;
    return TRUE;
}

// There is one caret for all windows, so creating one replaces the caret of any other and puts it
// at 0,0.
BOOL CreateCaret(HWND window, void*, int width, int height)
{
    if (FindWindowRecord(window) == nullptr) return FALSE;
    caret = {window, false, 0, 0, width, height};
    caretHideCount = 1;  // a new caret starts hidden
    return TRUE;
}

BOOL DestroyCaret()
{
    caret = {};
    caretHideCount = 1;
    return TRUE;
}

BOOL SetCaretPos(int x, int y)
{
    if (caret.owner == nullptr) return FALSE;
    caret.x = x;
    caret.y = y;
    return TRUE;
}

// Hides nest: after two HideCaret calls it takes two of these to show the caret again. Refusing at
// 0 keeps the count from going negative.
BOOL ShowCaret(HWND)
{
    if (caret.owner == nullptr || caretHideCount == 0) return FALSE;
    caretHideCount--;
    return TRUE;
}

BOOL HideCaret(HWND)
{
    if (caret.owner == nullptr) return FALSE;
    caretHideCount++;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    cursor = {x, y};  // recorded only: no pointer to move on the console or headless
    return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes)
{
    // A zero size becomes one byte, since malloc and calloc may return null for zero, which the
    // caller would take for failure.
    void* block = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                          : std::malloc(bytes ? bytes : 1);
    return block;
}

// The handle is the block's address, so locking returns it unchanged and no lock count is kept.
void* GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL) { return TRUE; }
HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}

namespace {
struct DropRecord {
    std::string path;
};
}  // namespace

// The record travels as the message's WPARAM and belongs to the receiver from then on, who frees
// it with DragFinish. Windows without WS_EX_ACCEPTFILES get nothing.
void layer::DropFile(HWND window, const char* path)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || (w->exStyle & WS_EX_ACCEPTFILES) == 0 || path == nullptr) return;
    auto* drop = new DropRecord{path};
    PostInput(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size)
{
    auto* d = static_cast<DropRecord*>(drop);
    if (d == nullptr) return 0;
    // This index asks for the number of files, and a drop holds just one path.
    if (index == 0xFFFFFFFFu) return 1;
    if (index != 0) return 0;
    if (buffer == nullptr || size == 0) return static_cast<UINT>(d->path.size());
    // One byte is kept for the terminator: a path of 10 bytes with size 6 copies 5 and returns 5.
    // Without a buffer the full length is returned, terminator not counted.
    size_t n = d->path.size() < size - 1 ? d->path.size() : size - 1;
    std::memcpy(buffer, d->path.data(), n);
    buffer[n] = '\0';
    return static_cast<UINT>(n);
}

// The drop handle must not be queried after this; a null one is harmless.
void DragFinish(HDROP drop) { delete static_cast<DropRecord*>(drop); }
