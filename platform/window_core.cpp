// Windows and classes: the window table (handle = creation number, never reused), class
// registration, creation and destruction with owned windows and children, show and enable
// states, window text, rectangles on a virtual screen, focus, sending messages, the default
// window procedure and the system metrics. Also the backend choice and the program resources.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>

#include "platform/beep.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

// The screen and its dots per inch: a fixed 1024 x 768 at 96 for the console and headless
// backends, the real screen's for x11 (SetScreenMetrics). Frame parts scale with the dpi.
int screenWidth = 1024, screenHeight = 768, screenDpi = 96;
// Sizes at 96 dpi. SetScreenMetrics scales from these and not from the current heights, so
// repeated calls do not compound.
constexpr int CAPTION_96 = 20, MENU_96 = 20, SCROLL_96 = 16;
int CAPTION_HEIGHT = CAPTION_96, MENU_HEIGHT = MENU_96, VSCROLL_WIDTH = SCROLL_96,
    HSCROLL_HEIGHT = SCROLL_96;

// The name is an owned copy used for lookups; info.lpszClassName still points at the registering
// caller's string.
struct ClassRecord {
    WNDCLASSA info;
    std::string name;
};

// The map owns the records, and a record's address stays valid until its entry is erased. Handles
// only grow, so walking the map visits windows in creation order.
std::map<uintptr_t, std::unique_ptr<WindowRecord>> windows;  // ordered by creation
std::vector<ClassRecord> classes;
// Starts at 1 because 0 would be the null handle. ResetWindowing leaves it alone, so an old handle
// never comes to mean a new window.
uintptr_t nextHandle = 1;
HWND focusWindow = nullptr;
HWND activeWindow = nullptr;
const Backend* backend = &headlessBackend;
BackendKind backendKind = BackendKind::HEADLESS;
const ProgramResources* programResources = nullptr;

// Class names match without regard to case. The pointer goes into a vector, so it is valid only
// until the next class is registered.
const ClassRecord* FindClass(LPCSTR name)
{
    if (name == nullptr) return nullptr;
    for (const ClassRecord& c : classes)
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

// A handle is a table number dressed as a pointer; it must be looked up and never dereferenced.
HWND HandleOf(uintptr_t n) { return reinterpret_cast<HWND>(n); }

}  // namespace

const Backend& ActiveBackend() { return *backend; }

// A width or height of zero or less keeps the old value, while a dpi outside 48..480 falls back to
// 96. Existing windows get no WM_SIZE, although their client areas are computed from the new frame
// sizes from here on.
void SetScreenMetrics(int width, int height, int dpi)
{
    if (width > 0) screenWidth = width;
    if (height > 0) screenHeight = height;
    screenDpi = dpi >= 48 && dpi <= 480 ? dpi : 96;
    CAPTION_HEIGHT = ScaledForDpi(CAPTION_96);
    MENU_HEIGHT = ScaledForDpi(MENU_96);
    VSCROLL_WIDTH = HSCROLL_HEIGHT = ScaledForDpi(SCROLL_96);
}

int ScreenDpi() { return screenDpi; }

// Adding 48, half the divisor, rounds non-negative sizes to the nearest pixel: 16 at 100 dpi is
// 1648 / 96 = 17, where plain division would give 16.
int ScaledForDpi(int pixelsAt96) { return (pixelsAt96 * screenDpi + 48) / 96; }

// The windows found lately, by the low bits of their handle: a run's output asks for the same
// few (the main window, the progress dialog and its member line) many times per line, in turn.
// Cleared whenever a record leaves the table.
constexpr size_t FOUND_SLOTS = 16;
// A borrowed pointer to a record owned by the window table; key 0 marks an empty slot.
struct FoundWindow {
    uintptr_t key;
    WindowRecord* record;
};
FoundWindow found[FOUND_SLOTS] = {};

// The slot is the handle modulo 16, so handles 1 and 17 displace each other while neighbouring
// numbers do not. Failed lookups are not remembered. The returned pointer dies with the window, so
// callers look it up again after sending a message whose handler may destroy it.
WindowRecord* FindWindowRecord(HWND window)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(window);
    FoundWindow& slot = found[key % FOUND_SLOTS];
    if (key != 0 && key == slot.key) return slot.record;
    auto it = windows.find(key);
    if (it == windows.end()) return nullptr;
    slot = {key, it->second.get()};
    return slot.record;
}

// Must run before a record is erased, with no lookup in between, since a lookup would put the
// dying pointer back into its slot.
void ForgetFoundWindow()
{
    for (FoundWindow& slot : found) slot = {0, nullptr};
}

// The reference is to the record's own list, which changes as children come and go; copy it before
// destroying any of them, as DestroyWindow does.
const std::vector<HWND>& ChildrenOf(HWND window)
{
    static const std::vector<HWND> none;
    WindowRecord* w = FindWindowRecord(window);
    return w ? w->children : none;
}

// Climbs parent links only and ignores owners, so an owned dialog is its own top level. An unknown
// window gives null.
HWND TopLevelOf(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    while (w != nullptr && w->parent != nullptr) {
        WindowRecord* p = FindWindowRecord(w->parent);
        if (p == nullptr) break;
        w = p;
    }
    return w ? w->handle : nullptr;
}

// A window counts as its own descendant, which lets DestroyWindow and EnableWindow test the window
// and its children with one call. Owner links are not followed.
bool IsDescendant(HWND window, HWND ancestor)
{
    for (WindowRecord* w = FindWindowRecord(window); w != nullptr; w = FindWindowRecord(w->parent))
        if (w->handle == ancestor) return true;
    return false;
}

// A child counts as visible only when every parent above it has WS_VISIBLE too; a hidden owner
// makes no difference.
bool ReallyVisible(const WindowRecord& w)
{
    const WindowRecord* r = &w;
    while (r != nullptr) {
        if ((r->style & WS_VISIBLE) == 0) return false;
        r = FindWindowRecord(r->parent);
    }
    return true;
}

// Children lose only their scroll bars; other windows also lose border, caption and menu. At 96
// dpi a 300 x 200 window with WS_THICKFRAME, a caption and a menu has a client area of 292 x 152,
// and WS_VSCROLL cuts the width to 276.
void ClientSize(const WindowRecord& w, LONG& width, LONG& height)
{
    width = w.rect.right - w.rect.left;
    height = w.rect.bottom - w.rect.top;
    if ((w.style & WS_CHILD) == 0) {
        // Border widths do not scale with the dpi. ClientOrigin repeats this choice, and the two
        // must agree or the client area would shift against its size.
        int border =
            (w.style & WS_THICKFRAME) ? 4 : ((w.style & (WS_BORDER | DS_MODALFRAME)) ? 3 : 0);
        width -= 2 * border;
        height -= 2 * border;
        // The whole mask is compared because WS_CAPTION includes the WS_BORDER bit in Win32;
        // testing for any bit would give a caption to a window that merely has a border.
        if ((w.style & WS_CAPTION) == WS_CAPTION) height -= CAPTION_HEIGHT;
        if (w.menu != nullptr) height -= MENU_HEIGHT;
    }
    if (w.style & WS_VSCROLL) width -= VSCROLL_WIDTH;
    if (w.style & WS_HSCROLL) height -= HSCROLL_HEIGHT;
    // A window smaller than its frame has an empty client area, not a negative one.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
}

// Screen position of a window's client origin.
static POINT ClientOrigin(const WindowRecord& w)
{
    // A child's rect is relative to its parent's client area, so the origins add up recursively.
    // With a captioned WS_THICKFRAME parent at (100, 100) and 96 dpi, the parent's client origin
    // is (104, 124), and a child at (10, 10) lands at (114, 134).
    POINT p{w.rect.left, w.rect.top};
    if ((w.style & WS_CHILD) == 0) {
        int border =
            (w.style & WS_THICKFRAME) ? 4 : ((w.style & (WS_BORDER | DS_MODALFRAME)) ? 3 : 0);
        p.x += border;
        p.y += border;
        if ((w.style & WS_CAPTION) == WS_CAPTION) p.y += CAPTION_HEIGHT;
        if (w.menu != nullptr) p.y += MENU_HEIGHT;
    } else if (WindowRecord* parent = FindWindowRecord(w.parent)) {
        POINT o = ClientOrigin(*parent);
        p.x += o.x;
        p.y += o.y;
    }
    return p;
}

// An explicit headless or console choice wins over a display. Any other value that is not matched,
// an empty one included, ends at the console, because the display is considered only when
// PEELBOX_UI is unset.
BackendKind ChooseBackend()
{
    const char* ui = std::getenv("PEELBOX_UI");
    if (ui != nullptr && std::strcmp(ui, "headless") == 0) return BackendKind::HEADLESS;
    if (ui != nullptr && std::strcmp(ui, "console") == 0) return BackendKind::CONSOLE;
#ifdef PEELBOX_X11
    // "x11", or no choice with a display to show on.
    const char* shown = std::getenv("DISPLAY");
    if ((ui != nullptr && std::strcmp(ui, "x11") == 0) ||
        (ui == nullptr && shown != nullptr && *shown != '\0'))
        return BackendKind::X11;
#endif
    return BackendKind::CONSOLE;
}

void StartBackend(BackendKind kind)
{
    backendKind = kind;
    // An X11 request gets the console backend first, so a failed module load below only has to
    // correct backendKind.
    backend = kind == BackendKind::HEADLESS ? &headlessBackend : &consoleBackend;
#ifdef PEELBOX_X11
    if (kind == BackendKind::X11) {
        std::string why;
        if (const Backend* x11 = LoadX11Backend(why)) {
            backend = x11;
        } else {
            // No module or no display: the console takes over (said only when x11 was asked for).
            const char* ui = std::getenv("PEELBOX_UI");
            if (ui != nullptr && std::strcmp(ui, "x11") == 0)
                std::fprintf(stderr, "%s; using the console\n", why.c_str());
            backendKind = BackendKind::CONSOLE;
        }
    }
#else
    // The console backend is already in place here; this keeps CurrentBackend in step with it.
    if (kind == BackendKind::X11) backendKind = BackendKind::CONSOLE;
#endif
    SetMessageBeepHook(BackendBeep);
}

BackendKind CurrentBackend() { return backendKind; }

// The instance handle is the resources pointer itself. Nothing is copied, so the resources must
// outlive every use of the handle.
HINSTANCE SetProgramResources(const ProgramResources* resources)
{
    programResources = resources;
    return const_cast<ProgramResources*>(resources);
}

HINSTANCE ProgramInstance() { return const_cast<ProgramResources*>(programResources); }

// A null instance means the program's own resources. Anything else is cast without a check and
// must point to a ProgramResources.
const ProgramResources* ResourcesOf(HINSTANCE instance)
{
    return instance != nullptr ? static_cast<const ProgramResources*>(instance) : programResources;
}

// Returns the oldest window with a pending update that was last painted no later than paintedBy.
// When there is none, nextDue is the earliest paint time among the pending ones: with paintedBy at
// 100 and windows painted at 130 and 110, the result is null and nextDue is 110. A nextDue of max
// then means nothing is pending.
HWND FindInvalidWindow(std::chrono::steady_clock::time_point paintedBy,
                       std::chrono::steady_clock::time_point& nextDue)
{
    nextDue = std::chrono::steady_clock::time_point::max();
    for (auto& [n, w] : windows) {
        if (!w->hasUpdate) continue;
        if (w->paintedAt <= paintedBy) return w->handle;
        if (w->paintedAt < nextDue) nextDue = w->paintedAt;
    }
    return nullptr;
}

void MainWindowOutput(const char* bytes, size_t length) { backend->mainOutput(bytes, length); }
void StartupComplete() { backend->startupComplete(); }
void FlushBackend() { backend->flush(); }
bool UserWaits() { return backend->userWaits(); }

void ResetWindowing()
{
    // Destroy top-level windows first (their children and owned windows go with them).
    std::vector<HWND> tops;
    // Handles are gathered first because DestroyWindow erases from the map being walked. An owned
    // window may already be gone when its turn comes, and its call then just returns FALSE.
    for (auto& [n, w] : windows)
        if (w->parent == nullptr) tops.push_back(w->handle);
    for (HWND h : tops) DestroyWindow(h);
    ForgetFoundWindow();
    // Drops whatever is left, such as windows a WM_DESTROY handler created. The registered classes
    // and the chosen backend stay.
    windows.clear();
    focusWindow = nullptr;
    activeWindow = nullptr;
    ResetQueue();
    ResetGdi();
    ResetMenus();
}

}  // namespace layer

using namespace layer;

// The atom is the class's position counted from 1, so 0 can mean failure. A name already
// registered in any letter case is refused.
ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr)
        return 0;
    if (FindClass(windowClass->lpszClassName) != nullptr) return 0;
    classes.push_back({*windowClass, windowClass->lpszClassName});
    return static_cast<ATOM>(classes.size());
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param)
{
    RegisterControlClasses();
    const ClassRecord* cls = FindClass(className);
    if (cls == nullptr) return nullptr;
    // A child needs a live parent, whereas the owner of any other window is stored without being
    // checked.
    if ((style & WS_CHILD) && FindWindowRecord(parent) == nullptr) return nullptr;

    auto record = std::make_unique<WindowRecord>();
    WindowRecord& w = *record;
    HWND handle = HandleOf(nextHandle++);
    w.handle = handle;
    w.className = cls->name;
    w.proc = cls->info.lpfnWndProc;
    w.classStyle = cls->info.style;
    // Visibility is held back so that ShowWindow at the end sees a real change from hidden to
    // shown, which is what activates and invalidates the window.
    w.style = style & ~WS_VISIBLE;
    w.exStyle = exStyle;
    w.text = title ? title : "";
    w.rect = {x, y, x + width, y + height};
    w.enabled = (style & WS_DISABLED) == 0;
    w.background = cls->info.hbrBackground;
    // Rounds the extra bytes up to whole LONG_PTR words: with 8-byte words, 10 bytes become (10 +
    // 7) / 8 = 2.
    size_t words =
        (static_cast<size_t>(cls->info.cbWndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR);
    w.extra.assign(words, 0);
    // The menu argument has two meanings: a control id for a child, a menu handle otherwise.
    // Likewise parent becomes either the parent or the owner.
    if (style & WS_CHILD) {
        w.parent = parent;
        w.id = static_cast<int>(reinterpret_cast<uintptr_t>(menu));
    } else {
        w.owner = parent;
        w.menu = menu;
    }
    if (strcasecmp(cls->name.c_str(), "BUTTON") == 0)
        w.kind = ControlKind::BUTTON;
    else if (strcasecmp(cls->name.c_str(), "STATIC") == 0)
        w.kind = ControlKind::STATIC;
    else if (strcasecmp(cls->name.c_str(), "EDIT") == 0)
        w.kind = ControlKind::EDIT;
    // The record enters the table and its parent's list before WM_CREATE, because the window
    // procedure must be able to use the handle. The reference w stays good, as only the owning
    // pointer moves.
    windows[reinterpret_cast<uintptr_t>(handle)] = std::move(record);
    if (WindowRecord* p = FindWindowRecord(parent); p != nullptr && (style & WS_CHILD))
        p->children.push_back(handle);

    // The fields follow CREATESTRUCTA's order, which puts height before width and y before x. The
    // style passed here still has WS_VISIBLE.
    CREATESTRUCTA cs{
        param, instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        title, className, exStyle};
    // A procedure that answers WM_CREATE with -1 refuses the window; it still receives WM_DESTROY
    // as the window is taken down.
    if (SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // Looked up again because the WM_CREATE handler may have destroyed the window.
    WindowRecord* created = FindWindowRecord(handle);
    if (created == nullptr) return nullptr;
    LONG cw, ch;
    ClientSize(*created, cw, ch);
    SendMessageA(handle, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(cw), static_cast<WORD>(ch)));
    if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOWNORMAL);
    InvalidateRect(handle, nullptr, TRUE);
    return handle;
}

BOOL DestroyWindow(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->destroying) return FALSE;
    // Set before anything else, so a nested DestroyWindow for the same window, say from its
    // WM_DESTROY handler, returns FALSE and cannot erase the record in use here.
    w->destroying = true;
    // A modal window destroyed before it was ended gets the result -1; one already ended keeps its
    // result.
    if (w->modal && !w->ended) {
        w->ended = true;
        w->result = -1;
    }
    // Owned windows first, then the window itself, then its children.
    std::vector<HWND> owned;
    for (auto& [n, other] : windows)
        if (other->owner == window && !other->destroying) owned.push_back(other->handle);
    for (HWND h : owned) DestroyWindow(h);
    // Focus anywhere inside the window is dropped without a WM_KILLFOCUS.
    if (focusWindow != nullptr && IsDescendant(focusWindow, window)) focusWindow = nullptr;
    if (activeWindow == window) activeWindow = nullptr;
    if ((w->style & WS_VISIBLE) && w->parent == nullptr)
        backend->windowShown(window, SW_HIDE, false);
    // Sent while the children, text and menu still exist, so the handler can read them one last
    // time.
    SendMessageA(window, WM_DESTROY, 0, 0);
    w = FindWindowRecord(window);
    if (w == nullptr) return TRUE;
    // Works on a copy, since each destroyed child removes itself from the parent's list.
    std::vector<HWND> children = w->children;
    for (HWND h : children) DestroyWindow(h);
    w = FindWindowRecord(window);
    if (w == nullptr) return TRUE;
    if (WindowRecord* p = FindWindowRecord(w->parent)) {
        auto& list = p->children;
        for (size_t i = 0; i < list.size(); i++)
            if (list[i] == window) {
                list.erase(list.begin() + static_cast<long>(i));
                break;
            }
    }
    // The backend is told while the record is still in the table, so it can look the window up.
    if (w->parent == nullptr) backend->windowDestroyed(window);
    if ((w->style & ES_PASSWORD) && w->kind == ControlKind::EDIT)
        std::memset(w->text.data(), 0, w->text.size());
    if (w->systemMenu != nullptr) DestroyMenu(w->systemMenu);
    if (w->menu != nullptr && w->parent == nullptr) DestroyMenu(w->menu);
    // The pending update is given up with the window, since an erased record can no longer be
    // painted.
    if (w->hasUpdate) NoteUpdateCleared();
    ForgetFoundWindow();
    windows.erase(reinterpret_cast<uintptr_t>(window));
    return TRUE;
}

BOOL IsWindow(HWND window) { return FindWindowRecord(window) != nullptr; }

// Any command except SW_HIDE shows the window. The result is the earlier visibility, not success.
BOOL ShowWindow(HWND window, int command)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    bool was = (w->style & WS_VISIBLE) != 0;
    bool now = command != static_cast<int>(SW_HIDE);
    if (now)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    w->showCommand = command;
    // Only a change from hidden to shown repaints and activates; the backend below hears of
    // repeated commands for a top-level window too.
    if (now && !was) {
        InvalidateRect(window, nullptr, TRUE);
        if (w->parent == nullptr) activeWindow = window;
    }
    if (!now && activeWindow == window) activeWindow = nullptr;
    if (w->parent == nullptr)
        backend->windowShown(window, command, now);
    else if (was != now)
        if (WindowRecord* p = FindWindowRecord(w->parent)) {
            // The child's rect is already in the parent's client coordinates, so it can be
            // invalidated there directly to redraw what the child covered or uncovers.
            RECT r = w->rect;
            InvalidateRect(p->handle, &r, TRUE);
        }
    return was ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    bool wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
    // The two flags are opposites, so equality means the state changed: a disabled window now
    // enabled gives true and true.
    if (wasDisabled == w->enabled) InvalidateRect(window, nullptr, TRUE);
    // Only a child loses the focus this way; disabling a top-level window leaves it where it was.
    if (!w->enabled && focusWindow != nullptr && IsDescendant(focusWindow, window) &&
        w->parent != nullptr)
        focusWindow = nullptr;
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    return w != nullptr && w->enabled;
}

BOOL IsWindowVisible(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    return w != nullptr && ReallyVisible(*w);
}

// Offsets are in bytes and must be whole multiples of LONG_PTR; with 8-byte words, offset 8 is
// extra[1]. Negative offsets are refused. A result of 0 can be either a failure or the old value.
LONG_PTR SetWindowLongPtrA(HWND window, int offset, LONG_PTR value)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || offset < 0 || offset % static_cast<int>(sizeof(LONG_PTR)) != 0) return 0;
    size_t index = static_cast<size_t>(offset) / sizeof(LONG_PTR);
    if (index >= w->extra.size()) return 0;
    LONG_PTR old = w->extra[index];
    w->extra[index] = value;
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND window, int offset)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || offset < 0 || offset % static_cast<int>(sizeof(LONG_PTR)) != 0) return 0;
    size_t index = static_cast<size_t>(offset) / sizeof(LONG_PTR);
    return index < w->extra.size() ? w->extra[index] : 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    if (w->kind == ControlKind::EDIT && (w->style & ES_PASSWORD))
        std::memset(w->text.data(), 0, w->text.size());
    w->text = text ? text : "";
    // The old positions may lie beyond the new text, so caret and selection anchor are reset.
    w->caret = w->anchor = std::string::npos;
    w->editScroll = 0;
    InvalidateRect(window, nullptr, TRUE);
    if (w->parent == nullptr) backend->windowChanged(window);
    return TRUE;
}

// The size includes the terminator: "hello" into 4 bytes gives "hel" and returns 3. The buffer is
// emptied before the window is checked, so an unknown window leaves an empty string.
int GetWindowTextA(HWND window, LPSTR buffer, int size)
{
    WindowRecord* w = FindWindowRecord(window);
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (w == nullptr) return 0;
    size_t n = w->text.size();
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, w->text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || rect == nullptr) return FALSE;
    if (w->parent == nullptr) {
        *rect = w->rect;
    } else {
        // Only the parent's origin is added, because the child's own rect already holds its offset
        // within the parent.
        POINT o{0, 0};
        if (WindowRecord* p = FindWindowRecord(w->parent)) o = ClientOrigin(*p);
        *rect = {w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
    }
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || rect == nullptr) return FALSE;
    LONG cw, ch;
    ClientSize(*w, cw, ch);
    *rect = {0, 0, cw, ch};
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || point == nullptr) return FALSE;
    POINT o = ClientOrigin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || point == nullptr) return FALSE;
    POINT o = ClientOrigin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

// WM_SIZE is sent only when the width or height changes, and after the new rect is stored, so the
// handler sees the new size. A plain move sends no message.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return FALSE;
    bool resized = width != w->rect.right - w->rect.left || height != w->rect.bottom - w->rect.top;
    w->rect = {x, y, x + width, y + height};
    if (resized) {
        LONG cw, ch;
        ClientSize(*w, cw, ch);
        SendMessageA(window, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(cw), static_cast<WORD>(ch)));
        // The WM_SIZE handler may have destroyed the window; the move itself still counts as done.
        w = FindWindowRecord(window);
        if (w == nullptr) return TRUE;
    }
    if (repaint) InvalidateRect(window, nullptr, TRUE);
    if (w->parent == nullptr) backend->windowChanged(window);
    return TRUE;
}

// An unknown window returns null and leaves the focus alone. A null window clears the focus but
// keeps the active window.
HWND SetFocus(HWND window)
{
    HWND old = focusWindow;
    if (window != nullptr && FindWindowRecord(window) == nullptr) return nullptr;
    if (window == old) return old;
    // Stored before the messages go out, so GetFocus inside either handler already reports the new
    // window.
    focusWindow = window;
    if (window != nullptr) activeWindow = TopLevelOf(window);
    if (old != nullptr && FindWindowRecord(old) != nullptr)
        SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    // The WM_KILLFOCUS handler may have moved the focus again or destroyed this window;
    // WM_SETFOCUS is then skipped.
    if (window != nullptr && focusWindow == window)
        SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return FindWindowRecord(focusWindow) ? focusWindow : nullptr; }

HWND GetActiveWindow() { return FindWindowRecord(activeWindow) ? activeWindow : nullptr; }

// A top-level window reports its owner here, so the result is not always a parent in the sense of
// ChildrenOf.
HWND GetParent(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return nullptr;
    return w->parent ? w->parent : w->owner;
}

// Searches direct children in creation order, beginning just past after; a null parent means all
// top-level windows, owned ones included. If after is not in the table, nothing is found. Class
// names ignore case, titles must match exactly.
HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title)
{
    bool started = after == nullptr;
    for (auto& [n, w] : windows) {
        if (!started) {
            started = w->handle == after;
            continue;
        }
        if (w->parent != parent) continue;
        if (className != nullptr && strcasecmp(w->className.c_str(), className) != 0) continue;
        if (title != nullptr && w->text != title) continue;
        return w->handle;
    }
    return nullptr;
}

// Calls the procedure directly, without the queue. The handler may destroy the window, so callers
// must not keep using a record pointer from before the call.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->proc == nullptr) return 0;
    return w->proc(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) return 0;
    switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
        // Goes through WM_CLOSE and not straight to DestroyWindow, so the window's procedure can
        // refuse to close.
        if (wParam == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_SETTEXT: SetWindowTextA(window, reinterpret_cast<LPCSTR>(lParam)); return TRUE;
    case WM_GETTEXT:
        return GetWindowTextA(window, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_KEYF1: {
        // Help for the window with the focus: WM_HELP goes up through its parents.
        HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, w->id, window, 0, {0, 0}};
        SendMessageA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        return 0;
    }
    case WM_HELP:
        // The same HELPINFO travels upward, so a parent that handles it still sees which window
        // asked for help.
        if (w->parent != nullptr) return SendMessageA(w->parent, WM_HELP, wParam, lParam);
        return 0;
    // An unhandled paint still needs the BeginPaint and EndPaint pair, which validates the window;
    // otherwise it would stay due for painting.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        EndPaint(window, &ps);
        return 0;
    }
    default: return 0;
    }
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return screenWidth;
    case SM_CYSCREEN: return screenHeight;
    case SM_CXVSCROLL: return VSCROLL_WIDTH;
    case SM_CYHSCROLL: return HSCROLL_HEIGHT;
    case SM_CYCAPTION: return CAPTION_HEIGHT;
    case SM_CYMENU: return MENU_HEIGHT;
    default: return 0;
    }
}

// Only the low 16 bits of the id are used. Text that is too long is cut to size - 1 characters,
// and 0 means either a missing or an empty string.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    const ProgramResources* res = ResourcesOf(instance);
    if (res == nullptr || res->findString == nullptr) return 0;
    const char* text = res->findString(id & 0xFFFF);
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    const ProgramResources* res = ResourcesOf(instance);
    if (res == nullptr || name == nullptr) return nullptr;
    for (size_t i = 0; i < res->iconCount; i++) {
        const IconResource& icon = res->icons[i];
        // The name may be a small integer in place of a pointer, so that test comes first;
        // comparing such a value as a string would read an invalid address.
        bool match = IS_INTRESOURCE(name)
                         ? icon.id == static_cast<unsigned>(reinterpret_cast<uintptr_t>(name))
                         : (icon.name != nullptr && strcasecmp(icon.name, name) == 0);
        // The handle points into the resource table itself, so it lives as long as the resources
        // and there is nothing to free.
        if (match) return const_cast<IconResource*>(&icon);
    }
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    // Only the variable's address matters: it serves as a unique non-null handle for the one
    // cursor known here.
    static int arrow;
    return name == IDC_ARROW ? &arrow : nullptr;
}
