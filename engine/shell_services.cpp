// The engine's end of the shell services: the data the engine and the shell share, and the
// calls that reach the ShellServices the shell has bound.
#include "engine/shell_services.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Forwards engine calls to the one bound ShellServices object; a call that needs it before
// BindShellServices has run ends the program. Text output takes a longer path: Info and InfoChar
// first offer their text to the diverter, if one is set, and go to the shell only when it
// declines. The other calls go straight through, so they can overtake text the diverter is
// holding.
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
    // Checked on every forwarded call, so a missing binding stops with a message on stderr instead
    // of a null dereference.
    if (boundServices == nullptr) {
        std::fputs("peelbox: no shell bound to the engine\n", stderr);
        std::abort();
    }
    return *boundServices;
}

}  // namespace

// Only the address is kept: the bound object must outlive every later call.
void BindShellServices(ShellServices& services) { boundServices = &services; }

// The diverter is consulted on each call, so text replayed through Info is offered to it again
// unless it declines or has been cleared.
void SetInfoDiverter(InfoDiverter diverter) { infoDiverter = diverter; }

const char* VerbatimText(const char* format, va_list args)
{
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        // Reads from a copy because Info hands the same args to vsnprintf when this returns
        // nullptr, as for "%s" with a null string.
        va_list peek;
        va_copy(peek, args);
        const char* text = va_arg(peek, const char*);
        va_end(peek);
        return text;
    }
    // Any '%' counts as a conversion, so "100%%" gives nullptr and gets formatted to "100%".
    return std::strchr(format, '%') == nullptr ? format : nullptr;
}

int Info(const char* format, ...)
{
    va_list args;
    if (infoDiverter != nullptr) {
        // Waits behind the members in flight: formatted now, shown later. A text that needs no
        // formatting is offered as it is (each member's line comes here again at its commit).
        va_start(args, format);
        const char* plain = VerbatimText(format, args);
        size_t plainLength = plain != nullptr ? std::strlen(plain) : 0;
        bool taken = false;
        int length = 0;
        if (plain != nullptr && plainLength <= static_cast<size_t>(INT_MAX)) {
            length = static_cast<int>(plainLength);
            taken = infoDiverter(plain, plainLength, false);
        } else {
            char small[512];
            va_list again;
            // The first vsnprintf uses up args; a second pass needs its own copy.
            va_copy(again, args);
            length = std::vsnprintf(small, sizeof small, format, args);
            if (length >= 0) {
                std::string whole;
                const char* text = small;
                // A length of 511 still fits with its terminator; 512 does not, and is formatted
                // again into 513 bytes.
                if (static_cast<size_t>(length) >= sizeof small) {
                    whole.resize(static_cast<size_t>(length) + 1);
                    std::vsnprintf(whole.data(), whole.size(), format, again);
                    text = whole.c_str();
                }
                // The text lives in local buffers, so a diverter that keeps it must copy it.
                taken = infoDiverter(text, static_cast<size_t>(length), false);
            }
            va_end(again);
        }
        va_end(args);
        if (taken) return length;
    }
    // Reached with no diverter, a refusal or a failed format; args starts afresh because the
    // attempt above may have consumed it.
    va_start(args, format);
    int length = Services().InfoV(format, args);
    va_end(args);
    return length;
}

int InfoChar(int c)
{
    // One byte without a terminator, so the diverter must rely on the length.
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
