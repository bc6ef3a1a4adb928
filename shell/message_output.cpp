// Message output of the extractor: Info and InfoChar into the text window and the progress
// dialog's member line, the boxes and questions, and the string loaders. messageBuffer holds
// 4096 bytes; a longer message is formatted into a temporary area and reaches the window whole.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/engine_options.h"
#include "engine/shell_services.h"
#include "platform/console.h"
#include "platform/win32.h"
#include "resources/string_table.h"
#include "shell/console_shell.h"

int activeDialogId = 0;
uint32_t progressTotal = 0;
uint32_t progressDone = 0;
int progressState = 0;

namespace {

constexpr size_t MESSAGE_BUFFER_SIZE = 4096;
char messageBuffer[MESSAGE_BUFFER_SIZE];

constexpr size_t STRING_BUFFER_SIZE = 260;
char stringBuffer1[STRING_BUFFER_SIZE];
char stringBuffer2[STRING_BUFFER_SIZE];

bool mainWindowVisible = true;
bool progressDialogExists = false;
bool progressDialogVisible = false;
std::string* outputCapture = nullptr;
std::map<int, std::string> progressItems;

const char* LoadInto(char* buffer, unsigned id, const char* fallback)
{
    id &= 0xFFFF;
    const char* text = FindResourceString(id);
    if (text != nullptr) {
        std::snprintf(buffer, STRING_BUFFER_SIZE, "%s", text);
        return buffer;
    }
    std::snprintf(buffer, STRING_BUFFER_SIZE, fallback, id);
    static const PromptButton ok[] = {{"OK", IDOK}};
    PromptRequest box;
    box.caption = "Error";
    box.text = buffer;
    box.buttons = ok;
    box.buttonCount = 1;
    box.escId = IDOK;
    ConsolePrompt(box);
    return buffer;
}

int MessageBox(const char* caption, const char* text, const PromptButton* buttons, int count,
               int escId)
{
    PromptRequest box;
    box.caption = caption;
    box.text = text;
    box.buttons = buttons;
    box.buttonCount = count;
    box.escId = escId;
    return ConsolePrompt(box);
}

const PromptButton OK_BUTTON[] = {{"OK", IDOK}};

}  // namespace

void SetWindowStates(bool mainVisible, bool dialogExists, bool dialogVisible)
{
    mainWindowVisible = mainVisible;
    progressDialogExists = dialogExists;
    progressDialogVisible = dialogExists && dialogVisible;
}

bool ProgressDialogVisible() { return progressDialogVisible; }
bool ProgressDialogExists() { return progressDialogExists; }

void StandInAppendText(const char* bytes, size_t length)
{
    if (outputCapture != nullptr) {
        outputCapture->append(bytes, length);
        return;
    }
    // Both windows hidden once start-up is done: nothing reaches standard output.
    if (!mainWindowVisible && !progressDialogVisible) return;
    ConsoleWrite(CONSOLE_OUT, bytes, length);
}

void SetOutputCapture(std::string* sink) { outputCapture = sink; }

const std::string& ProgressItemText(int controlId) { return progressItems[controlId]; }

void SetProgressItemText(int controlId, const char* text)
{
    if (progressDialogExists || outputCapture != nullptr) progressItems[controlId] = text;
}

void PostProgressRepaint() {}

void FlushOutput() { ConsoleFlush(); }

int Info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(messageBuffer, MESSAGE_BUFFER_SIZE, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return 0;
    }
    if (static_cast<size_t>(length) < MESSAGE_BUFFER_SIZE) {
        StandInAppendText(messageBuffer, static_cast<size_t>(length));
    } else {
        // Too long for messageBuffer: format the whole text once more into an area of its own.
        // Should that area be missing, the cut text in messageBuffer is all there is.
        char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (whole != nullptr) {
            std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
            StandInAppendText(whole, static_cast<size_t>(length));
            std::free(whole);
        } else {
            length = static_cast<int>(MESSAGE_BUFFER_SIZE - 1);
            StandInAppendText(messageBuffer, static_cast<size_t>(length));
        }
    }
    va_end(again);
    // The member line shows the latest message, cut to messageBuffer when it was longer.
    if (progressDialogExists) SetProgressItemText(PROGRESS_MEMBER_LINE, messageBuffer);
    return length;
}

int InfoChar(int c)
{
    char byte = static_cast<char>(c & 0xFF);
    StandInAppendText(&byte, 1);
    return c;
}

void ErrorBox(const char* text)
{
    MessageBeep(0);
    MessageBox("Error", text, OK_BUTTON, 1, IDOK);
}

int ShowMessage(int okCancel, const char* caption, const char* format, ...)
{
    char area[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(area, sizeof area, format, args);
    va_end(args);
    static const PromptButton okCancelButtons[] = {{"OK", IDOK}, {"&Cancel", IDCANCEL}};
    int result = okCancel ? MessageBox(caption, area, okCancelButtons, 2, IDCANCEL)
                          : MessageBox(caption, area, OK_BUTTON, 1, IDOK);
    return result == IDOK ? 1 : 0;
}

int AskYesNo(const char* text)
{
    static const PromptButton yesNo[] = {{"&Yes", IDYES}, {"&No", IDNO}};
    const char* caption = LoadResString2(20000);
    return MessageBox(caption, text, yesNo, 2, IDNO);
}

void WarnBox(const char* text)
{
    if (engineOptions.quiet == 0) Info("%s", text);
    if (progressDialogExists && progressDialogVisible) {
        const char* caption = LoadResString2(20000);
        MessageBox(caption, text, OK_BUTTON, 1, IDOK);
    }
}

void ExecErrorBox(const char* text)
{
    MessageBox(LoadResString2(20000), text, OK_BUTTON, 1, IDOK);
}

const char* LoadResString(unsigned id) { return LoadInto(stringBuffer1, id, "SE1: %u"); }
const char* LoadResString2(unsigned id) { return LoadInto(stringBuffer2, id, "SE2: %u"); }
