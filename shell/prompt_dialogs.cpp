// The prompt dialogs: overwrite (307) and About (303) through PromptButtonsProc, rename (302)
// and password (299), and the modal calls the member loop makes. The password buffer (81 bytes)
// is allocated by the first password prompt and kept, in memory only, until the program ends;
// it is cleared before it is released and never written anywhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/member_decode.h"
#include "shell/engine_services.h"
#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "shell/help_key.h"
#include "shell/window_shell.h"

namespace {

constexpr size_t PASSWORD_SIZE = 81;         // 80 characters and the terminator
constexpr int RENAME_SIZE = PATH_LIMIT + 1;  // a whole path and the terminator
char* passwordBuffer = nullptr;
char* renameTarget = nullptr;
uint8_t encryptionHeader[ENCRYPTION_HEADER_MAX];

// When a button dialog closes the focus goes to the progress dialog, if it is visible.
void FocusProgressDialog()
{
    if (progressDialog != nullptr && IsWindowVisible(progressDialog)) SetFocus(progressDialog);
}

}  // namespace

void FormatCut(char* area, size_t size, const char* format, const char* value)
{
    if (size == 0) return;
    int whole = std::snprintf(area, size, format, value);
    if (whole >= 0 && static_cast<size_t>(whole) < size) return;
    // Too long: keep the end of the value (the file name) behind "...", so the rest of the text
    // stays whole; when even that cannot fit, the formatted text is cut at the area's end.
    int bare = std::snprintf(nullptr, 0, format, "...");
    size_t valueLength = std::strlen(value);
    if (bare >= 0 && static_cast<size_t>(bare) < size) {
        size_t keep = size - 1 - static_cast<size_t>(bare);
        if (keep > valueLength) keep = valueLength;
        std::string shortened = "..." + std::string(value + valueLength - keep, keep);
        std::snprintf(area, size, format, shortened.c_str());
    }
}

INT_PTR PromptButtonsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextA(dialog, LoadResString(20000));
        if (activeDialogId == DIALOG_OVERWRITE) {
            char text[OVERWRITE_AREA];
            const char* path = reinterpret_cast<const char*>(lParam);
            FormatCut(text, sizeof text, LoadResString(20412), path ? path : "");
            SetDlgItemTextA(dialog, 4207, text);
        }
        CenterWindow(dialog, nullptr);
        return TRUE;
    case WM_HELP: return PressHelpButton(dialog);
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (GetDlgItem(dialog, id) == nullptr && id != IDCANCEL) return TRUE;
        activeDialogId = 0;
        EndDialog(dialog, id);
        FocusProgressDialog();
        return TRUE;
    }
    default: return FALSE;
    }
}

INT_PTR RenameFileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        renameTarget = reinterpret_cast<char*>(lParam);
        std::string name = renameTarget ? renameTarget : "";
        SetDlgItemTextA(dialog, 10500, (name + " ").c_str());
        SetDlgItemTextA(dialog, 210, name.c_str());
        // The field takes no more than the answer's buffer holds, so nothing typed or pasted is
        // lost when it is read back (a longer paste is cut at a character start, with a beep).
        SendDlgItemMessageA(dialog, 210, EM_LIMITTEXT, RENAME_SIZE - 1, 0);
        CenterWindow(dialog, nullptr);
        return TRUE;
    }
    case WM_SETFOCUS:
        if (HWND edit = GetDlgItem(dialog, 210)) SetFocus(edit);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            if (renameTarget != nullptr) GetDlgItemTextA(dialog, 210, renameTarget, RENAME_SIZE);
            EndDialog(dialog, IDOK);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR PasswordDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // 1. The encryption header, read without deciphering
        ReadEncryptionHeader(encryptionHeader);
        // 2. A kept password that opens the member: the dialog is never shown
        if (passwordBuffer != nullptr && TryMemberPassword(encryptionHeader, passwordBuffer)) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        // 3. The buffer, once
        if (passwordBuffer == nullptr) {
            passwordBuffer = static_cast<char*>(std::calloc(PASSWORD_SIZE, 1));
            if (passwordBuffer == nullptr) {
                EndDialog(dialog, 10);
                return TRUE;
            }
        }
        // 4., 5. The prompt, the limit, the place
        char prompt[PASSWORD_PROMPT_AREA];
        FormatCut(prompt, sizeof prompt, LoadResString(21031), archive.memberName);
        SetDlgItemTextA(dialog, 1088, prompt);
        // The limit is what the buffer holds (80 characters): an 81st would be cut off unseen
        // when the field is read, and the password tried would not be the one typed.
        SendDlgItemMessageA(dialog, 4682, EM_LIMITTEXT, PASSWORD_SIZE - 1, 0);
        CenterWindow(dialog, nullptr);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            GetDlgItemTextA(dialog, 4682, passwordBuffer, PASSWORD_SIZE);
            if (passwordBuffer[0] == '\0' || !TryMemberPassword(encryptionHeader, passwordBuffer)) {
                MessageBeep(0);
                SetDlgItemTextA(dialog, 1088, LoadResString(21033));
                return TRUE;
            }
            EndDialog(dialog, 0);
            return TRUE;
        case IDCANCEL:
            MessageBeep(0);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case 5:
            MessageBeep(0);
            EndDialog(dialog, 5);
            return TRUE;
        default: return TRUE;
        }
    default: return FALSE;
    }
}

OverwriteAnswer WindowShellServices::OverwritePrompt(char* outputPath)
{
    INT_PTR r =
        DialogBoxParamA(layer::ProgramInstance(), MAKEINTRESOURCEA(DIALOG_OVERWRITE), mainWindow,
                        PromptButtonsProc, reinterpret_cast<LPARAM>(outputPath));
    activeDialogId = 0;
    return r < 0 ? OVERWRITE_CANCEL : static_cast<OverwriteAnswer>(r);
}

RenameAnswer WindowShellServices::RenamePrompt(char* pathBuffer)
{
    INT_PTR r = DialogBoxParamA(layer::ProgramInstance(), MAKEINTRESOURCEA(DIALOG_RENAME),
                                mainWindow, RenameFileProc, reinterpret_cast<LPARAM>(pathBuffer));
    return r == IDOK ? RENAME_OK : RENAME_CANCEL;
}

PasswordAnswer WindowShellServices::PasswordPrompt()
{
    INT_PTR r = DialogBoxParamA(layer::ProgramInstance(), MAKEINTRESOURCEA(DIALOG_PASSWORD),
                                mainWindow, PasswordDlgProc, 0);
    return r < 0 ? PASSWORD_CANCEL : static_cast<PasswordAnswer>(r);
}

bool WindowShellServices::KeptPasswordOpens()
{
    // As the password dialog's first step, without the dialog.
    if (passwordBuffer == nullptr) return false;
    ReadEncryptionHeader(encryptionHeader);
    return TryMemberPassword(encryptionHeader, passwordBuffer);
}

void ForgetPassword()
{
    if (passwordBuffer == nullptr) return;
    volatile char* p = passwordBuffer;
    for (size_t i = 0; i < PASSWORD_SIZE; i++) p[i] = 0;
    std::free(passwordBuffer);
    passwordBuffer = nullptr;
}
