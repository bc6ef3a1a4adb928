// The execution module's entry: the display backend, the module's resources, its hidden
// window, the command line, and the message loop that runs the launch (command 100) to its end.
#include "exec/exec_request.h"
#include "exec/launch.h"
#include "platform/window_layer.h"
#include "platform/winuser.h"
#include "resources/exec_resources.h"

int main(int argc, char** argv)
{
    layer::StartBackend(layer::ChooseBackend());
    // 1. The instance is the module's resource table
    execInstance = layer::SetProgramResources(&execResources);
    ResetExecRequest();
    ResetLaunchState();
    // 2. The window class
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ExecWindowProc;
    windowClass.hInstance = execInstance;
    windowClass.hIcon = LoadIconA(execInstance, EXEC_ICON_NAME);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = EXEC_CLASS_NAME;
    if (RegisterClassA(&windowClass) == 0) return 0;
    // 3. The window, never shown
    HWND window = CreateWindowExA(0, EXEC_CLASS_NAME, EXEC_CAPTION, WS_OVERLAPPEDWINDOW, 0, 0, 1, 1,
                                  nullptr, nullptr, execInstance, nullptr);
    if (window == nullptr) return 0;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    // 4. The command line
    int result = 0;
    if (ParseExecCommandLine(argc, argv, window) != 0) {
        // 5. The work starts with the first message
        PostMessageA(window, WM_COMMAND, EXEC_CMD_LAUNCH, 0);
        // 6. The message loop, until the window has gone
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        result = static_cast<int>(msg.wParam);
    }
    layer::FlushBackend();
    return result;
}
