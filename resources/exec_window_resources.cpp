// The execution module's About dialog template (known by the name in string 5) and its icon, as
// data for the window layer. Sizes are dialog units of the dialog's font.
#include <iterator>

#include "resources/exec_resources.h"

const char* FindExecString(unsigned id);

namespace {

constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD TEXT = WS_VISIBLE | SS_LEFT;

const DialogItemTemplate aboutItems[] = {
    {"STATIC", "OVEXEC32", 100, WS_VISIBLE | SS_ICON, 8, 8, 18, 20},
    {"STATIC", "Orvane Windows ZIP Exec32 ", 101, TEXT, 34, 8, 160, 9},
    {"STATIC", "Internal Execution Module", 102, TEXT, 34, 19, 160, 9},
    {"STATIC", "Rel. 2.04.97.10 [Win32]", 103, TEXT, 34, 30, 160, 9},
    {"STATIC", "This is not a stand-alone application.", 104, TEXT, 34, 44, 160, 9},
    {"BUTTON", "&OK", 1, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 80, 60, 40, 14},
};

const DialogTemplate dialogs[] = {
    {0, "AboutDlg", "Orvane Windows ZIP Exec32", DIALOG_STYLE, "Helv", 8, 0, 0, 200, 80, aboutItems,
     std::size(aboutItems)},
};

// An 8 x 8 picture: a page with a corner turned.
constexpr uint32_t B = 0xFF000080u, W = 0xFFFFFFFFu, G = 0xFF40A040u;
const uint32_t moduleIcon[64] = {
    B, B, B, B, B, B, W, W, B, W, W, W, W, B, B, W, B, W, G, G, W, W, B, B, B, W, G, G, G, G, W, B,
    B, W, G, G, G, G, W, B, B, W, W, G, G, W, W, B, B, W, W, W, W, W, W, B, B, B, B, B, B, B, B, B,
};

const IconResource icons[] = {
    {1, "OVEXEC32", 8, 8, moduleIcon},
};

}  // namespace

const ProgramResources execResources = {
    FindExecString, dialogs, std::size(dialogs), icons, std::size(icons),
};
