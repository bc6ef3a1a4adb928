// The prompt dialogs: password (299), rename (302) and overwrite (307), shown as console prompts.
// The password buffer (81 bytes) is allocated by the first password prompt and kept, in memory
// only, until the program ends; it is cleared before it is released.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/codec_io.h"
#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/shell_services.h"
#include "platform/win32.h"
#include "shell/console_shell.h"

namespace {

constexpr size_t PASSWORD_SIZE = 81;     // 80 characters and the terminator
constexpr size_t OVERWRITE_AREA = 300;
constexpr size_t PASSWORD_PROMPT_AREA = 271;
constexpr size_t RENAME_MAX = 255;

char* passwordBuffer = nullptr;

void ClearMemberEncrypted(bool on)
{
    if (archive.currentInfo != nullptr) {
        if (on) archive.currentInfo->flags |= MEMBER_ENCRYPTED;
        else archive.currentInfo->flags &= ~MEMBER_ENCRYPTED;
    }
    if (on) decodeContext.memberFlags |= MEMBER_ENCRYPTED;
    else decodeContext.memberFlags &= ~MEMBER_ENCRYPTED;
}

}  // namespace

int OverwritePrompt(char* outputPath)
{
    static const PromptButton buttons[] = {{"&Yes", 6}, {"&No", 7}, {"&All", 5},
                                           {"N&one", 4}, {"&Rename", 1}, {"&Cancel", 2}};
    char text[OVERWRITE_AREA];
    text[0] = '\0';
    if (activeDialogId == DIALOG_OVERWRITE)
        std::snprintf(text, sizeof text, LoadResString(20412), outputPath);  // cut to the area
    PromptRequest r;
    r.caption = LoadResString2(20000);
    r.text = text;
    r.buttons = buttons;
    r.buttonCount = 6;
    r.escId = IDCANCEL;
    int result = ConsolePrompt(r);
    activeDialogId = 0;
    return result;
}

int RenamePrompt(char* pathBuffer)
{
    static const PromptButton buttons[] = {{"&OK", IDOK}, {"&Cancel", IDCANCEL}};
    char text[MEMBER_NAME_SIZE + 32];
    std::snprintf(text, sizeof text, "Enter new name for \n%s ", pathBuffer);
    char edit[RENAME_MAX + 1];
    std::snprintf(edit, sizeof edit, "%s", pathBuffer);
    PromptRequest r;
    r.caption = "Rename File";
    r.text = text;
    r.buttons = buttons;
    r.buttonCount = 2;
    r.defaultId = IDOK;
    r.escId = IDCANCEL;
    r.editText = edit;
    r.editSize = sizeof edit;
    int result = ConsolePrompt(r);
    if (result == IDOK) std::snprintf(pathBuffer, RENAME_MAX + 1, "%s", edit);
    return result;
}

int PasswordPrompt()
{
    // 1. Read the encryption header without deciphering it.
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    ClearMemberEncrypted(false);
    for (uint8_t& byte : header) {
        int c = TakeByte();
        byte = static_cast<uint8_t>(c < 0 ? 0xFF : c);
    }
    ClearMemberEncrypted(true);

    // 2. A kept password that opens the member closes the dialog before it is shown.
    if (passwordBuffer != nullptr && VerifyPassword(header, passwordBuffer) == 0) return 0;

    // 3. The buffer, once.
    if (passwordBuffer == nullptr) {
        passwordBuffer = static_cast<char*>(std::calloc(PASSWORD_SIZE, 1));
        if (passwordBuffer == nullptr) return 10;
    }

    // 4. The prompt text.
    char promptText[PASSWORD_PROMPT_AREA];
    std::snprintf(promptText, sizeof promptText, LoadResString(21031), archive.memberName);

    static const PromptButton buttons[] = {{"&OK", IDOK}, {"&Skip", 5}, {"&Cancel", IDCANCEL}};
    for (;;) {
        char text[PASSWORD_PROMPT_AREA + 160];
        std::snprintf(text, sizeof text,
                      "Password Required -- Access Denied\n%s\nThis is a secured file.  To gain "
                      "access, the appropriate password must be entered.",
                      promptText);
        char typed[PASSWORD_SIZE];
        typed[0] = '\0';
        PromptRequest r;
        r.caption = "Orvane Windows XTRAK";
        r.text = text;
        r.buttons = buttons;
        r.buttonCount = 3;
        r.defaultId = IDOK;
        r.escId = IDCANCEL;
        r.editText = typed;
        r.editSize = sizeof typed;
        r.secret = true;
        int result = ConsolePrompt(r);
        if (result == IDOK) {
            std::memcpy(passwordBuffer, typed, PASSWORD_SIZE);
            std::memset(typed, 0, sizeof typed);
            if (passwordBuffer[0] != '\0' && VerifyPassword(header, passwordBuffer) == 0) return 0;
            MessageBeep(0);
            std::snprintf(promptText, sizeof promptText, "%s", LoadResString(21033));
            continue;
        }
        std::memset(typed, 0, sizeof typed);
        MessageBeep(0);
        return result == 5 ? 5 : IDCANCEL;
    }
}

void ForgetPassword()
{
    if (passwordBuffer == nullptr) return;
    volatile char* p = passwordBuffer;
    for (size_t i = 0; i < PASSWORD_SIZE; i++) p[i] = 0;
    std::free(passwordBuffer);
    passwordBuffer = nullptr;
}
