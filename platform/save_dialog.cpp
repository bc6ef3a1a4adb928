// The Save As dialog's folder browser: the folder's entries read with opendir, drawn by the list
// itself through the DC calls, chosen by a click, a double click, Up/Down and Enter.
#include "platform/save_dialog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/window_internal.h"

namespace layer {

namespace {

constexpr unsigned long long DOUBLE_CLICK_MS = 500;
FolderBrowser* active = nullptr;  // the one modal Save As dialog's browser

bool Matches(const std::string& patterns, const std::string& name)
{
    if (patterns.empty()) return true;
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        std::string one =
            patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (one == "*.*" || fnmatch(one.c_str(), name.c_str(), 0) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

int RowHeight()
{
    int w, h, leading;
    FontCell(static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)), w, h, leading);
    return h + 2;
}

int VisibleRows(HWND list)
{
    RECT r{};
    GetClientRect(list, &r);
    int rows = static_cast<int>(r.bottom) / RowHeight();
    return rows > 0 ? rows : 1;
}

// Selects an entry and scrolls the list to show it (when the list is made, if there is none yet).
void Select(FolderBrowser& b, int index)
{
    if (b.entries.empty()) return;
    index = std::clamp(index, 0, static_cast<int>(b.entries.size()) - 1);
    b.selected = index;
    if (b.list == nullptr) return;
    int rows = VisibleRows(b.list);
    if (b.selected < b.top) b.top = b.selected;
    if (b.selected >= b.top + rows) b.top = b.selected - rows + 1;
    InvalidateRect(b.list, nullptr, TRUE);
}

// The list shows the entries again; its window text lists them too (one a line, folders in
// brackets, at most a few kilobytes), for tools that read a dialog's controls.
void ShowEntries(FolderBrowser& b)
{
    if (b.list == nullptr) return;
    std::string text;
    for (const FolderEntry& e : b.entries) {
        std::string row = e.folder ? "[" + e.name + "]" : e.name;
        if (text.size() + row.size() + 1 > 4096) break;
        text += (text.empty() ? "" : "\n") + row;
    }
    SetWindowTextA(b.list, text.c_str());
    InvalidateRect(b.list, nullptr, TRUE);
}

// Chooses a type of the filter: the listing shows its files.
void ChooseType(FolderBrowser& b, int index)
{
    if (b.types.empty()) return;
    b.type = std::clamp(index, 0, static_cast<int>(b.types.size()) - 1);
    b.patterns = b.types[static_cast<size_t>(b.type)].patterns;
    if (b.typeList != nullptr) {
        SetWindowTextA(b.typeList, b.types[static_cast<size_t>(b.type)].name.c_str());
        InvalidateRect(b.typeList, nullptr, TRUE);
    }
    EnterFolder(b, b.folder);
}

unsigned long long NowMs()
{
    using namespace std::chrono;
    return static_cast<unsigned long long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LRESULT ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    FolderBrowser* b = active != nullptr && active->list == window ? active : nullptr;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc != nullptr && b != nullptr) {
            SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
            RECT client;
            GetClientRect(window, &client);
            int h = RowHeight(), rows = VisibleRows(window) + 1;
            for (int i = 0; i < rows; i++) {
                int at = b->top + i;
                RECT row{0, i * h, client.right, (i + 1) * h};
                bool chosen = at == b->selected;
                SetBkColor(dc, chosen ? GetSysColor(COLOR_HIGHLIGHT) : RGB(255, 255, 255));
                SetTextColor(dc, chosen ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(0, 0, 0));
                std::string text;
                if (at < static_cast<int>(b->entries.size())) {
                    const FolderEntry& e = b->entries[static_cast<size_t>(at)];
                    text = e.folder ? "[" + e.name + "]" : e.name;
                }
                ExtTextOutA(dc, 4, i * h + 1, ETO_OPAQUE | ETO_CLIPPED, &row, text.data(),
                            static_cast<UINT>(text.size()), nullptr);
            }
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        if (b == nullptr) return 0;
        SetFocus(window);
        int at = b->top + static_cast<short>(HIWORD(static_cast<DWORD>(lParam))) / RowHeight();
        if (at >= static_cast<int>(b->entries.size())) return 0;
        unsigned long long now = NowMs();
        bool twice = at == b->lastClicked && now - b->lastClickMs < DOUBLE_CLICK_MS;
        b->lastClicked = at, b->lastClickMs = now;
        Select(*b, at);
        // A click on a file names it; a double click enters a folder (or takes the file).
        if (twice || !b->entries[static_cast<size_t>(at)].folder) ActivateEntry(*b);
        if (twice) b->lastClicked = -1;
        return 0;
    }
    case WM_KEYDOWN:
        if (b == nullptr) return 0;
        switch (wParam) {
        case VK_UP: Select(*b, b->selected - 1); return 0;
        case VK_DOWN: Select(*b, b->selected + 1); return 0;
        case VK_PRIOR: Select(*b, b->selected - VisibleRows(window)); return 0;
        case VK_NEXT: Select(*b, b->selected + VisibleRows(window)); return 0;
        case VK_HOME: Select(*b, 0); return 0;
        case VK_END: Select(*b, static_cast<int>(b->entries.size()) - 1); return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
        }
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT TypeListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    FolderBrowser* b = active != nullptr && active->typeList == window ? active : nullptr;
    if (b == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    int count = static_cast<int>(b->types.size());
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc != nullptr) {
            SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
            RECT client;
            GetClientRect(window, &client);
            int h = RowHeight();
            for (int i = 0; i < count; i++) {
                RECT row{0, i * h, client.right, (i + 1) * h};
                bool chosen = i == b->type;
                SetBkColor(dc, chosen ? GetSysColor(COLOR_HIGHLIGHT) : RGB(255, 255, 255));
                SetTextColor(dc, chosen ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(0, 0, 0));
                const std::string& text = b->types[static_cast<size_t>(i)].name;
                ExtTextOutA(dc, 4, i * h + 1, ETO_OPAQUE | ETO_CLIPPED, &row, text.data(),
                            static_cast<UINT>(text.size()), nullptr);
            }
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        SetFocus(window);
        ChooseType(*b, static_cast<short>(HIWORD(static_cast<DWORD>(lParam))) / RowHeight());
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_UP) ChooseType(*b, b->type - 1);
        if (wParam == VK_DOWN) ChooseType(*b, b->type + 1);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

std::vector<FileType> FilterTypes(const char* filter)
{
    std::vector<FileType> types;
    if (filter == nullptr) return types;
    for (const char* p = filter; *p != '\0';) {
        const char* patterns = p + std::char_traits<char>::length(p) + 1;
        if (*patterns == '\0') break;
        types.push_back({p, patterns});
        p = patterns + std::char_traits<char>::length(patterns) + 1;
    }
    return types;
}

void CreateTypeList(FolderBrowser& b, HWND dialog, int x, int y, int w)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA c{};
        c.lpfnWndProc = TypeListProc;
        c.lpszClassName = "TYPELIST";
        registered = RegisterClassA(&c) != 0;
    }
    active = &b;
    int rows = static_cast<int>(b.types.size());
    const char* chosen = b.types.empty() ? "" : b.types[static_cast<size_t>(b.type)].name.c_str();
    b.typeList = CreateWindowExA(
        0, "TYPELIST", chosen, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, x, y, w,
        (rows > 0 ? rows : 1) * RowHeight() + 2, dialog,
        reinterpret_cast<HMENU>(static_cast<uintptr_t>(SAVE_TYPE_LIST_ID)), nullptr, nullptr);
}

std::string MakeNewFolder(FolderBrowser& b)
{
    // As a desktop names them: the first of "New folder", "New folder (2)", ... not taken.
    for (int n = 1; n < 1000; n++) {
        std::string name = n == 1 ? "New folder" : "New folder (" + std::to_string(n) + ")";
        std::string path = (b.folder == "/" ? "" : b.folder) + "/" + name;
        if (mkdir(path.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        EnterFolder(b, b.folder);
        for (size_t i = 0; i < b.entries.size(); i++)
            if (b.entries[i].folder && b.entries[i].name == name) Select(b, static_cast<int>(i));
        return name;
    }
    return {};
}

std::string ExtensionToAdd(const FolderBrowser& b, const char* defaultExtension)
{
    if (defaultExtension == nullptr) return {};  // the caller asks for none
    if (!b.types.empty()) {
        std::string first = b.types[static_cast<size_t>(b.type)].patterns;
        first = first.substr(0, first.find(';'));
        if (first.size() > 2 && first.compare(0, 2, "*.") == 0 &&
            first.find_first_of("*?[", 2) == std::string::npos)
            return first.substr(2);
    }
    return defaultExtension;
}

std::string FilterPatterns(const char* filter, DWORD index)
{
    if (filter == nullptr) return {};
    // Pairs of texts, each ending in a terminator, the whole in an empty one.
    DWORD pair = 1;
    const char* p = filter;
    while (*p != '\0') {
        const char* patterns = p + std::char_traits<char>::length(p) + 1;
        if (*patterns == '\0') break;
        if (pair == (index == 0 ? 1 : index)) return patterns;
        p = patterns + std::char_traits<char>::length(patterns) + 1;
        pair++;
    }
    return {};
}

bool EnterFolder(FolderBrowser& b, const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return false;
    std::vector<FolderEntry> folders, files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", "..", hidden entries
        std::string path = (folder == "/" ? "" : folder) + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back({name, true});
        else if (Matches(b.patterns, name))
            files.push_back({name, false});
    }
    closedir(d);
    auto byName = [](const FolderEntry& a, const FolderEntry& c) { return a.name < c.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    b.folder = folder;
    b.entries.clear();
    if (folder != "/") b.entries.push_back({"..", true});
    b.entries.insert(b.entries.end(), folders.begin(), folders.end());
    b.entries.insert(b.entries.end(), files.begin(), files.end());
    b.selected = b.top = 0;
    b.lastClicked = -1;
    if (b.line != nullptr) SetWindowTextA(b.line, b.folder.c_str());
    ShowEntries(b);
    return true;
}

void CreateFolderBrowser(FolderBrowser& b, HWND dialog, int x, int y, int w, int h)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA c{};
        c.lpfnWndProc = ListProc;
        c.lpszClassName = "FOLDERLIST";
        registered = RegisterClassA(&c) != 0;
    }
    active = &b;
    b.dialog = dialog;
    b.line = CreateWindowExA(
        0, "STATIC", b.folder.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, x, y, w,
        DialogBaseY() + 2, dialog,
        reinterpret_cast<HMENU>(static_cast<uintptr_t>(SAVE_FOLDER_LINE_ID)), nullptr, nullptr);
    int top = y + DialogBaseY() + 6;
    b.list = CreateWindowExA(0, "FOLDERLIST", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, x,
                             top, w, h - (top - y), dialog,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(SAVE_LIST_ID)), nullptr,
                             nullptr);
    Select(b, b.selected);
    ShowEntries(b);
}

void ActivateEntry(FolderBrowser& b)
{
    if (b.selected < 0 || b.selected >= static_cast<int>(b.entries.size())) return;
    FolderEntry e = b.entries[static_cast<size_t>(b.selected)];
    if (!e.folder) {
        SetDlgItemTextA(b.dialog, SAVE_NAME_ID, e.name.c_str());
        return;
    }
    std::string next;
    if (e.name == "..") {
        size_t slash = b.folder.find_last_of('/');
        next = slash == 0 || slash == std::string::npos ? "/" : b.folder.substr(0, slash);
    } else {
        next = (b.folder == "/" ? "" : b.folder) + "/" + e.name;
    }
    EnterFolder(b, next);
}

}  // namespace layer
