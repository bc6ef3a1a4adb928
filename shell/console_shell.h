// The console stand-in for the window shell: what the main text window and the progress dialog
// would show goes to the console by the contract of the console backend.
#pragma once

#include <cstddef>
#include <string>

// Decided once after start-up: whether the main window and the progress dialog are visible, and
// whether the progress dialog exists at all (not in help mode).
void SetWindowStates(bool mainVisible, bool dialogExists, bool dialogVisible);
bool ProgressDialogVisible();

// Appends bytes to the text window: standard output, unless both windows are hidden.
void StandInAppendText(const char* bytes, size_t length);

// Tests: collect what the text window receives into sink instead of standard output (nullptr
// restores standard output). The last text of the progress dialog's member line is kept too.
void SetOutputCapture(std::string* sink);
const std::string& ProgressItemText(int controlId);

// A prompt on standard error answered by one line of standard input (console contract).
struct PromptButton {
    const char* label;  // with "&" before the mnemonic letter
    int id;
};
struct PromptRequest {
    const char* caption = "";
    const char* text = "";            // may hold several lines
    const PromptButton* buttons = nullptr;
    int buttonCount = 0;
    int defaultId = -1;               // -1: no default button
    int escId = IDCANCEL_RESULT;      // the result of Esc and of the end of input
    char* editText = nullptr;         // an edit field: the line becomes its text
    size_t editSize = 0;              // buffer size, terminator included
    bool secret = false;              // read without echo on a terminal
    static constexpr int IDCANCEL_RESULT = 2;
};
int ConsolePrompt(const PromptRequest& request);
