// The TextWindow: a fixed text block of whole lines (each ends in a terminator; the current line
// is the last), the control characters BEL, BS, TAB, LF, CR and ESC, dropping the oldest lines
// in eighths of the block, following the output, painting, scroll bars, keys, caret and the
// HandlerTable dispatch. Invariants: bufferStart <= every text pointer < the block's last byte,
// which stays a terminator, so every line scan ends inside the block.
#include "shell/text_window.h"

#include <cstdio>
#include <cstring>

#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "shell/text_selection.h"

TextWindowSetup textWindowSetup;
HWND mainWindow = nullptr;
HWND progressDialog = nullptr;
int liveTextWindows = 0;
char moduleBaseName[260] = "peelbox";

namespace {

constexpr int32_t H_DELTA[9] = {
    -1, 1, -1, 1, SCROLL_FROM_REQUEST, SCROLL_FROM_REQUEST, -127, 127, SCROLL_IGNORE};
constexpr int32_t V_DELTA[9] = {-1, 1, -1,           1, SCROLL_FROM_REQUEST, SCROLL_FROM_REQUEST,
                                -1, 1, SCROLL_IGNORE};
constexpr int KEY_RING_SIZE = 256;

HWND outputTarget = nullptr;
TextWindowState* target = nullptr;
int32_t lastLine = 0, lastColumn = 0;

struct CreationPair {
    HandlerTable* table;
    TextWindowState* state;
};

// One past the last byte text may use: the block's last byte stays a terminator.
char* TextLimit(const TextWindowState& s) { return s.bufferStart + s.bufferSize - 2; }

char* NextLine(const TextWindowState& s, char* p)
{
    char* end = s.bufferStart + s.bufferSize - 1;
    if (p >= end) return end;
    // memchr: painting skips whole lines on every message, so this scan is hot.
    char* terminator = static_cast<char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    return terminator != nullptr ? terminator + 1 : end;
}

// Stores one byte; usedBytes follows the furthest point as it is written, so that a carriage
// return inside the same output keeps the rest of the line ("abcdef\rxy" shows "xycdef").
void Store(TextWindowState& s, char c)
{
    if (s.writePos >= TextLimit(s)) return;
    *s.writePos++ = c;
    if (s.writePos - s.bufferStart > s.usedBytes)
        s.usedBytes = static_cast<int32_t>(s.writePos - s.bufferStart);
}

void MeasureFont(HWND window, TextWindowState& s)
{
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    SelectObject(dc, GetStockObject(s.fontId));
    TEXTMETRICA tm;
    if (GetTextMetricsA(dc, &tm)) {
        s.charWidth = tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 1;
        s.lineHeight =
            tm.tmHeight + tm.tmExternalLeading > 0 ? tm.tmHeight + tm.tmExternalLeading : 1;
    }
    ReleaseDC(window, dc);
    s.visibleColumns = (s.clientWidth - GetSystemMetrics(SM_CXVSCROLL)) / s.charWidth;
    s.visibleRows = (s.clientHeight - GetSystemMetrics(SM_CYHSCROLL)) / s.lineHeight;
}

// Drops whole lines from the top, in eighths of the block, until n more bytes fit. The current
// line is never dropped.
void MakeRoom(TextWindowState& s, int32_t n)
{
    int32_t written = static_cast<int32_t>(s.writePos - s.bufferStart);
    if (written > s.usedBytes) s.usedBytes = written;
    if (static_cast<int64_t>(n) + s.usedBytes + 1 < static_cast<int64_t>(s.bufferSize)) return;
    int32_t chunk = static_cast<int32_t>(s.bufferSize / 8);
    int32_t chunks = (n + chunk - 1) / chunk;
    if (chunks < 1) chunks = 1;
    int64_t wanted = static_cast<int64_t>(chunks) * chunk;
    char* keep = s.lineStart;
    if (s.eraseLimit < keep) keep = s.eraseLimit;
    if (s.writePos < keep) keep = s.writePos;
    char* p = s.bufferStart;
    int32_t lines = 0;
    while (p - s.bufferStart < wanted) {
        char* next = NextLine(s, p);
        if (next > keep) break;
        p = next;
        lines++;
    }
    int32_t dropped = static_cast<int32_t>(p - s.bufferStart);
    if (dropped == 0) return;
    std::memmove(s.bufferStart, p, static_cast<size_t>(s.usedBytes - dropped + 1));
    std::memset(s.bufferStart + (s.usedBytes - dropped + 1), 0, static_cast<size_t>(dropped));
    s.usedBytes -= dropped;
    s.writePos -= dropped;
    s.eraseLimit -= dropped;
    s.lineStart -= dropped;
    s.lineIndex -= lines;
    s.discardedLines += lines;
    // The line remembered by AutoScroll moved up with the text, so its repaint stays in view.
    lastLine = lastLine > lines ? lastLine - lines : 0;
    s.firstLine -= lines;
    if (s.firstLine < 0 || s.firstVisible - dropped < s.bufferStart) {
        s.firstLine = 0;
        s.firstVisible = s.bufferStart;
    } else {
        s.firstVisible -= dropped;
    }
}

// Text is UTF-8: a column is a character, so the bytes that continue a character (10xxxxxx)
// take none, and a backspace takes back the whole character.
bool ContinuesCharacter(unsigned char c) { return (c & 0xC0) == 0x80; }

void RemoveLastByte(TextWindowState& s)
{
    s.writePos--;
    *s.writePos = '\0';
    s.usedBytes--;
}

void EraseOne(TextWindowState& s)
{
    // The character's continuation bytes, then its first byte.
    while (s.writePos - 1 > s.eraseLimit &&
           ContinuesCharacter(static_cast<unsigned char>(s.writePos[-1])))
        RemoveLastByte(s);
    RemoveLastByte(s);
    s.column--;
}

// Bytes 28..127 are plain ASCII characters: one column each, no control meaning.
bool PlainAscii(unsigned char c) { return c >= 28 && c < 128; }

// Whether all eight bytes of a word are plain ASCII. No byte has its top bit set, and adding
// 100 to each sets it in every byte from 28 on; below 128 the sums carry into no neighbour.
bool PlainAsciiWord(uint64_t word)
{
    constexpr uint64_t TOP = 0x8080808080808080u, ADD_100 = 0x6464646464646464u;
    return (word & TOP) == 0 && ((word + ADD_100) & TOP) == TOP;
}

// The longest run of plain ASCII at bytes[0..count) that the current line and the block take
// whole (0 where a wrap or the full block needs the byte-at-a-time path).
int32_t PlainRun(const TextWindowState& s, const char* bytes, int32_t count)
{
    int32_t limit = count;
    if (TEXT_LINE_MAX - s.column < limit) limit = TEXT_LINE_MAX - s.column;
    if (TextLimit(s) - s.writePos < limit) limit = static_cast<int32_t>(TextLimit(s) - s.writePos);
    int32_t n = 0;
    for (uint64_t word; n + 8 <= limit; n += 8) {
        std::memcpy(&word, bytes + n, sizeof word);
        if (!PlainAsciiWord(word)) break;
    }
    while (n < limit && PlainAscii(static_cast<unsigned char>(bytes[n]))) n++;
    return n;
}

void PutChars(TextWindowState& s, const char* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        // A member line is mostly plain ASCII: such a run is copied at once, as many single
        // stores would (one column per byte, usedBytes following the furthest point).
        if (int32_t run = PlainRun(s, bytes + i, count - i); run > 0) {
            std::memcpy(s.writePos, bytes + i, static_cast<size_t>(run));
            s.writePos += run;
            s.column += run;
            if (s.writePos - s.bufferStart > s.usedBytes)
                s.usedBytes = static_cast<int32_t>(s.writePos - s.bufferStart);
            i += run - 1;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case 7:
            if (displaySettings.beepEnabled) MessageBeep(0);
            break;
        case 8:
            if (s.writePos > s.eraseLimit) EraseOne(s);
            break;
        case 9:
            do {
                MakeRoom(s, count - i + 8);
                Store(s, ' ');
                s.column++;
            } while (s.column % 8 != 0);
            break;
        case 10:
            Store(s, '\0');
            s.lineStart = s.eraseLimit = s.writePos;
            s.lineIndex++;
            s.column = 0;
            break;
        case 13:
            s.writePos = s.eraseLimit;
            s.column = 0;
            s.crSeen = 1;
            break;
        case 27:
            while (s.writePos > s.eraseLimit) EraseOne(s);
            break;
        default:
            if (c < 28 || c == 255) break;
            if (ContinuesCharacter(c) && s.writePos > s.lineStart) {
                Store(s, static_cast<char>(c));
                break;
            }
            if (s.column >= TEXT_LINE_MAX) {
                // A wrap adds a terminator the caller's room did not count: check again.
                MakeRoom(s, count - i + 1);
                Store(s, '\0');
                s.column = 0;
                s.lineIndex++;
                s.lineStart = s.writePos;
            }
            Store(s, static_cast<char>(c));
            s.column++;
            break;
        }
    }
    if (s.bufferStart + s.usedBytes < s.writePos) {
        s.usedBytes = static_cast<int32_t>(s.writePos - s.bufferStart);
        *s.writePos = '\0';
    }
}

void InvalidateAll(HWND window, const TextWindowState& s)
{
    if (s.redrawEnabled) InvalidateRect(window, nullptr, TRUE);
}

void AutoScroll(HWND window, TextWindowState& s)
{
    bool full = false;
    // 1. Vertical
    if (s.firstLine + s.visibleRows < s.lineIndex) {
        int32_t top = s.lineIndex - (s.visibleRows + 1) / 2;
        s.firstLine = top > 0 ? top : 0;
        s.firstVisible = s.bufferStart;
        for (int32_t i = 0; i < s.firstLine; i++) s.firstVisible = NextLine(s, s.firstVisible);
        full = true;
    }
    // 2. Horizontal
    if (s.firstColumn > s.column || s.firstColumn + s.visibleColumns < s.column) {
        int32_t left = s.column - (s.visibleColumns + 1) / 2;
        s.firstColumn = left > 0 ? left : 0;
        full = true;
    }
    // 3., 4. Invalidate the whole area, or what lies between the last and the current position
    if (full) {
        InvalidateAll(window, s);
    } else if (s.redrawEnabled) {
        RECT r;
        int32_t low = s.column < lastColumn ? s.column : lastColumn;
        r.left =
            (s.lineIndex == lastLine && s.crSeen == 0) ? (low - s.firstColumn) * s.charWidth : 0;
        r.top = (lastLine - s.firstLine) * s.lineHeight;
        r.right = (s.visibleColumns + 3) * s.charWidth;
        r.bottom = (s.crSeen + s.lineIndex - s.firstLine + 1) * s.lineHeight;
        InvalidateRect(window, &r, TRUE);
    }
    // 5. Remember the position
    lastLine = s.lineIndex;
    lastColumn = s.column;
}

void UpdateCaret(HWND window, TextWindowState& s)
{
    bool visible = s.firstLine + s.visibleRows >= s.lineIndex &&
                   s.firstColumn + s.visibleColumns >= s.column && s.column >= s.firstColumn;
    if (visible) {
        SetCaretPos((s.column - s.firstColumn) * s.charWidth,
                    (s.lineIndex - s.firstLine) * s.lineHeight);
        if (!s.caretShown) ShowCaret(window);
        s.caretShown = 1;
    } else {
        if (s.caretShown) HideCaret(window);
        s.caretShown = 0;
    }
}

// Steps 2 to 5 of a paint: the rows and columns of the region, drawn.
void DrawRows(HWND window, const TextWindowState* s, HDC dc, const RECT& region)
{
    // 2. Columns and rows of the invalid rectangle
    int32_t firstCol = region.left / s->charWidth + s->firstColumn;
    int32_t lastCol = region.right / s->charWidth + s->firstColumn;
    int32_t firstRow = region.top / s->lineHeight;
    int32_t lastRow = region.bottom / s->lineHeight;
    // 3. Font
    SelectObject(dc, GetStockObject(s->fontId));
    // 4. Skip to the first row
    char* p = s->firstVisible;
    int32_t row = 0;
    while (row < firstRow && p < s->lineStart) {
        p = NextLine(*s, p);
        row++;
    }
    if (row == firstRow && s->firstLine + firstRow <= s->lineIndex && firstRow <= lastRow) {
        // 5. Draw the rows
        char* end = s->bufferStart + s->bufferSize - 1;
        for (row = firstRow; row <= lastRow && p < end; row++) {
            // Columns are characters: a character's continuation bytes go with it.
            char* q = p;
            int32_t skipped = 0;
            while (skipped < firstCol && *q != '\0') {
                q++, skipped++;
                while (ContinuesCharacter(static_cast<unsigned char>(*q))) q++;
            }
            int32_t n = 0;
            for (int32_t shown = 0; q[n] != '\0' && shown < lastCol - firstCol + 1; shown++) {
                n++;
                while (ContinuesCharacter(static_cast<unsigned char>(q[n]))) n++;
            }
            TextOutA(dc, (skipped - s->firstColumn) * s->charWidth, row * s->lineHeight, q, n);
            PaintTextSelection(window, *s, dc,
                               static_cast<int64_t>(s->discardedLines) + s->firstLine + row, p,
                               row * s->lineHeight);
            // memchr: the rest of a long line is skipped on every paint.
            char* lineEnd = q + n < end ? static_cast<char*>(std::memchr(
                                              q + n, '\0', static_cast<size_t>(end - (q + n))))
                                        : end;
            if (lineEnd == nullptr) lineEnd = end;
            if (lineEnd - s->bufferStart >= s->usedBytes) break;
            p = lineEnd + 1;
        }
    }
}

LRESULT OnPaint(HWND window, UINT, WPARAM, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (s == nullptr || dc == nullptr) {
        EndPaint(window, &ps);
        return 0;
    }
    // An empty region (what every paint on the console gets) covers no row: nothing to draw.
    bool empty = ps.rcPaint.left >= ps.rcPaint.right || ps.rcPaint.top >= ps.rcPaint.bottom;
    if (!empty) DrawRows(window, s, dc, ps.rcPaint);
    // 6., 7. End; the caret follows when this window has the focus
    EndPaint(window, &ps);
    if (GetFocus() == window) UpdateCaret(window, *s);
    return 0;
}

LRESULT OnSize(HWND window, UINT, WPARAM, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr) return 0;
    s->clientWidth = LOWORD(static_cast<uintptr_t>(lParam));
    s->clientHeight = HIWORD(static_cast<uintptr_t>(lParam));
    s->visibleColumns = (s->clientWidth - GetSystemMetrics(SM_CXVSCROLL)) / s->charWidth;
    s->visibleRows = (s->clientHeight - GetSystemMetrics(SM_CYHSCROLL)) / s->lineHeight;
    s->hScrollDelta[2] = -(s->visibleColumns / 2);
    s->hScrollDelta[3] = s->visibleColumns / 2;
    s->vScrollDelta[2] = 1 - s->visibleRows;
    s->vScrollDelta[3] = s->visibleRows - 1;
    SetScrollRange(window, SB_HORZ, 1, 127, FALSE);
    SetScrollPos(window, SB_HORZ, s->firstColumn + 1, TRUE);
    SetScrollRange(window, SB_VERT, 1, s->lineIndex + 1, FALSE);
    SetScrollPos(window, SB_VERT, s->firstLine + 1, TRUE);
    return 0;
}

LRESULT OnHScroll(HWND window, UINT, WPARAM wParam, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr || !s->redrawEnabled) return 0;
    int request = LOWORD(wParam);
    if (request < 0 || request > 8) return 0;
    int32_t delta = s->hScrollDelta[request];
    if (delta == SCROLL_IGNORE) return 0;
    int32_t next = delta == SCROLL_FROM_REQUEST ? static_cast<int32_t>(HIWORD(wParam)) - 1
                                                : s->firstColumn + delta;
    if (next < 0) next = 0;
    if (next > 126) next = 126;
    if (next == s->firstColumn) return 0;
    int32_t old = s->firstColumn;
    s->firstColumn = next;
    ScrollWindow(window, (old - next) * s->charWidth, 0, nullptr, nullptr);
    SetScrollPos(window, SB_HORZ, next + 1, TRUE);
    UpdateWindow(window);
    return 0;
}

LRESULT OnVScroll(HWND window, UINT, WPARAM wParam, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr || !s->redrawEnabled) return 0;
    int request = LOWORD(wParam);
    if (request < 0 || request > 8) return 0;
    int32_t delta = s->vScrollDelta[request];
    if (delta == SCROLL_IGNORE) return 0;
    int32_t next = delta == SCROLL_FROM_REQUEST ? static_cast<int32_t>(HIWORD(wParam)) - 1
                                                : s->firstLine + delta;
    if (next < 0) next = 0;
    if (next > s->lineIndex) next = s->lineIndex;
    if (next == s->firstLine) return 0;
    if (request == SB_TOP) next = 0;
    int32_t old = s->firstLine;
    // Move firstVisible by whole lines.
    if (next > old) {
        for (int32_t i = old; i < next; i++) s->firstVisible = NextLine(*s, s->firstVisible);
    } else {
        s->firstVisible = s->bufferStart;
        for (int32_t i = 0; i < next; i++) s->firstVisible = NextLine(*s, s->firstVisible);
    }
    s->firstLine = next;
    ScrollWindow(window, 0, (old - next) * s->lineHeight, nullptr, nullptr);
    SetScrollPos(window, SB_VERT, next + 1, TRUE);
    UpdateWindow(window);
    return 0;
}

LRESULT OnKeyDown(HWND window, UINT, WPARAM wParam, LPARAM)
{
    int h = -1, v = -1;
    switch (wParam) {
    case VK_PRIOR: v = SB_PAGEUP; break;
    case VK_NEXT: v = SB_PAGEDOWN; break;
    case VK_END: h = SB_TOP, v = SB_BOTTOM; break;
    case VK_HOME: h = SB_TOP, v = SB_TOP; break;
    case VK_LEFT: h = SB_LINEUP; break;
    case VK_UP: v = SB_LINEUP; break;
    case VK_RIGHT: h = SB_LINEDOWN; break;
    case VK_DOWN: v = SB_LINEDOWN; break;
    default: return 0;
    }
    if (h >= 0) SendMessageA(window, WM_HSCROLL, static_cast<WPARAM>(h), 0);
    if (v >= 0) SendMessageA(window, WM_VSCROLL, static_cast<WPARAM>(v), 0);
    return 0;
}

LRESULT OnChar(HWND window, UINT, WPARAM wParam, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr || s->keyRing == nullptr) return 0;
    int32_t next = (s->keyHead + 1) % KEY_RING_SIZE;
    if (next == s->keyTail) {
        MessageBeep(0);
        return 0;
    }
    s->keyRing[s->keyHead] = static_cast<char>(wParam & 0xFF);
    s->keyHead = next;
    return 0;
}

LRESULT OnCommand(HWND window, UINT, WPARAM wParam, LPARAM lParam)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr || lParam != 0 || wParam >= TEXT_COMMANDS) return 1;
    CommandCallback callback = s->commandTable[wParam];
    if (callback != nullptr) callback(window, static_cast<int>(wParam));
    return 1;
}

LRESULT OnSetFocus(HWND window, UINT, WPARAM, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr) return 0;
    CreateCaret(window, nullptr, 2, s->lineHeight);
    s->caretShown = 0;
    UpdateCaret(window, *s);
    return 0;
}

LRESULT OnKillFocus(HWND window, UINT, WPARAM, LPARAM)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr) return 0;
    if (s->caretShown) HideCaret(window);
    s->caretShown = 0;
    DestroyCaret();
    return 0;
}

LRESULT OnDoubleClick(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT OnDropFiles(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (textWindowSetup.dropFiles != nullptr)
        return textWindowSetup.dropFiles(window, message, wParam, lParam);
    DragFinish(reinterpret_cast<HDROP>(wParam));
    return 0;
}

void FreeWindowData(HandlerTable* table, TextWindowState* s)
{
    if (s != nullptr) {
        if (s->bufferHandle) {
            GlobalUnlock(s->bufferHandle);
            GlobalFree(s->bufferHandle);
        }
        if (s->ringHandle) {
            GlobalUnlock(s->ringHandle);
            GlobalFree(s->ringHandle);
        }
        delete s;
    }
    delete table;
}

LRESULT OnDestroy(HWND window, UINT, WPARAM, LPARAM)
{
    HandlerTable* table = HandlerTableOf(window);
    TextWindowState* s = TextStateOf(window);
    if (window == mainWindow) mainWindow = nullptr;
    if (window == outputTarget) {
        outputTarget = nullptr;
        target = nullptr;
    }
    ForgetTextSelection(window);
    SetWindowLongPtrA(window, 0, 0);
    SetWindowLongPtrA(window, sizeof(LONG_PTR), 0);
    FreeWindowData(table, s);
    liveTextWindows--;
    return 0;
}

}  // namespace

TextWindowState* TextStateOf(HWND window)
{
    return reinterpret_cast<TextWindowState*>(GetWindowLongPtrA(window, sizeof(LONG_PTR)));
}

HandlerTable* HandlerTableOf(HWND window)
{
    return reinterpret_cast<HandlerTable*>(GetWindowLongPtrA(window, 0));
}

LRESULT DefaultHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT TextWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // 1. The table and the state arrive with the creation data.
    if (message == WM_CREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* pair = static_cast<CreationPair*>(cs->lpCreateParams);
        if (pair != nullptr) {
            SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(pair->table));
            SetWindowLongPtrA(window, sizeof(LONG_PTR), reinterpret_cast<LONG_PTR>(pair->state));
        }
    }
    // 2. Dispatch through the table.
    HandlerTable* table = HandlerTableOf(window);
    if (table != nullptr) {
        if (message < 1024) return table->slots[message](window, message, wParam, lParam);
        for (int i = 0; i < 16; i++)
            if (table->highKeys[i] == message)
                return table->highHandlers[i](window, message, wParam, lParam);
    }
    // 3. No table, or no handler for the number.
    return DefWindowProcA(window, message, wParam, lParam);
}

MessageHandler SetMessageHandler(HandlerTable* table, UINT message, MessageHandler handler)
{
    if (table == nullptr) return nullptr;
    MessageHandler installed = handler != nullptr ? handler : DefaultHandler;
    if (message < 1024) {
        MessageHandler old =
            table->slots[message] != nullptr ? table->slots[message] : DefaultHandler;
        table->slots[message] = installed;
        return old;
    }
    int slot = -1;
    for (int i = 0; i < 16 && slot < 0; i++)
        if (table->highKeys[i] == message) slot = i;
    for (int i = 0; i < 16 && slot < 0; i++)
        if (table->highKeys[i] == 0) slot = i;
    if (slot < 0) return nullptr;
    MessageHandler old =
        table->highHandlers[slot] != nullptr ? table->highHandlers[slot] : DefaultHandler;
    table->highHandlers[slot] = installed;
    table->highKeys[slot] = installed == DefaultHandler ? 0 : message;
    return old;
}

MessageHandler SetMessageHandler(HWND window, UINT message, MessageHandler handler)
{
    return SetMessageHandler(HandlerTableOf(window), message, handler);
}

HWND CreateTextWindow(uint32_t bufferSize, unsigned flags)
{
    // 2. State
    auto* s = new TextWindowState{};
    s->bufferSize = bufferSize == 0 ? 8192 : (bufferSize < 4096 ? 4096 : bufferSize);
    s->fontId = SYSTEM_FIXED_FONT;
    s->charWidth = 10;
    s->lineHeight = 16;
    s->redrawEnabled = 1;
    std::memcpy(s->hScrollDelta, H_DELTA, sizeof H_DELTA);
    std::memcpy(s->vScrollDelta, V_DELTA, sizeof V_DELTA);
    std::snprintf(s->saveFileName, sizeof s->saveFileName, "%.255s.txt", moduleBaseName);
    // 3. Handlers
    auto* table = new HandlerTable{};
    for (MessageHandler& h : table->slots) h = DefaultHandler;
    for (MessageHandler& h : table->highHandlers) h = DefaultHandler;
    table->slots[WM_PAINT] = OnPaint;
    table->slots[WM_SIZE] = OnSize;
    table->slots[WM_COMMAND] = OnCommand;
    table->slots[WM_DESTROY] = OnDestroy;
    table->slots[WM_CHAR] = OnChar;
    table->slots[WM_HSCROLL] = OnHScroll;
    table->slots[WM_VSCROLL] = OnVScroll;
    table->slots[WM_SETFOCUS] = OnSetFocus;
    table->slots[WM_KILLFOCUS] = OnKillFocus;
    table->slots[WM_KEYDOWN] = OnKeyDown;
    table->slots[WM_LBUTTONDBLCLK] = OnDoubleClick;
    table->slots[WM_DROPFILES] = OnDropFiles;
    // 4. Text block and type-ahead ring
    s->bufferHandle = GlobalAlloc(GMEM_MOVEABLE, s->bufferSize);
    char* block = static_cast<char*>(GlobalLock(s->bufferHandle));
    if (block == nullptr) {
        FreeWindowData(table, s);
        return nullptr;
    }
    block[0] = '\0';
    s->bufferStart = s->firstVisible = s->lineStart = s->writePos = s->eraseLimit = block + 1;
    std::memset(s->bufferStart, 0, s->bufferSize - 1);
    if ((flags & TW_NO_RING) == 0) {
        s->ringHandle = GlobalAlloc(GMEM_MOVEABLE, KEY_RING_SIZE);
        s->keyRing = static_cast<char*>(GlobalLock(s->ringHandle));
        if (s->keyRing == nullptr) {
            FreeWindowData(table, s);
            return nullptr;
        }
    }
    // 5. Menus and the window
    if ((flags & TW_BUILD_MENUS) && textWindowSetup.buildMenus != nullptr &&
        !textWindowSetup.buildMenus(*s, flags)) {
        if (s->menuBar) DestroyMenu(s->menuBar);
        FreeWindowData(table, s);
        return nullptr;
    }
    CreationPair pair{table, s};
    const TextWindowSetup& setup = textWindowSetup;
    HWND owner = (flags & TW_MAIN_AS_PARENT) ? mainWindow : nullptr;
    HWND window = CreateWindowExA(
        WS_EX_ACCEPTFILES, setup.className, setup.title,
        WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL | WS_CLIPCHILDREN | WS_MINIMIZE, setup.x,
        setup.y, setup.width, setup.height, owner, s->menuBar, setup.instance, &pair);
    if (window == nullptr) {
        if (s->menuBar) DestroyMenu(s->menuBar);
        FreeWindowData(table, s);
        return nullptr;
    }
    if (mainWindow == nullptr) mainWindow = window;
    EnableTextSelection(window);
    // 6., 7. Font, clear
    MeasureFont(window, *s);
    ClearTextWindow(window);
    // 8. The main window's own steps
    if (window == mainWindow && setup.mainWindowSteps != nullptr) setup.mainWindowSteps(window);
    // 9. Live; one message
    if (IsWindow(window)) {
        liveTextWindows++;
        PumpMessage();
    }
    return IsWindow(window) ? window : nullptr;
}

void ClearTextWindow(HWND window)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr) return;
    std::memset(s->bufferStart, 0, s->bufferSize - 1);
    s->firstVisible = s->lineStart = s->writePos = s->eraseLimit = s->bufferStart;
    s->column = s->lineIndex = s->firstLine = s->firstColumn = s->usedBytes = s->discardedLines = 0;
    s->keyHead = s->keyTail = 0;
    InvalidateAll(window, *s);
    SetScrollRange(window, SB_VERT, 1, s->lineIndex + 1, FALSE);
    SetScrollPos(window, SB_VERT, s->firstLine + 1, TRUE);
}

HWND SelectTextWindow(HWND window)
{
    HWND previous = outputTarget;
    TextWindowState* s = window != nullptr ? TextStateOf(window) : nullptr;
    if (window == nullptr || (IsWindow(window) && s != nullptr)) {
        outputTarget = window;
        target = s;
    }
    return previous;
}

HWND OutputTarget() { return outputTarget; }

int SetTextWindowFont(HWND window, int fontId)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr ||
        (fontId != OEM_FIXED_FONT && fontId != ANSI_FIXED_FONT && fontId != SYSTEM_FIXED_FONT))
        return 0;
    int previous = s->fontId;
    s->fontId = fontId;
    MeasureFont(window, *s);
    InvalidateAll(window, *s);
    return previous;
}

void AppendText(const char* bytes, size_t count)
{
    if (target == nullptr || outputTarget == nullptr) return;
    HWND window = outputTarget;
    TextWindowState& s = *target;
    if (window == mainWindow) layer::MainWindowOutput(bytes, count);
    // 1. Remember the view
    int32_t oldLineIndex = s.lineIndex, oldFirstLine = s.firstLine, oldFirstColumn = s.firstColumn;
    // 2., 3. Room and characters, in pieces of at most an eighth of the block so that a text
    // longer than the block (an archive comment) still keeps whole lines
    size_t piece = s.bufferSize / 8;
    for (size_t done = 0; done < count;) {
        size_t n = count - done < piece ? count - done : piece;
        MakeRoom(s, static_cast<int32_t>(n));
        PutChars(s, bytes + done, static_cast<int32_t>(n));
        done += n;
    }
    // 4. Scroll range
    if (s.redrawEnabled && s.lineIndex != oldLineIndex)
        SetScrollRange(window, SB_VERT, 1, s.lineIndex + 1, FALSE);
    // 5. Follow the output
    AutoScroll(window, s);
    // 6. Bottom of the vertical scroll requests
    s.vScrollDelta[SB_BOTTOM] = s.lineIndex;
    // 7. Scroll positions
    if (s.redrawEnabled) {
        if (s.firstLine != oldFirstLine) SetScrollPos(window, SB_VERT, s.firstLine + 1, TRUE);
        if (s.firstColumn != oldFirstColumn) SetScrollPos(window, SB_HORZ, s.firstColumn + 1, TRUE);
    }
    // 8. One message
    PumpMessage();
}

namespace {

// One message to its window: the progress dialog's keyboard first, then the usual way.
void RouteMessage(MSG& msg)
{
    if (progressDialog != nullptr && IsWindow(progressDialog) &&
        IsDialogMessageA(progressDialog, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

// At most this many messages per PumpWaitingMessages: the wait goes back to its members soon,
// and a paint is held back by the layer's paint interval anyway.
constexpr int WAITING_MESSAGES_LIMIT = 32;

}  // namespace

void PumpMessage()
{
    MSG msg;
    if (!GetMessageA(&msg, nullptr, 0, 0)) return;
    RouteMessage(msg);
}

void PumpWaitingMessages()
{
    for (int i = 0; i < WAITING_MESSAGES_LIMIT; ++i) {
        MSG msg;
        if (!layer::TakeWaitingMessage(msg)) return;
        if (msg.message == WM_QUIT) return;  // as PumpMessage: GetMessageA gives FALSE for it
        RouteMessage(msg);
    }
}

void ScrollToTopLeft(HWND window)
{
    SendMessageA(window, WM_KEYDOWN, VK_HOME, 0);
    SendMessageA(window, WM_KEYUP, VK_HOME, 0);
}

void ForEachTextLine(const TextWindowState& s, void (*visit)(const char*, size_t, void*),
                     void* context)
{
    const char* end = s.bufferStart + s.bufferSize - 1;
    const char* p = s.bufferStart;
    for (int32_t i = 0; i <= s.lineIndex && p < end; i++) {
        size_t n = 0;
        while (p + n < end && p[n] != '\0') n++;
        visit(p, n, context);
        p += n + 1;
    }
}

void ResetTextWindows()
{
    mainWindow = nullptr;
    progressDialog = nullptr;
    outputTarget = nullptr;
    target = nullptr;
    liveTextWindows = 0;
    lastLine = lastColumn = 0;
}
