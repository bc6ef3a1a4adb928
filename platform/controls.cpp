// The standard controls the dialog templates use: push buttons and group boxes, static texts,
// grey frames and icons, and single-line edit fields (typing, limit, masked display, selection
// with keys and mouse, the clipboard's cut, copy and paste, the primary selection, scrolling
// sideways to keep the caret in view). Each paints through the DC calls, so the backend draws
// them; their state lives in the window record.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/edit_text.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

bool registered = false;

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Breaks text[from, to) (one paragraph) into lines no wider than width, as a word-wrapping
// static text does: at blanks; a word wider than a line (a long path) is broken after a "/"
// where one fits, else between characters, so that all of it shows. Each line is the offset of
// its first byte in text and its length.
void WrapParagraph(const std::string& text, size_t from, size_t to, int width,
                   std::vector<std::pair<size_t, size_t>>& lines)
{
    auto fits = [&](size_t start, size_t length) {
        return MeasureText(nullptr, text.data() + start, length) <= width;
    };
    size_t at = from;
    while (at < to && !fits(at, to - at)) {
        // The longest head that fits, by halving over the character boundaries (widths grow
        // with the head); at least one character.
        std::vector<size_t> ends;
        for (size_t i = at + 1; i <= to; i++)
            if (i == to || StartsCharacter(text[i])) ends.push_back(i);
        size_t low = 0, high = ends.size();  // ends[low - 1] fits, ends[high] does not
        while (low < high) {
            size_t mid = (low + high) / 2;
            if (fits(at, ends[mid] - at))
                low = mid + 1;
            else
                high = mid;
        }
        size_t cut = low == 0 ? ends[0] : ends[low - 1];
        size_t blank = text.rfind(' ', cut), slash = text.rfind('/', cut - 1);
        size_t end = cut;
        if (cut < to && blank != std::string::npos && blank > at)
            end = blank;
        else if (cut < to && slash != std::string::npos && slash >= at && slash + 1 < cut)
            end = slash + 1;
        lines.emplace_back(at, end - at);
        at = end;
        if (at < to && text[at] == ' ') at++;
    }
    lines.emplace_back(at, to - at);
}

// Draws a control's label: one line per LF (CR shows nothing), wrapped within the control where
// it wraps; with prefix, "&" marks as a label's (SplitLabel), the mnemonic underlined.
void PaintLabel(HWND window, const std::string& text, bool frameOnly, bool wrap, bool prefix)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc != nullptr && !frameOnly) {
        LabelText label = prefix ? SplitLabel(text) : LabelText{text};
        std::string shown;
        size_t mnemonic = std::string::npos;
        for (size_t i = 0; i < label.plain.size(); i++) {
            if (i == label.mnemonicAt) mnemonic = shown.size();
            if (label.plain[i] != '\r') shown += label.plain[i];
        }
        RECT client;
        GetClientRect(window, &client);
        std::vector<std::pair<size_t, size_t>> lines;
        for (size_t from = 0;;) {
            size_t end = shown.find('\n', from);
            if (end == std::string::npos) end = shown.size();
            if (wrap && client.right > 0)
                WrapParagraph(shown, from, end, client.right, lines);
            else
                lines.emplace_back(from, end - from);
            if (end == shown.size()) break;
            from = end + 1;
        }
        int y = 0;
        for (auto [start, length] : lines) {
            if (mnemonic >= start && mnemonic < start + length) drawMnemonic = mnemonic - start;
            TextOutA(dc, 0, y, shown.data() + start, static_cast<int>(length));
            drawMnemonic = std::string::npos;
            y += DialogBaseY();
        }
    }
    EndPaint(window, &ps);
}

}  // namespace

LabelText SplitLabel(const std::string& label)
{
    LabelText out;
    for (size_t i = 0; i < label.size(); i++) {
        if (label[i] == '&' && i + 1 < label.size()) {
            i++;  // "&&" is one "&"; "&x" marks x
            if (label[i] != '&' && out.mnemonicAt == std::string::npos)
                out.mnemonicAt = out.plain.size();
        } else if (label[i] == '&') {
            continue;  // a lone "&" at the end shows nothing
        }
        out.plain += label[i];
    }
    return out;
}

std::string PlainLabel(const std::string& label) { return SplitLabel(label).plain; }

char MnemonicOf(const std::string& label)
{
    LabelText split = SplitLabel(label);
    if (split.mnemonicAt == std::string::npos) return 0;
    char c = split.plain[split.mnemonicAt];
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ControlMnemonic(const WindowRecord& control)
{
    if (control.kind == ControlKind::BUTTON) return MnemonicOf(control.text);
    if (control.kind != ControlKind::STATIC || (control.style & SS_NOPREFIX)) return 0;
    DWORD kind = control.style & 0x1F;
    if (kind == SS_ICON || kind == SS_GRAYFRAME) return 0;
    return MnemonicOf(control.text);
}

bool PressButton(HWND button)
{
    WindowRecord* b = FindWindowRecord(button);
    if (b == nullptr || b->kind != ControlKind::BUTTON || (b->style & 0xF) == BS_GROUPBOX)
        return false;
    if (!b->enabled || !ReallyVisible(*b)) return false;
    HWND parent = b->parent;
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b->id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return true;
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_PAINT: PaintLabel(window, w->text, false, false, true); return 0;
    case WM_LBUTTONUP:
    case BM_CLICK: PressButton(window); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, TRUE);  // the focus rectangle comes or goes
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    if (message == WM_PAINT) {
        DWORD kind = w->style & 0x1F;
        // A grey frame draws only its outline, so what its dialog draws inside stays.
        bool wraps = kind == SS_LEFT || kind == SS_CENTER ||
                     kind == SS_RIGHT;  // not SS_SIMPLE, SS_LEFTNOWORDWRAP
        PaintLabel(window, w->text, kind == SS_GRAYFRAME || kind == SS_ICON, wraps,
                   (w->style & SS_NOPREFIX) == 0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

constexpr int FIELD_INSET = 3;  // pixels between a field's frame and its text
// While a drag selects past a field's edge, the field scrolls a character every tick.
constexpr UINT_PTR DRAG_SCROLL_TIMER = 0x45444954;
constexpr UINT DRAG_SCROLL_MS = 50;

enum class ScrollMode { JUMP, STEP };  // a quarter of the field past the edge, or just enough

size_t CaretOf(const WindowRecord& w) { return w.caret < w.text.size() ? w.caret : w.text.size(); }
size_t AnchorOf(const WindowRecord& w)
{
    return w.anchor < w.text.size() ? w.anchor : w.text.size();
}
bool IsPassword(const WindowRecord& w) { return (w.style & ES_PASSWORD) != 0; }

// What the field shows: its text, or one mask per character of a password.
std::string Shown(const WindowRecord& w, size_t upTo = std::string::npos)
{
    std::string text = w.text.substr(0, upTo);
    if (!IsPassword(w)) return text;
    size_t characters = 0;
    for (char c : text) characters += StartsCharacter(c) ? 1 : 0;
    return std::string(characters, '*');
}

int ShownWidth(const WindowRecord& w, size_t upTo = std::string::npos)
{
    std::string shown = Shown(w, upTo);
    return MeasureText(nullptr, shown.data(), shown.size());
}

size_t PreviousStart(const std::string& text, size_t at)
{
    if (at == 0) return 0;
    do at--;
    while (at > 0 && !StartsCharacter(text[at]));
    return at;
}

size_t NextStart(const std::string& text, size_t at)
{
    if (at >= text.size()) return text.size();
    do at++;
    while (at < text.size() && !StartsCharacter(text[at]));
    return at;
}

int TextTop(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return (client.bottom - DialogBaseY()) / 2;
}

// The width the text shows in, inside the insets.
int InnerWidth(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    int inner = client.right - 2 * FIELD_INSET;
    return inner > 1 ? inner : 1;
}

int PointerX(LPARAM lParam) { return static_cast<short>(LOWORD(static_cast<uintptr_t>(lParam))); }

// The character boundary nearest to x (client pixels), or with under, the start of the
// character that x lies on.
size_t BoundaryAt(const WindowRecord& w, int x, bool under = false)
{
    int at = x - FIELD_INSET + w.editScroll;
    size_t best = 0;
    int bestDistance = at < 0 ? -at : at;
    for (size_t b = NextStart(w.text, 0); b > 0; b = NextStart(w.text, b)) {
        int right = ShownWidth(w, b);
        if (under) {
            if (right > at) return PreviousStart(w.text, b);
            best = b;
        } else {
            int d = right > at ? right - at : at - right;
            if (d < bestDistance) best = b, bestDistance = d;
        }
        if (b == w.text.size()) break;
    }
    return under ? PreviousStart(w.text, w.text.size()) : best;
}

void KeepCaretInView(HWND window, WindowRecord& w, ScrollMode mode)
{
    int inner = InnerWidth(window);
    int at = ShownWidth(w, CaretOf(w));
    int jump = mode == ScrollMode::JUMP ? inner / 4 : 0;
    if (ShownWidth(w) <= inner)
        w.editScroll = 0;
    else if (at < w.editScroll)
        w.editScroll = at > jump ? at - jump : 0;
    else if (at > w.editScroll + inner)
        w.editScroll = at - inner + jump;
}

void PlaceCaret(HWND window, const WindowRecord& w)
{
    if (GetFocus() != window) return;
    SetCaretPos(FIELD_INSET + ShownWidth(w, CaretOf(w)) - w.editScroll, TextTop(window));
}

// Removes the selected bytes (zeroed first: a password leaves nothing behind); false when none.
bool DeleteSelection(WindowRecord& w)
{
    size_t a = CaretOf(w), b = AnchorOf(w);
    if (a == b) return false;
    if (a > b) std::swap(a, b);
    std::memset(w.text.data() + a, 0, b - a);
    w.text.erase(a, b - a);
    w.caret = w.anchor = a;
    return true;
}

std::string SelectedText(const WindowRecord& w)
{
    size_t a = CaretOf(w), b = AnchorOf(w);
    if (a > b) std::swap(a, b);
    return w.text.substr(a, b - a);
}

void Changed(HWND window, WindowRecord& w, ScrollMode mode = ScrollMode::JUMP)
{
    KeepCaretInView(window, w, mode);
    InvalidateRect(window, nullptr, TRUE);
    PlaceCaret(window, w);
}

// A selection the user made is offered to other programs as the primary selection (X's
// middle-click paste); a password's never is.
void OfferPrimary(const WindowRecord& w)
{
    if (IsPassword(w) || CaretOf(w) == AnchorOf(w)) return;
    std::string text = SelectedText(w);
    SetPrimarySelection(text.data(), text.size());
}

// Moves the caret; with Shift the selection's other end stays.
void MoveCaret(HWND window, WindowRecord& w, size_t to)
{
    if (!shiftDown)
        w.anchor = to;
    else
        w.anchor = AnchorOf(w);
    w.caret = to;
    Changed(window, w);
    if (shiftDown) OfferPrimary(w);
}

// The clipboard's text; false when it holds none (or another window has it open).
bool ClipboardText(HWND window, std::string& text)
{
    if (!OpenClipboard(window)) return false;
    HGLOBAL block = GetClipboardData(CF_TEXT);
    const char* bytes = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : nullptr;
    if (bytes != nullptr) {
        text = bytes;
        GlobalUnlock(block);
    }
    CloseClipboard();
    return bytes != nullptr;
}

// A paste: over the selection, its first line only, and no more than the limit leaves room for
// (a paste that had to be cut beeps, as typing at the limit does).
void InsertText(HWND window, WindowRecord& w, std::string_view paste)
{
    size_t a = CaretOf(w), b = AnchorOf(w);
    if (a > b) std::swap(a, b);
    size_t kept = w.text.size() - (b - a);
    PasteFit fit = FitSingleLinePaste(paste, w.editLimit > kept ? w.editLimit - kept : 0);
    if (fit.cut) MessageBeep(0);
    if (fit.text.empty()) return;
    DeleteSelection(w);
    w.text.insert(a, fit.text);
    w.caret = w.anchor = a + fit.text.size();
    Changed(window, w);
}

// A drag that selects: the caret follows the pointer; past an edge it goes one character
// beyond what shows, so that the field scrolls, and the timer keeps it going while the pointer
// stays out there.
void DragTo(HWND window, WindowRecord& w)
{
    RECT client;
    GetClientRect(window, &client);
    bool outside = w.dragX < 0 || w.dragX >= client.right;
    if (w.dragX < 0)
        w.caret = PreviousStart(w.text, BoundaryAt(w, FIELD_INSET));
    else if (w.dragX >= client.right)
        w.caret = NextStart(w.text, BoundaryAt(w, client.right - FIELD_INSET));
    else
        w.caret = BoundaryAt(w, w.dragX);
    if (outside)
        SetTimer(window, DRAG_SCROLL_TIMER, DRAG_SCROLL_MS, nullptr);
    else
        KillTimer(window, DRAG_SCROLL_TIMER);
    Changed(window, w, ScrollMode::STEP);
}

void EndDrag(HWND window, WindowRecord& w)
{
    KillTimer(window, DRAG_SCROLL_TIMER);
    w.selecting = false;
}

void PaintField(HWND window, const WindowRecord& w)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc != nullptr) {
        RECT client;
        GetClientRect(window, &client);
        RECT inner{FIELD_INSET, 0, client.right - FIELD_INSET, client.bottom};
        size_t a = CaretOf(w), b = AnchorOf(w);
        if (a > b) std::swap(a, b);
        std::string before = Shown(w, a), selected = Shown(w, b).substr(before.size()),
                    all = Shown(w);
        std::string after = all.substr(before.size() + selected.size());
        int x = FIELD_INSET - w.editScroll, y = TextTop(window);
        ExtTextOutA(dc, x, y, ETO_CLIPPED, &inner, before.data(), static_cast<UINT>(before.size()),
                    nullptr);
        x += MeasureText(nullptr, before.data(), before.size());
        if (!selected.empty()) {
            int width = MeasureText(nullptr, selected.data(), selected.size());
            RECT run{x > inner.left ? x : inner.left, y,
                     x + width < inner.right ? x + width : inner.right, y + DialogBaseY()};
            COLORREF text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            COLORREF back = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
            if (run.right > run.left)
                ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &run, selected.data(),
                            static_cast<UINT>(selected.size()), nullptr);
            SetTextColor(dc, text);
            SetBkColor(dc, back);
            x += width;
        }
        ExtTextOutA(dc, x, y, ETO_CLIPPED, &inner, after.data(), static_cast<UINT>(after.size()),
                    nullptr);
    }
    EndPaint(window, &ps);
}

}  // namespace

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_CHAR: {
        char c = static_cast<char>(wParam & 0xFF);
        if (c == '\b') {
            if (!DeleteSelection(*w)) {
                size_t at = CaretOf(*w), from = PreviousStart(w->text, at);
                std::memset(w->text.data() + from, 0, at - from);
                w->text.erase(from, at - from);
                w->caret = w->anchor = from;
            }
        } else if (static_cast<unsigned char>(c) >= 32) {
            DeleteSelection(*w);
            size_t at = CaretOf(*w);
            if (w->text.size() < w->editLimit) {
                w->text.insert(at, 1, c);
                w->caret = w->anchor = at + 1;
            } else {
                MessageBeep(0);
            }
        }
        Changed(window, *w);
        return 0;
    }
    case WM_UNICHAR: {
        // A character beyond ASCII goes in whole, as its UTF-8 bytes, or not at all.
        if (wParam == UNICODE_NOCHAR) return TRUE;
        std::string typed = TypedCharacter(static_cast<unsigned long>(wParam));
        if (!typed.empty()) InsertText(window, *w, typed);
        return FALSE;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_LEFT: MoveCaret(window, *w, PreviousStart(w->text, CaretOf(*w))); return 0;
        case VK_RIGHT: MoveCaret(window, *w, NextStart(w->text, CaretOf(*w))); return 0;
        case VK_HOME: MoveCaret(window, *w, 0); return 0;
        case VK_END: MoveCaret(window, *w, w->text.size()); return 0;
        case VK_DELETE:
            if (shiftDown) return SendMessageA(window, WM_CUT, 0, 0);  // Shift+Delete: cut
            if (!DeleteSelection(*w)) {
                size_t at = CaretOf(*w), to = NextStart(w->text, at);
                std::memset(w->text.data() + at, 0, to - at);
                w->text.erase(at, to - at);
                w->caret = w->anchor = at;
            }
            Changed(window, *w);
            return 0;
        case VK_INSERT:  // Ctrl+Insert: copy; Shift+Insert: paste
            if (controlDown) return SendMessageA(window, WM_COPY, 0, 0);
            if (shiftDown) return SendMessageA(window, WM_PASTE, 0, 0);
            return 0;
        case 'A':
            if (controlDown) {  // Ctrl+A: all of it
                w->anchor = 0;
                w->caret = w->text.size();
                Changed(window, *w);
                OfferPrimary(*w);
            }
            return 0;
        case 'X':
        case 'C':
        case 'V':
            if (controlDown)
                SendMessageA(window,
                             wParam == 'X'   ? WM_CUT
                             : wParam == 'C' ? WM_COPY
                                             : WM_PASTE,
                             0, 0);
            return 0;
        default: return 0;
        }
    // A password field gives its text to no one: cut and copy do nothing there.
    case WM_COPY:
        if (!IsPassword(*w) && CaretOf(*w) != AnchorOf(*w))
            PutTextOnClipboard(window, SelectedText(*w));
        return 0;
    case WM_CUT:
        if (!IsPassword(*w) && CaretOf(*w) != AnchorOf(*w) &&
            PutTextOnClipboard(window, SelectedText(*w))) {
            DeleteSelection(*w);
            Changed(window, *w);
        }
        return 0;
    case WM_CLEAR:
        if (DeleteSelection(*w)) Changed(window, *w);
        return 0;
    case WM_PASTE: {
        std::string text;
        if (ClipboardText(window, text)) InsertText(window, *w, text);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // The caret to the character boundary nearest the click; with Shift the selection
        // runs from where it started to there. Moves with the button held extend it.
        w->dragX = PointerX(lParam);
        size_t at = BoundaryAt(*w, w->dragX);
        w->anchor = (wParam & MK_SHIFT) ? AnchorOf(*w) : at;
        w->caret = at;
        w->selecting = true;
        Changed(window, *w, ScrollMode::STEP);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!w->selecting || (wParam & MK_LBUTTON) == 0) return 0;
        w->dragX = PointerX(lParam);
        DragTo(window, *w);
        return 0;
    case WM_TIMER:
        if (wParam != DRAG_SCROLL_TIMER) return 0;
        if (w->selecting)
            DragTo(window, *w);
        else
            KillTimer(window, DRAG_SCROLL_TIMER);
        return 0;
    case WM_LBUTTONUP:
        if (!w->selecting) return 0;
        EndDrag(window, *w);
        OfferPrimary(*w);
        return 0;
    case WM_LBUTTONDBLCLK: {
        // The word under the pointer (a password's masks are one word: all of it).
        TextSpan word{0, w->text.size()};
        if (!IsPassword(*w)) word = WordAround(w->text, BoundaryAt(*w, PointerX(lParam), true));
        EndDrag(window, *w);
        w->anchor = word.begin;
        w->caret = word.end;
        Changed(window, *w, ScrollMode::STEP);
        OfferPrimary(*w);
        return 0;
    }
    case WM_MBUTTONDOWN: {
        // The middle button pastes the primary selection where it is pressed (X's way).
        std::string text;
        w->caret = w->anchor = BoundaryAt(*w, PointerX(lParam));
        if (ReadPrimarySelection(text))
            InsertText(window, *w, text);
        else
            Changed(window, *w, ScrollMode::STEP);
        return 0;
    }
    case WM_SETFOCUS:
        CreateCaret(window, nullptr, 1, DialogBaseY());
        PlaceCaret(window, *w);
        ShowCaret(window);
        return 0;
    case WM_KILLFOCUS:
        EndDrag(window, *w);
        DestroyCaret();
        return 0;
    case WM_DESTROY: KillTimer(window, DRAG_SCROLL_TIMER); return 0;
    case EM_LIMITTEXT: w->editLimit = wParam == 0 ? 30000 : static_cast<size_t>(wParam); return 0;
    case EM_GETSEL: {
        size_t a = CaretOf(*w), b = AnchorOf(*w);
        if (a > b) std::swap(a, b);
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(a > 0xFFFF ? 0xFFFF : a),
                                             static_cast<WORD>(b > 0xFFFF ? 0xFFFF : b)));
    }
    case EM_SETSEL: {
        // From wParam to lParam; -1 for the end.
        auto at = [&](uintptr_t v) {
            return v == static_cast<uintptr_t>(-1) || v > w->text.size() ? w->text.size() : v;
        };
        w->anchor = at(static_cast<uintptr_t>(wParam));
        w->caret = at(static_cast<uintptr_t>(lParam));
        Changed(window, *w);
        return 0;
    }
    case WM_PAINT:
        if (GetFocus() == window) KeepCaretInView(window, *w, ScrollMode::JUMP);
        PaintField(window, *w);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterControlClasses()
{
    if (registered) return;
    registered = true;
    WNDCLASSA c{};
    c.lpfnWndProc = ButtonProc;
    c.lpszClassName = "BUTTON";
    RegisterClassA(&c);
    c.lpfnWndProc = StaticProc;
    c.lpszClassName = "STATIC";
    RegisterClassA(&c);
    c.lpfnWndProc = EditProc;
    c.lpszClassName = "EDIT";
    RegisterClassA(&c);
    c.lpfnWndProc = DialogWindowProc;
    c.lpszClassName = "#dialog";
    RegisterClassA(&c);
}

}  // namespace layer
