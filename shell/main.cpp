// The extractor's program entry: display switches, the help texts, the engine run on this thread,
// and the end of the run. Under the console backend the main window counts as closed by the user
// when the run ends, so nothing waits.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine_run.h"
#include "engine/options.h"
#include "engine/shell_services.h"
#include "platform/win32.h"
#include "shell/console_shell.h"
#include "shell/display_switches.h"

namespace {

// The program's file name without folder and without extension.
std::string ModuleBaseName()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::string name = base;
    size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name.empty() ? std::string("peelbox") : name;
}

// The arguments as typed: joined with blanks, those holding blanks in double quotes.
std::string CommandLineText(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1) text += ' ';
        bool quote = std::strpbrk(argv[i], " \t") != nullptr;
        if (quote) text += '"';
        text += argv[i];
        if (quote) text += '"';
    }
    return text;
}

void EndOfProcess() { FlushOutput(); ForgetPassword(); }

}  // namespace

int main(int argc, char** argv)
{
    std::atexit(EndOfProcess);
    ParseDisplaySwitches(argc, argv);
    const DisplaySettings& d = displaySettings;

    // The main window is shown only when meant to be; the progress dialog exists unless help.
    bool mainVisible = d.showMainWindow && d.mainShowState != static_cast<int>(SW_HIDE);
    bool dialogExists = d.helpMode == 0;
    bool dialogVisible = dialogExists && d.showProgressDialog &&
                         d.dialogShowState != static_cast<int>(SW_HIDE);
    SetWindowStates(mainVisible, dialogExists, dialogVisible);

    if (d.showCommandLine)
        Info("Module:        %s\nCommand Line:  %s\n\n", ModuleBaseName().c_str(),
             CommandLineText(argc, argv).c_str());

    int result = 0;
    if (d.helpMode >= 2) {
        ShowUsage(0);
    } else if (d.helpMode == 1) {
        ShowBanner(0);
    } else {
        result = EngineRun(argc, argv);
    }
    FlushOutput();
    return result;
}
