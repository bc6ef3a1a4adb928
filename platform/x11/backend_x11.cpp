// The x11 backend: every shown top-level window is an X window with a back buffer (a pixmap);
// paints draw into the buffer and the changed part is copied once per paint. Controls are
// input-only X subwindows at their rectangles (named "class#id:text" so that tools can find
// them); the menu bar, scroll bars, control frames and caret are drawn here, text with Xft in
// runs of one colour. Events are dispatched through a table indexed by the X event type.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/edit_text.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"
#include "platform/x11/input_method_x11.h"
#include "platform/x11/selection_x11.h"

namespace layer {

namespace {

// Frame parts in pixels at the screen's dpi (set when the display opens).
int menuBarHeight = 20, scrollSize = 16, popupItemHeight = 20, popupSeparatorHeight = 8;

// A control's input-only subwindow and what it was last given (set again only when changed).
struct ControlWindow {
    Window win = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
};

struct TopWindow {
    HWND hwnd = nullptr;
    Window win = 0;
    Pixmap back = 0;
    XftDraw* draw = nullptr;
    int width = 0, height = 0;  // the X window: client, scroll bars and menu bar
    std::map<HWND, ControlWindow> controls;
    bool dirty = false;
    RECT dirtyRect{};
    bool caretDrawn = false;
    RECT caretRect{};
    ScrollInfo lastV{-1, -1, -1}, lastH{-1, -1, -1};
    Window transientFor = 0;  // what WM_TRANSIENT_FOR names now (dialogs and boxes)
    XIC input = nullptr;      // the input method's context (none without a method)
};

struct PopupState {
    Window win = 0;
    HWND owner = nullptr;
    HMENU menu = nullptr;
    int barIndex = -1;
    int x = 0, y = 0, width = 0, height = 0;
    int highlight = -1;  // the item under the mouse or chosen by the arrow keys
};

Display* display = nullptr;
int screen = 0;
Visual* visual = nullptr;
Colormap colormap = 0;
GC gc = nullptr;
Atom wmDeleteWindow, wmProtocols, netWmName, utf8String;
Atom xdndAware, xdndEnter, xdndPosition, xdndStatus, xdndDrop, xdndFinished, xdndSelection,
    xdndActionCopy, uriList, dropProperty;
XftFont* fixed16 = nullptr;  // SYSTEM_FIXED_FONT cells
XftFont* fixed12 = nullptr;  // ANSI / OEM fixed cells
XftFont* dialogFont = nullptr;
std::map<HWND, std::unique_ptr<TopWindow>> tops;
std::map<Window, HWND> controlOf;  // control subwindows
PopupState popup;
int paintDepth = 0;
HWND painting = nullptr;  // the window between its paint's begin and end
int posted = 0;
Window dropSource = 0;
// An unmapped window that stands for the application: every top-level names it as its group
// leader and client leader; a dialog with no shown owner is transient for the group.
Window groupLeader = 0;
HWND dropTarget = nullptr;
// The last press of the first button, for double clicks: a second press on the same window
// within the double-click time and a few pixels is a double click; the press after a double
// click starts again (a third press is a plain one, which a text window takes for a triple).
Time lastClickTime = 0;
int lastClickX = 0, lastClickY = 0;
HWND lastClickWindow = nullptr;
Time lastUserTime = CurrentTime;  // of the last key or button: when a selection is taken
// Events read while a paste waited for another program's answer, handled at the next wait.
std::deque<XEvent> setAside;

HGDIOBJ StockFont(int id) { return GetStockObject(id); }

TopWindow* TopOf(HWND window)
{
    auto it = tops.find(TopLevelOf(window));
    return it == tops.end() ? nullptr : it->second.get();
}

HWND TopByX(Window win)
{
    for (auto& [h, t] : tops)
        if (t->win == win) return h;
    return nullptr;
}

int BorderOf(const WindowRecord& w)
{
    return (w.style & WS_THICKFRAME) ? 4 : ((w.style & (WS_BORDER | DS_MODALFRAME)) ? 3 : 0);
}

int CaptionOf(const WindowRecord& w)
{
    return (w.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
}

int MenuHeightOf(const WindowRecord& w) { return w.menu != nullptr ? menuBarHeight : 0; }

// The X window of a top-level covers its client area with the scroll bars and the menu bar: the
// frame and caption are the window manager's.
void InnerSize(const WindowRecord& w, int& width, int& height)
{
    width = w.rect.right - w.rect.left - 2 * BorderOf(w);
    height = w.rect.bottom - w.rect.top - 2 * BorderOf(w) - CaptionOf(w);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
}

// Where a top-level X window asks to be: the corner of the layer's window rectangle, which a
// window manager takes for its frame's corner (north-west gravity, as the size hints say).
void FramePosition(const WindowRecord& w, int& x, int& y)
{
    x = w.rect.left;
    y = w.rect.top;
}

// Offset of a window's client origin inside its top-level X window.
bool Offset(HWND window, TopWindow*& top, int& ox, int& oy)
{
    top = TopOf(window);
    if (top == nullptr) return false;
    WindowRecord* t = FindWindowRecord(top->hwnd);
    if (t == nullptr) return false;
    POINT a{0, 0}, b{0, 0};
    ClientToScreen(window, &a);
    ClientToScreen(top->hwnd, &b);
    ox = a.x - b.x;
    oy = a.y - b.y + MenuHeightOf(*t);
    return true;
}

int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

unsigned long Pixel(COLORREF c)
{
    // TrueColor visuals (Xvfb, every desktop today): the channels go straight into the pixel.
    return (static_cast<unsigned long>(RedOf(c)) << 16) |
           (static_cast<unsigned long>(GreenOf(c)) << 8) | BlueOf(c);
}

XftColor ColorOf(COLORREF c)
{
    XftColor x{};
    x.pixel = Pixel(c);
    x.color.red = static_cast<unsigned short>(RedOf(c) * 257);
    x.color.green = static_cast<unsigned short>(GreenOf(c) * 257);
    x.color.blue = static_cast<unsigned short>(BlueOf(c) * 257);
    x.color.alpha = 0xFFFF;
    return x;
}

void MarkDirty(TopWindow& t, int x, int y, int w, int h)
{
    RECT r{x, y, x + w, y + h};
    if (!t.dirty) {
        t.dirtyRect = r;
        t.dirty = true;
        return;
    }
    if (r.left < t.dirtyRect.left) t.dirtyRect.left = r.left;
    if (r.top < t.dirtyRect.top) t.dirtyRect.top = r.top;
    if (r.right > t.dirtyRect.right) t.dirtyRect.right = r.right;
    if (r.bottom > t.dirtyRect.bottom) t.dirtyRect.bottom = r.bottom;
}

void EraseCaret(TopWindow& t)
{
    if (!t.caretDrawn) return;
    t.caretDrawn = false;
    RECT& r = t.caretRect;
    XCopyArea(display, t.back, t.win, gc, r.left, r.top, static_cast<unsigned>(r.right - r.left),
              static_cast<unsigned>(r.bottom - r.top), r.left, r.top);
}

// Where the caret belongs in this window now; false when it is not shown here.
bool WantedCaret(TopWindow& t, RECT& r)
{
    CaretState c = GetCaretState();
    if (!c.shown || TopLevelOf(c.owner) != t.hwnd) return false;
    TopWindow* top;
    int ox, oy;
    if (!Offset(c.owner, top, ox, oy)) return false;
    int w = c.width > 0 ? c.width : 2, h = c.height > 0 ? c.height : 16;
    r = {ox + c.x, oy + c.y, ox + c.x + w, oy + c.y + h};
    return true;
}

void DrawCaret(TopWindow& t)
{
    RECT r;
    if (!WantedCaret(t, r)) return;
    int w = r.right - r.left, h = r.bottom - r.top;
    t.caretRect = r;
    XSetFunction(display, gc, GXinvert);
    XFillRectangle(display, t.win, gc, t.caretRect.left, t.caretRect.top, static_cast<unsigned>(w),
                   static_cast<unsigned>(h));
    XSetFunction(display, gc, GXcopy);
    t.caretDrawn = true;
}

// Copies what changed in the back buffer to the window, caret on top.
void Present(TopWindow& t)
{
    if (!t.dirty) return;
    EraseCaret(t);
    RECT r = t.dirtyRect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > t.width) r.right = t.width;
    if (r.bottom > t.height) r.bottom = t.height;
    if (r.left < r.right && r.top < r.bottom)
        XCopyArea(display, t.back, t.win, gc, r.left, r.top,
                  static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top),
                  r.left, r.top);
    t.dirty = false;
    DrawCaret(t);
}

void Fill(TopWindow& t, int x, int y, int w, int h, COLORREF color)
{
    if (w <= 0 || h <= 0) return;
    XSetForeground(display, gc, Pixel(color));
    XFillRectangle(display, t.back, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    MarkDirty(t, x, y, w, h);
}

void Line(TopWindow& t, int x1, int y1, int x2, int y2, COLORREF color)
{
    XSetForeground(display, gc, Pixel(color));
    XDrawLine(display, t.back, gc, x1, y1, x2, y2);
}

// A raised (or sunken) bevel around a rectangle, as buttons and fields have.
void Bevel(TopWindow& t, int x, int y, int w, int h, bool raised)
{
    COLORREF light = RGB(255, 255, 255), dark = RGB(128, 128, 128);
    COLORREF a = raised ? light : dark, b = raised ? dark : light;
    Line(t, x, y, x + w - 1, y, a);
    Line(t, x, y, x, y + h - 1, a);
    Line(t, x, y + h - 1, x + w - 1, y + h - 1, b);
    Line(t, x + w - 1, y, x + w - 1, y + h - 1, b);
    MarkDirty(t, x, y, w, h);
}

XftFont* FontFor(HGDIOBJ font)
{
    if (font == StockFont(SYSTEM_FIXED_FONT)) return fixed16;
    if (font == StockFont(ANSI_FIXED_FONT) || font == StockFont(OEM_FIXED_FONT)) return fixed12;
    return dialogFont;
}

// Text is UTF-8 (the layer's code page): decoded to characters for Xft; a byte that starts no
// valid sequence stands for itself (a Latin-1 character), so that nothing is dropped.
std::vector<FcChar32> CharactersOf(const char* text, size_t count)
{
    std::vector<FcChar32> out;
    out.reserve(count);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < count;) {
        unsigned c = p[i];
        size_t n = c < 0x80                  ? 1
                   : (c >= 0xC2 && c < 0xE0) ? 2
                   : (c >= 0xE0 && c < 0xF0) ? 3
                   : (c >= 0xF0 && c < 0xF5) ? 4
                                             : 0;
        FcChar32 ch = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool valid = n != 0 && i + n <= count;
        for (size_t k = 1; valid && k < n; k++) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            ch = (ch << 6) | (p[i + k] & 0x3F);
        }
        if (valid && ((n == 3 && (ch < 0x800 || (ch >= 0xD800 && ch < 0xE000))) ||
                      (n == 4 && (ch < 0x10000 || ch > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out.push_back(c);
            i++;
        } else {
            out.push_back(ch);
            i += n;
        }
    }
    return out;
}

int TextWidth(XftFont* font, const std::string& text)
{
    std::vector<FcChar32> chars = CharactersOf(text.data(), text.size());
    XGlyphInfo g{};
    XftTextExtents32(display, font, chars.data(), static_cast<int>(chars.size()), &g);
    return g.xOff;
}

void DrawString(XftDraw* draw, XftColor* color, XftFont* font, int x, int baseline,
                const std::string& text)
{
    std::vector<FcChar32> chars = CharactersOf(text.data(), text.size());
    XftDrawString32(draw, color, font, x, baseline, chars.data(), static_cast<int>(chars.size()));
}

// Where a label's mnemonic is underlined: under the character whose UTF-8 bytes start at byte
// at of text (drawn from x on baseline), below the baseline, one pixel thick per 96 dpi.
XRectangle MnemonicLine(XftFont* font, const std::string& text, size_t at, int x, int baseline)
{
    size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end++;
    int thick = ScaledForDpi(1) > 1 ? ScaledForDpi(1) : 1;
    int ux = x + TextWidth(font, text.substr(0, at));
    int uw = TextWidth(font, text.substr(at, end - at));
    return {static_cast<short>(ux), static_cast<short>(baseline + thick),
            static_cast<unsigned short>(uw), static_cast<unsigned short>(thick)};
}

// The baseline of the dialog font's text drawn at the top of a cell row y.
int DialogBaseline(int y)
{
    int cellW, cellH, leading;
    FontCell(nullptr, cellW, cellH, leading);
    return y + (cellH - (dialogFont->ascent + dialogFont->descent)) / 2 + dialogFont->ascent;
}

// Draws count bytes of UTF-8 at a cell origin; fixed fonts get one cell per character in one call.
void DrawRun(TopWindow& t, XftFont* font, int x, int y, const char* text, int count, COLORREF color)
{
    if (count <= 0) return;
    XftColor c = ColorOf(color);
    int cellW, cellH, leading;
    FontCell(font == fixed16 ? StockFont(SYSTEM_FIXED_FONT)
                             : (font == fixed12 ? StockFont(ANSI_FIXED_FONT) : nullptr),
             cellW, cellH, leading);
    int baseline = y + (cellH - (font->ascent + font->descent)) / 2 + font->ascent;
    std::string run(text, static_cast<size_t>(count));
    if (font == dialogFont) {
        DrawString(t.draw, &c, font, x, baseline, run);
        MarkDirty(t, x, y, TextWidth(font, run), cellH);
        return;
    }
    std::vector<FcChar32> chars = CharactersOf(text, static_cast<size_t>(count));
    std::vector<XftCharSpec> specs(chars.size());
    for (size_t i = 0; i < chars.size(); i++) {
        specs[i].ucs4 = chars[i];
        specs[i].x = static_cast<short>(x + static_cast<int>(i) * cellW);
        specs[i].y = static_cast<short>(baseline);
    }
    XftDrawCharSpec(t.draw, &c, font, specs.data(), static_cast<int>(specs.size()));
    MarkDirty(t, x, y, static_cast<int>(specs.size()) * cellW, cellH);
}

void ClipTo(TopWindow& t, int x, int y, int w, int h)
{
    XRectangle r{static_cast<short>(x), static_cast<short>(y),
                 static_cast<unsigned short>(w < 0 ? 0 : w),
                 static_cast<unsigned short>(h < 0 ? 0 : h)};
    XSetClipRectangles(display, gc, 0, 0, &r, 1, Unsorted);
    XftDrawSetClipRectangles(t.draw, 0, 0, &r, 1);
}

void NoClip(TopWindow& t)
{
    XSetClipMask(display, gc, None);
    XftDrawSetClip(t.draw, nullptr);
}

bool Hollow(const WindowRecord& w)
{
    return (w.kind == ControlKind::STATIC && (w.style & 0x1F) == SS_GRAYFRAME) ||
           (w.kind == ControlKind::BUTTON && (w.style & 0xF) == BS_GROUPBOX);
}

// Clip to the client area of window (a control draws only inside itself), less the visible
// controls created before it that cover part of it: those lie above it (group boxes and frames
// are hollow and cover nothing).
void ClipWindow(HWND window, TopWindow& t, int ox, int oy, const RECT* extra)
{
    RECT c;
    GetClientRect(window, &c);
    int x = ox, y = oy, w = c.right, h = c.bottom;
    if (extra != nullptr) {
        int l = ox + extra->left > x ? ox + extra->left : x,
            tp = oy + extra->top > y ? oy + extra->top : y;
        int r = ox + extra->right < x + w ? ox + extra->right : x + w;
        int b = oy + extra->bottom < y + h ? oy + extra->bottom : y + h;
        x = l, y = tp, w = r - l, h = b - tp;
    }
    WindowRecord* self = FindWindowRecord(window);
    Region covered = nullptr;
    if (self != nullptr && self->parent != nullptr) {
        for (HWND s : ChildrenOf(self->parent)) {
            if (s == window) break;
            WindowRecord* o = FindWindowRecord(s);
            if (o == nullptr || !ReallyVisible(*o) || Hollow(*o)) continue;
            // Sibling rectangles are in the parent's client pixels, as is self->rect.
            int sx = ox + o->rect.left - self->rect.left, sy = oy + o->rect.top - self->rect.top;
            int sw = o->rect.right - o->rect.left, sh = o->rect.bottom - o->rect.top;
            if (sx >= x + w || sy >= y + h || sx + sw <= x || sy + sh <= y) continue;
            if (covered == nullptr) covered = XCreateRegion();
            XRectangle r{static_cast<short>(sx), static_cast<short>(sy),
                         static_cast<unsigned short>(sw), static_cast<unsigned short>(sh)};
            XUnionRectWithRegion(&r, covered, covered);
        }
    }
    if (covered == nullptr) return ClipTo(t, x, y, w, h);
    Region area = XCreateRegion();
    XRectangle r{static_cast<short>(x), static_cast<short>(y),
                 static_cast<unsigned short>(w < 0 ? 0 : w),
                 static_cast<unsigned short>(h < 0 ? 0 : h)};
    XUnionRectWithRegion(&r, area, area);
    XSubtractRegion(area, covered, area);
    XSetRegion(display, gc, area);
    XftDrawSetClip(t.draw, area);
    XDestroyRegion(area);
    XDestroyRegion(covered);
}

// ---- The menu bar and scroll bars -----------------------------------------------------------

struct BarItem {
    std::string text;   // as drawn, without its "&" marks
    size_t mnemonicAt;  // the byte of text underlined (npos: none)
    HMENU submenu;
    int x, width;
};

std::vector<BarItem> MenuBarItems(const WindowRecord& w)
{
    std::vector<BarItem> items;
    const MenuRecord* m = MenuOf(w.menu);
    if (m == nullptr) return items;
    int x = ScaledForDpi(4);
    for (const MenuItem& item : m->items) {
        LabelText label = SplitLabel(item.text);
        int width = TextWidth(dialogFont, label.plain) + ScaledForDpi(14);
        items.push_back({label.plain, label.mnemonicAt,
                         (item.flags & MF_POPUP) ? reinterpret_cast<HMENU>(item.id) : nullptr, x,
                         width});
        x += width;
    }
    return items;
}

void DrawMenuBar(TopWindow& t, const WindowRecord& w)
{
    if (w.menu == nullptr) return;
    NoClip(t);
    Fill(t, 0, 0, t.width, menuBarHeight, GetSysColor(COLOR_BTNFACE));
    Line(t, 0, menuBarHeight - 1, t.width, menuBarHeight - 1, RGB(128, 128, 128));
    for (const BarItem& item : MenuBarItems(w)) {
        bool open = popup.win != 0 && popup.menu == item.submenu && popup.owner == w.handle;
        if (open) Fill(t, item.x, 1, item.width, menuBarHeight - 3, GetSysColor(COLOR_HIGHLIGHT));
        int x = item.x + ScaledForDpi(7), y = (menuBarHeight - DialogBaseY()) / 2;
        COLORREF colour = open ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(0, 0, 0);
        DrawRun(t, dialogFont, x, y, item.text.data(), static_cast<int>(item.text.size()), colour);
        if (item.mnemonicAt < item.text.size()) {
            XRectangle u =
                MnemonicLine(dialogFont, item.text, item.mnemonicAt, x, DialogBaseline(y));
            Fill(t, u.x, u.y, u.width, u.height, colour);
        }
    }
}

void DrawScrollBar(TopWindow& t, const WindowRecord& w, bool vertical)
{
    LONG cw, ch;
    ClientSize(w, cw, ch);
    int top = MenuHeightOf(w);
    const ScrollInfo& s = vertical ? w.vScroll : w.hScroll;
    int x = vertical ? static_cast<int>(cw) : 0, y = vertical ? top : top + static_cast<int>(ch);
    int length = vertical ? static_cast<int>(ch) : static_cast<int>(cw);
    int along = length - 2 * scrollSize;
    NoClip(t);
    if (vertical)
        Fill(t, x, y, scrollSize, length, RGB(224, 224, 224));
    else
        Fill(t, x, y, length, scrollSize, RGB(224, 224, 224));
    // Arrows at the ends, the thumb at the position within the range.
    for (int end = 0; end < 2; end++) {
        int ax = vertical ? x : x + end * (length - scrollSize),
            ay = vertical ? y + end * (length - scrollSize) : y;
        Fill(t, ax, ay, scrollSize, scrollSize, GetSysColor(COLOR_BTNFACE));
        Bevel(t, ax, ay, scrollSize, scrollSize, true);
        XPoint p[3];
        int cx = ax + scrollSize / 2, cy = ay + scrollSize / 2, d = end == 0 ? -1 : 1;
        if (vertical)
            p[0] = {short(cx - 4), short(cy - 2 * d)}, p[1] = {short(cx + 4), short(cy - 2 * d)},
            p[2] = {short(cx), short(cy + 2 * d)};
        else
            p[0] = {short(cx - 2 * d), short(cy - 4)}, p[1] = {short(cx - 2 * d), short(cy + 4)},
            p[2] = {short(cx + 2 * d), short(cy)};
        XSetForeground(display, gc, 0);
        XFillPolygon(display, t.back, gc, p, 3, Convex, CoordModeOrigin);
    }
    int range = s.maximum - s.minimum;
    if (along > scrollSize && range > 0) {
        int pos = (along - scrollSize) * (s.position - s.minimum) / range;
        int tx = vertical ? x : x + scrollSize + pos, ty = vertical ? y + scrollSize + pos : y;
        Fill(t, tx, ty, scrollSize, scrollSize, GetSysColor(COLOR_BTNFACE));
        Bevel(t, tx, ty, scrollSize, scrollSize, true);
    }
}

// The frame parts that no paint message covers: menu bar, scroll bars (when they changed).
void DrawNonClient(TopWindow& t, bool force)
{
    WindowRecord* w = FindWindowRecord(t.hwnd);
    if (w == nullptr) return;
    if (force) DrawMenuBar(t, *w);
    auto same = [](const ScrollInfo& a, const ScrollInfo& b) {
        return a.minimum == b.minimum && a.maximum == b.maximum && a.position == b.position;
    };
    if ((w->style & WS_VSCROLL) && (force || !same(w->vScroll, t.lastV)))
        DrawScrollBar(t, *w, true), t.lastV = w->vScroll;
    if ((w->style & WS_HSCROLL) && (force || !same(w->hScroll, t.lastH)))
        DrawScrollBar(t, *w, false), t.lastH = w->hScroll;
    if ((w->style & WS_VSCROLL) && (w->style & WS_HSCROLL)) {
        LONG cw, ch;
        ClientSize(*w, cw, ch);
        Fill(t, static_cast<int>(cw), MenuHeightOf(*w) + static_cast<int>(ch), scrollSize,
             scrollSize, GetSysColor(COLOR_BTNFACE));
    }
}

// ---- Controls as input-only subwindows ------------------------------------------------------

std::string ControlName(const WindowRecord& c)
{
    std::string text = (c.kind == ControlKind::EDIT && (c.style & ES_PASSWORD))
                           ? std::string(c.text.size(), '*')
                           : c.text;
    return c.className + "#" + std::to_string(c.id) + ":" + text;
}

void SyncControl(TopWindow& t, HWND control)
{
    WindowRecord* c = FindWindowRecord(control);
    if (c == nullptr) return;
    TopWindow* top;
    int ox, oy;
    if (!Offset(control, top, ox, oy)) return;
    RECT r;
    GetWindowRect(control, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    auto it = t.controls.find(control);
    if (it == t.controls.end()) {
        XSetWindowAttributes a{};
        a.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
        ControlWindow made;
        made.win = XCreateWindow(display, t.win, ox, oy, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 0, 0, InputOnly, CopyFromParent,
                                 CWEventMask, &a);
        made.x = ox, made.y = oy, made.width = w, made.height = h;
        controlOf[made.win] = control;
        it = t.controls.emplace(control, made).first;
    } else if (it->second.x != ox || it->second.y != oy || it->second.width != w ||
               it->second.height != h) {
        ControlWindow& cw = it->second;
        XMoveResizeWindow(display, cw.win, ox, oy, static_cast<unsigned>(w),
                          static_cast<unsigned>(h));
        cw.x = ox, cw.y = oy, cw.width = w, cw.height = h;
    }
    ControlWindow& cw = it->second;
    std::string name = ControlName(*c);
    if (name != cw.name) {
        XStoreName(display, cw.win, name.c_str());
        cw.name = std::move(name);
    }
    // A group box or grey frame takes no input, as on Win32 (its hit test is transparent): its
    // input window, which lies above the controls inside it, stays unmapped, so that a press
    // reaches the field or button beneath.
    bool visible = ReallyVisible(*c) && !Hollow(*c);
    if (visible != cw.mapped) {
        if (visible)
            XMapWindow(display, cw.win);
        else
            XUnmapWindow(display, cw.win);
        cw.mapped = visible;
    }
}

// The first control of a dialog is on top: its input window is made last, so that it lies above
// the later ones it covers (the progress dialog's Abort over its Exit), as it is drawn.
void SyncChildren(TopWindow& t, HWND parent)
{
    const std::vector<HWND>& children = ChildrenOf(parent);
    for (size_t i = children.size(); i-- > 0;) {
        SyncControl(t, children[i]);
        SyncChildren(t, children[i]);
    }
}

void SyncControls(TopWindow& t)
{
    SyncChildren(t, t.hwnd);
    // Controls destroyed since.
    for (auto it = t.controls.begin(); it != t.controls.end();) {
        if (FindWindowRecord(it->first) == nullptr || TopLevelOf(it->first) != t.hwnd) {
            controlOf.erase(it->second.win);
            XDestroyWindow(display, it->second.win);
            it = t.controls.erase(it);
        } else {
            ++it;
        }
    }
}

// An icon static: its picture ("#id" or a name) scaled to whole pixels, centred in the control.
void DrawIcon(TopWindow& t, const WindowRecord& c, int ox, int oy, int w, int h)
{
    const std::string& name = c.text;
    LPCSTR key =
        name.size() > 1 && name[0] == '#'
            ? MAKEINTRESOURCEA(static_cast<WORD>(std::strtoul(name.c_str() + 1, nullptr, 10)))
            : name.c_str();
    const auto* icon = static_cast<const IconResource*>(LoadIconA(nullptr, key));
    if (icon == nullptr || icon->width <= 0 || icon->height <= 0 || icon->pixels == nullptr) return;
    if (icon->width <= w && icon->height <= h) {
        // A small drawing: whole pixels, as large as fits.
        int scale = w / icon->width < h / icon->height ? w / icon->width : h / icon->height;
        int x0 = ox + (w - icon->width * scale) / 2, y0 = oy + (h - icon->height * scale) / 2;
        for (int y = 0; y < icon->height; y++)
            for (int x = 0; x < icon->width; x++) {
                uint32_t argb = icon->pixels[y * icon->width + x];
                if ((argb >> 24) == 0) continue;  // transparent
                Fill(t, x0 + x * scale, y0 + y * scale, scale, scale,
                     RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
            }
        return;
    }
    // A picture larger than the control: sampled down to the control's square.
    int side = w < h ? w : h;
    int x0 = ox + (w - side) / 2, y0 = oy + (h - side) / 2;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            uint32_t argb =
                icon->pixels[(y * icon->height / side) * icon->width + x * icon->width / side];
            if ((argb >> 24) == 0) continue;
            Fill(t, x0 + x, y0 + y, 1, 1,
                 RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF));
        }
}

// The program's picture at side x side pixels, each the average of the picture's pixels it
// covers (weighted by the part covered, colours by their opacity): what a vector renderer makes of
// the desktop entry's SVG at that size, so that the window's icon and the installed ones agree.
std::vector<long> ScaledIcon(const IconResource& icon, int side)
{
    std::vector<long> out;
    out.reserve(static_cast<size_t>(side) * static_cast<size_t>(side));
    double sx = static_cast<double>(icon.width) / side,
           sy = static_cast<double>(icon.height) / side;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            double a = 0, r = 0, g = 0, b = 0, area = 0;
            double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            for (int py = static_cast<int>(y0); py < icon.height && py < y1; py++) {
                double h = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
                for (int px = static_cast<int>(x0); px < icon.width && px < x1; px++) {
                    double w = (std::min<double>(px + 1, x1) - std::max<double>(px, x0)) * h;
                    uint32_t argb = icon.pixels[py * icon.width + px];
                    double alpha = (argb >> 24) / 255.0 * w;
                    a += alpha;
                    r += ((argb >> 16) & 0xFF) * alpha;
                    g += ((argb >> 8) & 0xFF) * alpha;
                    b += (argb & 0xFF) * alpha;
                    area += w;
                }
            }
            if (a <= 0 || area <= 0) {
                out.push_back(0);
                continue;
            }
            auto channel = [](double v) { return static_cast<unsigned long>(v + 0.5) & 0xFF; };
            out.push_back(static_cast<long>((channel(a / area * 255) << 24) |
                                            (channel(r / a) << 16) | (channel(g / a) << 8) |
                                            channel(b / a)));
        }
    return out;
}

// _NET_WM_ICON: the program's icon at the sizes desktops ask for (the same sizes are installed
// as PNG renderings of its SVG).
void SetWindowIcon(Window win)
{
    const auto* icon = static_cast<const IconResource*>(LoadIconA(nullptr, "PEELBOX"));
    if (icon == nullptr || icon->width <= 0 || icon->height <= 0 || icon->pixels == nullptr) return;
    static std::vector<long> data;  // format 32 properties travel as longs; made once
    if (data.empty())
        for (int side : {16, 24, 32, 48, 64}) {
            data.push_back(side);
            data.push_back(side);
            std::vector<long> scaled = ScaledIcon(*icon, side);
            data.insert(data.end(), scaled.begin(), scaled.end());
        }
    XChangeProperty(display, win, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
}

// Frames of the controls, drawn after their text so that nothing covers them.
void DrawControlFrame(TopWindow& t, HWND control)
{
    WindowRecord* c = FindWindowRecord(control);
    TopWindow* top;
    int ox, oy;
    if (c == nullptr || !Offset(control, top, ox, oy)) return;
    RECT r;
    GetClientRect(control, &r);
    int w = r.right, h = r.bottom;
    ClipWindow(control, t, ox, oy, nullptr);  // a control above this one keeps its own frame
    if (c->kind == ControlKind::BUTTON) {
        DWORD kind = c->style & 0xF;
        if (kind == BS_GROUPBOX) {
            int y = oy + DialogBaseY() / 2;
            int labelW = c->text.empty() ? 0 : TextWidth(dialogFont, PlainLabel(c->text)) + 4;
            COLORREF dark = RGB(128, 128, 128);
            Line(t, ox, y, ox + 6, y, dark);
            Line(t, ox + 8 + labelW, y, ox + w - 1, y, dark);
            Line(t, ox, y, ox, oy + h - 1, dark);
            Line(t, ox, oy + h - 1, ox + w - 1, oy + h - 1, dark);
            Line(t, ox + w - 1, y, ox + w - 1, oy + h - 1, dark);
            MarkDirty(t, ox, oy, w, h);
        } else {
            Bevel(t, ox, oy, w, h, true);
            if (kind == BS_DEFPUSHBUTTON) {  // the default button's black frame
                XSetForeground(display, gc, 0);
                XDrawRectangle(display, t.back, gc, ox, oy, static_cast<unsigned>(w - 1),
                               static_cast<unsigned>(h - 1));
            }
            if (GetFocus() == control && w > 8 && h > 8) {  // the dotted focus rectangle inside
                XSetForeground(display, gc, 0);
                XSetLineAttributes(display, gc, 1, LineOnOffDash, CapButt, JoinMiter);
                char dots[2] = {1, 1};
                XSetDashes(display, gc, 0, dots, 2);
                XDrawRectangle(display, t.back, gc, ox + 3, oy + 3, static_cast<unsigned>(w - 7),
                               static_cast<unsigned>(h - 7));
                XSetLineAttributes(display, gc, 0, LineSolid, CapButt, JoinMiter);
            }
            if (!c->enabled) {
                // Disabled: the face shows through a dotted veil.
                XSetForeground(display, gc, Pixel(GetSysColor(COLOR_BTNFACE)));
                for (int yy = oy + 2; yy < oy + h - 2; yy += 2)
                    for (int xx = ox + 2 + (yy & 2) / 2; xx < ox + w - 2; xx += 2)
                        XDrawPoint(display, t.back, gc, xx, yy);
            }
        }
    } else if (c->kind == ControlKind::EDIT) {
        Bevel(t, ox, oy, w, h, false);
    } else if (c->kind == ControlKind::STATIC && (c->style & 0x1F) == SS_GRAYFRAME) {
        Bevel(t, ox, oy, w, h, false);
    } else if (c->kind == ControlKind::STATIC && (c->style & 0x1F) == SS_ICON) {
        DrawIcon(t, *c, ox, oy, w, h);
    }
}

// ---- The backend hooks -------------------------------------------------------------------------

void UpdateTransients();

void DestroyTop(HWND window)
{
    auto it = tops.find(window);
    if (it == tops.end()) return;
    TopWindow& t = *it->second;
    if (popup.owner == window && popup.win != 0) {
        XDestroyWindow(display, popup.win);
        popup = {};
    }
    for (auto& [h, cw] : t.controls) controlOf.erase(cw.win);
    x11::DestroyInputContext(t.input);
    if (t.draw != nullptr) XftDrawDestroy(t.draw);
    if (t.back != 0) XFreePixmap(display, t.back);
    if (t.win != 0) XDestroyWindow(display, t.win);
    XFlush(display);
    tops.erase(it);
    UpdateTransients();
}

void Resize(TopWindow& t, int width, int height)
{
    if (t.back != 0 && width == t.width && height == t.height) return;
    Pixmap back =
        XCreatePixmap(display, t.win, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(display, screen)));
    XSetForeground(display, gc, Pixel(GetSysColor(COLOR_BTNFACE)));
    XFillRectangle(display, back, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    if (t.back != 0) {
        XCopyArea(display, t.back, back, gc, 0, 0, static_cast<unsigned>(t.width),
                  static_cast<unsigned>(t.height), 0, 0);
        XFreePixmap(display, t.back);
    }
    t.back = back;
    if (t.draw != nullptr)
        XftDrawChange(t.draw, back);
    else
        t.draw = XftDrawCreate(display, back, visual, colormap);
    t.width = width;
    t.height = height;
    t.caretDrawn = false;
    MarkDirty(t, 0, 0, width, height);
}

void SetTitle(TopWindow& t, const WindowRecord& w)
{
    XStoreName(display, t.win, w.text.c_str());
    XChangeProperty(display, t.win, netWmName, utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(w.text.data()),
                    static_cast<int>(w.text.size()));
}

bool IsDialogTop(const WindowRecord& w)
{
    return w.kind == ControlKind::DIALOG || w.kind == ControlKind::MESSAGE_BOX;
}

// What a dialog or box is transient for, so that the window manager keeps it with the
// application: its nearest owner that is shown, else the main window (the first shown top-level
// window that has no owner and is no dialog), else the root window, which window managers take
// as "transient for the whole group" (the group of groupLeader, in every window's hints).
Window TransientTarget(const WindowRecord& w)
{
    HWND o = w.owner;
    for (int depth = 0; o != nullptr && depth < 64; depth++) {
        WindowRecord* r = FindWindowRecord(o);
        if (r == nullptr) break;
        auto it = tops.find(o);
        if (it != tops.end() && (r->style & WS_VISIBLE)) return it->second->win;
        o = r->owner;
    }
    for (auto& [h, t] : tops) {
        WindowRecord* r = FindWindowRecord(h);
        if (r != nullptr && r->owner == nullptr && !IsDialogTop(*r) && (r->style & WS_VISIBLE))
            return t->win;
    }
    return RootWindow(display, screen);
}

// Points every dialog's WM_TRANSIENT_FOR at its target now (after windows were shown, hidden
// or destroyed); set only where it changed.
void UpdateTransients()
{
    for (auto& [h, t] : tops) {
        WindowRecord* w = FindWindowRecord(h);
        if (w == nullptr || !IsDialogTop(*w)) continue;
        Window target = TransientTarget(*w);
        if (target == t->transientFor) continue;
        t->transientFor = target;
        XSetTransientForHint(display, t->win, target);
    }
}

constexpr long TOP_EVENTS = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | Button1MotionMask | StructureNotifyMask |
                            FocusChangeMask;

// The input method's context for a top-level window, with the events the method asks for
// (nothing while no method is open).
void AttachInputContext(TopWindow& t)
{
    x11::InputContext input = x11::CreateInputContext(t.win);
    t.input = input.context;
    if ((input.extraMask & ~TOP_EVENTS) != 0)
        XSelectInput(display, t.win, TOP_EVENTS | input.extraMask);
}

// The input method opens once the first window is up: reading the locale's compose rules
// takes about 10 ms, which the first window need not wait for. The windows shown by then get
// their contexts before any of their events is handled.
bool inputMethodTried = false;

void StartInputMethod()
{
    if (inputMethodTried || tops.empty()) return;
    inputMethodTried = true;
    if (!x11::OpenInputMethod(display)) return;  // none: keys are taken by their keysyms
    for (auto& [h, t] : tops) AttachInputContext(*t);
}

TopWindow* CreateTop(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return nullptr;
    auto t = std::make_unique<TopWindow>();
    t->hwnd = window;
    int width, height;
    InnerSize(*w, width, height);
    XSetWindowAttributes a{};
    a.background_pixel = Pixel(GetSysColor(COLOR_BTNFACE));
    a.event_mask = TOP_EVENTS;
    a.bit_gravity = NorthWestGravity;
    int x, y;
    FramePosition(*w, x, y);
    t->win = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWEventMask | CWBitGravity, &a);
    XSetWMProtocols(display, t->win, &wmDeleteWindow, 1);
    AttachInputContext(*t);
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PWinGravity;
    hints.x = x, hints.y = y, hints.width = width, hints.height = height;
    hints.win_gravity = NorthWestGravity;
    if ((w->style & WS_THICKFRAME) == 0) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
    }
    XSetWMNormalHints(display, t->win, &hints);
    XClassHint cls{const_cast<char*>("peelbox"), const_cast<char*>("peelbox")};
    XSetClassHint(display, t->win, &cls);
    // One group for all the application's windows; a dialog is transient for its owner's
    // window, or the main window's, or the group (UpdateTransients keeps it so).
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint | WindowGroupHint;
        wmHints->input = True;
        wmHints->window_group = groupLeader;
        XSetWMHints(display, t->win, wmHints);
        XFree(wmHints);
    }
    XChangeProperty(display, t->win, XInternAtom(display, "WM_CLIENT_LEADER", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&groupLeader), 1);
    if (IsDialogTop(*w)) {
        t->transientFor = TransientTarget(*w);
        XSetTransientForHint(display, t->win, t->transientFor);
    }
    if (w->exStyle & WS_EX_ACCEPTFILES) {
        long version = 5;
        XChangeProperty(display, t->win, xdndAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
    }
    SetTitle(*t, *w);
    SetWindowIcon(t->win);
    if (w->kind == ControlKind::DIALOG || w->kind == ControlKind::MESSAGE_BOX) {
        // Dialogs and boxes are dialogs to the window manager: its dialog frame, and of the frame's
        // functions only move and close (no maximise, no resize).
        Atom dialogType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display, t->win, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialogType),
                        1);
        long motif[5] = {1 /* functions given */, 4 | 32 /* move, close */, 0, 0, 0};
        Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display, t->win, motifHints, motifHints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(motif), 5);
    }
    long pid = static_cast<long>(getpid());  // lets a desktop (or a test) find the process
    XChangeProperty(display, t->win, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    // The dialog base units in use, for tools that check a layout against dialog units.
    std::string base = std::to_string(DialogBaseX()) + " " + std::to_string(DialogBaseY());
    XChangeProperty(display, t->win, XInternAtom(display, "PEELBOX_DIALOG_BASE", False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(base.data()),
                    static_cast<int>(base.size()));
    TopWindow* raw = t.get();
    tops[window] = std::move(t);
    Resize(*raw, width, height);
    return raw;
}

void Shown(HWND window, int command, bool visible)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->parent != nullptr) return;
    auto it = tops.find(window);
    if (!visible) {
        if (it != tops.end()) {
            XUnmapWindow(display, it->second->win);
            UpdateTransients();
            XFlush(display);
        }
        return;
    }
    TopWindow* t = it == tops.end() ? CreateTop(window) : it->second.get();
    if (t == nullptr) return;
    UpdateTransients();  // the dialogs of a window shown now are kept with it
    if (command == 2 || command == 6 ||
        command == static_cast<int>(SW_SHOWMINNOACTIVE)) {  // minimised
        XMapWindow(display, t->win);
        XIconifyWindow(display, t->win, screen);
    } else {
        XMapRaised(display, t->win);
    }
    SyncControls(*t);
    DrawNonClient(*t, true);
    XFlush(display);
}

void Destroyed(HWND window) { DestroyTop(window); }

void Changed(HWND window)
{
    auto it = tops.find(window);
    WindowRecord* w = FindWindowRecord(window);
    if (it == tops.end() || w == nullptr) return;
    TopWindow& t = *it->second;
    SetTitle(t, *w);
    int width, height;
    InnerSize(*w, width, height);
    int x, y;
    FramePosition(*w, x, y);
    if ((w->style & WS_THICKFRAME) == 0) {
        XSizeHints hints{};
        hints.flags = PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
        hints.win_gravity = NorthWestGravity;
        hints.x = x, hints.y = y;
        hints.width = hints.min_width = hints.max_width = width;
        hints.height = hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display, t.win, &hints);
    }
    XMoveResizeWindow(display, t.win, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    Resize(t, width, height);
    SyncControls(t);
    DrawNonClient(t, true);
}

void PaintBegin(HWND window)
{
    paintDepth++;
    painting = window;
    TopWindow* t = TopOf(window);
    if (t != nullptr && window != t->hwnd) SyncControl(*t, window);
}

void PaintEnd(HWND window)
{
    if (paintDepth > 0) paintDepth--;
    painting = nullptr;
    TopWindow* t = TopOf(window);
    if (t == nullptr) return;
    NoClip(*t);
    if (window == t->hwnd) {
        DrawNonClient(*t, false);  // a client paint leaves the menu bar; scroll bars when changed
        // The parent's erase covered its controls: they paint again over it.
        std::vector<HWND> pending{window};
        while (!pending.empty()) {
            HWND h = pending.back();
            pending.pop_back();
            for (HWND c : ChildrenOf(h)) {
                WindowRecord* cr = FindWindowRecord(c);
                if (cr != nullptr && ReallyVisible(*cr)) InvalidateRect(c, nullptr, TRUE);
                pending.push_back(c);
            }
        }
        SyncControls(*t);
    } else {
        DrawControlFrame(*t, window);
        NoClip(*t);
    }
    if (paintDepth == 0) Present(*t);
}

// Outside a paint (a DC from GetDC) what is drawn shows at once.
void AfterDraw(TopWindow& t)
{
    NoClip(t);
    if (paintDepth == 0) Present(t);
}

void DrawText_(HWND window, int x, int y, const char* text, int count, COLORREF color,
               COLORREF background, const RECT* clip, bool opaque)
{
    TopWindow* t;
    int ox, oy;
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || !Offset(window, t, ox, oy)) return;
    XftFont* font = FontFor(drawFont);
    std::string s(text, static_cast<size_t>(count));
    RECT client;
    GetClientRect(window, &client);
    int cellW, cellH, leading;
    FontCell(static_cast<HFONT>(drawFont), cellW, cellH, leading);
    // Controls place their label as their kind does: buttons centred, fields inset.
    if (w->kind == ControlKind::BUTTON) {
        DWORD kind = w->style & 0xF;
        background = GetSysColor(COLOR_BTNFACE);
        if (kind == BS_GROUPBOX) {
            x += 8;
            opaque = true;
        } else {
            x = (client.right - TextWidth(font, s)) / 2;
            y = (client.bottom - cellH) / 2;
        }
        if (!w->enabled) color = RGB(128, 128, 128);
    } else if (w->kind == ControlKind::EDIT) {
        // The field places its text itself; a selected run keeps the highlight it was given.
        if (background != GetSysColor(COLOR_HIGHLIGHT)) background = RGB(255, 255, 255);
    } else if (w->kind == ControlKind::STATIC) {
        background = GetSysColor(COLOR_BTNFACE);  // dialog texts sit on the dialog's face
        DWORD kind = w->style & 0x1F;
        if (kind == 1)
            x = (client.right - TextWidth(font, s)) / 2;
        else if (kind == 2)
            x = client.right - TextWidth(font, s);
    }
    ClipWindow(window, *t, ox, oy, clip);
    int width =
        font == dialogFont
            ? TextWidth(font, s)
            : static_cast<int>(CharactersOf(text, static_cast<size_t>(count)).size()) * cellW;
    if (opaque) Fill(*t, ox + x, oy + y, width, cellH, background);
    DrawRun(*t, font, ox + x, oy + y, text, count, color);
    // A label's mnemonic is underlined.
    if (drawMnemonic < s.size()) {
        int baseline = oy + y + (cellH - (font->ascent + font->descent)) / 2 + font->ascent;
        XRectangle u = MnemonicLine(font, s, drawMnemonic, ox + x, baseline);
        Fill(*t, u.x, u.y, u.width, u.height, color);
    }
    AfterDraw(*t);
}

void FillRect_(HWND window, const RECT& rect, COLORREF color)
{
    TopWindow* t;
    int ox, oy;
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || !Offset(window, t, ox, oy)) return;
    // A field's erase is the window colour; grey frames and group boxes are hollow: their erase
    // leaves what their dialog drew inside (the progress bar).
    if (w->kind == ControlKind::EDIT && color == GetSysColor(COLOR_BTNFACE))
        color = RGB(255, 255, 255);
    if (painting == window && Hollow(*w)) return;
    ClipWindow(window, *t, ox, oy, nullptr);
    Fill(*t, ox + rect.left, oy + rect.top, rect.right - rect.left, rect.bottom - rect.top, color);
    AfterDraw(*t);
}

void Scroll(HWND window, int dx, int dy)
{
    TopWindow* t;
    int ox, oy;
    if (!Offset(window, t, ox, oy)) return;
    RECT c;
    GetClientRect(window, &c);
    int w = c.right - (dx > 0 ? dx : -dx), h = c.bottom - (dy > 0 ? dy : -dy);
    if (w > 0 && h > 0) {
        int sx = dx < 0 ? -dx : 0, sy = dy < 0 ? -dy : 0;
        XCopyArea(display, t->back, t->back, gc, ox + sx, oy + sy, static_cast<unsigned>(w),
                  static_cast<unsigned>(h), ox + sx + dx, oy + sy + dy);
    }
    MarkDirty(*t, ox, oy, c.right, c.bottom);
}

void Beep() { XBell(display, 0); }

// ---- Input -----------------------------------------------------------------------------------

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    PostInput(window, message, wParam, lParam);
    posted++;
}

UINT VirtualKeyOf(KeySym k, char& ch)
{
    ch = 0;
    switch (k) {
    case XK_Return:
    case XK_KP_Enter: ch = '\r'; return VK_RETURN;
    case XK_Escape: ch = 27; return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab: ch = '\t'; return VK_TAB;
    case XK_BackSpace: ch = '\b'; return VK_BACK;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_F1: return VK_F1;
    case XK_space: ch = ' '; return VK_SPACE;
    default: break;
    }
    if (k >= XK_a && k <= XK_z) return static_cast<UINT>('A' + (k - XK_a));
    if (k >= XK_A && k <= XK_Z) return static_cast<UINT>(k);
    if (k >= XK_0 && k <= XK_9) return static_cast<UINT>(k);
    return 0;
}

void ClosePopup()
{
    if (popup.win == 0) return;
    XDestroyWindow(display, popup.win);
    HWND owner = popup.owner;
    popup = {};
    if (TopWindow* t = TopOf(owner)) {
        if (WindowRecord* w = FindWindowRecord(owner)) DrawMenuBar(*t, *w);
        Present(*t);
    }
}

void DrawPopup()
{
    const MenuRecord* m = MenuOf(popup.menu);
    if (popup.win == 0 || m == nullptr) return;
    XSetForeground(display, gc, Pixel(GetSysColor(COLOR_BTNFACE)));
    XFillRectangle(display, popup.win, gc, 0, 0, static_cast<unsigned>(popup.width),
                   static_cast<unsigned>(popup.height));
    XftDraw* d = XftDrawCreate(display, popup.win, visual, colormap);
    int y = 2;
    for (size_t i = 0; i < m->items.size(); i++) {
        const MenuItem& item = m->items[i];
        if (item.flags & MF_SEPARATOR) {
            XSetForeground(display, gc, Pixel(RGB(128, 128, 128)));
            XDrawLine(display, popup.win, gc, 4, y + 3, popup.width - 5, y + 3);
            y += popupSeparatorHeight;
            continue;
        }
        bool lit = static_cast<int>(i) == popup.highlight;
        if (lit) {
            XSetForeground(display, gc, Pixel(GetSysColor(COLOR_HIGHLIGHT)));
            XFillRectangle(display, popup.win, gc, 2, y, static_cast<unsigned>(popup.width - 4),
                           static_cast<unsigned>(popupItemHeight));
        }
        LabelText split = SplitLabel(item.text);
        const std::string& label = split.plain;
        size_t tab = label.find('\t');
        std::string left = label.substr(0, tab),
                    right = tab == std::string::npos ? "" : label.substr(tab + 1);
        XftColor c = ColorOf((item.flags & (MF_GRAYED | MF_DISABLED))
                                 ? RGB(128, 128, 128)
                                 : (lit ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(0, 0, 0)));
        int baseline = y + (popupItemHeight - (dialogFont->ascent + dialogFont->descent)) / 2 +
                       dialogFont->ascent;
        DrawString(d, &c, dialogFont, ScaledForDpi(20), baseline, left);
        if (split.mnemonicAt < left.size()) {
            XRectangle u =
                MnemonicLine(dialogFont, left, split.mnemonicAt, ScaledForDpi(20), baseline);
            XSetForeground(display, gc, c.pixel);
            XFillRectangle(display, popup.win, gc, u.x, u.y, u.width, u.height);
        }
        if (!right.empty())
            DrawString(d, &c, dialogFont, popup.width - 10 - TextWidth(dialogFont, right), baseline,
                       right);
        y += popupItemHeight;
    }
    XSetForeground(display, gc, Pixel(RGB(128, 128, 128)));
    XDrawRectangle(display, popup.win, gc, 0, 0, static_cast<unsigned>(popup.width - 1),
                   static_cast<unsigned>(popup.height - 1));
    XftDrawDestroy(d);
}

void OpenPopup(HWND owner, int index)
{
    ClosePopup();
    WindowRecord* w = FindWindowRecord(owner);
    TopWindow* t = TopOf(owner);
    if (w == nullptr || t == nullptr || !w->enabled) return;
    std::vector<BarItem> items = MenuBarItems(*w);
    if (index < 0 || static_cast<size_t>(index) >= items.size() ||
        items[static_cast<size_t>(index)].submenu == nullptr)
        return;
    const BarItem& bar = items[static_cast<size_t>(index)];
    const MenuRecord* m = MenuOf(bar.submenu);
    if (m == nullptr) return;
    int width = ScaledForDpi(120), height = 4;
    for (const MenuItem& item : m->items) {
        if (item.flags & MF_SEPARATOR) {
            height += popupSeparatorHeight;
            continue;
        }
        int tw = TextWidth(dialogFont, PlainLabel(item.text)) + ScaledForDpi(60);
        if (tw > width) width = tw;
        height += popupItemHeight;
    }
    Window child;
    int rx, ry;
    XTranslateCoordinates(display, t->win, RootWindow(display, screen), bar.x, menuBarHeight, &rx,
                          &ry, &child);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    popup = {
        XCreateWindow(display, RootWindow(display, screen), rx, ry, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWEventMask, &a),
        owner,
        bar.submenu,
        index,
        rx,
        ry,
        width,
        height};
    XStoreName(display, popup.win, ("menu:" + bar.text).c_str());
    XMapRaised(display, popup.win);
    DrawMenuBar(*t, *w);
    Present(*t);
}

// The item of a menu at a height in its popup (-1 over a separator or outside).
int PopupItemAt(int y)
{
    const MenuRecord* m = MenuOf(popup.menu);
    int at = 2;
    for (size_t i = 0; m != nullptr && i < m->items.size(); i++) {
        bool separator = (m->items[i].flags & MF_SEPARATOR) != 0;
        int h = separator ? popupSeparatorHeight : popupItemHeight;
        if (y >= at && y < at + h) return separator ? -1 : static_cast<int>(i);
        at += h;
    }
    return -1;
}

void Highlight(int item)
{
    if (item == popup.highlight) return;
    popup.highlight = item;
    DrawPopup();
}

// The next item that can be chosen, from the highlighted one in a direction (wrapping).
void StepHighlight(int direction)
{
    const MenuRecord* m = MenuOf(popup.menu);
    if (m == nullptr || m->items.empty()) return;
    int n = static_cast<int>(m->items.size()), at = popup.highlight;
    for (int tried = 0; tried < n; tried++) {
        at = at < 0 ? (direction > 0 ? 0 : n - 1) : (at + direction + n) % n;
        if ((m->items[static_cast<size_t>(at)].flags & MF_SEPARATOR) == 0) return Highlight(at);
    }
}

bool Enabled(HWND window);

// The pointer moves with the first button held: the window the press went to hears it, in its
// client coordinates (which may lie outside it while the drag goes on).
void OnDrag(XEvent& e)
{
    if (popup.win != 0) return;
    auto c = controlOf.find(e.xmotion.window);
    if (c != controlOf.end()) {
        // A press in a field selects as it drags (the field's own coordinates).
        XEvent later;
        while (XCheckTypedWindowEvent(display, e.xmotion.window, MotionNotify, &later)) e = later;
        if (Enabled(c->second))
            Post(c->second, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(e.xmotion.x, e.xmotion.y));
        return;
    }
    HWND top = TopByX(e.xmotion.window);
    WindowRecord* w = FindWindowRecord(top);
    if (w == nullptr || !w->enabled) return;
    XEvent later;
    while (XCheckTypedWindowEvent(display, e.xmotion.window, MotionNotify, &later))
        e = later;  // the latest only
    Post(top, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(e.xmotion.x, e.xmotion.y - MenuHeightOf(*w)));
}

void OnMotion(XEvent& e)
{
    if (popup.win != 0 && e.xmotion.window == popup.win)
        Highlight(PopupItemAt(e.xmotion.y));
    else
        OnDrag(e);
}

void ChoosePopupAt(int y)
{
    const MenuRecord* m = MenuOf(popup.menu);
    HWND owner = popup.owner;
    if (m == nullptr) return ClosePopup();
    int at = 2;
    UINT chosen = 0;
    for (const MenuItem& item : m->items) {
        int h = (item.flags & MF_SEPARATOR) ? popupSeparatorHeight : popupItemHeight;
        if (y >= at && y < at + h && !(item.flags & (MF_SEPARATOR | MF_POPUP)))
            chosen = static_cast<UINT>(item.id);
        at += h;
    }
    ClosePopup();
    if (chosen != 0) ChooseMenuItem(owner, chosen);
}

void OnExpose(XEvent& e)
{
    if (e.xexpose.window == popup.win) return DrawPopup();
    HWND h = TopByX(e.xexpose.window);
    if (h == nullptr) return;
    TopWindow& t = *tops[h];
    MarkDirty(t, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
    if (e.xexpose.count == 0) Present(t);
}

void OnConfigure(XEvent& e)
{
    HWND h = TopByX(e.xconfigure.window);
    WindowRecord* w = FindWindowRecord(h);
    if (w == nullptr) return;
    int width, height;
    InnerSize(*w, width, height);
    if (e.xconfigure.width == width && e.xconfigure.height == height) return;
    // The user (or the window manager) resized the window: the layer's rectangle follows.
    int border = BorderOf(*w), caption = CaptionOf(*w);
    MoveWindow(h, w->rect.left, w->rect.top, e.xconfigure.width + 2 * border,
               e.xconfigure.height + 2 * border + caption, TRUE);
}

HWND KeyTarget(HWND top)
{
    HWND focus = GetFocus();
    return focus != nullptr && TopLevelOf(focus) == top ? focus : top;
}

void OnKeyPress(XEvent& e)
{
    HWND top = TopByX(e.xkey.window);
    if (top == nullptr) return;
    x11::KeyText typed = x11::LookupKey(tops[top]->input, e.xkey);
    KeySym k = typed.keysym;
    if (popup.win != 0 && k == XK_Escape) return ClosePopup();
    char ch = 0;
    UINT vk = VirtualKeyOf(k, ch);
    const std::string& text = typed.text;
    // One printable ASCII character goes with its key; text beyond ASCII (or more than one
    // character, an input method's) goes character by character.
    bool ascii = text.size() == 1 && static_cast<unsigned char>(text[0]) >= 32 &&
                 static_cast<unsigned char>(text[0]) < 127;
    if (ch == 0 && ascii) ch = text[0];
    if (popup.win != 0) {
        // An open menu walks with the arrows (Left and Right to the next menu of the bar),
        // chooses with Enter, and takes the letter of an item's mnemonic.
        const MenuRecord* m = MenuOf(popup.menu);
        HWND owner = popup.owner;
        if (vk == VK_DOWN || vk == VK_UP) return StepHighlight(vk == VK_DOWN ? 1 : -1);
        if (vk == VK_LEFT || vk == VK_RIGHT) {
            WindowRecord* w = FindWindowRecord(owner);
            int count = w != nullptr ? static_cast<int>(MenuBarItems(*w).size()) : 0;
            if (count == 0) return;
            OpenPopup(owner, (popup.barIndex + (vk == VK_RIGHT ? 1 : -1) + count) % count);
            return StepHighlight(1);
        }
        if (vk == VK_RETURN && m != nullptr && popup.highlight >= 0) {
            const MenuItem& item = m->items[static_cast<size_t>(popup.highlight)];
            if (item.flags & (MF_GRAYED | MF_DISABLED | MF_POPUP)) return;
            UINT id = static_cast<UINT>(item.id);
            ClosePopup();
            ChooseMenuItem(owner, id);
            return;
        }
        char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        for (size_t i = 0; m != nullptr && lower != 0 && i < m->items.size(); i++) {
            const MenuItem& item = m->items[i];
            if ((item.flags & (MF_SEPARATOR | MF_POPUP)) || MnemonicOf(item.text) != lower)
                continue;
            UINT id = static_cast<UINT>(item.id);
            ClosePopup();
            ChooseMenuItem(owner, id);
            return;
        }
        return;
    }
    bool alt = (e.xkey.state & Mod1Mask) != 0;
    if (k == XK_F10) {  // F10: the menu bar's first menu
        if (WindowRecord* w = FindWindowRecord(top); w != nullptr && w->menu != nullptr) {
            OpenPopup(top, 0);
            StepHighlight(1);
        }
        return;
    }
    HWND target = KeyTarget(top);
    shiftDown = (e.xkey.state & ShiftMask) != 0;
    controlDown = (e.xkey.state & ControlMask) != 0;
    if (alt && ch != 0) {
        // Alt+letter: a menu bar title with that mnemonic opens, else the dialog's mnemonic.
        if (WindowRecord* w = FindWindowRecord(top); w != nullptr && w->menu != nullptr) {
            const MenuRecord* m = MenuOf(w->menu);
            char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
            for (size_t i = 0; m != nullptr && i < m->items.size(); i++)
                if (MnemonicOf(m->items[i].text) == lower) {
                    OpenPopup(top, static_cast<int>(i));
                    return StepHighlight(1);
                }
        }
        Post(target, WM_SYSCHAR, static_cast<unsigned char>(ch), 0);
        return;
    }
    if (!alt && !controlDown && !ascii &&
        (text.size() > 1 || (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80))) {
        bool any = false;
        for (FcChar32 c : CharactersOf(text.data(), text.size()))
            if (!TypedCharacter(c).empty()) {  // not a control character
                Post(target, WM_UNICHAR, static_cast<WPARAM>(c), 0);
                any = true;
            }
        if (any) return;
    }
    if (vk == 0 && ch == 0) return;
    LPARAM bits = ch != 0 ? ((1 << 24) | static_cast<unsigned char>(ch)) : 0;
    Post(target, WM_KEYDOWN, vk != 0 ? vk : static_cast<unsigned char>(ch), bits);
}

void OnFocus(XEvent& e)
{
    if (HWND top = TopByX(e.xfocus.window))
        x11::FocusInputContext(tops[top]->input, e.type == FocusIn);
}

void OnKeyRelease(XEvent& e)
{
    HWND top = TopByX(e.xkey.window);
    if (top == nullptr) return;
    KeySym k = XLookupKeysym(&e.xkey, 0);
    char ch;
    UINT vk = VirtualKeyOf(k, ch);
    if (vk != 0) Post(KeyTarget(top), WM_KEYUP, vk, 0);
}

// A press inside a scroll bar: arrows step one line, the track one page.
bool ScrollBarPress(HWND top, int x, int y)
{
    WindowRecord* w = FindWindowRecord(top);
    if (w == nullptr) return false;
    LONG cw, ch;
    ClientSize(*w, cw, ch);
    int my = y - MenuHeightOf(*w);
    if ((w->style & WS_VSCROLL) && x >= cw && my >= 0 && my < ch) {
        int thumb = scrollSize + (static_cast<int>(ch) - 3 * scrollSize) *
                                     (w->vScroll.position - w->vScroll.minimum) /
                                     ((w->vScroll.maximum - w->vScroll.minimum) > 0
                                          ? (w->vScroll.maximum - w->vScroll.minimum)
                                          : 1);
        int code =
            my < scrollSize
                ? SB_LINEUP
                : (my >= ch - scrollSize ? SB_LINEDOWN : (my < thumb ? SB_PAGEUP : SB_PAGEDOWN));
        Post(top, WM_VSCROLL, static_cast<WPARAM>(code), 0);
        return true;
    }
    if ((w->style & WS_HSCROLL) && my >= ch && my < ch + scrollSize && x < cw) {
        int thumb = scrollSize + (static_cast<int>(cw) - 3 * scrollSize) *
                                     (w->hScroll.position - w->hScroll.minimum) /
                                     ((w->hScroll.maximum - w->hScroll.minimum) > 0
                                          ? (w->hScroll.maximum - w->hScroll.minimum)
                                          : 1);
        int code = x < scrollSize ? SB_LINEUP
                                  : (x >= cw - scrollSize ? SB_LINEDOWN
                                                          : (x < thumb ? SB_PAGEUP : SB_PAGEDOWN));
        Post(top, WM_HSCROLL, static_cast<WPARAM>(code), 0);
        return true;
    }
    return false;
}

bool Enabled(HWND window)
{
    for (WindowRecord* w = FindWindowRecord(window); w != nullptr; w = FindWindowRecord(w->parent))
        if (!w->enabled) return false;
    return window != nullptr;
}

// Whether a press of the first button on window is the second of a double click (and then
// forgets it, so that the next press is a first one again).
bool SecondClick(HWND window, const XButtonEvent& b)
{
    int dx = b.x_root - lastClickX, dy = b.y_root - lastClickY;
    int near = ScaledForDpi(4);
    bool twice = lastClickWindow == window && b.time - lastClickTime < GetDoubleClickTime() &&
                 dx <= near && dx >= -near && dy <= near && dy >= -near;
    lastClickWindow = twice ? nullptr : window;
    lastClickTime = b.time;
    lastClickX = b.x_root;
    lastClickY = b.y_root;
    return twice;
}

WPARAM KeysOf(unsigned state)
{
    return ((state & ShiftMask) ? MK_SHIFT : 0) | ((state & ControlMask) ? MK_CONTROL : 0);
}

void OnButtonPress(XEvent& e)
{
    if (e.xbutton.button != Button1 && e.xbutton.button != Button2 && e.xbutton.button != Button4 &&
        e.xbutton.button != Button5)
        return;
    if (popup.win != 0) {
        if (e.xbutton.window == popup.win) return;  // chosen on release
        Window win = e.xbutton.window;
        HWND owner = popup.owner;
        ClosePopup();
        if (TopByX(win) == owner && e.xbutton.y < menuBarHeight)
            return;  // the title closes it again
    }
    auto c = controlOf.find(e.xbutton.window);
    if (c != controlOf.end()) {
        HWND control = c->second;
        if (!Enabled(control)) return;
        WindowRecord* w = FindWindowRecord(control);
        bool field = w != nullptr && w->kind == ControlKind::EDIT;
        if (e.xbutton.button != Button1 && !field) return;
        if (field || (w != nullptr && (w->style & WS_TABSTOP))) SetFocus(control);
        LPARAM at = MAKELPARAM(e.xbutton.x, e.xbutton.y);
        if (e.xbutton.button == Button2) {  // the middle button pastes into a field
            Post(control, WM_MBUTTONDOWN, KeysOf(e.xbutton.state) | MK_MBUTTON, at);
        } else if (e.xbutton.button == Button1) {
            bool twice = SecondClick(control, e.xbutton) && field;
            Post(control, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN,
                 KeysOf(e.xbutton.state) | MK_LBUTTON, at);
        }
        return;
    }
    HWND top = TopByX(e.xbutton.window);
    WindowRecord* w = FindWindowRecord(top);
    if (w == nullptr || !w->enabled) return;
    if (e.xbutton.button == Button2) return;
    if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
        if (w->style & WS_VSCROLL)
            Post(top, WM_VSCROLL, e.xbutton.button == Button4 ? SB_LINEUP : SB_LINEDOWN, 0);
        return;
    }
    if (w->menu != nullptr && e.xbutton.y < menuBarHeight) {
        std::vector<BarItem> items = MenuBarItems(*w);
        for (size_t i = 0; i < items.size(); i++)
            if (e.xbutton.x >= items[i].x && e.xbutton.x < items[i].x + items[i].width)
                return OpenPopup(top, static_cast<int>(i));
        return;
    }
    if (ScrollBarPress(top, e.xbutton.x, e.xbutton.y)) return;
    LPARAM at = MAKELPARAM(e.xbutton.x, e.xbutton.y - MenuHeightOf(*w));
    bool twice = SecondClick(top, e.xbutton);
    Post(top, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, KeysOf(e.xbutton.state) | MK_LBUTTON, at);
}

void OnButtonRelease(XEvent& e)
{
    if (e.xbutton.button != Button1) return;
    if (popup.win != 0 && e.xbutton.window == popup.win) return ChoosePopupAt(e.xbutton.y);
    auto c = controlOf.find(e.xbutton.window);
    if (c == controlOf.end()) {
        // A top-level's client area hears the release too (a drag ends there).
        HWND top = TopByX(e.xbutton.window);
        WindowRecord* w = FindWindowRecord(top);
        if (popup.win == 0 && w != nullptr && w->enabled)
            Post(top, WM_LBUTTONUP, 0, MAKELPARAM(e.xbutton.x, e.xbutton.y - MenuHeightOf(*w)));
        return;
    }
    if (!Enabled(c->second)) return;
    WindowRecord* w = FindWindowRecord(c->second);
    // Released outside the control: no click (a field's drag ends wherever it is released).
    RECT r;
    GetClientRect(c->second, &r);
    if (w == nullptr ||
        (w->kind != ControlKind::EDIT &&
         (e.xbutton.x < 0 || e.xbutton.y < 0 || e.xbutton.x >= r.right || e.xbutton.y >= r.bottom)))
        return;
    Post(c->second, WM_LBUTTONUP, 0, MAKELPARAM(e.xbutton.x, e.xbutton.y));
}

void SendXdnd(Window to, Atom type, long d1, long d2, long d3, long d4, Window from)
{
    XEvent r{};
    r.xclient.type = ClientMessage;
    r.xclient.window = to;
    r.xclient.message_type = type;
    r.xclient.format = 32;
    r.xclient.data.l[0] = static_cast<long>(from);
    r.xclient.data.l[1] = d1;
    r.xclient.data.l[2] = d2;
    r.xclient.data.l[3] = d3;
    r.xclient.data.l[4] = d4;
    XSendEvent(display, to, False, NoEventMask, &r);
}

void OnClientMessage(XEvent& e)
{
    HWND top = TopByX(e.xclient.window);
    if (top == nullptr) return;
    Atom type = e.xclient.message_type;
    if (type == wmProtocols && static_cast<Atom>(e.xclient.data.l[0]) == wmDeleteWindow) {
        // The window manager's close button is the system Close; refused (a disabled window, or
        // Close withdrawn while a run goes on) it beeps, as a click on a disabled window does.
        if (!Enabled(top) || !RequestClose(top)) XBell(display, 0);
        return;
    }
    // Files dropped from a file manager: the XDND exchange, the URI list, WM_DROPFILES.
    if (type == xdndEnter) {
        dropSource = static_cast<Window>(e.xclient.data.l[0]);
    } else if (type == xdndPosition) {
        SendXdnd(static_cast<Window>(e.xclient.data.l[0]), xdndStatus, Enabled(top) ? 1 : 0, 0, 0,
                 static_cast<long>(xdndActionCopy), e.xclient.window);
    } else if (type == xdndDrop) {
        dropSource = static_cast<Window>(e.xclient.data.l[0]);
        dropTarget = top;
        XConvertSelection(display, xdndSelection, uriList, dropProperty, e.xclient.window,
                          static_cast<Time>(e.xclient.data.l[2]));
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void OnSelectionNotify(XEvent& e)
{
    HWND top = dropTarget;
    dropTarget = nullptr;
    if (top == nullptr || e.xselection.property == None) return;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, e.xselection.requestor, dropProperty, 0, 65536, True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        data == nullptr)
        return;
    std::string list(reinterpret_cast<char*>(data), count);
    XFree(data);
    // The first local file of the list (file:///path, percent-escaped).
    size_t end = list.find_first_of("\r\n");
    std::string uri = list.substr(0, end);
    if (uri.rfind("file://", 0) == 0) {
        std::string rest = uri.substr(7), path;
        size_t slash = rest.find('/');
        rest = slash == std::string::npos ? "" : rest.substr(slash);
        for (size_t i = 0; i < rest.size(); i++) {
            if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
                HexValue(rest[i + 2]) >= 0) {
                path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
                i += 2;
            } else {
                path += rest[i];
            }
        }
        if (!path.empty() && Enabled(top)) {
            DropFile(top, path.c_str());
            posted++;
        }
    }
    if (dropSource != 0)
        SendXdnd(dropSource, xdndFinished, 1, static_cast<long>(xdndActionCopy), 0, 0,
                 e.xselection.requestor);
}

using Handler = void (*)(XEvent&);
Handler handlers[LASTEvent] = {};

void BuildHandlers()
{
    handlers[Expose] = OnExpose;
    handlers[ConfigureNotify] = OnConfigure;
    handlers[KeyPress] = OnKeyPress;
    handlers[KeyRelease] = OnKeyRelease;
    handlers[FocusIn] = OnFocus;
    handlers[FocusOut] = OnFocus;
    handlers[ButtonPress] = OnButtonPress;
    handlers[ButtonRelease] = OnButtonRelease;
    handlers[ClientMessage] = OnClientMessage;
    handlers[SelectionNotify] = OnSelectionNotify;
    handlers[MotionNotify] = OnMotion;
    handlers[SelectionRequest] = x11::OnSelectionRequest;
    handlers[SelectionClear] = x11::OnSelectionClear;
}

// Caret and scroll bars change without a paint: bring them up to date before waiting.
void Refresh()
{
    for (auto& [h, t] : tops) {
        DrawNonClient(*t, false);
        RECT want{};
        bool wanted = WantedCaret(*t, want);
        bool moved = want.left != t->caretRect.left || want.top != t->caretRect.top ||
                     want.right != t->caretRect.right || want.bottom != t->caretRect.bottom;
        if (t->caretDrawn && (!wanted || moved)) EraseCaret(*t);
        if (t->dirty)
            Present(*t);
        else if (wanted && !t->caretDrawn)
            DrawCaret(*t);
    }
    XFlush(display);
}

void Dispatch(XEvent& e)
{
    if (e.type == KeyPress || e.type == ButtonPress || e.type == ButtonRelease)
        lastUserTime = e.xkey.time;
    // The input method's own: a dead key's press, a key that goes into a composition, the
    // method's messages to its windows.
    if (XFilterEvent(&e, None)) return;
    if (e.type >= 0 && e.type < LASTEvent && handlers[e.type] != nullptr) handlers[e.type](e);
}

bool WaitInput(int timeoutMs)
{
    int before = posted;
    Refresh();
    StartInputMethod();
    while (!setAside.empty()) {
        XEvent e = setAside.front();
        setAside.pop_front();
        Dispatch(e);
    }
    if (posted == before && XPending(display) == 0) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            // The display went away: nothing can be shown or answered any more.
            std::fputs("the X display was closed\n", stderr);
            std::_Exit(1);
        }
    }
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        Dispatch(e);
    }
    return posted != before;
}

// While a paste waits for another program, the windows' exposures are drawn at once (from their
// back buffers: no message runs); everything else waits for the next WaitInput, in order.
void SetAside(XEvent& e)
{
    if (e.type == Expose) return OnExpose(e);
    setAside.push_back(e);
}

SelectionSource FetchSelection(bool clipboard, std::string* text)
{
    return x11::FetchSelection(clipboard, lastUserTime, text, SetAside);
}

bool LeaveToUser(HWND) { return false; }
void OwnSelection(bool clipboard, const char* text, size_t length)
{
    x11::OwnSelection(clipboard, text, length, lastUserTime);
}
void DropOutput(const char*, size_t) {}
void Nothing() {}
// The program's ends call this, a signal's end among them: nothing of Xlib here, since the
// signal may have come in the middle of an Xlib call (the waits present what was drawn).
void Flush() {}
bool UserWaits_() { return true; }

int MeasureWithFont(HGDIOBJ font, const char* text, size_t length)
{
    return TextWidth(font == nullptr ? dialogFont : FontFor(font), std::string(text, length));
}

// Xft.dpi of the X resources (what the desktop sets for its fonts), else 96.
int ResourceDpi()
{
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return 96;
    for (const char* p = resources; (p = std::strstr(p, "Xft.dpi:")) != nullptr; p += 8) {
        if (p != resources && p[-1] != '\n') continue;
        double dpi = std::strtod(p + 8, nullptr);
        if (dpi >= 48 && dpi <= 480) return static_cast<int>(dpi + 0.5);
    }
    return 96;
}

XftFont* OpenFont(const char* family, double pixels)
{
    XftFont* f = XftFontOpen(display, screen, XFT_FAMILY, XftTypeString, family, XFT_PIXEL_SIZE,
                             XftTypeDouble, pixels, XFT_ANTIALIAS, XftTypeBool, True, nullptr);
    return f;
}

void CloseDisplay()
{
    if (display == nullptr) return;
    std::vector<HWND> all;
    for (auto& [h, t] : tops) all.push_back(h);
    for (HWND h : all) DestroyTop(h);
    if (fixed16) XftFontClose(display, fixed16);
    if (fixed12) XftFontClose(display, fixed12);
    if (dialogFont) XftFontClose(display, dialogFont);
    fixed16 = fixed12 = dialogFont = nullptr;
    SetTextMeasure(nullptr);
    x11::CloseInputMethod();
    inputMethodTried = false;
    x11::CloseSelections();
    if (groupLeader != 0) XDestroyWindow(display, groupLeader);
    groupLeader = 0;
    XFreeGC(display, gc);
    XCloseDisplay(display);
    display = nullptr;
    FcFini();  // the font library's own tables, which closing the display leaves
}

}  // namespace

const Backend x11Backend = {
    "x11",     Shown,  Destroyed,  Changed,      PaintBegin,     PaintEnd,    DrawText_,
    FillRect_, Scroll, Beep,       WaitInput,    true,           LeaveToUser, DropOutput,
    Nothing,   Flush,  UserWaits_, OwnSelection, FetchSelection,
};

bool OpenX11Display()
{
    if (display != nullptr) return true;
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    colormap = DefaultColormap(display, screen);
    gc = XCreateGC(display, RootWindow(display, screen), 0, nullptr);
    XSetGraphicsExposures(display, gc,
                          False);  // copies from the back buffer need no exposure events
    wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    utf8String = XInternAtom(display, "UTF8_STRING", False);
    xdndAware = XInternAtom(display, "XdndAware", False);
    xdndEnter = XInternAtom(display, "XdndEnter", False);
    xdndPosition = XInternAtom(display, "XdndPosition", False);
    xdndStatus = XInternAtom(display, "XdndStatus", False);
    xdndDrop = XInternAtom(display, "XdndDrop", False);
    xdndFinished = XInternAtom(display, "XdndFinished", False);
    xdndSelection = XInternAtom(display, "XdndSelection", False);
    xdndActionCopy = XInternAtom(display, "XdndActionCopy", False);
    uriList = XInternAtom(display, "text/uri-list", False);
    dropProperty = XInternAtom(display, "PEELBOX_DROP", False);
    // The screen as it is, at the dots per inch the desktop's X resources give its fonts.
    int dpi = ResourceDpi();
    SetScreenMetrics(DisplayWidth(display, screen), DisplayHeight(display, screen), dpi);
    menuBarHeight = GetSystemMetrics(SM_CYMENU);
    scrollSize = GetSystemMetrics(SM_CXVSCROLL);
    popupItemHeight = ScaledForDpi(20);
    popupSeparatorHeight = ScaledForDpi(8);
    // Monospace faces of the stock fonts' cells (8 x 16, 8 x 12 at 96 dpi); the dialogs' 8-point
    // sans face (about 11 pixels at 96 dpi), whose average width and height are the dialog base,
    // so that every dialog scales with its font.
    double scale = dpi / 96.0;
    fixed16 = OpenFont("monospace", 13 * scale);
    fixed12 = OpenFont("monospace", 11 * scale);
    dialogFont = OpenFont("sans", 11 * scale);
    if (fixed16 == nullptr || fixed12 == nullptr || dialogFont == nullptr) {
        CloseDisplay();
        return false;
    }
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    XGlyphInfo g{};
    XftTextExtents8(display, dialogFont, reinterpret_cast<const FcChar8*>(alphabet), 52, &g);
    SetDialogBase((g.xOff / 26 + 1) / 2, dialogFont->ascent + dialogFont->descent);
    SetTextMeasure(MeasureWithFont);
    // The group leader: never mapped; it carries what a window manager asks of the group.
    groupLeader = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    XClassHint cls{const_cast<char*>("peelbox"), const_cast<char*>("peelbox")};
    XSetClassHint(display, groupLeader, &cls);
    XChangeProperty(display, groupLeader, XInternAtom(display, "WM_CLIENT_LEADER", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&groupLeader),
                    1);
    long pid = static_cast<long>(getpid());
    XChangeProperty(display, groupLeader, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    BuildHandlers();
    x11::OpenSelections(display);
    std::atexit(CloseDisplay);
    return true;
}

}  // namespace layer

// The module's one entry, looked up by name when the backend is loaded.
extern "C" __attribute__((visibility("default"))) const layer::Backend* PeelboxOpenX11Backend()
{
    return layer::OpenX11Display() ? &layer::x11Backend : nullptr;
}
