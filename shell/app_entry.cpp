// The extractor's start-up and window state: the program entry (module name, display switches,
// class, main window and progress dialog, the 100 ms thread timer, help or the engine run, the
// end of the run), SetProcessingState and ShowAbout. State: the window rectangle, the timer id,
// the two system menus and whether the engine is running.
#include <cstdlib>
#include <cstring>

#include "engine/engine_run.h"
#include "engine/options.h"
#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "shell/display_switches.h"
#include "shell/help_key.h"
#include "shell/window_shell.h"

HMENU mainSystemMenu = nullptr;
HMENU dialogSystemMenu = nullptr;
bool abortRequested = false;
bool engineRunning = false;

namespace {

constexpr unsigned TIMER_ID_ASKED = 51450;
constexpr UINT TIMER_PERIOD_MS = 100;

char className[260] = "PEELBOX";
char windowTitle[260] = "";
const char* commandLineText = "";
HINSTANCE instance = nullptr;
RECT mainRect{};

void EndOfRunAtExit() { EndOfRun(); }

// The main window's own creation steps 4 to 7: output target, echo, showing, progress dialog.
void MainWindowSteps(HWND window)
{
    DisplaySettings& d = displaySettings;
    // 4. Output target
    SelectTextWindow(window);
    // 5. Command-line echo
    if (d.showCommandLine) {
        Info("Module:        %s\nCommand Line:  %s\n\n", moduleBaseName, commandLineText);
        ScrollToTopLeft(window);
    }
    // 6. Show the main window
    if (!d.showMainWindow) d.mainShowState = SW_HIDE;
    ShowWindow(window, d.mainShowState);
    UpdateWindow(window);
    // 7. The progress dialog, unless help
    if (d.helpMode != 0) return;
    progressDialog =
        CreateDialogParamA(instance, MAKEINTRESOURCEA(329), window, ProgressDialogProc, 0);
    if (progressDialog == nullptr) return;
    if (d.showProgressDialog || !d.showMainWindow) EnableWindow(window, FALSE);
    if (!d.showProgressDialog) d.dialogShowState = SW_HIDE;
    ShowWindow(progressDialog, d.dialogShowState);
    UpdateWindow(progressDialog);
}

void SetMenuItem(HMENU menu, UINT id, bool enabled)
{
    if (menu != nullptr)
        EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : (MF_GRAYED | MF_DISABLED)));
}

}  // namespace

bool InitApplication()
{
    // 1. Window class
    std::strncpy(className, LoadResString(20010), sizeof className - 1);
    WNDCLASSA c{};
    c.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    c.lpfnWndProc = TextWindowProc;
    c.cbClsExtra = 0;
    c.cbWndExtra = 2 * sizeof(LONG_PTR);
    c.hInstance = instance;
    c.hIcon = LoadIconA(instance, className);
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.lpszMenuName = nullptr;
    c.lpszClassName = className;
    if (RegisterClassA(&c) == 0) {
        ShowMessage(0, LoadResString2(20000), "%s", LoadResString(30023));
        return false;
    }
    // 2., 3. Screen and the main window's rectangle
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    int left = w / 8, top = h / 8, dw = 3 * (w / 4), dh = 3 * (h / 4);
    mainRect = {left, top, (left + dw < w ? left + dw : w), (top + dh < h ? top + dh : h)};
    // 4. EndOfRun also runs when the engine ends the process
    std::atexit(EndOfRunAtExit);
    return true;
}

HWND CreateMainWindow()
{
    std::strncpy(windowTitle, LoadResString(20000), sizeof windowTitle - 1);
    TextWindowSetup& setup = textWindowSetup;
    setup.className = className;
    setup.title = windowTitle;
    setup.x = mainRect.left;
    setup.y = mainRect.top;
    setup.width = mainRect.right - mainRect.left;
    setup.height = mainRect.bottom - mainRect.top;
    setup.instance = instance;
    setup.buildMenus = BuildMenus;
    setup.dropFiles = OnDropFiles;
    setup.mainWindowSteps = MainWindowSteps;
    return CreateTextWindow(MAIN_BUFFER_SIZE, TW_BUILD_MENUS | TW_KEEP_EXIT);
}

void SetProcessingState(int idle)
{
    bool processing = idle == 0;
    if (progressDialog != nullptr && IsWindow(progressDialog)) {
        if (HWND abortButton = GetDlgItem(progressDialog, IDC_ABORT)) {
            EnableWindow(abortButton, processing);
            ShowWindow(abortButton, processing ? SW_SHOW : SW_HIDE);
        }
        if (HWND help = GetDlgItem(progressDialog, IDC_HELP)) EnableWindow(help, !processing);
    }
    SetMenuItem(mainSystemMenu, static_cast<UINT>(SC_CLOSE), !processing);
    SetMenuItem(dialogSystemMenu, static_cast<UINT>(SC_CLOSE), !processing);
    if (TextWindowState* s = mainWindow ? TextStateOf(mainWindow) : nullptr) {
        SetMenuItem(s->fileMenu, CMD_SET_OPTIONS, !processing);
        SetMenuItem(s->fileMenu, CMD_EXIT, !processing);
        SetMenuItem(s->fileMenu, CMD_ABORT, processing);
    }
    if (progressDialog != nullptr && IsWindow(progressDialog)) {
        InvalidateRect(progressDialog, nullptr, TRUE);
        UpdateWindow(progressDialog);
    }
}

void EndOfRun()
{
    // Nobody waits for the user (closing by itself, or the console backend): close as Close would.
    // A progress dialog the user closed during the run with the main window hidden: nothing is
    // left to wait on, the program ends with the run.
    bool nothingLeft =
        progressDialog == nullptr && mainWindow != nullptr && !IsWindowVisible(mainWindow);
    if (displaySettings.closeOnCompletion || !layer::UserWaits() || nothingLeft) {
        if (mainWindow != nullptr && IsWindow(mainWindow)) DestroyWindow(mainWindow);
        return;
    }
    while (liveTextWindows > 0 && mainWindow != nullptr) PumpMessage();
}

void ShowAbout()
{
    INT_PTR result =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(303), mainWindow, PromptButtonsProc, 0);
    WPARAM command = 0;
    switch (result) {
    case 1: command = CMD_ACKNOWLEDGMENTS; break;
    case 1038: command = CMD_HELP_CONTENTS; break;
    case 34: command = CMD_EXIT; break;
    default: return;
    }
    if (mainWindow != nullptr) PostMessageA(mainWindow, WM_COMMAND, command, 0);
}

int PeelboxMain(int argc, char** argv, const char* commandLine, int showCommand)
{
    DisplaySettings& d = displaySettings;
    // 1. Instance, command line, show command
    instance = layer::ProgramInstance();
    commandLineText = commandLine ? commandLine : "";
    d.mainShowState = d.dialogShowState = showCommand;
    // 2. moduleBaseName: the file name after the last "/" or "\", ending at its first dot
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH) > 0) {
        char* base = path;
        for (char* p = path + std::strlen(path); p > path; p--) {
            if (p[-1] == '/' || p[-1] == '\\') {
                base = p;
                break;
            }
            if (p[-1] == '.') p[-1] = '\0';
        }
        if (*base != '\0') std::snprintf(moduleBaseName, sizeof moduleBaseName, "%s", base);
    }
    // 3. Display switches
    ParseDisplaySwitches(argc, argv);
    // 4. Class and measures
    if (!InitApplication()) {
        ShowMessage(0, moduleBaseName, "%s", LoadResString(30001));
        return 1;
    }
    // 5. Main window (and the progress dialog)
    HWND window = CreateMainWindow();
    if (window == nullptr) {
        ShowMessage(0, moduleBaseName, "%s", LoadResString(30002));
        return -1;
    }
    layer::StartupComplete();
    // 6. The 100 ms thread timer
    UINT_PTR timer = SetTimer(nullptr, TIMER_ID_ASKED, TIMER_PERIOD_MS, nullptr);
    // 7. The main window's command handlers
    previousCommandHandler = SetMessageHandler(window, WM_COMMAND, MainCommandHandler);
    previousSysCommandHandler = SetMessageHandler(window, WM_SYSCOMMAND, MainSysCommandHandler);
    SetMessageHandler(window, WM_HELP, MainHelpHandler);  // F1
    // 8. System menus
    dialogSystemMenu = progressDialog ? GetSystemMenu(progressDialog, FALSE) : nullptr;
    mainSystemMenu = GetSystemMenu(window, FALSE);
    // 9., 10. Idle; font
    SetProcessingState(1);
    if (d.fontId != 0) SetTextWindowFont(window, d.fontId);
    // 11. Help or the run
    int result = 0;
    if (d.helpMode >= 2 || d.helpMode == 1) {
        if (d.helpMode >= 2)
            ShowUsage(0);
        else
            ShowBanner(0);
        if (mainWindow != nullptr) ScrollToTopLeft(mainWindow);
        ShowAbout();
    } else {
        SetProcessingState(0);
        engineRunning = true;
        result = EngineRun(argc, argv);
        engineRunning = false;
        abortRequested = false;
        SetProcessingState(1);
        // The run is over: the main window that the progress dialog held disabled takes input
        // again (its close, a dropped archive), as after View.
        if (mainWindow != nullptr && IsWindow(mainWindow)) EnableWindow(mainWindow, TRUE);
    }
    // 12., 13. End of run; timer
    EndOfRun();
    if (timer != 0) KillTimer(nullptr, timer);
    return result;
}
