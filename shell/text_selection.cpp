// Mouse selection in a text window. A point is an absolute line (counting the lines dropped from
// the block, so a selection stays on its text while output arrives) and a character column; the
// selection runs from the press to where the pointer is, in either direction. A double click
// selects a word, a third click soon after a line; a drag held past the top or bottom edge
// scrolls the text a line a tick (a timer while the button is held) and extends the selection.
#include "shell/text_selection.h"

#include <cstring>
#include <map>
#include <string>

#include "platform/edit_text.h"
#include "platform/window_layer.h"

namespace {

struct TextPoint {
    int64_t line = 0;
    int32_t column = 0;
    bool operator<(const TextPoint& o) const
    {
        return line != o.line ? line < o.line : column < o.column;
    }
    bool operator==(const TextPoint& o) const { return line == o.line && column == o.column; }
};

struct Selection {
    TextPoint anchor, end;
    bool dragging = false;
    LPARAM pointer = 0;  // the drag's last position, in client pixels (outside while it scrolls)
    // The last double click: when and on which line (a press soon after on it takes the line).
    bool doubleClicked = false;
    LONG doubleClickTime = 0;
    int64_t doubleClickLine = 0;
    MessageHandler keyDown = nullptr;  // the window's own handlers
    MessageHandler doubleClick = nullptr;
    MessageHandler timer = nullptr;
};

// While a drag is held past the top or bottom edge, the text scrolls a line every tick.
constexpr UINT_PTR DRAG_SCROLL_TIMER = 0x5E1EC7;
constexpr UINT DRAG_SCROLL_MS = 50;

// The UI thread's windows only.
std::map<HWND, Selection> selections;

bool ContinuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80; }

TextPoint PointAt(const TextWindowState& s, LPARAM at)
{
    int x = static_cast<short>(LOWORD(static_cast<DWORD>(at)));
    int y = static_cast<short>(HIWORD(static_cast<DWORD>(at)));
    int row = y >= 0 ? y / s.lineHeight : -1 - (-y - 1) / s.lineHeight;
    int column = (x + s.charWidth / 2) / s.charWidth + s.firstColumn;
    TextPoint p;
    p.line = static_cast<int64_t>(s.discardedLines) + s.firstLine + row;
    int64_t first = s.discardedLines, last = static_cast<int64_t>(s.discardedLines) + s.lineIndex;
    if (p.line < first)
        p = TextPoint{first, 0};
    else if (p.line > last)
        p = TextPoint{last, 1 << 30};
    else
        p.column = column < 0 ? 0 : column;
    return p;
}

int PointerY(LPARAM at) { return static_cast<short>(HIWORD(static_cast<DWORD>(at))); }

// Which way a drag past an edge scrolls the text: SB_LINEUP, SB_LINEDOWN, or -1 (inside).
int ScrollDirection(const TextWindowState& s, LPARAM at)
{
    int y = PointerY(at);
    if (y < 0) return SB_LINEUP;
    if (y >= s.clientHeight) return SB_LINEDOWN;
    return -1;
}

// The point a drag reaches: where the pointer is, kept on the rows in view while it is past an
// edge (the rows come to it as the text scrolls).
TextPoint DragPoint(const TextWindowState& s, LPARAM at)
{
    int y = PointerY(at);
    int bottom = s.clientHeight > 0 ? s.clientHeight - 1 : 0;
    if (y < 0) y = 0;
    if (y > bottom) y = bottom;
    return PointAt(s, MAKELPARAM(LOWORD(static_cast<DWORD>(at)), y));
}

// The text of an absolute line ("" when it is no longer kept).
std::string LineText(const TextWindowState& s, int64_t line)
{
    struct Find {
        int64_t want, at;
        std::string text;
    } find{line, s.discardedLines, {}};
    ForEachTextLine(
        s,
        [](const char* text, size_t n, void* context) {
            auto& f = *static_cast<Find*>(context);
            if (f.at++ == f.want) f.text.assign(text, n);
        },
        &find);
    return find.text;
}

int32_t ColumnOf(const std::string& text, size_t offset)
{
    int32_t column = 0;
    for (size_t i = 0; i < offset && i < text.size(); i++)
        if (!ContinuesCharacter(static_cast<unsigned char>(text[i]))) column++;
    return column;
}

void Order(const Selection& sel, TextPoint& from, TextPoint& to)
{
    from = sel.anchor < sel.end ? sel.anchor : sel.end;
    to = sel.anchor < sel.end ? sel.end : sel.anchor;
}

// Byte offset of a character column in a line of n bytes (n when the line is shorter).
size_t OffsetOf(const char* text, size_t n, int32_t column)
{
    size_t i = 0;
    for (int32_t c = 0; c < column && i < n; c++) {
        i++;
        while (i < n && ContinuesCharacter(static_cast<unsigned char>(text[i]))) i++;
    }
    return i;
}

void OfferPrimary(HWND window)
{
    std::string text = SelectedText(window);
    if (!text.empty()) layer::SetPrimarySelection(text.data(), text.size());
}

LRESULT OnButtonDown(HWND window, UINT, WPARAM, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end()) return 0;
    Selection& sel = it->second;
    TextPoint p = PointAt(*s, lParam);
    // A third click soon after a double click, on its line: the whole line.
    if (sel.doubleClicked && p.line == sel.doubleClickLine &&
        GetMessageTime() - sel.doubleClickTime < static_cast<LONG>(GetDoubleClickTime())) {
        sel.doubleClicked = false;
        sel.anchor = TextPoint{p.line, 0};
        sel.end = TextPoint{p.line, ColumnOf(LineText(*s, p.line), std::string::npos)};
        sel.dragging = false;
        InvalidateRect(window, nullptr, TRUE);
        OfferPrimary(window);
        return 0;
    }
    sel.doubleClicked = false;
    bool hadOne = !(sel.anchor == sel.end);
    sel.anchor = sel.end = p;
    sel.dragging = true;
    sel.pointer = lParam;
    if (hadOne) InvalidateRect(window, nullptr, TRUE);
    return 0;
}

LRESULT OnDoubleClick(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end()) return 0;
    Selection& sel = it->second;
    TextPoint p = PointAt(*s, lParam);
    std::string text = LineText(*s, p.line);
    // The word of the character under the pointer (PointAt rounds to the nearer boundary).
    int x = static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
    int32_t column = (x < 0 ? 0 : x / s->charWidth) + s->firstColumn;
    layer::TextSpan word = layer::WordAround(text, OffsetOf(text.data(), text.size(), column));
    KillTimer(window, DRAG_SCROLL_TIMER);
    sel.dragging = false;
    sel.anchor = TextPoint{p.line, ColumnOf(text, word.begin)};
    sel.end = TextPoint{p.line, ColumnOf(text, word.end)};
    sel.doubleClicked = true;
    sel.doubleClickTime = GetMessageTime();
    sel.doubleClickLine = p.line;
    InvalidateRect(window, nullptr, TRUE);
    OfferPrimary(window);
    return sel.doubleClick != nullptr ? sel.doubleClick(window, message, wParam, lParam) : 0;
}

// The drag reaches the pointer's place; past the top or bottom edge the timer scrolls.
void DragTo(HWND window, TextWindowState& s, Selection& sel)
{
    if (ScrollDirection(s, sel.pointer) >= 0)
        SetTimer(window, DRAG_SCROLL_TIMER, DRAG_SCROLL_MS, nullptr);
    else
        KillTimer(window, DRAG_SCROLL_TIMER);
    TextPoint p = DragPoint(s, sel.pointer);
    if (p == sel.end) return;
    sel.end = p;
    InvalidateRect(window, nullptr, TRUE);
}

LRESULT OnMouseMove(HWND window, UINT, WPARAM wParam, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end() || !it->second.dragging ||
        (wParam & MK_LBUTTON) == 0)
        return 0;
    it->second.pointer = lParam;
    DragTo(window, *s, it->second);
    return 0;
}

LRESULT OnTimer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = selections.find(window);
    if (wParam != DRAG_SCROLL_TIMER) {
        MessageHandler own = it != selections.end() ? it->second.timer : nullptr;
        return own != nullptr ? own(window, message, wParam, lParam)
                              : DefaultHandler(window, message, wParam, lParam);
    }
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr || it == selections.end() || !it->second.dragging) {
        KillTimer(window, DRAG_SCROLL_TIMER);
        return 0;
    }
    // Down only while the last line is below the view: the drag never scrolls the text away.
    int direction = ScrollDirection(*s, it->second.pointer);
    int32_t top = s->firstLine;
    if (direction == SB_LINEUP ||
        (direction == SB_LINEDOWN && s->firstLine + s->visibleRows <= s->lineIndex))
        SendMessageA(window, WM_VSCROLL, static_cast<WPARAM>(direction), 0);
    DragTo(window, *s, it->second);
    // The scroll painted the row it brought in with the selection as it was before this tick.
    if (s->firstLine != top) InvalidateRect(window, nullptr, TRUE);
    return 0;
}

LRESULT OnButtonUp(HWND window, UINT, WPARAM, LPARAM lParam)
{
    auto it = selections.find(window);
    if (it == selections.end() || !it->second.dragging) return 0;
    // Released past an edge: the selection ends where the scrolling took it.
    if (TextWindowState* s = TextStateOf(window); s != nullptr && ScrollDirection(*s, lParam) < 0)
        OnMouseMove(window, WM_MOUSEMOVE, MK_LBUTTON, lParam);
    KillTimer(window, DRAG_SCROLL_TIMER);
    it->second.dragging = false;
    OfferPrimary(window);
    return 0;
}

LRESULT OnKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = selections.find(window);
    if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
        CopySelectionToClipboard(window);
        return 0;
    }
    MessageHandler own = it != selections.end() ? it->second.keyDown : nullptr;
    return own != nullptr ? own(window, message, wParam, lParam)
                          : DefaultHandler(window, message, wParam, lParam);
}

struct Collect {
    TextPoint from, to;
    int64_t line;
    std::string text;
};

}  // namespace

void EnableTextSelection(HWND window)
{
    Selection sel;
    sel.keyDown = SetMessageHandler(window, WM_KEYDOWN, OnKey);
    sel.doubleClick = SetMessageHandler(window, WM_LBUTTONDBLCLK, OnDoubleClick);
    sel.timer = SetMessageHandler(window, WM_TIMER, OnTimer);
    selections[window] = sel;
    SetMessageHandler(window, WM_LBUTTONDOWN, OnButtonDown);
    SetMessageHandler(window, WM_MOUSEMOVE, OnMouseMove);
    SetMessageHandler(window, WM_LBUTTONUP, OnButtonUp);
}

void ForgetTextSelection(HWND window)
{
    KillTimer(window, DRAG_SCROLL_TIMER);
    selections.erase(window);
}

std::string SelectedText(HWND window)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end() || it->second.anchor == it->second.end) return {};
    Collect c;
    Order(it->second, c.from, c.to);
    c.line = s->discardedLines;
    ForEachTextLine(
        *s,
        [](const char* text, size_t n, void* context) {
            auto& c = *static_cast<Collect*>(context);
            int64_t line = c.line++;
            if (line < c.from.line || line > c.to.line) return;
            size_t begin = line == c.from.line ? OffsetOf(text, n, c.from.column) : 0;
            size_t end = line == c.to.line ? OffsetOf(text, n, c.to.column) : n;
            if (line > c.from.line) c.text += '\n';
            if (end > begin) c.text.append(text + begin, end - begin);
        },
        &c);
    return c.text;
}

bool CopySelectionToClipboard(HWND window)
{
    std::string text = SelectedText(window);
    return !text.empty() && layer::PutTextOnClipboard(window, text);
}

void PaintTextSelection(HWND window, const TextWindowState& s, HDC dc, int64_t line,
                        const char* text, int y)
{
    auto it = selections.find(window);
    if (it == selections.end() || it->second.anchor == it->second.end) return;
    TextPoint from, to;
    Order(it->second, from, to);
    if (line < from.line || line > to.line) return;
    size_t n = std::strlen(text);
    int32_t first = line == from.line ? from.column : 0;
    int32_t last = line == to.line ? to.column : 1 << 30;  // one past
    if (first < s.firstColumn) first = s.firstColumn;
    size_t begin = OffsetOf(text, n, first), end = OffsetOf(text, n, last);
    int32_t shownColumns = 0;
    for (size_t i = begin; i < end; i++)
        if (!ContinuesCharacter(static_cast<unsigned char>(text[i]))) shownColumns++;
    // A selection running on past the line's end shows one cell for its line break.
    if (line < to.line) shownColumns++;
    if (shownColumns == 0) return;
    int x = (first - s.firstColumn) * s.charWidth;
    RECT cells{x, y, x + shownColumns * s.charWidth, y + s.lineHeight};
    COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    ExtTextOutA(dc, x, y, ETO_OPAQUE, &cells, text + begin, static_cast<UINT>(end - begin),
                nullptr);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
}
