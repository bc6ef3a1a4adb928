// The standard controls the dialog templates use: push buttons and group boxes, static texts,
// grey frames and icons, and single-line edit fields (typing, limit, masked display). Each
// paints through the DC calls, so the backend draws them; their state lives in the window record.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_internal.h"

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

size_t CaretOf(const WindowRecord& w) { return w.caret < w.text.size() ? w.caret : w.text.size(); }
size_t AnchorOf(const WindowRecord& w)
{
    return w.anchor < w.text.size() ? w.anchor : w.text.size();
}

// What the field shows: its text, or one mask per character of a password.
std::string Shown(const WindowRecord& w, size_t upTo = std::string::npos)
{
    std::string text = w.text.substr(0, upTo);
    if ((w.style & ES_PASSWORD) == 0) return text;
    size_t characters = 0;
    for (char c : text) characters += StartsCharacter(c) ? 1 : 0;
    return std::string(characters, '*');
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

void PlaceCaret(HWND window, const WindowRecord& w)
{
    if (GetFocus() != window) return;
    std::string before = Shown(w, CaretOf(w));
    SetCaretPos(FIELD_INSET + MeasureText(nullptr, before.data(), before.size()), TextTop(window));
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

void Changed(HWND window, const WindowRecord& w)
{
    InvalidateRect(window, nullptr, TRUE);
    PlaceCaret(window, w);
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
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_LEFT: MoveCaret(window, *w, PreviousStart(w->text, CaretOf(*w))); return 0;
        case VK_RIGHT: MoveCaret(window, *w, NextStart(w->text, CaretOf(*w))); return 0;
        case VK_HOME: MoveCaret(window, *w, 0); return 0;
        case VK_END: MoveCaret(window, *w, w->text.size()); return 0;
        case VK_DELETE:
            if (!DeleteSelection(*w)) {
                size_t at = CaretOf(*w), to = NextStart(w->text, at);
                std::memset(w->text.data() + at, 0, to - at);
                w->text.erase(at, to - at);
                w->caret = w->anchor = at;
            }
            Changed(window, *w);
            return 0;
        case 'A':
            if (controlDown) {  // Ctrl+A: all of it
                w->anchor = 0;
                w->caret = w->text.size();
                Changed(window, *w);
            }
            return 0;
        default: return 0;
        }
    case WM_LBUTTONDOWN: {
        // The caret to the character boundary nearest the click.
        int x = static_cast<short>(LOWORD(static_cast<uintptr_t>(lParam))) - FIELD_INSET;
        size_t best = 0;
        int bestDistance = x < 0 ? -x : x;
        for (size_t at = NextStart(w->text, 0); at <= w->text.size(); at = NextStart(w->text, at)) {
            std::string head = Shown(*w, at);
            int d = MeasureText(nullptr, head.data(), head.size()) - x;
            if ((d < 0 ? -d : d) < bestDistance) best = at, bestDistance = d < 0 ? -d : d;
            if (at == w->text.size()) break;
        }
        MoveCaret(window, *w, best);
        return 0;
    }
    case WM_SETFOCUS:
        CreateCaret(window, nullptr, 1, DialogBaseY());
        PlaceCaret(window, *w);
        ShowCaret(window);
        return 0;
    case WM_KILLFOCUS: DestroyCaret(); return 0;
    case EM_LIMITTEXT: w->editLimit = wParam == 0 ? 30000 : static_cast<size_t>(wParam); return 0;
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
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc != nullptr) {
            size_t a = CaretOf(*w), b = AnchorOf(*w);
            if (a > b) std::swap(a, b);
            std::string before = Shown(*w, a), selected = Shown(*w, b).substr(before.size()),
                        all = Shown(*w);
            std::string after = all.substr(before.size() + selected.size());
            int x = FIELD_INSET, y = TextTop(window);
            TextOutA(dc, x, y, before.data(), static_cast<int>(before.size()));
            x += MeasureText(nullptr, before.data(), before.size());
            if (!selected.empty()) {
                COLORREF text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                COLORREF back = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
                TextOutA(dc, x, y, selected.data(), static_cast<int>(selected.size()));
                SetTextColor(dc, text);
                SetBkColor(dc, back);
                x += MeasureText(nullptr, selected.data(), selected.size());
            }
            TextOutA(dc, x, y, after.data(), static_cast<int>(after.size()));
        }
        EndPaint(window, &ps);
        return 0;
    }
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
