// The execution module's work: its hidden window's procedure, which launches the program that
// opens, views, prints or runs the file (command 100), waits for it, and cleans up (WM_USER);
// and the About dialog (command 200).
#pragma once

#include <string>

#include "platform/winuser.h"

constexpr WPARAM EXEC_CMD_LAUNCH = 100;
constexpr WPARAM EXEC_CMD_ABOUT = 200;
constexpr size_t LAUNCH_FIELD_SIZE = 260;  // launchFile and launchParams, terminator included
// A program that ends within this time of its start has probably handed the file to a copy of
// itself that was already running: an unchanged file is then kept, not deleted under it.
constexpr unsigned QUICK_EXIT_MS = 2000;

// The launch's own state, beside `ExecRequest`.
struct LaunchState {
    char longName[LAUNCH_FIELD_SIZE];  // filePath before shortening
    std::string nativeFile;            // absolute path handed to started programs
    std::string nativeWorkDir;         // absolute target directory ("" when none was given)
    std::string startFolder;           // the current directory the module started in
    std::string launchFile;
    std::string launchParams;
    bool launchFileIsDocument;  // the shell start was handed the file itself
    HANDLE process;
    HANDLE thread;
    DWORD exitCode;
    bool keepFile;   // the program's end could not be known: the file stays
    bool quickExit;  // ended within QUICK_EXIT_MS (not in print mode)
};

extern LaunchState launchState;
extern HINSTANCE execInstance;

// One argument quoted by the rules the program start splits by ("\"\"" when it cannot be).
std::string Quoted(const std::string& text);

void ResetLaunchState();
LRESULT ExecWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
