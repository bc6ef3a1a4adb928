// Message output of the extractor: Info and InfoChar into the text window and the progress
// dialog's member line, the boxes and questions, and the string loaders with their "SE1: %u" /
// "SE2: %u" fallbacks. messageBuffer holds 4096 bytes; a longer message reaches the text window
// whole (formatted once more into an area of its own) and the member line as the cut copy.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "shell/console_shell.h"
#include "shell/engine_services.h"
#include "shell/window_shell.h"

namespace {

constexpr size_t MESSAGE_BUFFER_SIZE = 4096;
char messageBuffer[MESSAGE_BUFFER_SIZE];
constexpr size_t STRING_BUFFER_SIZE = 260;
char stringBuffer1[STRING_BUFFER_SIZE];
char stringBuffer2[STRING_BUFFER_SIZE];
constexpr size_t FORMAT_COPY_SIZE = 1024;

// Tests without windows: where the text goes, and a stand-in for the progress dialog's texts.
std::string* outputCapture = nullptr;
bool simulatedDialog = false, simulatedDialogVisible = false;
std::map<int, std::string> simulatedItems;

// The F (far) size prefix of "%Fs" is no conversion of ours: drop it before formatting.
const char* WithoutFarPrefix(const char* format, char* copy, size_t size)
{
    if (std::strchr(format, 'F') == nullptr) return format;
    size_t o = 0;
    for (const char* p = format; *p && o + 1 < size; p++) {
        copy[o++] = *p;
        if (*p != '%') continue;
        // Flags, width, precision; then an F before a conversion letter is skipped.
        const char* q = p + 1;
        while (*q && std::strchr("-+ #0123456789.*", *q) && o + 1 < size) copy[o++] = *q++;
        if (*q == 'F' && q[1] != '\0' && std::strchr("sScdiuxXp", q[1])) q++;
        p = q - 1;
    }
    if (o >= size - 1) return format;  // too long to copy: format as it is
    copy[o] = '\0';
    return copy;
}

void ToCapture(const char* bytes, size_t length)
{
    if (outputCapture != nullptr) outputCapture->append(bytes, length);
}

void ExitAfterOutput(int status)
{
    FlushOutput();
    std::exit(StatusAfterOutput(status));
}

// Step 1 of Info and InfoChar: no output window any more ends the process; a pending Abort
// ends the run here, at the engine's next message; so does a standard output whose reader went
// away, once no member file is open (the member being written is finished first).
void CheckRunMayGoOn()
{
    if (OutputTarget() == nullptr && outputCapture == nullptr) ExitAfterOutput(0);
    if (abortRequested && engineRunning) {
        abortRequested = false;
        const char* text = LoadResString(32342);
        AppendText(text, std::strlen(text));
        ToCapture(text, std::strlen(text));
        ExitAfterOutput(PK_CANCEL);
    }
    if (engineRunning && archive.outputFile == INVALID_HANDLE_VALUE &&
        layer::StandardOutputFate() == layer::OutputFate::READER_GONE)
        ExitAfterOutput(STATUS_READER_GONE);
}

const char* LoadInto(char* buffer, unsigned id, const char* fallback)
{
    id &= 0xFFFF;
    if (LoadStringA(layer::ProgramInstance(), id, buffer, STRING_BUFFER_SIZE) > 0) return buffer;
    std::snprintf(buffer, STRING_BUFFER_SIZE, fallback, id);
    MessageBoxA(mainWindow, buffer, nullptr, MB_OK);
    return buffer;
}

}  // namespace

int WindowShellServices::InfoV(const char* format, va_list args)
{
    // 1. The window is gone, or Abort was pressed
    CheckRunMayGoOn();
    // 2. Format; a text that needs no formatting ("%s" of a string, or no conversion at all) is
    // copied as vsnprintf would write it
    char copy[FORMAT_COPY_SIZE];
    format = WithoutFarPrefix(format, copy, sizeof copy);
    if (const char* text = VerbatimText(format, args)) {
        size_t whole = std::strlen(text);
        if (whole <= static_cast<size_t>(INT_MAX)) {
            size_t kept = whole < MESSAGE_BUFFER_SIZE ? whole : MESSAGE_BUFFER_SIZE - 1;
            std::memmove(messageBuffer, text, kept);
            messageBuffer[kept] = '\0';
            ToCapture(text, whole);
            AppendText(text, whole);
            SetProgressItemText(PROGRESS_MEMBER_LINE, messageBuffer);
            return static_cast<int>(whole);
        }
    }
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(messageBuffer, MESSAGE_BUFFER_SIZE, format, args);
    if (length < 0) {
        va_end(again);
        return 0;
    }
    // 3. The text window
    if (static_cast<size_t>(length) < MESSAGE_BUFFER_SIZE) {
        ToCapture(messageBuffer, static_cast<size_t>(length));
        AppendText(messageBuffer, static_cast<size_t>(length));
    } else {
        // Longer than messageBuffer: the whole text, formatted once more into an area of its own;
        // without that area the cut text in messageBuffer is all there is.
        char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (whole != nullptr) {
            std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
            ToCapture(whole, static_cast<size_t>(length));
            AppendText(whole, static_cast<size_t>(length));
            std::free(whole);
        } else {
            length = static_cast<int>(MESSAGE_BUFFER_SIZE - 1);
            ToCapture(messageBuffer, static_cast<size_t>(length));
            AppendText(messageBuffer, static_cast<size_t>(length));
        }
    }
    va_end(again);
    // 4. The member line shows the latest message (cut to messageBuffer)
    SetProgressItemText(PROGRESS_MEMBER_LINE, messageBuffer);
    return length;
}

int WindowShellServices::InfoChar(int c)
{
    CheckRunMayGoOn();
    char byte = static_cast<char>(c & 0xFF);
    ToCapture(&byte, 1);
    AppendText(&byte, 1);
    return c;
}

void WindowShellServices::ErrorBox(const char* text)
{
    MessageBeep(0);
    MessageBoxA(GetActiveWindow(), text, nullptr, MB_OK | MB_ICONEXCLAMATION);
}

int ShowMessage(int okCancel, const char* caption, const char* format, ...)
{
    // The area is cut to 4095 characters; without memory for it the format is shown as it is.
    constexpr size_t AREA_SIZE = 4096;
    char* area = static_cast<char*>(std::malloc(AREA_SIZE));
    char copy[FORMAT_COPY_SIZE];
    const char* shown = format;
    if (area != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(area, AREA_SIZE, WithoutFarPrefix(format, copy, sizeof copy), args);
        va_end(args);
        shown = area;
    }
    int result =
        MessageBoxA(nullptr, shown, caption, (okCancel ? MB_OKCANCEL : MB_OK) | MB_ICONEXCLAMATION);
    std::free(area);
    return result == IDOK ? 1 : 0;
}

YesNoAnswer WindowShellServices::AskYesNo(const char* text)
{
    HWND owner =
        progressDialog != nullptr && IsWindowVisible(progressDialog) ? progressDialog : mainWindow;
    const char* caption = LoadResString2(20000);
    return MessageBoxA(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES ? ANSWER_YES
                                                                                  : ANSWER_NO;
}

void WindowShellServices::WarnBox(const char* text)
{
    if (engineOptions.quiet == 0) Info("%s", text);
    if (ProgressDialogVisible()) {
        const char* caption = LoadResString2(20000);
        MessageBoxA(progressDialog, text, caption, MB_OK | MB_ICONEXCLAMATION);
    }
}

void WindowShellServices::PumpWhileWaiting() { PumpWaitingMessages(); }

void WindowShellServices::ExecErrorBox(const char* text)
{
    MessageBoxA(mainWindow, text, LoadResString2(20000), MB_OK | MB_ICONSTOP);
}

const char* WindowShellServices::LoadResString(unsigned id)
{
    return LoadInto(stringBuffer1, id, "SE1: %u");
}
const char* LoadResString2(unsigned id) { return LoadInto(stringBuffer2, id, "SE2: %u"); }

void WindowShellServices::FlushOutput() { layer::FlushBackend(); }

int StatusAfterOutput(int status)
{
    switch (layer::StandardOutputFate()) {
    case layer::OutputFate::READER_GONE: return STATUS_READER_GONE;
    case layer::OutputFate::WRITE_FAILED:
        return status < static_cast<int>(PK_CREATE) ? static_cast<int>(PK_CREATE) : status;
    default: return status;
    }
}

// ---- Progress dialog seen by the engine ---------------------------------------------------------
bool WindowShellServices::ProgressDialogExists()
{
    return (progressDialog != nullptr && IsWindow(progressDialog)) || simulatedDialog;
}

bool ProgressDialogVisible()
{
    if (progressDialog != nullptr && IsWindow(progressDialog))
        return IsWindowVisible(progressDialog);
    return simulatedDialog && simulatedDialogVisible;
}

namespace {

// The control last looked up in the progress dialog: the member line is set twice per member,
// and a lookup walks the dialog's controls. Handles are never reused, so a control that still
// exists is the one found before.
struct DialogItem {
    HWND dialog = nullptr;
    int id = 0;
    HWND control = nullptr;
};
DialogItem lastItem;

HWND ProgressItem(int controlId)
{
    if (lastItem.dialog != progressDialog || lastItem.id != controlId ||
        !IsWindow(lastItem.control))
        lastItem = {progressDialog, controlId, GetDlgItem(progressDialog, controlId)};
    return lastItem.control;
}

}  // namespace

void WindowShellServices::SetProgressItemText(int controlId, const char* text)
{
    if (progressDialog != nullptr) {
        // A control that exists has its dialog still there.
        if (HWND control = ProgressItem(controlId)) {
            SetWindowTextA(control, text);
            return;
        }
        if (IsWindow(progressDialog)) return;
    }
    if (simulatedDialog || outputCapture != nullptr) simulatedItems[controlId] = text;
}

bool progressRepaintQueued = false;

void WindowShellServices::PostProgressRepaint()
{
    if (progressRepaintQueued || progressDialog == nullptr || !IsWindow(progressDialog)) return;
    progressRepaintQueued = PostMessageA(progressDialog, WM_COMMAND, REPAINT_PROGRESS, 0) != 0;
}

// ---- Tests without windows ------------------------------------------------------------------
void SetWindowStates(bool, bool dialogExists, bool dialogVisible)
{
    simulatedDialog = dialogExists;
    simulatedDialogVisible = dialogExists && dialogVisible;
}

void SetOutputCapture(std::string* sink) { outputCapture = sink; }

const std::string& ProgressItemText(int controlId)
{
    if (progressDialog != nullptr && IsWindow(progressDialog)) {
        char text[MESSAGE_BUFFER_SIZE];
        GetDlgItemTextA(progressDialog, controlId, text, sizeof text);
        simulatedItems[controlId] = text;
    }
    return simulatedItems[controlId];
}
