// The launch, the wait and the clean-up of the execution module, in its hidden window's
// procedure: choosing the program (viewer, association, defaults from ovzip.ini and the
// registry), starting it by the shell or directly, waiting for it while dispatching messages
// (without spinning), and deleting the file and the empty folders made for it.
// State: `launchState`, reset for each run.
#include "exec/launch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/exec_request.h"
#include "exec/update_back.h"
#include "platform/winshell.h"
#include "resources/exec_resources.h"

LaunchState launchState;
HINSTANCE execInstance = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

const char SETTINGS_FILE[] = "ovzip.ini";
const char SETTINGS_SECTION[] = "OVXTRAK";
const char QUICK_VIEW_KEY[] = "QuickView\\shell\\open";
const char APP_PATHS_KEY[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
constexpr LONG QUICK_VIEW_SIZE = 100;
constexpr DWORD WAIT_SLICE_MS = 250;  // the longest sleep between two looks at the queue
constexpr WORD MESSAGE_LANGUAGE = 0x400;

STARTUPINFOA startupInfo;
int useQuikView = 0;  // the value read before: the default of the next read
Clock::time_point startTime;

// Replaces a field by its short form; a name without one stays.
void Shorten(char* field)
{
    char shortName[LAUNCH_FIELD_SIZE];
    DWORD length = GetShortPathNameA(field, shortName, sizeof shortName);
    if (length > 0 && length < sizeof shortName) std::memcpy(field, shortName, length + 1);
}

// The program used where nothing else is: the registered WordPad program (possibly empty),
// else the desktop's program for plain text, else "write.exe".
std::string DefaultProgram()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[LAUNCH_FIELD_SIZE];
        LONG size = sizeof value;
        LONG result = RegQueryValueA(key, "WORDPAD.EXE", value, &size);
        RegCloseKey(key);
        if (result == static_cast<LONG>(ERROR_SUCCESS)) return value;
    }
    std::string textProgram;
    if (layer::FindMimeApplication("text/plain", textProgram) &&
        textProgram.size() < LAUNCH_FIELD_SIZE) {
        return textProgram;
    }
    return "write.exe";
}

std::string SettingText(const char* key, const std::string& defaultText)
{
    char value[LAUNCH_FIELD_SIZE];
    GetPrivateProfileStringA(SETTINGS_SECTION, key, defaultText.c_str(), value, sizeof value,
                             SETTINGS_FILE);
    return value;
}

// The program associated with the file, or "".
std::string AssociatedProgram()
{
    char found[LAUNCH_FIELD_SIZE];
    HINSTANCE result = FindExecutableA(execRequest.filePath, "", found);
    if (reinterpret_cast<intptr_t>(result) > 32) return found;
    return "";
}

// Viewer choice: Quick View when asked for and registered, else the association, else
// `DefViewExe` or the default program. An empty viewer is refused (false): the command would
// start the file itself as a program.
bool ChooseViewer()
{
    const std::string& file = launchState.nativeFile;
    // 1. Quick View
    useQuikView = static_cast<int>(
        GetPrivateProfileIntA(SETTINGS_SECTION, "UseQuikView", useQuikView, SETTINGS_FILE));
    if (useQuikView != 0) {
        if (HWND running = FindWindowExA(nullptr, nullptr, "Quikview", nullptr))
            DestroyWindow(running);
        HKEY key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, QUICK_VIEW_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char command[QUICK_VIEW_SIZE];
            LONG size = sizeof command;
            LONG result = RegQueryValueA(key, "command", command, &size);
            RegCloseKey(key);
            if (result == static_cast<LONG>(ERROR_SUCCESS) && command[0] != '\0') {
                launchState.launchParams = Quoted(command) + " " + Quoted(file);
                return true;
            }
        }
    }
    // 2. The association, else the settings file's viewer or the default
    std::string viewer = AssociatedProgram();
    if (viewer.empty()) {
        std::string fallback = DefaultProgram();
        viewer = SettingText("DefViewExe", fallback);
        if (viewer.empty()) viewer = fallback;
    }
    if (viewer.empty()) return false;
    launchState.launchParams = Quoted(viewer) + " " + Quoted(file);
    return true;
}

// Open and print choice. Opening: the association, else `DefOpenExe` or the default program.
// Printing: the program `DefPrintExe` names, with "-p" and the file; else the file itself goes
// to the shell's print verb (the desktop's associations cannot print).
void ChooseOpenOrPrint()
{
    const std::string& file = launchState.nativeFile;
    if (execRequest.printMode) {
        std::string printer = SettingText("DefPrintExe", "");
        if (!printer.empty()) {
            launchState.launchFile = printer;
            launchState.launchParams = "-p " + Quoted(file);
        } else {
            launchState.launchFile = Quoted(file);
            launchState.launchFileIsDocument = true;
        }
        return;
    }
    // 1. The association
    std::string program = AssociatedProgram();
    if (!program.empty()) {
        launchState.launchFile = Quoted(program);
    } else {
        // 2. The default program, unless the settings file names another
        program = DefaultProgram();
        launchState.launchFile = SettingText("DefOpenExe", program);
        if (launchState.launchFile.empty()) launchState.launchFile = Quoted(program);
    }
    // 3. The parameters; an empty program opens the file through the shell itself
    if (!program.empty()) {
        launchState.launchParams = Quoted(file);
    } else {
        launchState.launchFile = Quoted(file);
        launchState.launchFileIsDocument = true;
        launchState.launchParams.clear();
    }
}

bool Fits(const std::string& text) { return text.size() < LAUNCH_FIELD_SIZE; }

// The failure box of a launch: the composed text, the system's text for the code, a beep.
void ReportLaunchFailure(DWORD code)
{
    char number[16];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
    std::string text;
    if (execRequest.updateMode) {
        text = std::string("Unable to update ") + execRequest.archivePath +
               "\nModified file named " + execRequest.filePath + "\n\nError code: " + number +
               ".   \n";
    } else {
        text = "Unable to process:\n\n   Cmd Line:  " + launchState.launchParams +
               "\n   Filename:   " + execRequest.filePath + "\n\nError code:  " + number +
               ".   \n ";
    }
    char* systemText = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
    if (length > 0 && systemText != nullptr) text += std::string("\n") + systemText;
    MessageBeep(0);
    MessageBoxExA(nullptr, text.c_str(), EXEC_CAPTION, MB_OK | MB_ICONSTOP, MESSAGE_LANGUAGE);
    if (systemText != nullptr) LocalFree(systemText);
}

// Ends the launch without a wait: the error box, then the clean-up (in update mode the module
// ends and the file stays).
void FailLaunch(HWND window, DWORD code)
{
    ReportLaunchFailure(code);
    if (execRequest.updateMode) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else {
        PostMessageA(window, WM_USER, 0, 0);
    }
}

// Waits for the started program while dispatching the thread's messages. The sleep between two
// looks at the queue is a wait on the process and the queue's input together, so the processor
// is not used while the program runs. A program whose end cannot be read ends the wait at once
// and keeps the file.
void WaitForProgram(HWND window)
{
    launchState.exitCode = STILL_ACTIVE;
    bool quit = false;
    int quitCode = 0;
    while (launchState.exitCode == STILL_ACTIVE) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!GetExitCodeProcess(launchState.process, &launchState.exitCode)) {
            launchState.keepFile = true;
            break;
        }
        if (launchState.exitCode == STILL_ACTIVE) {
            MsgWaitForMultipleObjects(1, &launchState.process, FALSE, WAIT_SLICE_MS, QS_ALLINPUT);
        }
    }
    auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime);
    launchState.quickExit =
        !execRequest.printMode && !execRequest.updateMode && ran.count() < QUICK_EXIT_MS;
    CloseHandle(launchState.thread);
    CloseHandle(launchState.process);
    launchState.thread = nullptr;
    launchState.process = nullptr;
    if (quit) PostQuitMessage(quitCode);
    PostMessageA(window, WM_USER, 0, 0);
}

void Launch(HWND window)
{
    ExecRequest& r = execRequest;
    // 1. The long name, the short forms, and the absolute names handed to programs and used by
    // the clean-up (relative names are relative to the folder the module started in)
    std::memcpy(launchState.longName, r.filePath, sizeof launchState.longName);
    Shorten(r.filePath);
    Shorten(r.program);
    Shorten(r.workDir);
    Shorten(r.archivePath);
    if (!layer::NativeFullPath(r.filePath, launchState.nativeFile))
        launchState.nativeFile = r.filePath;
    layer::NativeFullPath(".", launchState.startFolder);
    if (r.workDir[0] != '\0' && !layer::NativeFullPath(r.workDir, launchState.nativeWorkDir)) {
        launchState.nativeWorkDir.clear();
    }
    // 2. The command, by mode
    bool choiceMade = true;
    if (r.updateMode) {
        launchState.launchParams =
            "ovzip32.exe -^ -f -.d " + Quoted(r.archivePath) + " " + Quoted(launchState.longName);
    } else if (r.viewMode) {
        choiceMade = ChooseViewer();
    } else if (r.openMode || r.printMode) {
        ChooseOpenOrPrint();
    } else if (r.runWith) {
        launchState.launchParams = r.program[0] != '\0'
                                       ? Quoted(r.program) + " " + Quoted(launchState.nativeFile)
                                       : Quoted(launchState.nativeFile);
    }
    if (!choiceMade) {
        SetLastError(ERROR_NO_ASSOCIATION);
        return FailLaunch(window, ERROR_NO_ASSOCIATION);
    }
    if (!Fits(launchState.launchFile) || !Fits(launchState.launchParams)) {
        return FailLaunch(window, ERROR_FILENAME_EXCED_RANGE);
    }
    // 3. Start: through the shell for opening and printing, else (or when the shell start of a
    // program fails) directly
    startTime = Clock::now();
    bool shellStart =
        (r.openMode || r.printMode) && !r.updateMode && !r.viewMode && !r.execMode && !r.runWith;
    if (shellStart) {
        SHELLEXECUTEINFOA info;
        std::memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        info.hwnd = window;
        info.lpVerb = r.verb;
        info.lpFile = launchState.launchFile.c_str();
        info.lpParameters = launchState.launchParams.c_str();
        info.lpDirectory = r.workDir;
        info.nShow = SW_SHOW;
        BOOL started = ShellExecuteExA(&info);
        DWORD code = GetLastError();
        if (started || reinterpret_cast<intptr_t>(info.hInstApp) > 32) {
            // The file is not started a second time by itself. Without a process to wait for,
            // nothing tells when the program is done with the file: it is kept.
            launchState.process = info.hProcess;
            if (launchState.process == nullptr) {
                launchState.keepFile = true;
                PostMessageA(window, WM_USER, 0, 0);
                return;
            }
            return WaitForProgram(window);
        }
        // The file itself is never started as a program when its shell start fails
        if (launchState.launchFileIsDocument) return FailLaunch(window, code);
        std::string program = launchState.launchFile;
        if (program.size() >= 2 && program.front() == '"' && program.back() == '"') {
            program = program.substr(1, program.size() - 2);
        }
        launchState.launchParams = Quoted(program) + " " + launchState.launchParams;
        r.viewMode = 1;
        if (!Fits(launchState.launchParams)) return FailLaunch(window, ERROR_FILENAME_EXCED_RANGE);
    }
    std::string commandLine = r.execMode && !r.updateMode && !r.viewMode && !r.runWith
                                  ? Quoted(launchState.nativeFile)
                                  : launchState.launchParams;
    if (!Fits(commandLine)) return FailLaunch(window, ERROR_FILENAME_EXCED_RANGE);
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, r.workDir,
                        &startupInfo, &info)) {
        if (r.execMode) launchState.launchParams = commandLine;
        return FailLaunch(window, GetLastError());
    }
    launchState.process = info.hProcess;
    launchState.thread = info.hThread;
    WaitForProgram(window);
}

// True when path lies below folder (both absolute and cleaned).
bool IsBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Removes the empty folders from the file's own folder up to and including the target
// directory; with no target directory up to (not including) the folder the module started in.
// A file below neither keeps its folders: the walk never climbs into folders not made for it.
void RemoveFolders()
{
    const std::string& file = launchState.nativeFile;
    bool withTop = !launchState.nativeWorkDir.empty();
    const std::string& top = withTop ? launchState.nativeWorkDir : launchState.startFolder;
    if (top.empty() || file == top || !IsBelow(file, top)) return;
    std::string cut = file;
    for (;;) {
        size_t slash = cut.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        cut.resize(slash);
        if (cut.size() <= top.size()) break;
        RemoveDirectoryA(cut.c_str());  // a folder that still holds something stays
    }
    if (withTop) RemoveDirectoryA(top.c_str());
}

void CleanUp(HWND window)
{
    // 1. The file: deleted after an update run; else the update-back check decides
    if (execRequest.updateMode) {
        DeleteFileA(execRequest.filePath);
    } else if (!launchState.keepFile) {
        CheckForUpdate(window);
    }
    // 2. Out of the folders to be removed
    SetCurrentDirectoryA("/");
    // 3. The empty folders
    RemoveFolders();
    // 4. Close: the window goes, and with it the message loop
    PostMessageA(window, WM_CLOSE, 0, 0);
}

INT_PTR AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) {
        WORD id = LOWORD(wParam);
        if (id == ID_OK || id == ID_CANCEL || id == 3 || id == ID_YES || id == ID_NO) {
            EndDialog(dialog, id);
            return TRUE;
        }
    }
    return FALSE;
}

void ShowAboutDialog(HWND window)
{
    char name[LAUNCH_FIELD_SIZE];
    LoadStringA(execInstance, IDS_ABOUT_TEMPLATE, name, sizeof name);
    DialogBoxParamA(execInstance, name, window, AboutProc, 0);
    PostQuitMessage(0);
}

}  // namespace

std::string Quoted(const std::string& text)
{
    std::string out(text.size() * 2 + 3, '\0');
    out[0] = '\0';
    if (!QuoteArgument(text.c_str(), out.data(), out.size())) return "\"\"";
    out.resize(std::strlen(out.c_str()));
    return out;
}

void ResetLaunchState()
{
    launchState = LaunchState{};
    useQuikView = 0;
}

LRESULT ExecWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    startupInfo.cb = sizeof startupInfo;
    switch (message) {
    case WM_CREATE: return 0;
    case WM_COMMAND:
        if (wParam == EXEC_CMD_LAUNCH) {
            Launch(window);
            return 0;
        }
        if (wParam == EXEC_CMD_ABOUT) {
            ShowAboutDialog(window);
            return 0;
        }
        break;
    case WM_USER: CleanUp(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
