// The extractor's window shell around the text window: program entry and window state, menus
// and commands, the progress dialog and the prompt dialogs.
#pragma once

#include "platform/winuser.h"
#include "shell/text_window.h"

// Command ids of the main window.
constexpr WPARAM CMD_HELP_CONTENTS = 26;
constexpr WPARAM CMD_HELP_SEARCH = 27;
constexpr WPARAM CMD_HELP_ON_HELP = 29;
constexpr WPARAM CMD_ABOUT = 30;
constexpr WPARAM CMD_ABORT = 31;
constexpr WPARAM CMD_SAVE_BUFFER = 33;
constexpr WPARAM CMD_EXIT = 34;
constexpr WPARAM CMD_SET_OPTIONS = 35;
constexpr WPARAM CMD_ACKNOWLEDGMENTS = 40;

// Controls of the progress dialog (329).
constexpr int IDC_ABORT = 3;
constexpr int IDC_VIEW = 130;
constexpr int IDC_EXIT = 240;
constexpr int IDC_HELP = 1038;
constexpr int IDC_BAR = 1273;
constexpr int MAIN_BUFFER_SIZE = 32760;

// ---- Start-up and window state --------------------------------------------------------------
// The program entry: display switches, windows, timer, help or the engine run, end of run.
int PeelboxMain(int argc, char** argv, const char* commandLine, int showCommand);
bool InitApplication();
HWND CreateMainWindow();
void SetProcessingState(int idle);
void EndOfRun();
void ShowAbout();
extern HMENU mainSystemMenu, dialogSystemMenu;
// Set by the Abort command during a run: the next message stops the run (status 255).
extern bool abortRequested;
extern bool engineRunning;
// A REPAINT_PROGRESS of PostProgressRepaint waits in the queue: the engine posts one per member,
// and a run without text output pumps no messages, so one waiting repaint stands for them all
// (the queue would otherwise grow with the number of members). Cleared by the dialog's handler.
extern bool progressRepaintQueued;
// The exit status of a run that gave status, once standard output is flushed: a reader that went
// away makes it 141 (as a pipeline cut short), a failed write raises it to at least 50.
constexpr int STATUS_READER_GONE = 141;  // 128 + SIGPIPE
int StatusAfterOutput(int status);

// ---- Menus and commands ---------------------------------------------------------------------
bool BuildMenus(TextWindowState& state, unsigned flags);
LRESULT MainCommandHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT MainSysCommandHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SaveBuffer(HWND window, int id);
// Writes the Save Buffer file format (title, blank line, every kept line) to an open file;
// 0 on success, 1 when a write fell short. Tests call it directly.
int WriteBufferFile(HANDLE file, const char* title, const TextWindowState& state);
void OpenHelp(HWND window, unsigned fileString, UINT command, UINT_PTR data);
LRESULT OnDropFiles(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern MessageHandler previousCommandHandler, previousSysCommandHandler;

// ---- Progress dialog ------------------------------------------------------------------------
INT_PTR ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CenterWindow(HWND window, HWND reference);
// The bar's split point and colours, as drawn (tests).
struct BarLook {
    LONG split;
    COLORREF done, rest;
};
BarLook ProgressBarLook(const RECT& bar);

// ---- Prompt dialogs -------------------------------------------------------------------------
INT_PTR PromptButtonsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RenameFileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The areas of the overwrite text and the password prompt.
constexpr size_t OVERWRITE_AREA = 300;
constexpr size_t PASSWORD_PROMPT_AREA = 271;
// Formats into an area of size bytes; a text that does not fit is cut to size - 1 bytes with
// "..." in place of its last three characters, so a cut is visible.
void FormatCut(char* area, size_t size, const char* format, const char* value);

// A box with the given caption, OK or OK and Cancel (1 when OK was pressed); the second string
// area (a caption beside a message); the kept password cleared and released (at the process end).
int ShowMessage(int okCancel, const char* caption, const char* format, ...);
const char* LoadResString2(unsigned id);
void ForgetPassword();
