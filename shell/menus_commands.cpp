// Menus and commands of the main window: the menu bar (File, Edit, Help), MainCommandHandler and
// MainSysCommandHandler, Save Buffer and its file format (title, blank line, every kept line,
// each ended by CR LF), the help calls, the options program and a dropped file.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/shell_services.h"
#include "shell/window_shell.h"

MessageHandler previousCommandHandler = DefaultHandler;
MessageHandler previousSysCommandHandler = DefaultHandler;

namespace {

constexpr size_t TITLE_MAX = 124;
constexpr size_t LINE_AREA = 128 + 2;  // the longest line and a line end

bool Append(HMENU menu, UINT flags, UINT_PTR id, const char* text)
{
    return menu != nullptr && AppendMenuA(menu, flags, id, text) != FALSE;
}

struct WriteState {
    HANDLE file;
    char* area;
    bool failed;
};

void WriteLine(const char* line, size_t length, void* context)
{
    auto* w = static_cast<WriteState*>(context);
    if (w->failed) return;
    if (length > LINE_AREA - 2) length = LINE_AREA - 2;
    std::memcpy(w->area, line, length);
    w->area[length] = '\r';
    w->area[length + 1] = '\n';
    DWORD done = 0;
    DWORD want = static_cast<DWORD>(length + 2);
    if (!WriteFile(w->file, w->area, want, &done, nullptr) || done < want) w->failed = true;
}

}  // namespace

bool BuildMenus(TextWindowState& s, unsigned)
{
    s.menuBar = CreateMenu();
    s.fileMenu = CreatePopupMenu();
    s.editMenu = CreatePopupMenu();
    s.helpMenu = CreatePopupMenu();
    char about[260];
    std::snprintf(about, sizeof about, LoadResString(30027), LoadResString2(20000));
    bool ok =
        Append(s.fileMenu, MF_STRING, CMD_ABORT, LoadResString(20201)) &&
        Append(s.fileMenu, MF_SEPARATOR, 0, nullptr) &&
        Append(s.fileMenu, MF_STRING, CMD_EXIT, LoadResString(30026)) &&
        Append(s.editMenu, MF_STRING, CMD_SAVE_BUFFER, LoadResString(30025)) &&
        Append(s.helpMenu, MF_STRING, CMD_HELP_CONTENTS, LoadResString(30034)) &&
        Append(s.helpMenu, MF_STRING, CMD_HELP_SEARCH, LoadResString(30035)) &&
        Append(s.helpMenu, MF_STRING, CMD_HELP_ON_HELP, LoadResString(30036)) &&
        Append(s.helpMenu, MF_SEPARATOR, 0, nullptr) &&
        Append(s.helpMenu, MF_STRING, CMD_ABOUT, about) &&
        Append(s.menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.fileMenu), LoadResString(30028)) &&
        Append(s.menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.editMenu), LoadResString(30032)) &&
        Append(s.menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.helpMenu), LoadResString(30029));
    if (!ok) {
        // Menus not yet in the bar are released on their own.
        if (s.menuBar) DestroyMenu(s.menuBar);
        for (HMENU m : {s.fileMenu, s.editMenu, s.helpMenu})
            if (m != nullptr && GetMenuItemCount(m) >= 0) DestroyMenu(m);
        s.menuBar = s.fileMenu = s.editMenu = s.helpMenu = nullptr;
        return false;
    }
    s.commandTable[CMD_SAVE_BUFFER] = SaveBuffer;
    return true;
}

LRESULT MainCommandHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (wParam) {
    case CMD_HELP_CONTENTS: OpenHelp(window, 20100, HELP_FINDER, 0); return 0;
    case CMD_HELP_SEARCH:
        OpenHelp(window, 20100, HELP_PARTIALKEY, reinterpret_cast<UINT_PTR>(""));
        return 0;
    case CMD_HELP_ON_HELP: OpenHelp(window, 20109, HELP_HELPONHELP, 0); return 0;
    case CMD_ABOUT: ShowAbout(); return 0;
    case CMD_ABORT:
        SetProcessingState(1);
        if (engineRunning) abortRequested = true;
        return 0;
    case CMD_EXIT: DestroyWindow(window); return 0;
    case CMD_SET_OPTIONS: WinExec("opt.exe", SW_SHOWNORMAL); return 0;
    case CMD_ACKNOWLEDGMENTS: OpenHelp(window, 20100, HELP_CONTEXT, 20108); return 0;
    default: return previousCommandHandler(window, message, wParam, lParam);
    }
}

LRESULT MainSysCommandHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (wParam == SC_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return previousSysCommandHandler(window, message, wParam, lParam);
}

void OpenHelp(HWND, unsigned fileString, UINT command, UINT_PTR data)
{
    // 1., 2. The file name, with the full path when the standard search finds it
    char file[MAX_PATH];
    std::snprintf(file, sizeof file, "%s", LoadResString(fileString));
    OFSTRUCT found{};
    if (OpenFile(file, &found, OF_EXIST) != HFILE_ERROR)
        std::snprintf(file, sizeof file, "%s", found.szPathName);
    else
        std::snprintf(file, sizeof file, "%s", LoadResString(fileString));  // 3.
    // 4. The help engine; its failures are not reported
    WinHelpA(mainWindow, file, command, data);
}

int WriteBufferFile(HANDLE file, const char* title, const TextWindowState& state)
{
    char* area = static_cast<char*>(GlobalLock(GlobalAlloc(GMEM_MOVEABLE, LINE_AREA)));
    if (area == nullptr) return 2;
    WriteState w{file, area, false};
    // 1. The title and a blank line
    std::string head(title, std::strlen(title) < TITLE_MAX ? std::strlen(title) : TITLE_MAX);
    head += "\r\n\r\n";
    DWORD done = 0;
    if (!WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &done, nullptr) ||
        done < head.size())
        w.failed = true;
    // 2. Every kept line through the current one
    ForEachTextLine(state, WriteLine, &w);
    GlobalUnlock(area);
    GlobalFree(area);
    return w.failed ? 1 : 0;
}

void SaveBuffer(HWND window, int)
{
    TextWindowState* s = TextStateOf(window);
    if (s == nullptr) return;
    // 1. Save As
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = mainWindow;
    ofn.lpstrFile = s->saveFileName;
    ofn.nMaxFile = SAVE_NAME_SIZE;
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
                OFN_NOREADONLYRETURN;
    if (!GetSaveFileNameA(&ofn)) return;
    s = TextStateOf(window);  // the dialog's loop may have run anything
    if (s == nullptr) return;
    // 2. The file
    HANDLE file = CreateFileA(s->saveFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // 3. to 5. Title, lines
    char title[TITLE_MAX + 1];
    GetWindowTextA(window, title, sizeof title);
    int result = WriteBufferFile(file, title, *s);
    CloseHandle(file);  // 6.
    if (result == 2) ShowMessage(0, LoadResString2(20000), "%s", LoadResString(30030));
    if (result == 1) ShowMessage(0, LoadResString2(20000), LoadResString(30031), s->saveFileName);
}

LRESULT OnDropFiles(HWND, UINT, WPARAM wParam, LPARAM)
{
    // 1. The first dropped file
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    char dropped[MAX_PATH] = {};
    DragQueryFileA(drop, 0, dropped, MAX_PATH);
    DragFinish(drop);
    // 2. Our own path and the dropped one, each quoted so that no name adds an argument
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char command[3 * MAX_PATH + 16] = {};
    bool fits = QuoteArgument(self, command, sizeof command);
    if (fits) std::strncat(command, " -^ ", sizeof command - std::strlen(command) - 1);
    fits = fits && QuoteArgument(dropped, command, sizeof command);
    // 3. Start it; 4. this instance ends
    if (fits && dropped[0] != '\0') WinExec(command, SW_SHOWNORMAL);
    if (mainWindow != nullptr) PostMessageA(mainWindow, WM_COMMAND, CMD_EXIT, 0);
    return 0;
}
