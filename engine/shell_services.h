// Everything the engine asks of the window shell: message output, boxes and questions, the
// progress dialog's lines and counters, the prompt dialogs, and the display settings it reads or
// writes. The shell implements it (console stand-ins until the window shell lands).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Message output ---------------------------------------------------------------------------
int Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
int InfoChar(int c);
// While members are in flight the engine's own messages wait behind theirs: a diverter set here
// is offered the text of every Info (single: of an InfoChar) first and returns true when it took
// it (shown later, through Info or InfoChar, in order). nullptr: none.
using InfoDiverter = bool (*)(const char* text, size_t length, bool single);
void SetInfoDiverter(InfoDiverter diverter);
void ErrorBox(const char* text);
int ShowMessage(int okCancel, const char* caption, const char* format, ...);
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
int AskYesNo(const char* text);  // IDYES or IDNO
void WarnBox(const char* text);
const char* LoadResString(unsigned id);
const char* LoadResString2(unsigned id);
// Flushes standard output (every way the program ends).
void FlushOutput();

// ---- Progress dialog --------------------------------------------------------------------------
constexpr int PROGRESS_ARCHIVE_LINE = 1089;
constexpr int PROGRESS_MEMBER_LINE = 1090;
constexpr int PROGRESS_GROUP_TEXT = 1072;
constexpr int PROGRESS_BUTTON = 130;
constexpr unsigned REPAINT_PROGRESS = 1552;

extern uint32_t progressTotal;
extern uint32_t progressDone;
extern int progressState;  // 0 running, 100 completed look

bool ProgressDialogExists();
void SetProgressItemText(int controlId, const char* text);
void PostProgressRepaint();  // posts WM_COMMAND REPAINT_PROGRESS to the dialog

// ---- Display settings the engine reads or writes -----------------------------------------------
struct DisplaySettings {
    bool closeOnCompletion = false;
    bool beepEnabled = true;
    bool showCommandLine = false;
    bool showProgressDialog = true;
    bool showMainWindow = false;
    int mainShowState = 1;
    int dialogShowState = 1;
    int fontId = 0;
    int helpMode = 0;  // 0 run; 1 no arguments; 2 "-?"; 3 "-h"; 4 "-H"; 5 "-l"
};
extern DisplaySettings displaySettings;
extern int activeDialogId;

// ---- Prompt dialogs ----------------------------------------------------------------------------
constexpr int DIALOG_PASSWORD = 299;
constexpr int DIALOG_RENAME = 302;
constexpr int DIALOG_ABOUT = 303;
constexpr int DIALOG_OVERWRITE = 307;

// Overwrite prompt on the mapped output path: 6 Yes, 7 No, 5 All, 4 None, 1 Rename, 2 Cancel.
int OverwritePrompt(char* outputPath);
// Rename prompt: 1 OK (new name, at most 255 characters, stored in pathBuffer), 2 Cancel.
int RenamePrompt(char* pathBuffer);
// Password prompt for the current member: reads its encryption header through TakeByte, tries a
// kept password first. 0 accepted, 5 Skip, 2 Cancel, 10 no memory for the password buffer.
int PasswordPrompt();
// Clears and releases the kept password (at the end of the process).
void ForgetPassword();

// A box owned by the main window with the stop icon and caption string 20000 (execution module
// start failures).
void ExecErrorBox(const char* text);
