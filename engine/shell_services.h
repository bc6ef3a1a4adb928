// Everything the engine asks of the window shell: message output, boxes and questions, the
// progress dialog's lines and counters, the prompt dialogs, and the display settings it reads or
// writes. The engine calls the free functions below; they reach the ShellServices the shell binds
// at start (BindShellServices), so that the engine links without the shell. The data the two
// share (progress counters, display settings) belong to the engine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Answers of the boxes and prompts ---------------------------------------------------------
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// AskYesNo.
enum YesNoAnswer : int { ANSWER_YES = IDYES, ANSWER_NO = IDNO };
// OverwritePrompt, on the mapped output path.
enum OverwriteAnswer : int {
    OVERWRITE_RENAME = 1,
    OVERWRITE_CANCEL = 2,
    OVERWRITE_NONE = 4,
    OVERWRITE_ALL = 5,
    OVERWRITE_YES = 6,
    OVERWRITE_NO = 7,
};
// RenamePrompt: OK (the new name, at most PATH_LIMIT bytes, stored in pathBuffer) or Cancel.
enum RenameAnswer : int { RENAME_OK = IDOK, RENAME_CANCEL = IDCANCEL };
// PasswordPrompt for the current member (reads its encryption header through the engine, tries
// a kept password first).
enum PasswordAnswer : int {
    PASSWORD_ACCEPTED = 0,
    PASSWORD_CANCEL = 2,
    PASSWORD_SKIP = 5,
    PASSWORD_NO_MEMORY = 10,  // no memory for the password buffer
};

// ---- The shell's side -------------------------------------------------------------------------
class ShellServices {
public:
    virtual int InfoV(const char* format, va_list args) = 0;
    virtual int InfoChar(int c) = 0;
    virtual void ErrorBox(const char* text) = 0;
    virtual YesNoAnswer AskYesNo(const char* text) = 0;
    virtual void WarnBox(const char* text) = 0;
    virtual const char* LoadResString(unsigned id) = 0;
    virtual void FlushOutput() = 0;
    virtual bool ProgressDialogExists() = 0;
    virtual void SetProgressItemText(int controlId, const char* text) = 0;
    virtual void PostProgressRepaint() = 0;
    virtual OverwriteAnswer OverwritePrompt(char* outputPath) = 0;
    virtual RenameAnswer RenamePrompt(char* pathBuffer) = 0;
    virtual PasswordAnswer PasswordPrompt() = 0;
    virtual bool KeptPasswordOpens() = 0;
    virtual void ExecErrorBox(const char* text) = 0;
    virtual void PumpWhileWaiting() = 0;

protected:
    ~ShellServices() = default;
};

// Binds the shell's side; the engine's calls reach it from then on.
void BindShellServices(ShellServices& services);

// ---- Waiting ------------------------------------------------------------------------------------
// While the engine waits for members decoded on worker threads: the window shell handles what
// has come in (paints, View, Abort, the close button) without waiting itself. Called every few
// milliseconds of a wait.
void PumpWhileWaiting();

// ---- Message output ---------------------------------------------------------------------------
int Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text a format writes unchanged: the string of a plain "%s" (not a null one, which the
// printf family shows in its own way), or the format itself when it has no conversion; nullptr
// where the text needs formatting. args is left as it was.
const char* VerbatimText(const char* format, va_list args);
int InfoChar(int c);
// While members are in flight the engine's own messages wait behind theirs: a diverter set here
// is offered the text of every Info (single: of an InfoChar) first and returns true when it took
// it (shown later, through Info or InfoChar, in order). nullptr: none.
using InfoDiverter = bool (*)(const char* text, size_t length, bool single);
void SetInfoDiverter(InfoDiverter diverter);
void ErrorBox(const char* text);
YesNoAnswer AskYesNo(const char* text);
void WarnBox(const char* text);
const char* LoadResString(unsigned id);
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

OverwriteAnswer OverwritePrompt(char* outputPath);
RenameAnswer RenamePrompt(char* pathBuffer);
PasswordAnswer PasswordPrompt();
// Whether the password kept from an earlier member opens the current one, checked without any
// prompt (the member's encryption header read through the engine); true: it is accepted, as
// the password prompt accepts it, and the member's bytes are deciphered from then on.
bool KeptPasswordOpens();

// A box owned by the main window with the stop icon and caption string 20000 (execution module
// start failures).
void ExecErrorBox(const char* text);
