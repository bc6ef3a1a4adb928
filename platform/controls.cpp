// The standard controls the dialog templates use: push buttons and group boxes, static texts,
// grey frames and icons, and single-line edit fields (typing, limit, masked display). Each
// paints through the DC calls, so the backend draws them; their state lives in the window record.
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_internal.h"

namespace layer {

namespace {

bool registered = false;

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Breaks a paragraph into lines no wider than width, as a word-wrapping static text does: at
// blanks; a word wider than a line (a long path) is broken after a "/" where one fits, else
// between characters, so that all of it shows.
void WrapParagraph(const std::string& text, int width, std::vector<std::string>& lines)
{
    auto fits = [&](const std::string& s) { return MeasureText(nullptr, s.data(), s.size()) <= width; };
    std::string rest = text;
    while (!rest.empty() && !fits(rest)) {
        // The longest head that fits, by halving over the character boundaries (widths grow
        // with the head); at least one character.
        std::vector<size_t> ends;
        for (size_t i = 1; i <= rest.size(); i++)
            if (i == rest.size() || StartsCharacter(rest[i])) ends.push_back(i);
        size_t low = 0, high = ends.size();  // ends[low - 1] fits, ends[high] does not
        while (low < high) {
            size_t mid = (low + high) / 2;
            if (fits(rest.substr(0, ends[mid]))) low = mid + 1;
            else high = mid;
        }
        size_t cut = low == 0 ? ends[0] : ends[low - 1];
        size_t blank = rest.rfind(' ', cut);
        size_t slash = rest.rfind('/', cut - 1);
        size_t at = cut;
        if (cut < rest.size() && blank != std::string::npos && blank > 0) at = blank;
        else if (cut < rest.size() && slash != std::string::npos && slash + 1 < cut) at = slash + 1;
        lines.push_back(rest.substr(0, at));
        rest = rest.substr(at);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    lines.push_back(rest);
}

void PaintLabel(HWND window, const std::string& text, bool frameOnly, bool wrap = false)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc != nullptr && !frameOnly) {
        // One line per LF (wrapped within the control where it wraps); CR shows nothing.
        RECT client;
        GetClientRect(window, &client);
        std::vector<std::string> lines;
        std::string paragraph;
        for (size_t i = 0; i <= text.size(); i++) {
            if (i == text.size() || text[i] == '\n') {
                if (wrap && client.right > 0) WrapParagraph(paragraph, client.right, lines);
                else lines.push_back(paragraph);
                paragraph.clear();
            } else if (text[i] != '\r') {
                paragraph += text[i];
            }
        }
        int y = 0;
        for (const std::string& line : lines) {
            TextOutA(dc, 0, y, line.data(), static_cast<int>(line.size()));
            y += DialogBaseY();
        }
    }
    EndPaint(window, &ps);
}

}  // namespace

std::string PlainLabel(const std::string& label)
{
    std::string plain;
    for (size_t i = 0; i < label.size(); i++) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') plain += '&', i++;
            continue;
        }
        plain += label[i];
    }
    return plain;
}

char MnemonicOf(const std::string& label)
{
    for (size_t i = 0; i + 1 < label.size(); i++) {
        if (label[i] != '&') continue;
        if (label[i + 1] == '&') {
            i++;
            continue;
        }
        char c = label[i + 1];
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return 0;
}

bool PressButton(HWND button)
{
    WindowRecord* b = FindWindowRecord(button);
    if (b == nullptr || b->kind != ControlKind::BUTTON || (b->style & 0xF) == BS_GROUPBOX) return false;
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
    case WM_PAINT:
        PaintLabel(window, PlainLabel(w->text), false);
        return 0;
    case WM_LBUTTONUP:
    case BM_CLICK:
        PressButton(window);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, TRUE);  // the focus rectangle comes or goes
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    if (message == WM_PAINT) {
        DWORD kind = w->style & 0x1F;
        // A grey frame draws only its outline, so what its dialog draws inside stays.
        bool wraps = kind == SS_LEFT || kind == SS_CENTER || kind == SS_RIGHT;  // not SS_SIMPLE, SS_LEFTNOWORDWRAP
        PaintLabel(window, w->text, kind == SS_GRAYFRAME || kind == SS_ICON, wraps);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_CHAR: {
        char c = static_cast<char>(wParam & 0xFF);
        if (c == '\b') {
            if (!w->text.empty()) {
                w->text.back() = '\0';
                w->text.pop_back();
            }
        } else if (static_cast<unsigned char>(c) >= 32) {
            if (w->text.size() < w->editLimit) w->text += c;
            else MessageBeep(0);
        }
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    case EM_LIMITTEXT:
        w->editLimit = wParam == 0 ? 30000 : static_cast<size_t>(wParam);
        return 0;
    case EM_SETSEL:
        return 0;
    case WM_PAINT: {
        std::string shown = (w->style & ES_PASSWORD) ? std::string(w->text.size(), '*') : w->text;
        PaintLabel(window, shown, false);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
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
