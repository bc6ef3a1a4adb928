// Mouse selection in a text window. A point is an absolute line (counting the lines dropped from
// the block, so a selection stays on its text while output arrives) and a character column; the
// selection runs from the press to where the pointer is, in either direction.
#include "shell/text_selection.h"

#include <cstring>
#include <map>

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
    MessageHandler keyDown = nullptr;  // the window's own key handler
};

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

LRESULT OnButtonDown(HWND window, UINT, WPARAM, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end()) return 0;
    bool hadOne = !(it->second.anchor == it->second.end);
    it->second.anchor = it->second.end = PointAt(*s, lParam);
    it->second.dragging = true;
    if (hadOne) InvalidateRect(window, nullptr, TRUE);
    return 0;
}

LRESULT OnMouseMove(HWND window, UINT, WPARAM wParam, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    auto it = selections.find(window);
    if (s == nullptr || it == selections.end() || !it->second.dragging ||
        (wParam & MK_LBUTTON) == 0)
        return 0;
    TextPoint p = PointAt(*s, lParam);
    if (p == it->second.end) return 0;
    it->second.end = p;
    InvalidateRect(window, nullptr, TRUE);
    return 0;
}

LRESULT OnButtonUp(HWND window, UINT, WPARAM, LPARAM lParam)
{
    auto it = selections.find(window);
    if (it == selections.end() || !it->second.dragging) return 0;
    OnMouseMove(window, WM_MOUSEMOVE, MK_LBUTTON, lParam);
    it->second.dragging = false;
    std::string text = SelectedText(window);
    if (!text.empty()) layer::SetPrimarySelection(text.data(), text.size());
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
    selections[window] = sel;
    SetMessageHandler(window, WM_LBUTTONDOWN, OnButtonDown);
    SetMessageHandler(window, WM_MOUSEMOVE, OnMouseMove);
    SetMessageHandler(window, WM_LBUTTONUP, OnButtonUp);
}

void ForgetTextSelection(HWND window) { selections.erase(window); }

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
    if (text.empty() || !OpenClipboard(window)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    char* bytes = static_cast<char*>(GlobalLock(block));
    bool placed = false;
    if (bytes != nullptr) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(block);
        placed = SetClipboardData(CF_TEXT, block) != nullptr;
        if (!placed) GlobalFree(block);
    }
    CloseClipboard();
    return placed;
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
