// Display switches: every row of the switch table, the last argument winning, prefixes, and the
// help switches that end the scan and force the help look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell_services.h"
#include "platform/win32.h"
#include "shell/display_switches.h"

namespace {

// Runs the parser on one argument list and returns a copy of the resulting global settings. Taking
// args by value lets it add the program name without touching the caller's table row.
DisplaySettings Parse(std::vector<std::string> args, int showCommand = SW_SHOWNORMAL)
{
    args.insert(args.begin(), "peelbox");
    // The pointers refer to the strings inside args, so args must not grow or be reordered once
    // they are collected. The insertion above therefore has to come first.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The list ends in a null pointer as main's argv does, but the count passed on leaves it out:
    // {"-.c", "a.zip"} gives a count of 3 and four pointers.
    argv.push_back(nullptr);
    // The settings are global, so without this reset a switch from one row would still be in force
    // in the next.
    displaySettings = DisplaySettings{};
    // Both windows start from the same show state. With the default argument that is
    // SW_SHOWNORMAL, which the rows without a show switch rely on.
    displaySettings.mainShowState = displaySettings.dialogShowState = showCommand;
    ParseDisplaySwitches(static_cast<int>(args.size()), argv.data());
    return displaySettings;
}

// What a row expects, where -1 means the field is not checked. Zero could not serve as that mark,
// because it is a real expectation: a flag that is off, font 0, or SW_HIDE.
struct Expect {
    int close = -1, beep = -1, echo = -1, dialog = -1, main = -1;
    int mainShow = -1, dialogShow = -1, font = -1, help = -1;
};

// Compares just the fields the row has set. A row that must prove a setting stayed as it was
// therefore has to name that setting, as the "-.r-" row does with both show states.
void Check(const DisplaySettings& d, const Expect& e)
{
    // Flags are written as 0 or 1 in the table and turned into a bool by the comparison with 1.
    if (e.close >= 0) {
        EXPECT_EQ(d.closeOnCompletion, e.close == 1);
    }
    if (e.beep >= 0) {
        EXPECT_EQ(d.beepEnabled, e.beep == 1);
    }
    if (e.echo >= 0) {
        EXPECT_EQ(d.showCommandLine, e.echo == 1);
    }
    if (e.dialog >= 0) {
        EXPECT_EQ(d.showProgressDialog, e.dialog == 1);
    }
    if (e.main >= 0) {
        EXPECT_EQ(d.showMainWindow, e.main == 1);
    }
    // Show states, font and help mode are compared as plain numbers. SW_HIDE is 0 and so passes
    // the >= 0 test and is checked.
    if (e.mainShow >= 0) {
        EXPECT_EQ(d.mainShowState, e.mainShow);
    }
    if (e.dialogShow >= 0) {
        EXPECT_EQ(d.dialogShowState, e.dialogShow);
    }
    if (e.font >= 0) {
        EXPECT_EQ(d.fontId, e.font);
    }
    if (e.help >= 0) {
        EXPECT_EQ(d.helpMode, e.help);
    }
}

TEST(DisplaySwitches, Table)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        Expect expect;
    };
    // N is also the state Parse starts from, so "-.h" followed by "-.h-" expecting N shows that
    // the hiding was undone.
    const int H = SW_HIDE, N = SW_SHOWNORMAL, X = SW_SHOWMAXIMIZED, M = SW_SHOWMINNOACTIVE;
    // Designated initialisers leave the unnamed fields at -1. Several rows come in pairs to show
    // that order decides: "-.fo" then "-.fa" gives font 11, and the reverse gives 10.
    const Row rows[] = {
        {"no display switch: dialog shown, main window meant hidden",
         {"a.zip"},
         {.close = 0,
          .beep = 1,
          .echo = 0,
          .dialog = 1,
          .main = 0,
          .mainShow = N,
          .dialogShow = N,
          .font = 0,
          .help = 0}},
        {"-.fa ANSI font", {"-.fa", "a.zip"}, {.font = 11}},
        {"-.fo then -.fa: the last wins", {"-.fo", "-.fa", "a.zip"}, {.font = 11}},
        {"-.fa then -.fo: OEM font", {"-.fa", "-.fo", "a.zip"}, {.font = 10}},
        {"-.f- keeps the default", {"-.fs", "-.f-", "a.zip"}, {.font = 0}},
        {"-qs system font", {"-qs", "a.zip"}, {.font = 16}},
        {"-.c then -.c-: close is off", {"-.c", "-.c-", "a.zip"}, {.close = 0}},
        {"-.c closes on completion", {"-.c", "a.zip"}, {.close = 1}},
        {"-..- silences beeps", {"-..-", "a.zip"}, {.beep = 0}},
        {"-^ echoes the command line", {"-^", "a.zip"}, {.echo = 1}},
        {"-.^ then -^-: no echo", {"-.^", "-^-", "a.zip"}, {.echo = 0}},
        {"-.h hides both", {"-.h", "a.zip"}, {.mainShow = H, .dialogShow = H}},
        {"-.h then -.h- shows both normally",
         {"-.h", "-.h-", "a.zip"},
         {.mainShow = N, .dialogShow = N}},
        {"-.i minimises both", {"-.i", "a.zip"}, {.mainShow = M, .dialogShow = M}},
        {"-.i then -.i-: normal", {"-.i", "-.i-", "a.zip"}, {.mainShow = N, .dialogShow = N}},
        {"-.x maximises", {"-.x", "a.zip"}, {.mainShow = X, .dialogShow = X}},
        {"-.x then -.x-: normal", {"-.x", "-.x-", "a.zip"}, {.mainShow = N, .dialogShow = N}},
        {"-.r after -.h: normal", {"-.h", "-.r", "a.zip"}, {.mainShow = N, .dialogShow = N}},
        {"-.r- changes nothing", {"-.h", "-.r-", "a.zip"}, {.mainShow = H, .dialogShow = H}},
        {"-.t: main window only", {"-.t", "a.zip"}, {.dialog = 0, .main = 1, .dialogShow = H}},
        {"-.t- acts like -.t", {"-.t-", "a.zip"}, {.dialog = 0, .main = 1, .dialogShow = H}},
        {"-.q: dialog only", {"-.w", "-.q", "a.zip"}, {.dialog = 1, .main = 0, .mainShow = H}},
        {"-.q- acts like -.q", {"-.q-", "a.zip"}, {.dialog = 1, .main = 0, .mainShow = H}},
        {"-.QQ- keeps both on, close off",
         {"-.c", "-.QQ-", "a.zip"},
         {.close = 0, .dialog = 1, .main = 1}},
        {"-.Q- dialog, no close",
         {"-.Q-", "a.zip"},
         {.close = 0, .dialog = 1, .main = 0, .mainShow = H}},
        {"-.QQ hides everything and closes",
         {"-.QQ", "a.zip"},
         {.close = 1, .dialog = 0, .main = 0, .mainShow = H, .dialogShow = H}},
        {"-.QQX acts like -.QQ",
         {"-.QQX", "a.zip"},
         {.close = 1, .dialog = 0, .main = 0, .mainShow = H, .dialogShow = H}},
        {"-.Q semi-quiet", {"-.Q", "a.zip"}, {.close = 1, .dialog = 1, .main = 0, .mainShow = H}},
        {"-.d- hides the dialog", {"-.d-", "a.zip"}, {.dialog = 0, .dialogShow = H}},
        {"-.d- then -.d: the dialog is meant shown again",
         {"-.d-", "-.d", "a.zip"},
         {.dialog = 1, .dialogShow = H}},
        {"-.w shows the main window", {"-.w", "a.zip"}, {.main = 1}},
        {"-.w then -.w-: hidden", {"-.w", "-.w-", "a.zip"}, {.main = 0, .mainShow = H}},
        {"switches count anywhere on the line", {"a.zip", "member", "-.c"}, {.close = 1}},
        {"switches are case-sensitive", {"-.C", "a.zip"}, {.close = 0}},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message, since the checks in Check would otherwise
        // report the same source line for different rows.
        SCOPED_TRACE(row.name);
        Check(Parse(row.args), row.expect);
    }
}

TEST(DisplaySwitches, HelpEndsTheScanAndForcesTheHelpLook)
{
    // The three expected values differ from row to row; what the help look has in common is
    // checked once in the loop.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int help;
        int font;
        bool beep;
    };
    // The last two rows show both sides of the cut: "-.fa" before "-h" still gives font 11, while
    // "-.fo" after it leaves the font at 0.
    const Row rows[] = {
        {"no arguments: banner", {}, 1, 0, true},
        {"-? usage", {"-?"}, 2, 0, true},
        {"-h usage", {"-h"}, 3, 0, true},
        {"-H usage", {"-H"}, 4, 0, true},
        {"-l usage and About", {"-l"}, 5, 0, true},
        {"-hx begins with -h", {"-hx", "a.zip"}, 3, 0, true},
        {"earlier font and beep stay", {"-.fa", "-..-", "-h"}, 3, 11, false},
        {"switches after the help switch are not read", {"-h", "-.c", "-.fo"}, 3, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.insert(args.begin(), "-.h");  // a hidden look before the help switch is overridden
        // The banner row must reach the parser with the program name alone, so the "-.h" just
        // inserted is taken out again and the count is 1.
        if (row.args.empty()) args.clear();
        DisplaySettings d = Parse(args);
        EXPECT_EQ(d.helpMode, row.help);
        EXPECT_EQ(d.fontId, row.font);
        EXPECT_EQ(d.beepEnabled, row.beep);
        // From here on the expectations are the same for every row. The close check also catches a
        // scan that runs on, because "-.c" stands after "-h" in the last row and would turn it on.
        EXPECT_FALSE(d.showProgressDialog);
        EXPECT_TRUE(d.showMainWindow);
        EXPECT_FALSE(d.closeOnCompletion);
        EXPECT_EQ(d.mainShowState, static_cast<int>(SW_SHOWNORMAL));
        EXPECT_EQ(d.dialogShowState, static_cast<int>(SW_HIDE));
    }
}

}  // namespace
