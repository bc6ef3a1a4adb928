// The help viewer of the x11 backend: a top-level window that shows a help file's text in the
// ANSI fixed font, scrolled by its vertical bar, the scroll keys and the wheel, closed by its
// close button or Esc. One viewer at a time; a new help call shows its file in the same window.
// Drawing goes through the DC calls like every window of the layer.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/layer_internal.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

constexpr int VIEWER_WIDTH = 640, VIEWER_HEIGHT = 480;
constexpr size_t HELP_FILE_MAX =
    4 * 1024 * 1024;  // more than any help file; a bound on what is read

struct Viewer {
    HWND window = nullptr;
    std::vector<std::string> lines;
    int top = 0;
};
Viewer viewer;

int VisibleRows(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    int w, h, leading;
    FontCell(static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)), w, h, leading);
    return r.bottom / h > 0 ? static_cast<int>(r.bottom / h) : 1;
}

void ScrollTo(HWND window, int top)
{
    int last = static_cast<int>(viewer.lines.size()) - VisibleRows(window);
    if (top > last) top = last;
    if (top < 0) top = 0;
    if (top == viewer.top) return;
    viewer.top = top;
    SetScrollPos(window, SB_VERT, top, TRUE);
    InvalidateRect(window, nullptr, TRUE);
}

LRESULT ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc != nullptr) {
            SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
            int w, h, leading;
            FontCell(static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)), w, h, leading);
            int rows = VisibleRows(window) + 1;
            for (int i = 0; i < rows && viewer.top + i < static_cast<int>(viewer.lines.size());
                 i++) {
                const std::string& line = viewer.lines[static_cast<size_t>(viewer.top + i)];
                TextOutA(dc, 4, i * h, line.data(), static_cast<int>(line.size()));
            }
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_VSCROLL: {
        int page = VisibleRows(window) - 1;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: ScrollTo(window, viewer.top - 1); break;
        case SB_LINEDOWN: ScrollTo(window, viewer.top + 1); break;
        case SB_PAGEUP: ScrollTo(window, viewer.top - page); break;
        case SB_PAGEDOWN: ScrollTo(window, viewer.top + page); break;
        case SB_TOP: ScrollTo(window, 0); break;
        case SB_BOTTOM: ScrollTo(window, static_cast<int>(viewer.lines.size())); break;
        default: break;
        }
        return 0;
    }
    case WM_KEYDOWN: {
        int code = -1;
        switch (wParam) {
        case VK_UP: code = SB_LINEUP; break;
        case VK_DOWN: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        case VK_ESCAPE: DestroyWindow(window); return 0;
        default: break;
        }
        if (code >= 0) SendMessageA(window, WM_VSCROLL, static_cast<WPARAM>(code), 0);
        return 0;
    }
    case WM_DESTROY:
        if (viewer.window == window) viewer = {};
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string text;
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0 && text.size() < HELP_FILE_MAX)
        text.append(block, n);
    std::fclose(f);
    lines.clear();
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c == '\t') {
            line.append(8 - line.size() % 8, ' ');
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return true;
}

#ifndef PEELBOX_DATA_FROM_BIN
#define PEELBOX_DATA_FROM_BIN "../share/peelbox"
#endif

// A help file by its name, from the program's own folders only: the installed data folder
// beside its bin/ (share/peelbox), then the program's folder (the build tree). Never the
// current folder or a search path: the name asked for is only a name.
bool FindHelpFile(const char* file, std::string& found)
{
    std::string name(file);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::string program;
    if (name.empty() || !ProgramPath(program)) return false;
    std::string folder = program.substr(0, program.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + PEELBOX_DATA_FROM_BIN + "/" + name, folder + name}) {
        if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
            std::fclose(f);
            found = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ShowHelpViewer(const char* file)
{
    std::string posix;
    std::vector<std::string> lines;
    if (file == nullptr || !FindHelpFile(file, posix) || !ReadLines(posix, lines)) return false;
    static bool registered = false;
    if (!registered) {
        WNDCLASSA c{};
        c.lpfnWndProc = ViewerProc;
        c.lpszClassName = "#helpviewer";
        registered = RegisterClassA(&c) != 0;
    }
    if (viewer.window == nullptr || !IsWindow(viewer.window)) {
        std::string title = lines.empty() ? std::string("Help") : lines.front();
        int width = ScaledForDpi(VIEWER_WIDTH), height = ScaledForDpi(VIEWER_HEIGHT);
        HWND w = CreateWindowExA(0, "#helpviewer", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VSCROLL,
                                 (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                                 nullptr, nullptr, nullptr, nullptr);
        if (w == nullptr) return false;
        viewer.window = w;
    }
    viewer.lines = std::move(lines);
    viewer.top = 0;
    SetScrollRange(viewer.window, SB_VERT, 0, static_cast<int>(viewer.lines.size()), FALSE);
    SetScrollPos(viewer.window, SB_VERT, 0, TRUE);
    ShowWindow(viewer.window, SW_SHOWNORMAL);
    InvalidateRect(viewer.window, nullptr, TRUE);
    SetFocus(viewer.window);
    return true;
}

}  // namespace layer
