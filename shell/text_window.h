// The TextWindow: the extractor's scrolling text buffer window, its message dispatch through a
// replaceable HandlerTable, and the single-message pump that every piece of output goes through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/winuser.h"

using MessageHandler = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using CommandCallback = void (*)(HWND, int);

// 1056 words: handlers of messages 0..1023 by number, sixteen handlers for numbers of 1024 and
// above, and the numbers those sixteen serve (0 = free).
struct HandlerTable {
    MessageHandler slots[1024];
    MessageHandler highHandlers[16];
    uintptr_t highKeys[16];
};
static_assert(sizeof(HandlerTable) == 1056 * sizeof(void*), "HandlerTable is 1056 machine words");

constexpr int TEXT_LINE_MAX = 127;  // the 128th character starts a new line
constexpr int TEXT_COMMANDS = 40;   // commandTable entries 1..39
constexpr int SCROLL_FROM_REQUEST = 10000;
constexpr int SCROLL_IGNORE = 10001;
constexpr int SAVE_NAME_SIZE = MAX_PATH;

// Creation flags of CreateTextWindow.
constexpr unsigned TW_BUILD_MENUS = 1, TW_KEEP_EXIT = 2, TW_MAIN_AS_PARENT = 4, TW_NO_RING = 8;

struct TextWindowState {
    uint32_t bufferSize;
    int32_t usedBytes;
    int32_t fontId;
    int32_t caretShown;
    int32_t crSeen;
    int32_t discardedLines;
    int32_t charWidth;
    int32_t lineHeight;
    int32_t clientWidth, clientHeight;
    int32_t visibleColumns, visibleRows;
    int32_t column;
    int32_t firstColumn;
    int32_t firstLine;
    int32_t lineIndex;
    int32_t keyHead, keyTail;
    char* bufferStart;
    char* firstVisible;
    char* lineStart;
    char* writePos;
    char* eraseLimit;
    char* keyRing;
    HGLOBAL bufferHandle, ringHandle;
    HMENU menuBar, fileMenu, editMenu, helpMenu;
    int32_t redrawEnabled;
    CommandCallback commandTable[TEXT_COMMANDS];
    int32_t hScrollDelta[9];
    int32_t vScrollDelta[9];
    char saveFileName[SAVE_NAME_SIZE];
};

// What the program sets before creating text windows: class, title, rectangle, and the hooks of
// the menus (flag 1), dropped files and the main window's own creation steps.
struct TextWindowSetup {
    const char* className = "PEELBOX";
    const char* title = "";
    int x = 0, y = 0, width = 640, height = 480;
    HINSTANCE instance = nullptr;
    bool (*buildMenus)(TextWindowState& state, unsigned flags) = nullptr;  // false: creation fails
    MessageHandler dropFiles = nullptr;
    void (*mainWindowSteps)(HWND window) = nullptr;  // step 8, for the first window
};
extern TextWindowSetup textWindowSetup;

// Process-wide: the main window (the first created, null once destroyed), the output target,
// the number of live text windows, and the progress dialog (null when none exists).
extern HWND mainWindow;
extern HWND progressDialog;
extern int liveTextWindows;
extern char moduleBaseName[260];

LRESULT TextWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

HWND CreateTextWindow(uint32_t bufferSize, unsigned flags);
void ClearTextWindow(HWND window);
HWND SelectTextWindow(HWND window);
HWND OutputTarget();
int SetTextWindowFont(HWND window, int fontId);
void AppendText(const char* bytes, size_t count);
void PumpMessage();
// The messages that are there now, a bounded number, without waiting for more (while the
// engine waits for its workers).
void PumpWaitingMessages();
MessageHandler SetMessageHandler(HandlerTable* table, UINT message, MessageHandler handler);
MessageHandler SetMessageHandler(HWND window, UINT message, MessageHandler handler);
void ScrollToTopLeft(HWND window);
TextWindowState* TextStateOf(HWND window);
HandlerTable* HandlerTableOf(HWND window);

// Lines kept in the buffer, oldest first (for Save Buffer and tests): calls visit for each line
// from the oldest kept through the current one; the current line is visited even when empty.
void ForEachTextLine(const TextWindowState& state,
                     void (*visit)(const char* line, size_t length, void* context), void* context);
// Restores the process-wide text window state (tests).
void ResetTextWindows();
