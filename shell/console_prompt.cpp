// Boxes and modal dialogs as console prompts: the caption, texts and buttons (with their
// mnemonic letters) on standard error, one answer line from standard input. An answer is a
// button's mnemonic letter or its label without "&", in any case; "[Label]" presses a button of a
// dialog with an edit field, any other line becomes the field's text. At the end of input, or
// after an unusable answer when standard input is no terminal, the prompt gets Esc.
#include <cctype>
#include <cstring>
#include <string>

#include "engine/shell_services.h"
#include "platform/console.h"
#include "shell/console_shell.h"

namespace {

constexpr size_t ANSWER_SIZE = 1024;

std::string LabelWithoutMnemonic(const char* label)
{
    std::string plain;
    for (const char* p = label; *p; p++)
        if (*p != '&') plain += *p;
    return plain;
}

char MnemonicOf(const char* label)
{
    const char* amp = std::strchr(label, '&');
    return amp && amp[1] ? static_cast<char>(std::tolower(static_cast<unsigned char>(amp[1]))) : 0;
}

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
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

// The button an answer names, or -1.
int ButtonFor(const PromptRequest& r, const std::string& answer)
{
    std::string name = answer;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    for (int i = 0; i < r.buttonCount; i++) {
        const PromptButton& b = r.buttons[i];
        if (SameText(name, LabelWithoutMnemonic(b.label))) return b.id;
        if (name.size() == 1 && MnemonicOf(b.label) != 0 &&
            static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))) == MnemonicOf(b.label))
            return b.id;
    }
    return -1;
}

void ShowPrompt(const PromptRequest& r)
{
    std::string out = "\n[" + std::string(r.caption) + "]\n";
    for (const char* p = r.text; *p; p++)
        if (*p != '\r') out += *p;  // a CR returns to the line start in the window: nothing here
    if (!out.empty() && out.back() != '\n') out += '\n';
    for (int i = 0; i < r.buttonCount; i++) {
        const PromptButton& b = r.buttons[i];
        out += i == 0 ? "" : "  ";
        out += LabelWithoutMnemonic(b.label);
        char m = MnemonicOf(b.label);
        if (m != 0) out += std::string(" (") + m + ")";
        if (b.id == r.defaultId) out += " [default]";
    }
    out += r.editText != nullptr ? "\n> " : "\n? ";
    ConsoleWrite(CONSOLE_ERR, out.data(), out.size());
}

}  // namespace

int ConsolePrompt(const PromptRequest& r)
{
    ConsoleFlush();
    bool onlyOk = r.editText == nullptr && r.buttonCount == 1 && r.buttons[0].id == IDOK;
    ShowPrompt(r);
    if (onlyOk) {
        ConsoleWrite(CONSOLE_ERR, "\n", 1);
        return IDOK;
    }
    char line[ANSWER_SIZE];
    for (;;) {
        if (!ConsoleReadLine(line, sizeof line, !r.secret)) {
            std::memset(line, 0, sizeof line);
            return r.escId;
        }
        std::string answer = Trim(line);
        int chosen = -1;
        if (r.editText != nullptr) {
            if (answer.size() >= 2 && answer.front() == '[' && answer.back() == ']')
                chosen = ButtonFor(r, answer);
            if (chosen < 0 && r.defaultId >= 0) {
                // The whole line is the field's text, as typed.
                size_t n = std::strlen(line);
                if (n >= r.editSize) n = r.editSize - 1;
                std::memcpy(r.editText, line, n);
                r.editText[n] = '\0';
                chosen = r.defaultId;
            }
        } else if (answer.empty()) {
            chosen = r.defaultId;
        } else {
            chosen = ButtonFor(r, answer);
        }
        std::memset(line, 0, sizeof line);
        answer.assign(answer.size(), '\0');
        if (chosen >= 0) return chosen;
        if (!ConsoleIsTerminal(CONSOLE_IN)) return r.escId;
        ShowPrompt(r);
    }
}
