// The engine's end of the shell services: the data the engine and the shell share, and the
// calls that reach the ShellServices the shell has bound.
#include "engine/shell_services.h"

#include <cstdio>
#include <cstdlib>

uint32_t progressTotal = 0;
uint32_t progressDone = 0;
int progressState = 0;
DisplaySettings displaySettings;
int activeDialogId = 0;

namespace {

ShellServices* boundServices = nullptr;

ShellServices& Services()
{
    if (boundServices == nullptr) {
        std::fputs("peelbox: no shell bound to the engine\n", stderr);
        std::abort();
    }
    return *boundServices;
}

}  // namespace

void BindShellServices(ShellServices& services)
{
    boundServices = &services;
}

int Info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = Services().InfoV(format, args);
    va_end(args);
    return length;
}

int InfoChar(int c) { return Services().InfoChar(c); }
void ErrorBox(const char* text) { Services().ErrorBox(text); }
YesNoAnswer AskYesNo(const char* text) { return Services().AskYesNo(text); }
void WarnBox(const char* text) { Services().WarnBox(text); }
const char* LoadResString(unsigned id) { return Services().LoadResString(id); }
void FlushOutput() { Services().FlushOutput(); }
bool ProgressDialogExists() { return Services().ProgressDialogExists(); }
void SetProgressItemText(int controlId, const char* text) { Services().SetProgressItemText(controlId, text); }
void PostProgressRepaint() { Services().PostProgressRepaint(); }
OverwriteAnswer OverwritePrompt(char* outputPath) { return Services().OverwritePrompt(outputPath); }
RenameAnswer RenamePrompt(char* pathBuffer) { return Services().RenamePrompt(pathBuffer); }
PasswordAnswer PasswordPrompt() { return Services().PasswordPrompt(); }
void ExecErrorBox(const char* text) { Services().ExecErrorBox(text); }
