// The standard controls the dialog templates use: push buttons and group boxes, static texts,
// grey frames and icons, and single-line edit fields (typing, limit, masked display). Each
// paints through the DC calls, so the backend draws them; their state lives in the window record.
#include <cstring>
#include <string>

#include "platform/window_internal.h"

namespace layer {

namespace {

bool registered = false;

void PaintLabel(HWND window, const std::string& text, bool frameOnly)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc != nullptr && !frameOnly) {
        // One line per LF; CR shows nothing.
        std::string line;
        int y = 0;
        for (size_t i = 0; i <= text.size(); i++) {
            if (i == text.size() || text[i] == '\n') {
                TextOutA(dc, 0, y, line.data(), static_cast<int>(line.size()));
                line.clear();
                y += DialogBaseY();
            } else if (text[i] != '\r') {
                line += text[i];
            }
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
        PaintLabel(window, w->text, kind == SS_GRAYFRAME || kind == SS_ICON);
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
