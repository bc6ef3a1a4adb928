// The shell's side of the engine's ShellServices: message output, boxes and the progress
// dialog (message_output.cpp), the prompt dialogs (prompt_dialogs.cpp). Bound to the engine by
// engine_services.cpp when the program starts.
#pragma once

#include "engine/shell_services.h"

class WindowShellServices final : public ShellServices {
public:
    int InfoV(const char* format, va_list args) override;
    int InfoChar(int c) override;
    void ErrorBox(const char* text) override;
    YesNoAnswer AskYesNo(const char* text) override;
    void WarnBox(const char* text) override;
    const char* LoadResString(unsigned id) override;
    void FlushOutput() override;
    bool ProgressDialogExists() override;
    void SetProgressItemText(int controlId, const char* text) override;
    void PostProgressRepaint() override;
    OverwriteAnswer OverwritePrompt(char* outputPath) override;
    RenameAnswer RenamePrompt(char* pathBuffer) override;
    PasswordAnswer PasswordPrompt() override;
    bool KeptPasswordOpens() override;
    void ExecErrorBox(const char* text) override;
    void PumpWhileWaiting() override;
};
