// Dialog templates and icons of the extractor, as data for the window layer. Positions and sizes
// are dialog units of each dialog's font; controls are listed in creation order, the first on
// top (so Abort, listed before Exit, covers it when both are shown).
#include "resources/window_resources.h"

#include <iterator>

#include "resources/string_table.h"

namespace {

constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD VISIBLE = WS_VISIBLE;
constexpr DWORD TEXT = WS_VISIBLE | SS_LEFT;
// Texts that show names from an archive or the disk: an "&" in a name is shown, not taken as a
// mnemonic mark.
constexpr DWORD NAME_TEXT = TEXT | SS_NOPREFIX;
constexpr DWORD GROUP = WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD BUTTON = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD DEFAULT_BUTTON = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD EDIT_FIELD = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

const DialogItemTemplate progressItems[] = {
    {"BUTTON", "Processing", 1072, GROUP, 3, 2, 257, 57},
    {"STATIC", "No archive specified", 1089, NAME_TEXT, 7, 12, 252, 9},
    {"BUTTON", "", 1272, GROUP, 17, 19, 230, 11},
    {"STATIC", "", 1273, VISIBLE | SS_GRAYFRAME, 19, 24, 226, 4},
    {"STATIC", "Member", 1090, NAME_TEXT, 7, 35, 252, 23},
    {"BUTTON", "&Help", 1038, BUTTON, 145, 65, 36, 14},
    {"BUTTON", "&View", 130, DEFAULT_BUTTON, 183, 65, 36, 14},
    {"BUTTON", "&Abort", 3, BUTTON, 220, 65, 36, 14},
    {"BUTTON", "E&xit", 240, BUTTON, 220, 65, 36, 14},
    {"STATIC", "#204", 1084, VISIBLE | SS_ICON, 6, 61, 18, 20},
    {"STATIC", "#1084", 1192, VISIBLE | SS_ICON, 109, 61, 18, 20},
};

const DialogItemTemplate passwordItems[] = {
    {"BUTTON", "&Password Required -- Access Denied", 1079, GROUP, 5, 3, 210, 70},
    {"STATIC", "Enter Password:", 1088, NAME_TEXT, 10, 14, 200, 9},
    {"EDIT", "", 4682, EDIT_FIELD | ES_PASSWORD, 10, 25, 200, 12},
    {"STATIC", "This is a secured file.  To gain access, the appropriate password must be entered.",
     1089, TEXT, 10, 42, 200, 26},
    {"BUTTON", "&OK", 1, DEFAULT_BUTTON, 40, 78, 40, 14},
    {"BUTTON", "&Skip", 5, BUTTON, 90, 78, 40, 14},
    {"BUTTON", "&Cancel", 2, BUTTON, 140, 78, 40, 14},
};

const DialogItemTemplate renameItems[] = {
    {"BUTTON", "Enter new name for ", 211, GROUP, 5, 3, 210, 45},
    {"STATIC", "no name", 10500, NAME_TEXT, 10, 14, 200, 9},
    {"EDIT", "", 210, EDIT_FIELD | ES_OEMCONVERT, 10, 28, 200, 12},
    {"BUTTON", "&OK", 1, DEFAULT_BUTTON, 60, 55, 40, 14},
    {"BUTTON", "&Cancel", 2, BUTTON, 120, 55, 40, 14},
};

const DialogItemTemplate overwriteItems[] = {
    {"BUTTON", "", 1079, GROUP, 5, 3, 250, 50},
    {"STATIC", "", 4207, NAME_TEXT, 10, 12, 240, 38},
    {"BUTTON", "&Yes", 6, BUTTON, 5, 58, 38, 14},
    {"BUTTON", "&No", 7, BUTTON, 47, 58, 38, 14},
    {"BUTTON", "&All", 5, BUTTON, 89, 58, 38, 14},
    {"BUTTON", "N&one", 4, BUTTON, 131, 58, 38, 14},
    {"BUTTON", "&Rename", 1, BUTTON, 173, 58, 38, 14},
    {"BUTTON", "&Cancel", 2, BUTTON, 215, 58, 38, 14},
};

const DialogItemTemplate aboutItems[] = {
    {"STATIC", "#20010", 1091, VISIBLE | SS_ICON, 8, 8, 18, 20},
    {"STATIC", "Orvane Windows PeelBOX", 1088, TEXT, 34, 8, 150, 9},
    {"STATIC", "", 1089, TEXT, 34, 20, 150, 9},
    {"STATIC", "Rel. 2.04.97.10", 1090, TEXT, 34, 32, 150, 9},
    {"BUTTON", "&Acknowledgments", 1, BUTTON, 5, 50, 64, 14},
    {"BUTTON", "&Help", 1038, BUTTON, 73, 50, 36, 14},
    {"BUTTON", "E&xit", 34, BUTTON, 113, 50, 36, 14},
    {"BUTTON", "&Continue", 2, BUTTON, 153, 50, 40, 14},
};

const DialogTemplate dialogs[] = {
    {329, nullptr, "Orvane Windows PeelBOX", DIALOG_STYLE, "Helv", 8, 0, 0, 263, 84, progressItems,
     std::size(progressItems)},
    {299, nullptr, "Orvane Windows XTRAK", DIALOG_STYLE, "Helv", 8, 0, 0, 220, 98, passwordItems,
     std::size(passwordItems)},
    {302, nullptr, "Rename File", DIALOG_STYLE, "Helv", 8, 0, 0, 220, 75, renameItems,
     std::size(renameItems)},
    {307, nullptr, "", DIALOG_STYLE, "Helv", 8, 0, 0, 258, 78, overwriteItems,
     std::size(overwriteItems)},
    {303, nullptr, "", DIALOG_STYLE, "Arial", 8, 0, 0, 198, 70, aboutItems, std::size(aboutItems)},
};

// Icons: ARGB pictures. The program's own is the picture of the desktop entry's icon
// (resources/desktop/peelbox.svg: the same rectangles on its 64 x 64 grid), so that the window,
// the dialogs and the desktop show one icon; the dialog's mark is an 8 x 8 drawing.
constexpr uint32_t O = 0xFF000080u, W = 0xFFFFFFFFu, Y = 0xFFFFD700u, CLEAR = 0x00000000u;
constexpr int PICTURE = 64;

struct PictureRect {
    int x, y, width, height;
    uint32_t colour;
};
// In drawing order, as in the SVG.
constexpr PictureRect PICTURE_RECTS[] = {
    {4, 4, 56, 56, O},   {12, 12, 40, 40, W}, {20, 20, 24, 24, Y},
    {26, 26, 12, 12, O}, {30, 4, 4, 22, Y},
};

struct Picture {
    uint32_t pixels[PICTURE * PICTURE];
};

constexpr Picture DrawProgramPicture()
{
    Picture p{};
    for (uint32_t& px : p.pixels) px = CLEAR;
    for (const PictureRect& r : PICTURE_RECTS)
        for (int y = r.y; y < r.y + r.height; y++)
            for (int x = r.x; x < r.x + r.width; x++) p.pixels[y * PICTURE + x] = r.colour;
    // The outer box's rounded corners (radius 4): the corner pixels outside the arc are clear.
    for (int dy = 0; dy < 4; dy++)
        for (int dx = 0; dx < 4; dx++) {
            // Pixel centre (dx + 0.5, dy + 0.5) against the arc's centre (4, 4), in half pixels.
            if ((7 - 2 * dx) * (7 - 2 * dx) + (7 - 2 * dy) * (7 - 2 * dy) <= 64) continue;
            int left = 4 + dx, right = 59 - dx, top = 4 + dy, bottom = 59 - dy;
            p.pixels[top * PICTURE + left] = p.pixels[top * PICTURE + right] = CLEAR;
            p.pixels[bottom * PICTURE + left] = p.pixels[bottom * PICTURE + right] = CLEAR;
        }
    return p;
}
constexpr Picture programPicture = DrawProgramPicture();
const uint32_t* const programIcon = programPicture.pixels;
const uint32_t markIcon[64] = {
    W, W, W, O, O, W, W, W, W, W, O, Y, Y, O, W, W, W, O, Y, Y, Y, Y, O, W, O, Y, Y, Y, Y, Y, Y, O,
    O, Y, Y, Y, Y, Y, Y, O, W, O, Y, Y, Y, Y, O, W, W, W, O, Y, Y, O, W, W, W, W, W, O, O, W, W, W,
};

const IconResource icons[] = {
    {20010, "PEELBOX", PICTURE, PICTURE, programIcon},
    {204, nullptr, 8, 8, markIcon},
    {1084, nullptr, PICTURE, PICTURE, programIcon},
};

}  // namespace

const ProgramResources peelboxResources = {
    FindResourceString, dialogs, std::size(dialogs), icons, std::size(icons),
};
