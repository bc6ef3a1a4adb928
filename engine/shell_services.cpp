// The engine's end of the shell services: the data the engine and the shell share, and the
// calls that reach the ShellServices the shell has bound.
#include "engine/shell_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>

uint32_t progressTotal = 0;
uint32_t progressDone = 0;
int progressState = 0;
DisplaySettings displaySettings;
int activeDialogId = 0;

namespace {

ShellServices* boundServices = nullptr;
InfoDiverter infoDiverter = nullptr;

ShellServices& Services()
{
    if (boundServices == nullptr) {
        std::fputs("peelbox: no shell bound to the engine\n", stderr);
        std::abort();
    }
    return *boundServices;
}

}  // namespace

void BindShellServices(ShellServices& services) { boundServices = &services; }

void SetInfoDiverter(InfoDiverter diverter) { infoDiverter = diverter; }

int Info(const char* format, ...)
{
    va_list args;
    if (infoDiverter != nullptr) {
        // Waits behind the members in flight: formatted now, shown later.
        va_start(args, format);
        char small[512];
        va_list again;
        va_copy(again, args);
        int length = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        bool taken = false;
        if (length >= 0) {
            std::string whole;
            const char* text = small;
            if (static_cast<size_t>(length) >= sizeof small) {
                whole.resize(static_cast<size_t>(length) + 1);
                std::vsnprintf(whole.data(), whole.size(), format, again);
                text = whole.c_str();
            }
            taken = infoDiverter(text, static_cast<size_t>(length), false);
        }
        va_end(again);
        if (taken) return length;
    }
    va_start(args, format);
    int length = Services().InfoV(format, args);
    va_end(args);
    return length;
}

int InfoChar(int c)
{
    char byte = static_cast<char>(c & 0xFF);
    if (infoDiverter != nullptr && infoDiverter(&byte, 1, true)) return c;
    return Services().InfoChar(c);
}
void ErrorBox(const char* text) { Services().ErrorBox(text); }
YesNoAnswer AskYesNo(const char* text) { return Services().AskYesNo(text); }
void WarnBox(const char* text) { Services().WarnBox(text); }
const char* LoadResString(unsigned id) { return Services().LoadResString(id); }
void FlushOutput() { Services().FlushOutput(); }
bool ProgressDialogExists() { return Services().ProgressDialogExists(); }
void SetProgressItemText(int controlId, const char* text)
{
    Services().SetProgressItemText(controlId, text);
}
void PostProgressRepaint() { Services().PostProgressRepaint(); }
OverwriteAnswer OverwritePrompt(char* outputPath) { return Services().OverwritePrompt(outputPath); }
RenameAnswer RenamePrompt(char* pathBuffer) { return Services().RenamePrompt(pathBuffer); }
PasswordAnswer PasswordPrompt() { return Services().PasswordPrompt(); }
bool KeptPasswordOpens() { return Services().KeptPasswordOpens(); }
void ExecErrorBox(const char* text) { Services().ExecErrorBox(text); }
void PumpWhileWaiting() { Services().PumpWhileWaiting(); }
