// Menus and system menus: menu records with their items (text with "&", id or submenu, state),
// lookup by command through submenus, the system menu of a top-level window with its Close
// item (SC_CLOSE), and the user's choices that a backend or a test passes in.
#include <cstring>
#include <map>
#include <memory>

#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

// Keeps menus in one table keyed by handle, the handle being the address of the record, so a call
// looks its handle up first and treats an unknown one as no menu. The item calls work through
// FindItem, which searches by command id down into submenus. Choices from outside are checked
// against the item's state and then posted to the message queue, so the window handles them when
// the queue is read. A window record holds only handles, while the table owns the records.
std::map<HMENU, std::unique_ptr<MenuRecord>> menus;

MenuRecord* FindMenu(HMENU menu)
{
    auto it = menus.find(menu);
    return it == menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup)
{
    auto record = std::make_unique<MenuRecord>();
    record->popup = popup;
    HMENU handle = record.get();
    // The handle is read before this move, which leaves record empty.
    menus[handle] = std::move(record);
    return handle;
}

// The item with command id in menu or its submenus.
MenuItem* FindItem(HMENU menu, UINT_PTR id)
{
    MenuRecord* m = FindMenu(menu);
    if (m == nullptr) return nullptr;
    for (MenuItem& item : m->items) {
        if (item.flags & MF_POPUP) {
            // A popup item keeps its submenu's handle in id, so the search goes down into it and
            // never matches the popup item itself. The first match in depth-first order wins.
            if (MenuItem* inner = FindItem(reinterpret_cast<HMENU>(item.id), id)) return inner;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

void ResetMenus() { menus.clear(); }

const MenuRecord* MenuOf(HMENU menu) { return FindMenu(menu); }

bool ChooseMenuItem(HWND window, UINT id)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || !w->enabled) return false;
    MenuItem* item = FindItem(w->menu, id);
    if (item == nullptr || (item->flags & (MF_GRAYED | MF_DISABLED))) return false;
    PostInput(window, WM_COMMAND, id, 0);
    return true;
}

bool RequestClose(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    // Only a parentless window with WS_SYSMENU can be asked to close.
    if (w == nullptr || w->parent != nullptr || (w->style & WS_SYSMENU) == 0) return false;
    if (w->systemMenu != nullptr) {
        MenuItem* close = FindItem(w->systemMenu, SC_CLOSE);
        // A grayed Close item blocks the request; a system menu not yet created, or one without
        // that item, does not.
        if (close != nullptr && (close->flags & (MF_GRAYED | MF_DISABLED))) return false;
    }
    PostInput(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

}  // namespace layer

using namespace layer;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text)
{
    MenuRecord* m = FindMenu(menu);
    if (m == nullptr) return FALSE;
    // With MF_POPUP the id is a menu handle, so the submenu must exist before it is appended.
    if ((flags & MF_POPUP) && FindMenu(reinterpret_cast<HMENU>(id)) == nullptr) return FALSE;
    m->items.push_back({flags, id, (flags & MF_SEPARATOR) || text == nullptr ? "" : text});
    return TRUE;
}

BOOL DestroyMenu(HMENU menu)
{
    MenuRecord* m = FindMenu(menu);
    if (m == nullptr) return FALSE;
    // The submenu handles are copied out first, because erasing the record frees the items that
    // hold them. A submenu already destroyed just returns FALSE in the recursion.
    std::vector<HMENU> subs;
    for (const MenuItem& item : m->items)
        if (item.flags & MF_POPUP) subs.push_back(reinterpret_cast<HMENU>(item.id));
    menus.erase(menu);
    for (HMENU s : subs) DestroyMenu(s);
    return TRUE;
}

BOOL EnableMenuItem(HMENU menu, UINT id, UINT flags)
{
    MenuItem* item = FindItem(menu, id);
    if (item == nullptr) return -1;
    UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
    // Only the two state bits are replaced; the popup, separator and other bits stay. For an item
    // with MF_GRAYED set, flags of 0 enable it and the call returns MF_GRAYED, the state before.
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

UINT GetMenuState(HMENU menu, UINT id, UINT)
{
    MenuItem* item = FindItem(menu, id);
    return item == nullptr ? 0xFFFFFFFFu : (item->flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR));
}

int GetMenuItemCount(HMENU menu)
{
    MenuRecord* m = FindMenu(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

int GetMenuStringA(HMENU menu, UINT id, LPSTR buffer, int size, UINT)
{
    MenuItem* item = FindItem(menu, id);
    if (item == nullptr || buffer == nullptr || size <= 0) return 0;
    // One byte is kept for the terminating null: "&Close" with size 4 is cut to "&Cl" and returns
    // 3.
    size_t n = item->text.size() < static_cast<size_t>(size - 1) ? item->text.size()
                                                                 : static_cast<size_t>(size - 1);
    std::memcpy(buffer, item->text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HMENU GetMenu(HWND window)
{
    WindowRecord* w = FindWindowRecord(window);
    return w ? w->menu : nullptr;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    MenuRecord* m = FindMenu(menu);
    // Positions count from 0 and include separators and plain items.
    if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size())
        return nullptr;
    const MenuItem& item = m->items[static_cast<size_t>(position)];
    return (item.flags & MF_POPUP) ? reinterpret_cast<HMENU>(item.id) : nullptr;
}

HMENU GetSystemMenu(HWND window, BOOL)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->parent != nullptr) return nullptr;
    // Created on the first request and kept in the window record, so later calls give the same
    // handle and RequestClose sees a Close item grayed through it.
    if (w->systemMenu == nullptr) {
        w->systemMenu = CreatePopupMenu();
        AppendMenuA(w->systemMenu, MF_STRING, SC_CLOSE, "&Close");
    }
    return w->systemMenu;
}
