// The console backend: the terminal stands for the screen. Standard output receives the main
// text window's bytes (held back until start-up is over, then sent unless every window was
// hidden); standard error shows modal windows as prompts answered by one line of standard input,
// and, on a terminal, a progress line while the progress dialog is visible. Beeps are silent.
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace layer {

namespace {

enum class OutputRule { UNDECIDED, ON, OFF };
OutputRule outputRule = OutputRule::UNDECIDED;
std::string heldBack;
bool progressLineShown = false;
std::string progressLine;  // the line on the terminal now, redrawn only when it changes
constexpr int PROGRESS_BAR_ID = 1273;
constexpr int ARCHIVE_LINE_ID = 1089;
constexpr size_t ANSWER_SIZE = 1024;
constexpr int BAR_CELLS = 30;

void ClearProgressLine()
{
    if (!progressLineShown) return;
    progressLineShown = false;
    ConsoleWrite(CONSOLE_ERR, "\r\033[K", 4);
}

void WriteErr(const std::string& text)
{
    ClearProgressLine();
    ConsoleWrite(CONSOLE_ERR, text.data(), text.size());
}

// The progress line: the archive and a bar of the share done, redrawn in place.
void DrawProgressLine(HWND bar, double share)
{
    WindowRecord* b = FindWindowRecord(bar);
    // Standard error is looked at once: it does not change during a run, and the line is
    // drawn for every member.
    static const bool errIsTerminal = ConsoleIsTerminal(CONSOLE_ERR);
    if (b == nullptr || !errIsTerminal) return;
    WindowRecord* dialog = FindWindowRecord(b->parent);
    if (dialog == nullptr || !ReallyVisible(*dialog)) return;
    std::string archive;
    if (WindowRecord* a = FindWindowRecord(GetDlgItem(dialog->handle, ARCHIVE_LINE_ID)))
        archive = a->text;
    if (archive.size() > 44) archive = "..." + archive.substr(archive.size() - 41);
    int done = static_cast<int>(share * BAR_CELLS + 0.5);
    if (done < 0) done = 0;
    if (done > BAR_CELLS) done = BAR_CELLS;
    std::string line = "\r" + archive + " [" + std::string(static_cast<size_t>(done), '#') +
                       std::string(static_cast<size_t>(BAR_CELLS - done), '.') + "]\033[K";
    if (progressLineShown && line == progressLine) return;
    ConsoleFlush();
    ConsoleWrite(CONSOLE_ERR, line.data(), line.size());
    progressLine = line;
    progressLineShown = true;
}

void Shown(HWND window, int, bool visible)
{
    if (!visible && progressLineShown && GetDlgItem(window, PROGRESS_BAR_ID) != nullptr)
        ClearProgressLine();
}

void Destroyed(HWND window)
{
    if (GetDlgItem(window, PROGRESS_BAR_ID) != nullptr) ClearProgressLine();
}

void DrawText_(HWND, int, int, const char*, int, COLORREF, COLORREF, const RECT*, bool) {}

// The progress dialog draws its bar as two fills of control 1273: the done share in the
// highlight colour, the rest in black (while running) or in the button face (completed).
double barShare = 0;
void Fill(HWND window, const RECT& rect, COLORREF color)
{
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || w->id != PROGRESS_BAR_ID || w->parent == nullptr) return;
    RECT client;
    GetClientRect(window, &client);
    if (client.right <= 0) return;
    if (color == GetSysColor(COLOR_HIGHLIGHT)) {
        barShare = static_cast<double>(rect.right) / client.right;
    } else if (color == GetSysColor(COLOR_BTNFACE)) {
        ClearProgressLine();  // completed: the bar blends into the dialog
    } else if (rect.right >= client.right) {
        if (rect.left <= 0) barShare = 0;
        DrawProgressLine(window, barShare);
    }
}

void Scroll(HWND, int, int) {}
void NoWindowChange(HWND) {}
void Silent() {}
bool NoInput(int) { return false; }

void MainOutput(const char* bytes, size_t length)
{
    switch (outputRule) {
    case OutputRule::UNDECIDED: heldBack.append(bytes, length); break;
    case OutputRule::ON: ConsoleWrite(CONSOLE_OUT, bytes, length); break;
    case OutputRule::OFF: break;
    }
}

bool AnyTopLevelShown()
{
    for (HWND h = FindWindowExA(nullptr, nullptr, nullptr, nullptr); h != nullptr;
         h = FindWindowExA(nullptr, h, nullptr, nullptr))
        if (IsWindowVisible(h)) return true;
    return false;
}

void StartupDone()
{
    if (outputRule != OutputRule::UNDECIDED) return;
    outputRule = AnyTopLevelShown() ? OutputRule::ON : OutputRule::OFF;
    if (outputRule == OutputRule::ON) ConsoleWrite(CONSOLE_OUT, heldBack.data(), heldBack.size());
    heldBack.clear();
}

void Flush()
{
    ClearProgressLine();
    ConsoleFlush();
}

bool NobodyWaits() { return false; }

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string Trim(const char* line)
{
    std::string s = line;
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

struct PromptView {
    std::string text;
    std::vector<HWND> buttons;
    HWND edit = nullptr;
    HWND defaultButton = nullptr;
    bool secret = false;
};

PromptView Describe(HWND dialog)
{
    PromptView v;
    WindowRecord* d = FindWindowRecord(dialog);
    v.text = "\n[" + (d ? d->text : std::string()) + "]\n";
    v.defaultButton = DefaultButton(dialog);
    for (HWND c : ChildrenOf(dialog)) {
        WindowRecord* w = FindWindowRecord(c);
        if (w == nullptr || !ReallyVisible(*w)) continue;
        bool group = w->kind == ControlKind::BUTTON && (w->style & 0xF) == BS_GROUPBOX;
        if (w->kind == ControlKind::BUTTON && !group) {
            if (w->enabled) v.buttons.push_back(c);
        } else if (w->kind == ControlKind::EDIT) {
            if (v.edit == nullptr && w->enabled) {
                v.edit = c;
                v.secret = (w->style & ES_PASSWORD) != 0;
            }
        } else if ((w->kind == ControlKind::STATIC && (w->style & 0x1F) == SS_LEFT) || group) {
            std::string t = group ? PlainLabel(w->text) : w->text;
            if (t.empty()) continue;
            for (char ch : t)
                if (ch != '\r') v.text += ch;  // CR returns to the line start in a window
            if (v.text.back() != '\n') v.text += '\n';
        }
    }
    for (size_t i = 0; i < v.buttons.size(); i++) {
        WindowRecord* b = FindWindowRecord(v.buttons[i]);
        v.text += i == 0 ? "" : "  ";
        v.text += PlainLabel(b->text);
        char m = MnemonicOf(b->text);
        if (m != 0) v.text += std::string(" (") + m + ")";
        if (v.buttons[i] == v.defaultButton) v.text += " [default]";
    }
    v.text += v.edit != nullptr ? "\n> " : "\n? ";
    return v;
}

HWND ButtonNamed(const PromptView& v, std::string name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    for (HWND b : v.buttons) {
        WindowRecord* w = FindWindowRecord(b);
        if (SameText(name, PlainLabel(w->text))) return b;
        char m = MnemonicOf(w->text);
        if (name.size() == 1 && m != 0) {
            char c = name[0];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c == m) return b;
        }
    }
    return nullptr;
}

// A modal window waits: show it on standard error and act on one answer line.
bool ConsoleModalIdle(HWND dialog)
{
    WindowRecord* d = FindWindowRecord(dialog);
    if (d == nullptr) return true;
    ConsoleFlush();
    PromptView v = Describe(dialog);
    NotePrompt(v.text);
    WriteErr(v.text);
    // A box or dialog whose only button is OK reads nothing.
    if (v.edit == nullptr && v.buttons.size() == 1 && FindWindowRecord(v.buttons[0])->id == ID_OK) {
        WriteErr("\n");
        PressButton(v.buttons[0]);
        return true;
    }
    // Room for a field's whole text and one byte more, so that a longer line is seen as such.
    size_t limit = v.edit != nullptr ? FindWindowRecord(v.edit)->editLimit : 0;
    std::vector<char> room(limit + 2 > ANSWER_SIZE ? limit + 2 : ANSWER_SIZE);
    char* line = room.data();
    for (;;) {
        if (!ConsoleReadLine(line, room.size(), !v.secret)) {
            // End of input: Esc; a window that stays open after that is cancelled.
            if (++d->idleRounds > 1)
                EndDialog(dialog, d->kind == ControlKind::MESSAGE_BOX ? d->escapeId : ID_CANCEL);
            else
                PressEscape(dialog);
            return true;
        }
        std::string answer = Trim(line);
        HWND chosen = nullptr;
        if (v.edit != nullptr) {
            if (answer.size() >= 2 && answer.front() == '[' && answer.back() == ']')
                chosen = ButtonNamed(v, answer);
            if (chosen == nullptr && v.defaultButton != nullptr) {
                // The whole line is the field's text. One longer than the field takes is
                // refused, as the field refuses typing past its limit: cut, it would be another
                // name or password than the one given.
                if (std::strlen(line) > limit) {
                    std::string told = "The answer is longer than the " + std::to_string(limit) +
                                       " bytes the field takes.\n";
                    WriteErr(told);
                } else {
                    SetWindowTextA(v.edit, line);
                    chosen = v.defaultButton;
                }
            }
        } else if (answer.empty()) {
            chosen = v.defaultButton;
        } else {
            chosen = ButtonNamed(v, answer);
        }
        std::memset(line, 0, room.size());
        std::memset(answer.data(), 0, answer.size());
        if (chosen != nullptr) {
            PressButton(chosen);
            return true;
        }
        if (!ConsoleIsTerminal(CONSOLE_IN)) {
            PressEscape(dialog);
            return true;
        }
        WriteErr(v.text);
    }
}

// Nobody else reads the clipboard here: the layer's copy is all there is.
void NoSelection(bool, const char*, size_t) {}

}  // namespace

OutputFate StandardOutputFate()
{
    switch (ConsoleOutputFate()) {
    case ConsoleFate::READER_GONE: return OutputFate::READER_GONE;
    case ConsoleFate::WRITE_FAILED: return OutputFate::WRITE_FAILED;
    default: return OutputFate::FINE;
    }
}

const Backend consoleBackend = {
    "console",   Shown,  Destroyed,   NoWindowChange, NoWindowChange, NoWindowChange,   DrawText_,
    Fill,        Scroll, Silent,      NoInput,        false,          ConsoleModalIdle, MainOutput,
    StartupDone, Flush,  NobodyWaits, NoSelection,    nullptr,
};

}  // namespace layer
