// Dialogs: windows built from templates in dialog units, the dialog manager's default handling
// (default button, WM_CLOSE as Cancel, focus), the modal loop shared by dialogs, message boxes
// and the Save As dialog, the dialog keyboard (Tab, Enter, Esc, Space, mnemonics), the message
// boxes of the layer's own, the Save As dialog and the help engine call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include <sys/stat.h>

#include "platform/layer_internal.h"
#include "platform/save_dialog.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

constexpr int MESSAGE_TEXT_ID = 0xFFFF;
int helpCalls = 0;
HelpCall lastHelp{};

const DialogTemplate* FindTemplate(HINSTANCE instance, LPCSTR name)
{
    const ProgramResources* res = ResourcesOf(instance);
    if (res == nullptr || name == nullptr) return nullptr;
    for (size_t i = 0; i < res->dialogCount; i++) {
        const DialogTemplate& t = res->dialogs[i];
        if (IS_INTRESOURCE(name)) {
            if (t.id != 0 && t.id == static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)))
                return &t;
        } else if (t.name != nullptr && strcasecmp(t.name, name) == 0) {
            return &t;
        }
    }
    return nullptr;
}

int DuX(int du) { return du * DialogBaseX() / 4; }
int DuY(int du) { return du * DialogBaseY() / 8; }

// A top-level dialog window with a client area of the given pixel size.
HWND NewDialogWindow(const char* caption, DWORD style, int clientWidth, int clientHeight,
                     HWND owner, HINSTANCE instance)
{
    style = (style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    int width = clientWidth + 6;
    int height = clientHeight + 6 + GetSystemMetrics(SM_CYCAPTION);
    return CreateWindowExA(0, "#dialog", caption, style, 0, 0, width, height, owner, nullptr,
                           instance, nullptr);
}

HWND FirstTabStop(HWND dialog)
{
    for (HWND c : ChildrenOf(dialog)) {
        WindowRecord* w = FindWindowRecord(c);
        if (w && (w->style & WS_TABSTOP) && w->enabled && (w->style & WS_VISIBLE)) return c;
    }
    return nullptr;
}

// Tab order: the next (or previous) enabled, visible control with WS_TABSTOP.
void MoveFocus(HWND dialog, bool backwards)
{
    const std::vector<HWND>& kids = ChildrenOf(dialog);
    if (kids.empty()) return;
    HWND focus = GetFocus();
    long n = static_cast<long>(kids.size());
    long at = -1;
    for (long i = 0; i < n; i++)
        if (kids[static_cast<size_t>(i)] == focus) at = i;
    for (long step = 1; step <= n; step++) {
        long i = at < 0 ? (backwards ? n - step : step - 1)
                        : ((at + (backwards ? -step : step)) % n + n) % n;
        WindowRecord* w = FindWindowRecord(kids[static_cast<size_t>(i)]);
        if (w && (w->style & WS_TABSTOP) && w->enabled && ReallyVisible(*w)) {
            SetFocus(w->handle);
            WindowRecord* d = FindWindowRecord(dialog);
            if (d) d->lastFocus = w->handle;
            return;
        }
    }
}

bool TakesTabStop(const WindowRecord& w)
{
    return (w.style & WS_TABSTOP) && w.enabled && ReallyVisible(w);
}

// A static text or group box labels the control after it: its mnemonic goes there.
bool IsLabel(const WindowRecord& w)
{
    return w.kind == ControlKind::STATIC ||
           (w.kind == ControlKind::BUTTON && (w.style & 0xF) == BS_GROUPBOX);
}

void FocusControl(HWND dialog, HWND control)
{
    SetFocus(control);
    if (WindowRecord* d = FindWindowRecord(dialog)) d->lastFocus = control;
    WindowRecord* c = FindWindowRecord(control);
    if (c != nullptr && c->kind == ControlKind::EDIT)  // a field reached by its label: all of it
        SendMessageA(control, EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

// A mnemonic typed in a dialog, answered as the dialog manager does: of the enabled, shown
// controls with that mnemonic, a single button is pressed, a single label moves the focus to
// the next tab stop after it; when several have it, the focus moves to the next of them (past a
// label, to the control it labels). False when none has it.
bool MnemonicKey(HWND dialog, char letter)
{
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (static_cast<unsigned char>(letter) <= ' ') return false;
    const std::vector<HWND>& kids = ChildrenOf(dialog);
    std::vector<size_t> matches;
    size_t focusAt = kids.size();
    for (size_t i = 0; i < kids.size(); i++) {
        WindowRecord* w = FindWindowRecord(kids[i]);
        if (kids[i] == GetFocus()) focusAt = i;
        if (w && w->enabled && ReallyVisible(*w) && ControlMnemonic(*w) == letter)
            matches.push_back(i);
    }
    if (matches.empty()) return false;
    // The control a match stands for: a label's next tab stop, else itself.
    auto target = [&](size_t i) -> HWND {
        WindowRecord* w = FindWindowRecord(kids[i]);
        if (w == nullptr || !IsLabel(*w)) return kids[i];
        for (size_t j = i + 1; j < kids.size(); j++)
            if (WindowRecord* next = FindWindowRecord(kids[j]); next && TakesTabStop(*next))
                return kids[j];
        return nullptr;
    };
    if (matches.size() == 1) {
        WindowRecord* w = FindWindowRecord(kids[matches[0]]);
        if (!IsLabel(*w)) {
            PressButton(kids[matches[0]]);
        } else if (HWND to = target(matches[0])) {
            FocusControl(dialog, to);
        }
        return true;
    }
    size_t pick = matches[0];  // after the last, the first again
    for (size_t i : matches)
        if (focusAt < kids.size() && i > focusAt) {
            pick = i;
            break;
        }
    if (HWND to = target(pick)) FocusControl(dialog, to);
    return true;
}

void SendCommand(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
}

}  // namespace

HWND DefaultButton(HWND dialog)
{
    LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(static_cast<uintptr_t>(def)) != DC_HASDEFID) return nullptr;
    return GetDlgItem(dialog, LOWORD(static_cast<uintptr_t>(def)));
}

void PressEscape(HWND dialog)
{
    WindowRecord* d = FindWindowRecord(dialog);
    if (d == nullptr) return;
    SendCommand(dialog, d->kind == ControlKind::MESSAGE_BOX ? d->escapeId : ID_CANCEL);
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* d = FindWindowRecord(window);
    if (d == nullptr) return 0;
    if (d->dialogProc != nullptr && message != WM_CREATE) {
        INT_PTR handled = d->dialogProc(window, message, wParam, lParam);
        if (handled) return message == DM_GETDEFID ? handled : TRUE;
        d = FindWindowRecord(window);
        if (d == nullptr) return 0;
    }
    switch (message) {
    case DM_GETDEFID:
        for (HWND c : d->children) {
            WindowRecord* w = FindWindowRecord(c);
            if (w && w->kind == ControlKind::BUTTON && (w->style & 0xF) == BS_DEFPUSHBUTTON)
                return MAKELONG(static_cast<WORD>(w->id), DC_HASDEFID);
        }
        return 0;
    case WM_CLOSE: PressEscape(window); return 0;
    case WM_COMMAND:
        if (d->kind == ControlKind::MESSAGE_BOX) EndDialog(window, LOWORD(wParam));
        return 0;
    case WM_SETFOCUS: {
        HWND target = FindWindowRecord(d->lastFocus) ? d->lastFocus : FirstTabStop(window);
        if (target) SetFocus(target);
        return 0;
    }
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

// While a modal dialog or box waits, the user may change the folders the run writes to: what the
// layer knew to be absent is forgotten when it ends.
struct ForgetNamesAfterwards {
    ~ForgetNamesAfterwards() { layer::ForgetKnownNames(); }
};

INT_PTR RunModal(HWND dialog, HWND owner, bool destroy)
{
    ForgetNamesAfterwards forget;
    bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (owner != nullptr) EnableWindow(owner, FALSE);
    INT_PTR result = -1;
    for (;;) {
        WindowRecord* d = FindWindowRecord(dialog);
        if (d == nullptr) break;
        if (d->ended) {
            result = d->result;
            break;
        }
        MSG m;
        if (TakeNextMessage(m)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
            if (!IsDialogMessageA(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            continue;
        }
        const Backend& b = ActiveBackend();
        if (b.modalIdle != nullptr && b.modalIdle(dialog)) continue;
        if (!WaitForMessage()) {
            PressEscape(dialog);  // nothing can ever answer: as Esc
            if (WindowRecord* again = FindWindowRecord(dialog); again && !again->ended)
                EndDialog(dialog, ID_CANCEL);
        }
    }
    if (owner != nullptr && IsWindow(owner)) EnableWindow(owner, ownerWasEnabled ? TRUE : FALSE);
    if (IsWindow(dialog)) {
        ShowWindow(dialog, SW_HIDE);
        if (destroy) DestroyWindow(dialog);
    }
    return result;
}

}  // namespace layer

using namespace layer;

static HWND CreateFromTemplate(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc,
                               LPARAM param, bool modal)
{
    const DialogTemplate* t = FindTemplate(instance, name);
    if (t == nullptr) return nullptr;
    RegisterControlClasses();
    HWND dialog = NewDialogWindow(t->caption, t->style, DuX(t->cx), DuY(t->cy), owner,
                                  instance ? instance : ProgramInstance());
    if (dialog == nullptr) return nullptr;
    WindowRecord* d = FindWindowRecord(dialog);
    d->kind = ControlKind::DIALOG;
    d->modal = modal;
    for (size_t i = 0; i < t->itemCount; i++) {
        const DialogItemTemplate& item = t->items[i];
        HWND c = CreateWindowExA(
            0, item.className, item.text, (item.style & ~WS_VISIBLE) | WS_CHILD, DuX(item.x),
            DuY(item.y), DuX(item.cx), DuY(item.cy), dialog,
            reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance, nullptr);
        if (c == nullptr) {
            DestroyWindow(dialog);
            return nullptr;
        }
        if (item.style & WS_VISIBLE) ShowWindow(c, SW_SHOWNORMAL);
    }
    d = FindWindowRecord(dialog);
    d->dialogProc = proc;
    HWND first = FirstTabStop(dialog);
    INT_PTR setFocus =
        proc ? proc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) : TRUE;
    d = FindWindowRecord(dialog);
    if (d == nullptr) return nullptr;
    if (setFocus && !d->ended && first && IsWindow(first)) d->lastFocus = first;
    if (!modal && (t->style & WS_VISIBLE) && !d->ended) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param)
{
    return CreateFromTemplate(instance, templateName, owner, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param)
{
    HWND dialog = CreateFromTemplate(instance, templateName, owner, proc, param, true);
    if (dialog == nullptr) return -1;
    WindowRecord* d = FindWindowRecord(dialog);
    if (d->ended) {  // ended while opening: never shown
        INT_PTR result = d->result;
        DestroyWindow(dialog);
        return result;
    }
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (FindWindowRecord(d->lastFocus)) SetFocus(d->lastFocus);
    return RunModal(dialog, owner);
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    WindowRecord* d = FindWindowRecord(dialog);
    if (d == nullptr) return FALSE;
    d->ended = true;
    d->result = result;
    if (!d->modal) ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    for (HWND c : ChildrenOf(dialog)) {
        WindowRecord* w = FindWindowRecord(c);
        if (w && w->id == id) return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND control)
{
    WindowRecord* w = FindWindowRecord(control);
    return w ? w->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    HWND c = GetDlgItem(dialog, id);
    if (c == nullptr) {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageA(c, message, wParam, lParam) : 0;
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg)
{
    WindowRecord* d = FindWindowRecord(dialog);
    if (d == nullptr || msg == nullptr || msg->hwnd == nullptr || !IsDescendant(msg->hwnd, dialog))
        return FALSE;
    HWND focus = GetFocus();
    WindowRecord* f = FindWindowRecord(focus);
    bool focusInDialog = f != nullptr && IsDescendant(focus, dialog);
    bool focusIsButton = focusInDialog && f->kind == ControlKind::BUTTON;
    // A control that takes the key itself (an in-place name field takes Enter and Esc) gets it.
    if (msg->message == WM_KEYDOWN && focusInDialog &&
        (SendMessageA(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) &
         DLGC_WANTALLKEYS) != 0) {
        TranslateMessage(msg);
        DispatchMessageA(msg);
        return TRUE;
    }
    switch (msg->message) {
    case WM_KEYDOWN:
        switch (msg->wParam) {
        case VK_TAB: MoveFocus(dialog, shiftDown); return TRUE;
        case VK_ESCAPE: PressEscape(dialog); return TRUE;
        case VK_RETURN: {
            if (focusIsButton && (f->style & 0xF) != BS_GROUPBOX) {
                SendCommand(dialog, f->id);
                return TRUE;
            }
            HWND def = DefaultButton(dialog);
            WindowRecord* dw = FindWindowRecord(def);
            if (dw == nullptr)
                SendCommand(dialog, ID_OK);
            else if (dw->enabled)
                SendCommand(dialog, dw->id);
            return TRUE;
        }
        case VK_SPACE:
            if (focusIsButton) {
                PressButton(focus);
                return TRUE;
            }
            break;
        default: break;
        }
        break;
    case WM_CHAR:
        // A letter alone is a mnemonic unless the focus is in an edit field (which takes it).
        if (!(focusInDialog && f->kind == ControlKind::EDIT) &&
            MnemonicKey(dialog, static_cast<char>(msg->wParam)))
            return TRUE;
        break;
    case WM_SYSCHAR:  // Alt+letter: a mnemonic wherever the focus is
        MnemonicKey(dialog, static_cast<char>(msg->wParam));
        return TRUE;
    default: break;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    layer::ForgetNamesAfterwards forget;
    struct BoxButton {
        const char* label;
        int id;
    };
    static const BoxButton ok[] = {{"OK", ID_OK}};
    static const BoxButton okCancel[] = {{"OK", ID_OK}, {"&Cancel", ID_CANCEL}};
    static const BoxButton yesNo[] = {{"&Yes", ID_YES}, {"&No", ID_NO}};
    static const BoxButton yesNoCancel[] = {
        {"&Yes", ID_YES}, {"&No", ID_NO}, {"&Cancel", ID_CANCEL}};
    const BoxButton* buttons = ok;
    int count = 1;
    switch (type & 0xF) {
    case MB_OKCANCEL: buttons = okCancel, count = 2; break;
    case MB_YESNO: buttons = yesNo, count = 2; break;
    case MB_YESNOCANCEL: buttons = yesNoCancel, count = 3; break;
    default: break;
    }
    RegisterControlClasses();
    std::string body = text ? text : "";
    int lines = 1;
    size_t longest = 0, run = 0;
    for (char c : body) {
        if (c == '\n')
            lines++, run = 0;
        else if (++run > longest)
            longest = run;
    }
    // Laid out in dialog units, so that the box scales with the dialog font: margins of 7 (6
    // above and below), buttons of 47 by 15 on a step of 54, 10 between the text and them.
    const int marginX = DuX(7), marginY = DuY(6), buttonWidth = DuX(47), buttonHeight = DuY(15);
    const int buttonStep = DuX(54), textHeight = lines * DialogBaseY();
    int textWidth = static_cast<int>(longest > 80 ? 80 : longest) * DialogBaseX() + 2 * marginX;
    int buttonsWidth = count * buttonStep + 2 * marginX;
    int width = textWidth > buttonsWidth ? textWidth : buttonsWidth;
    int height = marginY + textHeight + DuY(10) + buttonHeight + marginY;
    HWND box =
        NewDialogWindow(caption ? caption : "Error", WS_SYSMENU, width, height, owner, nullptr);
    if (box == nullptr) return 0;
    WindowRecord* b = FindWindowRecord(box);
    b->kind = ControlKind::MESSAGE_BOX;
    b->modal = true;
    bool hasCancel = false, hasNo = false;
    for (int i = 0; i < count; i++) {
        hasCancel |= buttons[i].id == ID_CANCEL;
        hasNo |= buttons[i].id == ID_NO;
    }
    b->escapeId = hasCancel ? ID_CANCEL : (hasNo ? ID_NO : ID_OK);
    CreateWindowExA(0, "STATIC", body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                    marginX, marginY, width - 2 * marginX, textHeight, box,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(MESSAGE_TEXT_ID)), nullptr,
                    nullptr);
    for (int i = 0; i < count; i++)
        CreateWindowExA(
            0, "BUTTON", buttons[i].label,
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
            marginX + i * buttonStep, height - marginY - buttonHeight, buttonWidth, buttonHeight,
            box, reinterpret_cast<HMENU>(static_cast<uintptr_t>(buttons[i].id)), nullptr, nullptr);
    RECT r;
    GetWindowRect(box, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    MoveWindow(box, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, FALSE);
    ShowWindow(box, SW_SHOWNORMAL);
    b = FindWindowRecord(box);
    if (HWND first = FirstTabStop(box)) {
        b->lastFocus = first;
        SetFocus(first);
    }
    INT_PTR result = RunModal(box, owner);
    return result < 0 ? 0 : static_cast<int>(result);
}

int MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD)
{
    return MessageBoxA(owner, text, caption, type);
}

// The Save As dialog of the layer, centred on the screen: the current folder, a list of its
// folders and files (the filter's, when one is given) and a name field, with Save and Cancel. A
// name without a folder is in the current folder; an existing folder's name is entered. An existing
// file asks before it is replaced, a missing folder, a read-only file or a path longer than the
// caller's buffer keeps the dialog open. New folder makes a folder and puts it into rename in
// place.
BOOL GetSaveFileNameA(OPENFILENAMEA* request)
{
    if (request == nullptr || request->lpstrFile == nullptr || request->nMaxFile == 0) return FALSE;
    RegisterControlClasses();
    std::string name = request->lpstrFile;
    FolderBrowser browser;
    browser.types = FilterTypes(request->lpstrFilter);
    if (!browser.types.empty()) {
        DWORD index = request->nFilterIndex == 0 ? 1 : request->nFilterIndex;
        browser.type = index > browser.types.size() ? 0 : static_cast<int>(index - 1);
        browser.patterns = browser.types[static_cast<size_t>(browser.type)].patterns;
    }
    bool renameNew = false;  // after a new folder: its name in a field over it, to rename it
    {
        // The first folder: the one asked for, else the given name's, else the current one.
        std::string start, posix;
        size_t cut = name.find_last_of("/\\");
        if (request->lpstrInitialDir != nullptr &&
            TranslatePath(request->lpstrInitialDir, posix) == 0)
            start = posix;
        else if (cut != std::string::npos &&
                 TranslatePath(name.substr(0, cut + 1).c_str(), posix) == 0)
            start = posix;
        if (cut != std::string::npos) name = name.substr(cut + 1);
        if (start.empty() || !EnterFolder(browser, start)) {
            std::string here;
            if (AbsolutePath(".", here) != 0 || TranslatePath(here.c_str(), posix) != 0 ||
                !EnterFolder(browser, posix))
                EnterFolder(browser, "/");
        }
        while (browser.folder.size() > 1 && browser.folder.back() == '/') browser.folder.pop_back();
    }
    for (;;) {
        // The folder and its listing; the name; the types of the filter, when it has some; then
        // New folder on the left, Save and Cancel on the right.
        const int bx = DialogBaseX(), by = DialogBaseY();
        const int buttonW = 14 * bx, buttonH = 2 * by, labelW = 12 * bx;
        int typeRows = static_cast<int>(browser.types.size());
        int typeH = typeRows > 0 ? typeRows * (by + 2) + 8 : 0;
        int width = 64 * bx, listHeight = 14 * by;
        int height = listHeight + 2 * by + 24 + typeH + buttonH + 16;
        HWND dialog = NewDialogWindow(request->lpstrTitle ? request->lpstrTitle : "Save As",
                                      WS_SYSMENU, width, height, request->hwndOwner, nullptr);
        if (dialog == nullptr) return FALSE;
        WindowRecord* d = FindWindowRecord(dialog);
        d->kind = ControlKind::MESSAGE_BOX;  // buttons end it with their id
        d->modal = true;
        d->escapeId = ID_CANCEL;
        auto child = [&](const char* cls, const char* text, DWORD style, int x, int y, int w, int h,
                         int id) {
            return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr,
                                   nullptr);
        };
        CreateFolderBrowser(browser, dialog, 10, 8, width - 20, listHeight);
        int fieldY = 8 + listHeight + 8;
        child("STATIC", "File &name:", SS_LEFT, 10, fieldY + 2, labelW, by + 2, 1090);
        HWND edit = child("EDIT", name.c_str(), WS_TABSTOP | ES_AUTOHSCROLL, 10 + labelW, fieldY,
                          width - 20 - labelW, by + 6, SAVE_NAME_ID);
        SendMessageA(edit, EM_LIMITTEXT, request->nMaxFile - 1, 0);
        if (typeRows > 0) {
            int typeY = fieldY + by + 14;
            child("STATIC", "Save as &type:", SS_LEFT, 10, typeY + 2, labelW, by + 2, 1089);
            CreateTypeList(browser, dialog, 10 + labelW, typeY, width - 20 - labelW);
        }
        int buttonY = height - buttonH - 8;
        child("BUTTON", "New &folder", WS_TABSTOP, 10, buttonY, buttonW, buttonH,
              SAVE_NEW_FOLDER_ID);
        child("BUTTON", "&Save", WS_TABSTOP | BS_DEFPUSHBUTTON, width - 2 * buttonW - 20, buttonY,
              buttonW, buttonH, ID_OK);
        child("BUTTON", "&Cancel", WS_TABSTOP, width - buttonW - 10, buttonY, buttonW, buttonH,
              ID_CANCEL);
        RECT r;
        GetWindowRect(dialog, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        MoveWindow(dialog, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, FALSE);
        ShowWindow(dialog, SW_SHOWNORMAL);
        d = FindWindowRecord(dialog);
        d->lastFocus = renameNew ? browser.list : edit;
        SetFocus(d->lastFocus);
        if (renameNew) BeginEntryRename(browser);
        renameNew = false;
        INT_PTR result = RunModal(dialog, request->hwndOwner, false);
        // Enter in the list acts on its entry: a folder is entered and the dialog shown again.
        bool fromList = result == ID_OK && GetFocus() == browser.list;
        bool enteredFolder = false;
        if (IsWindow(dialog)) {
            if (fromList) {
                std::string before = browser.folder;
                ActivateEntry(browser);
                enteredFolder = browser.folder != before;
            }
            if (WindowRecord* field = FindWindowRecord(GetDlgItem(dialog, SAVE_NAME_ID)))
                name = field->text;
            DestroyWindow(dialog);
        }
        browser.line = browser.list = browser.typeList = browser.renameField = nullptr;
        if (result == SAVE_NEW_FOLDER_ID) {
            if (MakeNewFolder(browser).empty())
                MessageBoxA(request->hwndOwner, "The folder could not be made.", "Save As",
                            MB_OK | MB_ICONEXCLAMATION);
            else
                renameNew = true;
            continue;
        }
        if (result != ID_OK) return FALSE;
        if (enteredFolder || name.empty()) continue;
        // A bare name is in the browser's folder; a folder's name is entered.
        if (name[0] != '/' && name[0] != '\\' && !(name.size() > 1 && name[1] == ':'))
            name = (browser.folder == "/" ? "" : browser.folder) + "/" + name;
        {
            std::string posix;
            struct stat st {};
            if (TranslatePath(name.c_str(), posix) == 0 && stat(posix.c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode)) {
                if (EnterFolder(browser, posix)) name.clear();
                continue;
            }
        }
        // A name without an extension gets the chosen type's (or the caller's default one).
        {
            size_t base = name.find_last_of("/\\");
            base = base == std::string::npos ? 0 : base + 1;
            std::string extension = ExtensionToAdd(browser, request->lpstrDefExt);
            if (!extension.empty() && name.find('.', base) == std::string::npos)
                name += "." + extension;
        }
        // Check the chosen path.
        std::string absolute, posix;
        if (AbsolutePath(name.c_str(), absolute) != 0 || TranslatePath(name.c_str(), posix) != 0) {
            MessageBoxA(request->hwndOwner, "The path does not exist.", "Save As",
                        MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        std::string folder = posix.substr(
            0, posix.find_last_of('/') == std::string::npos ? 0 : posix.find_last_of('/'));
        struct stat st {};
        if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            MessageBoxA(request->hwndOwner, "The path does not exist.", "Save As",
                        MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        if (stat(posix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if ((request->Flags & OFN_NOREADONLYRETURN) && (st.st_mode & 0222) == 0) {
                std::string text = name + " is read-only.\nUse a different name.";
                MessageBoxA(request->hwndOwner, text.c_str(), "Save As",
                            MB_OK | MB_ICONEXCLAMATION);
                continue;
            }
            if (request->Flags & OFN_OVERWRITEPROMPT) {
                std::string text = name + " already exists.\nDo you want to replace it?";
                if (MessageBoxA(request->hwndOwner, text.c_str(), "Save As",
                                MB_YESNO | MB_ICONEXCLAMATION) != ID_YES)
                    continue;
            }
        }
        // A path the caller's buffer cannot hold whole is refused: cut, it would name another
        // file (or end inside a character).
        std::string full = DriveForm(absolute);
        if (full.size() > request->nMaxFile - 1) {
            MessageBoxA(request->hwndOwner, "The path is too long.\nChoose a shorter name.",
                        "Save As", MB_OK | MB_ICONEXCLAMATION);
            continue;
        }
        std::memcpy(request->lpstrFile, full.data(), full.size());
        request->lpstrFile[full.size()] = '\0';
        // Where the name and its extension start in it, and the type chosen (1-based).
        std::string chosen(request->lpstrFile);
        size_t base = chosen.find_last_of('/');
        base = base == std::string::npos ? 0 : base + 1;
        size_t dot = chosen.find_last_of('.');
        request->nFileOffset = static_cast<WORD>(base);
        request->nFileExtension =
            static_cast<WORD>(dot != std::string::npos && dot >= base ? dot + 1 : 0);
        if (!browser.types.empty()) request->nFilterIndex = static_cast<DWORD>(browser.type + 1);
        return TRUE;
    }
}

// The help engine: the call is recorded (tests read it); the x11 backend shows the file in its
// help viewer, the console and headless have none and report it as not shown.
BOOL WinHelpA(HWND, LPCSTR file, UINT command, UINT_PTR data)
{
    helpCalls++;
    lastHelp = {file ? file : "", command, data};
    if (CurrentBackend() == BackendKind::X11) return ShowHelpViewer(file) ? TRUE : FALSE;
    return FALSE;
}

int layer::HelpCallCount() { return helpCalls; }
HelpCall layer::LastHelpCall() { return lastHelp; }
