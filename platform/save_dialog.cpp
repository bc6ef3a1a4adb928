// The Save As dialog's folder browser: the folder's entries read with opendir, drawn by the list
// itself through the DC calls, chosen by a click, a double click, Up/Down and Enter; an entry
// renamed in place through a name field over its row (renameat2, never over another entry).
#include "platform/save_dialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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

std::string EntryPath(const FolderBrowser& b, const std::string& name)
{
    return (b.folder == "/" ? "" : b.folder) + "/" + name;
}

// The rename field goes; with focusList the list takes the focus (before the field goes, so that
// the field's loss of the focus finds no edit left to end).
void EndRename(FolderBrowser& b, bool focusList)
{
    HWND field = b.renameField;
    if (field == nullptr) return;
    b.renameField = nullptr;
    b.renaming.clear();
    if (WindowRecord* d = FindWindowRecord(b.dialog); d != nullptr && b.list != nullptr)
        d->lastFocus = b.list;
    if (focusList && b.list != nullptr) SetFocus(b.list);
    ShowWindow(field, SW_HIDE);  // what it covered is drawn again
    DestroyWindow(field);
}

// Enter in the rename field: the same name just ends the edit; a refused one is explained in a
// message box, and the field stays with its text selected for another try.
void CommitRename(FolderBrowser& b)
{
    HWND field = b.renameField;
    WindowRecord* f = FindWindowRecord(field);
    if (f == nullptr) return;
    std::string to = f->text, problem;
    if (to == b.renaming || RenameEntry(b, b.renaming, to, problem)) {
        EndRename(b, true);
        return;
    }
    b.renameAsking = true;
    MessageBoxA(b.dialog, problem.c_str(), "Rename", MB_OK | MB_ICONEXCLAMATION);
    b.renameAsking = false;
    if (b.renameField != field || !IsWindow(field)) return;  // the dialog went meanwhile
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

// The rename field: an edit field that takes Enter and Esc itself, and whose edit ends when the
// focus goes elsewhere.
LRESULT RenameFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    FolderBrowser* b = active != nullptr && active->renameField == window ? active : nullptr;
    switch (message) {
    case WM_GETDLGCODE: return wParam == VK_RETURN || wParam == VK_ESCAPE ? DLGC_WANTALLKEYS : 0;
    case WM_KEYDOWN:
        if (b != nullptr && wParam == VK_RETURN) {
            CommitRename(*b);
            return 0;
        }
        if (b != nullptr && wParam == VK_ESCAPE) {
            EndRename(*b, true);
            return 0;
        }
        break;
    case WM_KILLFOCUS: {
        LRESULT r = EditProc(window, message, wParam, lParam);
        if (b != nullptr && !b->renameAsking) EndRename(*b, false);
        return r;
    }
    case WM_DESTROY:
        if (b != nullptr) b->renameField = nullptr;
        break;
    default: break;
    }
    return EditProc(window, message, wParam, lParam);
}

}  // namespace

std::string RenameProblem(const FolderBrowser& b, const std::string& from, const std::string& to)
{
    if (to.find_first_not_of(' ') == std::string::npos) return "Type a name.";
    if (to == "." || to == "..") return "\"" + to + "\" cannot be a name.\nChoose another name.";
    for (char c : to)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr)
            return "A name cannot hold any of these characters:\n\\ / : * ? \" < > |";
    if (to.size() > ENTRY_NAME_MAX) return "The name is too long.\nChoose a shorter name.";
    struct stat st {};
    if (to != from && lstat(EntryPath(b, to).c_str(), &st) == 0)
        return "There is already a file or folder named \"" + to + "\" here.\nChoose another name.";
    return {};
}

bool RenameEntry(FolderBrowser& b, const std::string& from, const std::string& to,
                 std::string& problem)
{
    problem = RenameProblem(b, from, to);
    if (!problem.empty()) return false;
    std::string source = EntryPath(b, from), target = EntryPath(b, to);
    // RENAME_NOREPLACE: a name taken since the check above is refused, not replaced (a plain
    // rename would put a folder over an empty one). File systems without it take the checked
    // plain rename.
    int done = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS))
        done = std::rename(source.c_str(), target.c_str());
    if (done != 0) {
        int error = errno;
        problem = error == EEXIST
                      ? RenameProblem(b, from, to)
                      : "\"" + from + "\" could not be renamed:\n" + std::strerror(error) + ".";
        if (problem.empty()) problem = "There is already a file or folder of that name here.";
        return false;
    }
    EnterFolder(b, b.folder);
    for (size_t i = 0; i < b.entries.size(); i++)
        if (b.entries[i].name == to) Select(b, static_cast<int>(i));
    return true;
}

bool BeginEntryRename(FolderBrowser& b)
{
    if (b.dialog == nullptr || b.list == nullptr || b.renameField != nullptr) return false;
    if (b.selected < 0 || b.selected >= static_cast<int>(b.entries.size())) return false;
    const FolderEntry& e = b.entries[static_cast<size_t>(b.selected)];
    if (!e.folder || e.name == "..") return false;
    // Over the entry's row, as wide as the list, tall enough for the dialog font.
    RECT list{};
    GetWindowRect(b.list, &list);
    POINT at{list.left, list.top};
    ScreenToClient(b.dialog, &at);
    int row = RowHeight(), height = std::max(row, DialogBaseY() + 2);
    int y = at.y + 1 + (b.selected - b.top) * row - (height - row) / 2;
    int width = static_cast<int>(list.right - list.left) - 4;
    HWND field = CreateWindowExA(
        0, "EDIT", e.name.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, at.x + 2, y,
        width > 10 ? width : 10, height, b.dialog,
        reinterpret_cast<HMENU>(static_cast<uintptr_t>(SAVE_RENAME_ID)), nullptr, nullptr);
    WindowRecord* f = FindWindowRecord(field);
    if (f == nullptr) return false;
    f->proc = RenameFieldProc;  // an edit field with the rename field's keys
    // On top of the list: a dialog's first control lies above the later ones (it is drawn after
    // them and takes the clicks). It is no tab stop, so the tab order stays as it was.
    if (WindowRecord* d = FindWindowRecord(b.dialog)) {
        std::vector<HWND>& kids = d->children;
        kids.erase(std::remove(kids.begin(), kids.end(), field), kids.end());
        kids.insert(kids.begin(), field);
    }
    InvalidateRect(field, nullptr, TRUE);
    b.renaming = e.name;
    b.renameField = field;
    SendMessageA(field, EM_LIMITTEXT, ENTRY_NAME_MAX, 0);
    SendMessageA(field, EM_SETSEL, 0, static_cast<LPARAM>(-1));
    if (WindowRecord* d = FindWindowRecord(b.dialog)) d->lastFocus = field;
    SetFocus(field);
    return true;
}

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
