// The calls of the windowing layer that Win32 has no name for: choosing the display backend,
// handing over a program's resources, the text window's standard-output seam, the end-of-run
// question, and (headless, tests only) injecting input and reading window state.
#pragma once

#include <cstddef>
#include <string>

#include "platform/winuser.h"

namespace layer {

enum class BackendKind { CONSOLE, HEADLESS, X11 };

// Picks the backend from PEELBOX_UI (x11 | console | headless; unset: x11 when DISPLAY is set and
// the program was built with X11, else console). Called once by a program's entry, before any window exists; a test may call
// StartBackend directly. Idempotent for the same kind.
BackendKind ChooseBackend();
void StartBackend(BackendKind kind);
BackendKind CurrentBackend();

// The program's resources (strings, dialog templates, icons). The HINSTANCE of the program is
// this table; LoadStringA and the dialog calls also accept nullptr for it.
HINSTANCE SetProgramResources(const ProgramResources* resources);
HINSTANCE ProgramInstance();

// Bytes written into the main text window. The console backend sends them to standard output
// once start-up is over, unless every top-level window was hidden then; before that decision
// they are held back. Other backends drop them.
void MainWindowOutput(const char* bytes, size_t length);
// Start-up is over: the console backend decides the standard-output rule now, once.
void StartupComplete();
// Flushes what the backend buffers for standard output (every way the program ends).
void FlushBackend();
// What became of standard output so far: all written, its reader went away (EPIPE: the run
// should end), or a write failed (said once on standard error; later text is dropped).
enum class OutputFate { FINE, READER_GONE, WRITE_FAILED };
OutputFate StandardOutputFate();
// The next message that is there now (posted, input from the backend, a paint, a due timer),
// without waiting for one: false when there is none. For a thread that waits on something else
// and keeps its windows alive between its waits.
bool TakeWaitingMessage(MSG& msg);
// Whether a user may still close the windows (x11: yes; console: no, the run's end counts as
// the user's close; headless: as the test sets it, default no).
bool UserWaits();
// The primary selection (x11: PRIMARY, what a middle click pastes elsewhere): UTF-8 text.
void SetPrimarySelection(const char* text, size_t length);
// Text onto the clipboard (CF_TEXT) through the Win32 calls, for window: false when it could not
// be placed (the block is released then).
bool PutTextOnClipboard(HWND window, const std::string& text);

// ---- Headless: tests only ---------------------------------------------------------------------
// Called whenever a modal dialog or message box waits for input with nothing queued; it acts on
// the dialog (SetDlgItemTextA, ClickButton, PressKey...). Without a responder the layer presses
// Esc. The responder is kept until replaced.
using ModalResponder = void (*)(HWND dialog, void* context);
void SetModalResponder(ModalResponder responder, void* context);
void SetUserWaits(bool waits);
// Input as a user would give it. A click or key on a disabled or hidden window does nothing.
bool ClickButton(HWND button);  // sends WM_COMMAND (id, BN_CLICKED) to its parent
void PressKey(HWND window, UINT virtualKey, bool shift = false,
              bool control = false);           // WM_KEYDOWN (+ WM_CHAR), WM_KEYUP
void TypeText(HWND window, const char* text);  // WM_CHAR for each byte
bool ChooseMenuItem(HWND window, UINT id);     // posts WM_COMMAND id when enabled in its menu bar
bool RequestClose(HWND window);                // close button: WM_SYSCOMMAND SC_CLOSE if enabled
void DropFile(HWND window, const char* path);  // posts WM_DROPFILES to a WS_EX_ACCEPTFILES window
// State.
struct CaretState {
    HWND owner;
    bool shown;
    int x, y, width, height;
};
CaretState GetCaretState();
int BeepCount();
POINT LastCursorPos();
struct HelpCall {
    std::string file;
    UINT command;
    UINT_PTR data;
};
int HelpCallCount();
HelpCall LastHelpCall();
// Prompts the console backend showed on standard error (tests read them in-process).
std::string LastPromptText();
// Destroys every window and resets the queue, timers, focus and caret (between tests).
void ResetWindowing();
// Empties the clipboard (between tests).
void ResetClipboard();
// Runs every queued message and paint without waiting (tests).
void DrainMessages();

}  // namespace layer
