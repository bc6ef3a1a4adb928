// Reads the display switches of the argument vector into displaySettings. Each argument is tested
// against the groups in order; a switch matches any argument that begins with it, and where a
// group has a form ending in "-" that form is tested first. The last argument that sets a thing
// wins; a help switch ends the scan and forces the help look.
#include "shell/display_switches.h"

#include <cstring>

#include "engine/shell_services.h"
#include "platform/win32.h"

namespace {

bool Begins(const char* arg, const char* prefix)
{
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

void SetBothShowStates(int state)
{
    displaySettings.mainShowState = state;
    displaySettings.dialogShowState = state;
}

// The letter after a font switch ("-.f" or "-q") and the font it chooses; "-" is the default.
struct FontLetter {
    char letter;
    int fontId;
};
constexpr FontLetter FONT_LETTERS[] = {{'-', 0}, {'a', 11}, {'o', 10}, {'s', 16}};

void SetFontFrom(const char* arg, const char* prefix, int& fontId)
{
    if (!Begins(arg, prefix)) return;
    char letter = arg[std::strlen(prefix)];
    for (const FontLetter& f : FONT_LETTERS)
        if (letter == f.letter) fontId = f.fontId;
}

int HelpModeOf(int argc, const char* arg)
{
    if (argc <= 1) return 1;
    if (Begins(arg, "-?")) return 2;
    if (Begins(arg, "-h")) return 3;
    if (Begins(arg, "-H")) return 4;
    if (Begins(arg, "-l")) return 5;
    return 0;
}

}  // namespace

void ParseDisplaySwitches(int argc, char** argv)
{
    DisplaySettings& d = displaySettings;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        // 1, 2. Fonts
        SetFontFrom(a, "-.f", d.fontId);
        SetFontFrom(a, "-q", d.fontId);
        // 3. Help
        int help = HelpModeOf(argc, a);
        if (help != 0) {
            d.helpMode = help;
            d.showProgressDialog = false;
            d.showMainWindow = true;
            d.closeOnCompletion = false;
            d.mainShowState = SW_SHOWNORMAL;
            d.dialogShowState = SW_HIDE;
            return;
        }
        // 4 to 7. Close, beep, command-line echo
        if (Begins(a, "-.c-"))
            d.closeOnCompletion = false;
        else if (Begins(a, "-.c"))
            d.closeOnCompletion = true;
        if (Begins(a, "-..-"))
            d.beepEnabled = false;
        else if (Begins(a, "-.."))
            d.beepEnabled = true;
        if (Begins(a, "-^-"))
            d.showCommandLine = false;
        else if (Begins(a, "-^"))
            d.showCommandLine = true;
        if (Begins(a, "-.^-"))
            d.showCommandLine = false;
        else if (Begins(a, "-.^"))
            d.showCommandLine = true;
        // 8 to 11. Show states
        if (Begins(a, "-.h-")) {
            if (d.mainShowState == static_cast<int>(SW_HIDE)) SetBothShowStates(SW_SHOWNORMAL);
        } else if (Begins(a, "-.h")) {
            SetBothShowStates(SW_HIDE);
        }
        if (Begins(a, "-.i-")) {
            if (d.mainShowState == static_cast<int>(SW_SHOWMINNOACTIVE))
                SetBothShowStates(SW_SHOWNORMAL);
        } else if (Begins(a, "-.i")) {
            SetBothShowStates(SW_SHOWMINNOACTIVE);
        }
        if (Begins(a, "-.x-"))
            SetBothShowStates(SW_SHOWNORMAL);
        else if (Begins(a, "-.x"))
            SetBothShowStates(SW_SHOWMAXIMIZED);
        if (Begins(a, "-.r-")) {
        } else if (Begins(a, "-.r")) {
            SetBothShowStates(SW_SHOWNORMAL);
        }
        // 12, 13. Main window only, dialog only
        if (Begins(a, "-.t")) {
            d.showProgressDialog = false;
            d.dialogShowState = SW_HIDE;
            d.showMainWindow = true;
        }
        if (Begins(a, "-.q")) {
            d.showProgressDialog = true;
            d.showMainWindow = false;
            d.mainShowState = SW_HIDE;
        }
        // 14. Quiet forms
        if (Begins(a, "-.QQ-")) {
            d.showProgressDialog = true;
            d.showMainWindow = true;
            d.closeOnCompletion = false;
        } else if (Begins(a, "-.Q-")) {
            d.showProgressDialog = true;
            d.showMainWindow = false;
            d.closeOnCompletion = false;
            d.mainShowState = SW_HIDE;
        } else if (Begins(a, "-.QQ")) {
            d.showProgressDialog = false;
            d.showMainWindow = false;
            d.closeOnCompletion = true;
            d.dialogShowState = SW_HIDE;
            d.mainShowState = SW_HIDE;
        } else if (Begins(a, "-.Q")) {
            d.showProgressDialog = true;
            d.showMainWindow = false;
            d.closeOnCompletion = true;
            d.mainShowState = SW_HIDE;
        }
        // 15, 16. Dialog, main window
        if (Begins(a, "-.d-")) {
            d.showProgressDialog = false;
            d.dialogShowState = SW_HIDE;
        } else if (Begins(a, "-.d")) {
            d.showProgressDialog = true;
        }
        if (Begins(a, "-.w-")) {
            d.showMainWindow = false;
            d.mainShowState = SW_HIDE;
        } else if (Begins(a, "-.w")) {
            d.showMainWindow = true;
        }
    }
}
