// The window shell on the headless backend: the main window and the progress dialog as start-up
// leaves them, SetProcessingState, the dialog's buttons and keys, menus and commands, message
// output, the bar, CenterWindow, the prompt dialogs and Save Buffer's file format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "resources/window_resources.h"
#include "shell/console_shell.h"
#include "shell/window_shell.h"

namespace {

// The test's answer to a modal window, called with the window while it waits.
std::function<void(HWND)> answer;
// Number of modal windows that reached Respond since SetUp or since a test last set it to 0. An
// unchanged count after a call shows that no dialog asked for an answer.
int modalCount = 0;
void Respond(HWND dialog, void*)
{
    // Counted before the answer runs, so a window that is given no answer is counted too.
    modalCount++;
    if (answer) answer(dialog);
}

// Reads at most 4,095 bytes and the terminator; a longer window text comes back cut to that
// length.
std::string TextOf(HWND window)
{
    char text[4096];
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

// GetMenuState gives 0xFFFFFFFF for an item that does not exist. That value has both the grayed
// and the disabled bit set, so a missing item counts as not enabled.
bool Enabled(HMENU menu, UINT id)
{
    return (GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
}

// Fixture that gives a test fresh windowing and the shared globals at known values. SetUp makes no
// main window itself: a test calls Start for that, so it can still work on the globals before any
// window exists.
class WindowShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer::StartBackend(layer::BackendKind::HEADLESS);
        layer::SetProgramResources(&peelboxResources);
        layer::ResetWindowing();
        ResetTextWindows();
        layer::SetModalResponder(Respond, nullptr);
        // An answer left from the test before may hold references to locals that have gone, so it
        // is emptied before anything can call it.
        answer = nullptr;
        modalCount = 0;
        ResetEngineOptions();
        displaySettings = DisplaySettings{};
        progressTotal = progressDone = 0;
        progressState = 0;
        activeDialogId = 0;
        // The flag is static, so InitApplication runs once for the whole process. It is set after
        // the assertion has passed, so a failed attempt is tried again by the next test.
        static bool initialised = false;
        if (!initialised) {
            ASSERT_TRUE(InitApplication());
            initialised = true;
        }
    }
    void TearDown() override
    {
        // The responder goes first: the answer often captures locals of the test body, which has
        // already returned, and must not be called while the windows are taken down.
        layer::SetModalResponder(nullptr, nullptr);
        layer::ResetWindowing();
        ResetTextWindows();
    }
    // Start-up as the program entry does it, up to the run.
    HWND Start(bool help = false)
    {
        // Help mode has to be set before CreateMainWindow. With these settings no progress dialog
        // is made and progressDialog stays null, which HelpModeShowsOnlyTheMainWindow checks.
        if (help) {
            displaySettings.helpMode = 3;
            displaySettings.showMainWindow = true;
            displaySettings.showProgressDialog = false;
        }
        HWND main = CreateMainWindow();
        EXPECT_NE(main, nullptr);
        // SetMessageHandler hands back the handler it replaces. It is kept in a global, as a
        // command that MainCommandHandler does not take for its own has to be passed on.
        previousCommandHandler = SetMessageHandler(main, WM_COMMAND, MainCommandHandler);
        previousSysCommandHandler = SetMessageHandler(main, WM_SYSCOMMAND, MainSysCommandHandler);
        // In help mode there is no dialog and so no menu to fetch. FALSE asks for the window's own
        // system menu; TRUE would reset it to the default instead. Both menu globals are filled
        // before SetProcessingState, which enables and grays their Close items.
        dialogSystemMenu = progressDialog ? GetSystemMenu(progressDialog, FALSE) : nullptr;
        mainSystemMenu = GetSystemMenu(main, FALSE);
        // 1 is the idle state: Abort hidden, Help, Close and Exit available. Tests that need a run
        // in progress call SetProcessingState(0) afterwards.
        SetProcessingState(1);
        layer::DrainMessages();
        return main;
    }
    // Dereferences what TextStateOf finds for mainWindow, so it may be used only after Start and
    // while the main window lives.
    TextWindowState& State() { return *TextStateOf(mainWindow); }
};

TEST_F(WindowShellTest, DefaultStartHidesTheMainWindowAndShowsTheDialog)
{
    HWND main = Start();
    ASSERT_NE(progressDialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_FALSE(IsWindowEnabled(main)) << "enabled again by the dialog's buttons";
    EXPECT_TRUE(IsWindowVisible(progressDialog));
    EXPECT_EQ(TextOf(progressDialog), "Orvane Windows PeelBOX");
    EXPECT_EQ(ItemText(progressDialog, 1089), "No archive specified");
    EXPECT_EQ(ItemText(progressDialog, 1072), "Processing");
    EXPECT_EQ(TextOf(main), "Orvane Windows PeelBOX");
    EXPECT_EQ(State().saveFileName, std::string(moduleBaseName) + ".txt");
}

TEST_F(WindowShellTest, HelpModeShowsOnlyTheMainWindow)
{
    HWND main = Start(true);
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(progressDialog, nullptr);
}

TEST_F(WindowShellTest, SetProcessingState)
{
    HWND main = Start();
    // Fetched once while the main window is alive, since State() needs that window.
    HMENU file = State().fileMenu;
    struct Row {
        int idle;
        bool abortShown, helpEnabled, closeEnabled, exitEnabled, abortItemEnabled;
    };
    // The order of the rows matters. The idle row ends with the main window closed, so it has to
    // come last; put first, it would leave the processing row without windows to look at.
    const Row rows[] = {{0, true, false, false, false, true}, {1, false, true, true, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idle ? "idle" : "processing");
        SetProcessingState(row.idle);
        HWND abortButton = GetDlgItem(progressDialog, IDC_ABORT);
        EXPECT_EQ(IsWindowVisible(abortButton) != 0, row.abortShown);
        EXPECT_EQ(IsWindowEnabled(abortButton) != 0, row.abortShown);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(progressDialog, IDC_HELP)) != 0, row.helpEnabled);
        EXPECT_EQ(Enabled(mainSystemMenu, static_cast<UINT>(SC_CLOSE)), row.closeEnabled);
        EXPECT_EQ(Enabled(dialogSystemMenu, static_cast<UINT>(SC_CLOSE)), row.closeEnabled);
        EXPECT_EQ(Enabled(file, CMD_EXIT), row.exitEnabled);
        EXPECT_EQ(Enabled(file, CMD_ABORT), row.abortItemEnabled);
        // The expected result of the close request is the state of the Close item: refused while
        // processing, so the window lives on for the next row, and accepted when idle.
        EXPECT_EQ(layer::RequestClose(main), row.closeEnabled)
            << "the close button honours the system menu";
        // The close takes effect through the message queue, so the window is looked at after the
        // queue has been emptied.
        layer::DrainMessages();
        if (row.closeEnabled) {
            EXPECT_FALSE(IsWindow(main)) << "Close when idle ends the application";
        }
    }
}

TEST_F(WindowShellTest, DialogButtonsAndKeys)
{
    struct Row {
        const char* name;
        std::function<void()> act;
        // When mainAlive is false both windows are gone and the two visibility values are not
        // looked at.
        bool mainVisible, dialogVisible, mainAlive;
    };
    const Row rows[] = {
        {"View shows the main window and hides the dialog",
         [] { layer::ClickButton(GetDlgItem(progressDialog, IDC_VIEW)); }, true, false, true},
        {"Enter acts as View",
         [] { layer::PressKey(GetDlgItem(progressDialog, IDC_HELP), VK_RETURN); }, true, false,
         true},
        {"Exit ends the program", [] { layer::ClickButton(GetDlgItem(progressDialog, IDC_EXIT)); },
         false, false, false},
        {"Esc acts as Exit", [] { layer::PressKey(progressDialog, VK_ESCAPE); }, false, false,
         false},
        {"Alt+x presses Exit",
         [] {
             // The message is made by hand and given straight to IsDialogMessageA, the function
             // that matches an Alt+letter character to a button's underlined letter. No key press
             // has to be routed through the queue for it.
             MSG m{progressDialog, WM_SYSCHAR, 'x', 0, 0, {0, 0}};
             IsDialogMessageA(progressDialog, &m);
         },
         false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row may have destroyed the windows or left the dialog hidden, so each one starts again
        // from empty windowing and its own Start.
        layer::ResetWindowing();
        ResetTextWindows();
        HWND main = Start();
        row.act();
        layer::DrainMessages();
        EXPECT_EQ(IsWindow(main) != 0, row.mainAlive);
        if (!row.mainAlive) {
            EXPECT_EQ(mainWindow, nullptr);
            EXPECT_EQ(progressDialog, nullptr) << "the dialog dies with its owner";
            continue;
        }
        EXPECT_EQ(IsWindowVisible(main) != 0, row.mainVisible);
        // Start left the main window disabled, so being enabled here is the work of the button or
        // key, as is the focus checked below.
        EXPECT_TRUE(IsWindowEnabled(main));
        EXPECT_EQ(IsWindowVisible(progressDialog) != 0, row.dialogVisible);
        EXPECT_EQ(GetFocus(), main);
    }
}

TEST_F(WindowShellTest, HelpButtonOpensAboutAndAboutsResultsBecomeCommands)
{
    Start();
    std::string caption, release;
    // Runs while About is still open, the one time its caption and release line can be read.
    // Clicking a button ends the dialog, so the texts are taken first.
    answer = [&](HWND dialog) {
        caption = TextOf(dialog);
        release = ItemText(dialog, 1090);
        layer::ClickButton(GetDlgItem(dialog, 1038));  // About's Help: the help contents
    };
    layer::ClickButton(GetDlgItem(progressDialog, IDC_HELP));
    layer::DrainMessages();
    EXPECT_EQ(modalCount, 1);
    EXPECT_EQ(caption, "Orvane Windows PeelBOX");
    EXPECT_EQ(release, "Rel. 2.04.97.10");
    layer::DrainMessages();
    // The same help command that CMD_HELP_CONTENTS gives in the next test: the button pressed in
    // About has come back to the main window as a command.
    EXPECT_EQ(layer::LastHelpCall().command, HELP_FINDER);
    EXPECT_NE(layer::LastHelpCall().file.find("peelbox.hlp"), std::string::npos);
}

TEST_F(WindowShellTest, MenusAndHelpCommands)
{
    HWND main = Start();
    TextWindowState& s = State();
    struct Item {
        HMENU menu;
        UINT id;
        const char* text;
    };
    // The ids are literal numbers rather than the CMD_ constants, so the table checks the menu
    // resource independently of the header's values.
    const Item items[] = {
        {s.fileMenu, 31, "&Abort"},
        {s.fileMenu, 34, "E&xit"},
        {s.editMenu, 33, "&Save Buffer..."},
        {s.helpMenu, 26, "&Contents"},
        {s.helpMenu, 27, "&Search for Help on..."},
        {s.helpMenu, 29, "&How to Use Help"},
        {s.helpMenu, 30, "&About Orvane Windows PeelBOX..."},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        char text[128];
        // A missing item gives length 0 and stops the test here, before the unfilled text buffer
        // would be compared.
        ASSERT_GT(GetMenuStringA(item.menu, item.id, text, sizeof text, MF_BYCOMMAND), 0);
        EXPECT_STREQ(text, item.text);
    }
    EXPECT_EQ(GetMenuItemCount(GetMenu(main)), 3);
    // 0xFFFFFFFF is GetMenuState's answer for an id the menu does not have; a grayed item would
    // give its flags instead.
    EXPECT_EQ(GetMenuState(s.fileMenu, CMD_SET_OPTIONS, MF_BYCOMMAND), 0xFFFFFFFFu)
        << "35 has no menu item";
    struct Help {
        WPARAM command;
        UINT helpCommand;
        UINT_PTR data;
        const char* file;
    };
    const Help helps[] = {{CMD_HELP_CONTENTS, HELP_FINDER, 0, "peelbox.hlp"},
                          {CMD_HELP_ON_HELP, HELP_HELPONHELP, 0, "winhlp32.hlp"},
                          {CMD_ACKNOWLEDGMENTS, HELP_CONTEXT, 20108, "peelbox.hlp"}};
    for (const Help& h : helps) {
        SCOPED_TRACE(h.command);
        // The count runs on over the rows, so the difference is checked. It proves that one
        // command makes exactly one help call, and that the values read below are not left from
        // the row before.
        int before = layer::HelpCallCount();
        SendMessageA(main, WM_COMMAND, h.command, 0);
        EXPECT_EQ(layer::HelpCallCount(), before + 1);
        EXPECT_EQ(layer::LastHelpCall().command, h.helpCommand);
        EXPECT_EQ(layer::LastHelpCall().data, h.data);
        EXPECT_NE(layer::LastHelpCall().file.find(h.file), std::string::npos);
    }
    SendMessageA(main, WM_COMMAND, CMD_HELP_SEARCH, 0);
    EXPECT_EQ(layer::LastHelpCall().command, HELP_PARTIALKEY);
    // For HELP_PARTIALKEY the data is a pointer to the search key, not a number, hence the cast.
    // The key is the empty string.
    EXPECT_STREQ(reinterpret_cast<const char*>(layer::LastHelpCall().data), "");
    // A menu choice sends WM_COMMAND with a high word of 0. Here the high word is 1 while the low
    // word is still CMD_EXIT, so a handler that looked at the low word alone would end the
    // application.
    EXPECT_EQ(SendMessageA(main, WM_COMMAND, MAKEWPARAM(CMD_EXIT, 1), 0), 1)
        << "a command with a high word is passed on, not taken as Exit";
    EXPECT_TRUE(IsWindow(main));
}

TEST_F(WindowShellTest, AbortDuringARunMakesExitAvailable)
{
    Start();
    // No engine runs in this test. The processing state and engineRunning are set by hand, so that
    // the Abort button is shown, enabled and has a run to stop.
    SetProcessingState(0);
    engineRunning = true;
    layer::ClickButton(GetDlgItem(progressDialog, IDC_ABORT));
    layer::DrainMessages();
    engineRunning = false;
    EXPECT_TRUE(abortRequested);
    // SetUp does not set engineRunning or abortRequested itself, so the test puts both back. A
    // request left standing would end the process at the next message of a later run.
    abortRequested = false;
    // The click has also brought the window back to the idle state: the three checks match the
    // idle row of the SetProcessingState test.
    EXPECT_TRUE(Enabled(State().fileMenu, CMD_EXIT));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(progressDialog, IDC_ABORT)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(progressDialog, IDC_HELP)));
}

TEST_F(WindowShellTest, AbortStopsTheRunAtTheNextMessage)
{
    Start();
    engineRunning = true;
    abortRequested = true;
    // EXPECT_EXIT runs the call in a child process and checks its exit code. This process goes on
    // with both flags still set, which is why they are cleared below.
    EXPECT_EXIT(Info("  inflating: x\n"), ::testing::ExitedWithCode(255), "");
    abortRequested = false;
    engineRunning = false;
}

TEST_F(WindowShellTest, InfoAfterTheMainWindowIsGoneEndsTheProcess)
{
    HWND main = Start();
    DestroyWindow(main);
    // Code 0 here, against 255 after an abort: a message that finds no main window ends the
    // process as a normal exit.
    EXPECT_EXIT(Info("more\n"), ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowShellTest, InfoFillsTheWindowAndTheMemberLine)
{
    Start();
    // The result is a line in two parts: this call leaves it open, and the next one completes it
    // with the newline.
    Info("%11s: %-22s  %s%s", "inflating", "a.txt", "", "");
    Info(" OK\n");
    EXPECT_EQ(ItemText(progressDialog, 1090), " OK\n")
        << "the member line shows the latest message";
    EXPECT_EQ(State().lineIndex, 1);
    // The newline ends the line and is not stored, so the text at bufferStart stops after OK. %11s
    // puts 2 blanks before the 9 letters of "inflating"; %-22s pads the 5 of "a.txt" with 17, and
    // 2 more blanks stand in the format itself.
    EXPECT_EQ(std::string(State().bufferStart),
              "  inflating: a.txt" + std::string(17 + 2, ' ') + " OK");
    const char* farFormat =
        "Write to Disk Error:  Problem writing %Fs.\n";  // as string 30031 has it
    // In standard C, %F is a conversion for a floating-point number. Left in the format, %Fs would
    // take the string argument for a double and print an "s" after it, so the prefix must go
    // before formatting.
    Info(farFormat, "x.txt");
    EXPECT_EQ(ItemText(progressDialog, 1090), "Write to Disk Error:  Problem writing x.txt.\n")
        << "the F size prefix is dropped";
    std::string big(5000, 'c');
    // The result is the length of the full message, 5,000, and not of the copy that is cut for the
    // member line.
    int length = Info("%s", big.c_str());
    EXPECT_EQ(length, 5000) << "a message longer than messageBuffer reaches the window whole";
    EXPECT_EQ(ItemText(progressDialog, 1090).size(), 4095u) << "the member line gets the cut copy";
}

TEST_F(WindowShellTest, TextsThatNeedNoFormattingArriveAsFormatted)
{
    // Such texts are copied rather than formatted: the bytes, the result and the member line
    // must be what formatting gives.
    struct Row {
        const char* name;
        const char* format;
        const char* argument;
        std::string shown;
    };
    // The result must count what is shown, not what the format holds: "100%% plain" has 11
    // characters and gives 10, while "100%s %d done" passed as an argument keeps all its 13.
    const Row rows[] = {
        {"a string's own percent signs are not conversions", "%s", "100%s %d done",
         "100%s %d done"},
        {"a format without conversions", "plain text", nullptr, "plain text"},
        {"a doubled percent sign is still formatted", "100%% plain", nullptr, "100% plain"},
        {"the F size prefix dropped leaves a plain %s", "%Fs", "far name", "far name"},
        {"an empty string", "%s", "", ""},
    };
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window is emptied so that bufferStart holds this row's message alone; without a
        // newline the messages would run together on one line.
        ClearTextWindow(mainWindow);
        // A format without an argument is passed alone, as a null pointer given along with it
        // would be one more variadic argument than the row describes.
        int length = row.argument != nullptr ? Info(row.format, row.argument) : Info(row.format);
        EXPECT_EQ(length, static_cast<int>(row.shown.size()));
        EXPECT_EQ(std::string(State().bufferStart), row.shown);
        EXPECT_EQ(ItemText(progressDialog, 1090), row.shown);
    }
}

TEST_F(WindowShellTest, TheMemberLineFollowsANewProgressDialog)
{
    Start();
    Info("first");
    HWND first = progressDialog;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ItemText(first, 1090), "first");
    // The dialog goes and another takes its place: the line is set in the new one.
    DestroyWindow(first);
    // Destroying the dialog has to clear the global too, since Info reaches the member line
    // through the current dialog.
    ASSERT_EQ(progressDialog, nullptr);
    progressDialog = CreateDialogParamA(layer::ProgramInstance(), MAKEINTRESOURCEA(329), mainWindow,
                                        ProgressDialogProc, 0);
    ASSERT_NE(progressDialog, nullptr);
    // With the same handle for both dialogs, a line still tied to the first one would pass
    // unnoticed.
    ASSERT_NE(progressDialog, first);
    Info("second");
    EXPECT_EQ(ItemText(progressDialog, 1090), "second");
}

TEST_F(WindowShellTest, BoxesAndQuestions)
{
    Start();
    std::string caption, text;
    // Captured by reference, so changing it between the calls makes the same answer press another
    // button.
    int result = IDYES;
    answer = [&](HWND dialog) {
        caption = TextOf(dialog);
        // 0xFFFF is the id of the text in a message box: the static control's id of -1 in 16 bits.
        text = ItemText(dialog, 0xFFFF);
        layer::ClickButton(GetDlgItem(dialog, result));
    };
    EXPECT_EQ(AskYesNo("Overwrite?"), IDYES);
    EXPECT_EQ(caption, "Orvane Windows PeelBOX");
    result = IDNO;
    EXPECT_EQ(AskYesNo("Overwrite?"), IDNO);
    result = IDCANCEL;
    // ShowMessage formats its text like Info and reduces the button to a truth value: 0 for Cancel
    // or Esc, 1 for OK.
    EXPECT_EQ(ShowMessage(1, "cap", "%d files", 3), 0);
    EXPECT_EQ(text, "3 files");
    result = IDOK;
    EXPECT_EQ(ShowMessage(1, "cap", "x"), 1);
    answer = [&](HWND dialog) { layer::PressKey(dialog, VK_ESCAPE); };
    EXPECT_EQ(AskYesNo("?"), IDNO) << "Esc in a Yes/No box gives No";
    EXPECT_EQ(ShowMessage(1, "cap", "x"), 0);
    // A missing string: the fallback text is shown and returned.
    answer = [&](HWND dialog) {
        text = ItemText(dialog, 0xFFFF);
        caption = TextOf(dialog);
        layer::ClickButton(GetDlgItem(dialog, IDOK));
    };
    EXPECT_STREQ(LoadResString(12345), "SE1: 12345");
    EXPECT_EQ(text, "SE1: 12345");
    EXPECT_EQ(caption, "Error");
    // 77777 - 65536 = 12241, the number in the fallback text. The box it opens is closed by the
    // same answer as the one before.
    EXPECT_STREQ(LoadResString2(77777), "SE2: 12241") << "the number is cut to 16 bits";
}

TEST_F(WindowShellTest, WarnBox)
{
    Start();
    struct Row {
        const char* name;
        int quiet;
        bool dialogVisible;
        bool written, boxed;
    };
    // The two outputs depend on one setting each. The text is written unless quiet is set, and the
    // box appears when the progress dialog is visible, so the four rows cover the four
    // combinations.
    const Row rows[] = {
        {"written and boxed", 0, true, true, true},
        {"dialog hidden: written only", 0, false, true, false},
        {"quiet and hidden: nothing", 1, false, false, false},
        {"quiet, dialog shown: box only", 1, true, false, true},
    };
    std::string boxed;
    answer = [&](HWND dialog) {
        boxed = ItemText(dialog, 0xFFFF);
        layer::ClickButton(GetDlgItem(dialog, IDOK));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearTextWindow(mainWindow);
        engineOptions.quiet = row.quiet;
        ShowWindow(progressDialog, row.dialogVisible ? SW_SHOW : SW_HIDE);
        modalCount = 0;
        // Cleared along with the count, so that a text from the row before cannot stand in for a
        // box that did not appear.
        boxed.clear();
        // The percent signs have no arguments behind them. A text treated as a format anywhere on
        // the way would read an argument that was never passed.
        WarnBox("100% of %s done\n");
        // The window's line lacks the newline, which only ended it; the box below gets the text
        // with the newline still in place.
        EXPECT_EQ(std::string(State().bufferStart) == "100% of %s done", row.written)
            << "written unchanged";
        EXPECT_EQ(modalCount == 1, row.boxed);
        if (row.boxed) {
            EXPECT_EQ(boxed, "100% of %s done\n");
        }
    }
}

TEST_F(WindowShellTest, ProgressBarSplitAndCompletionLook)
{
    // The bar is 339 wide, and the split is 339 * done / total rounded down: 5 of 10 gives 169.5,
    // so 169, and 3 of 10 gives 101.7, so 101.
    const RECT bar{0, 0, 339, 6};
    struct Row {
        const char* name;
        // The counts are unsigned 32-bit numbers. 339 * 2,000,000,000 is far more than 32 bits
        // hold, so the product needs a wider type to give 169 in the row with large counts.
        uint32_t total, done;
        int state;
        LONG split;
        COLORREF doneColour, restColour;
    };
    const COLORREF hi = GetSysColor(COLOR_HIGHLIGHT), face = GetSysColor(COLOR_BTNFACE),
                   black = RGB(0, 0, 0);
    const Row rows[] = {
        {"no members: all remainder", 0, 0, 0, 0, hi, black},
        {"half done", 10, 5, 0, 169, hi, black},
        {"all done", 7, 7, 0, 339, hi, black},
        {"large counts do not wrap", 4000000000u, 2000000000u, 0, 169, hi, black},
        {"completed: the dialog's colour", 10, 3, 100, 101, face, face},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        progressTotal = row.total;
        progressDone = row.done;
        progressState = row.state;
        // Needs no window: the look follows from the rectangle, the system colours and the three
        // progress globals, and Start is called only after these rows.
        BarLook look = ProgressBarLook(bar);
        EXPECT_EQ(look.split, row.split);
        EXPECT_EQ(look.done, row.doneColour);
        EXPECT_EQ(look.rest, row.restColour);
    }
    // More done than the total is drawn as a full bar and stored back.
    Start();
    progressTotal = 4;
    progressDone = 9;
    progressState = 0;
    // The repaint is only posted. The correction of progressDone from 9 to 4 comes with handling
    // it, so the queue is emptied before the check.
    PostProgressRepaint();
    layer::DrainMessages();
    EXPECT_EQ(progressDone, 4u);
}

TEST_F(WindowShellTest, CenterWindow)
{
    Start();
    RECT r;
    GetWindowRect(progressDialog, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Start alone has already centred the dialog on the screen; CenterWindow has not yet been
    // called by the test.
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    CenterWindow(progressDialog, nullptr);
    RECT b;
    GetWindowRect(GetDlgItem(progressDialog, IDC_VIEW), &b);
    POINT cursor = layer::LastCursorPos();
    EXPECT_EQ(cursor.x, (b.left + b.right) / 2) << "the mouse goes to the default button";
    EXPECT_EQ(cursor.y, (b.top + b.bottom) / 2);
    // With a reference near the right edge the window is kept on the screen.
    MoveWindow(mainWindow, GetSystemMetrics(SM_CXSCREEN) - 50, 10, 100, 100, FALSE);
    // The reference's middle lies exactly on the right edge of the screen, 50 in from its left
    // side, so a dialog centred on it would reach half its width outside. It is moved back until
    // its right edge meets the screen's.
    CenterWindow(progressDialog, mainWindow);
    GetWindowRect(progressDialog, &r);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
    // The same rule at the top: with a dialog 200 high, 10 + (100 - 200) / 2 is -40, which becomes
    // 0.
    EXPECT_EQ(r.top, 10 + (100 - h) / 2 > 0 ? 10 + (100 - h) / 2 : 0);
}

TEST_F(WindowShellTest, OverwriteDialogResults)
{
    Start();
    char path[MEMBER_NAME_SIZE] = "out/a.txt";
    struct Row {
        const char* name;
        int button;  // 0: Esc
        int result;
    };
    // The dialog's result is the id of the button pressed; Esc gives 2, the id of Cancel.
    const Row rows[] = {{"Yes", 6, 6},
                        {"No", 7, 7},
                        {"All", 5, 5},
                        {"None", 4, 4},
                        {"Rename", 1, 1},
                        {"Cancel", 2, 2},
                        {"Esc acts as Cancel", 0, 2}};
    std::string text, caption;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer = [&](HWND dialog) {
            text = ItemText(dialog, 4207);
            caption = TextOf(dialog);
            if (row.button)
                layer::ClickButton(GetDlgItem(dialog, row.button));
            else
                layer::PressKey(dialog, VK_ESCAPE);
        };
        // Set before each prompt, as the prompt is expected to find the overwrite dialog marked
        // active and to leave 0 behind whatever the answer.
        activeDialogId = DIALOG_OVERWRITE;
        EXPECT_EQ(OverwritePrompt(path), row.result);
        EXPECT_EQ(activeDialogId, 0);
        EXPECT_EQ(caption, "Orvane Windows PeelBOX");
        EXPECT_EQ(text,
                  "The file out/a.txt already exists.\n\r\n\rSelect an overwrite option, rename "
                  "the output "
                  "file or cancel processing.");
    }
    // A path too long for the 300-character area is cut at its front; the text stays whole.
    std::string longPath = std::string(260, 'd') + "/tail.txt";
    std::snprintf(path, sizeof path, "%s", longPath.c_str());
    answer = [&](HWND dialog) {
        text = ItemText(dialog, 4207);
        layer::ClickButton(GetDlgItem(dialog, 7));
    };
    activeDialogId = DIALOG_OVERWRITE;
    EXPECT_EQ(OverwritePrompt(path), 7);
    // The fixed words take 101 characters. In an area of 300 that leaves 198 for the path: "..."
    // and its last 195 characters, here 186 times "d" and "/tail.txt". The file's own name
    // therefore stays readable.
    EXPECT_EQ(text.size(), OVERWRITE_AREA - 1);
    EXPECT_EQ(text.rfind("The file ...", 0), 0u);
    EXPECT_NE(text.find("d/tail.txt already exists."), std::string::npos);
    EXPECT_NE(text.find("cancel processing."), std::string::npos);
}

TEST_F(WindowShellTest, RenameDialogResults)
{
    Start();
    struct Row {
        const char* name;
        const char* typed;  // nullptr: Cancel
        int result;
        const char* after;
    };
    // A path longer than Win32's 260 (this platform's limit is a whole path) comes back whole.
    const std::string longName = std::string(300, 'r') + "/renamed.txt";
    const Row rows[] = {{"OK takes the new name", "renamed.txt", 1, "renamed.txt"},
                        {"a long path is taken whole", longName.c_str(), 1, longName.c_str()},
                        {"an empty name is taken as it is", "", 1, ""},
                        {"Cancel leaves the name", nullptr, 2, "out/a.txt"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, since the prompt writes the accepted name into this buffer.
        char name[MEMBER_NAME_SIZE] = "out/a.txt";
        std::string shown, field;
        int focusId = 0;
        answer = [&](HWND dialog) {
            shown = ItemText(dialog, 10500);
            field = ItemText(dialog, 210);
            // Read before the answer touches the dialog, so it shows where the dialog itself has
            // put the focus.
            focusId = GetDlgCtrlID(GetFocus());
            if (row.typed == nullptr) {
                layer::ClickButton(GetDlgItem(dialog, IDCANCEL));
                return;
            }
            SetDlgItemTextA(dialog, 210, row.typed);
            // Enter in the name field acts as OK and gives 1, for an empty name as well: the
            // dialog does not refuse it.
            layer::PressKey(GetDlgItem(dialog, 210), VK_RETURN);
        };
        EXPECT_EQ(RenamePrompt(name), row.result);
        EXPECT_STREQ(name, row.after);
        EXPECT_EQ(shown, "out/a.txt ");
        EXPECT_EQ(field, "out/a.txt");
        EXPECT_EQ(focusId, 210) << "the focus is in the name field";
    }
}

// The rename field takes no more than the answer's buffer holds: typing and pasting stop there
// with a beep, a paste at a character start, and what the field shows is what comes back.
TEST_F(WindowShellTest, TheRenameFieldTakesWhatTheBufferHolds)
{
    Start();
    const size_t limit = MEMBER_NAME_MAX;  // 4,095 bytes and the terminator
    const std::string e = "\xC3\xA9";      // "é", two bytes
    std::string twoByteNames;
    for (int i = 0; i < 2500; i++) twoByteNames += e;  // 5,000 bytes
    struct Row {
        const char* name;
        std::string start, paste, typed;  // the field's text, then a paste over the end, then keys
        std::string after;
        int beeps;
    };
    // In the first row the field starts with 4,094 bytes, so "b" fills the last place and "c" is
    // refused with the one beep. The two-byte row ends at 4,094, not 4,095: the limit is odd, and
    // one more byte would be half a character.
    const Row rows[] = {
        {"typing stops at the limit", std::string(limit - 1, 'a'), "", "bc",
         std::string(limit - 1, 'a') + "b", 1},
        {"a 5,000-byte paste is cut at the limit", "", std::string(5000, 'p'), "",
         std::string(limit, 'p'), 1},
        {"a paste of two-byte characters is cut at a character start", "", twoByteNames, "",
         twoByteNames.substr(0, limit - 1), 1},
        {"a paste that fits is taken whole", "a/", "b.txt", "", "a/b.txt", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char name[MEMBER_NAME_SIZE] = "out/a.txt";
        std::string shown;
        answer = [&](HWND dialog) {
            HWND field = GetDlgItem(dialog, 210);
            SetWindowTextA(field, row.start.c_str());
            // Takes away any selection, so that the paste adds to the start text instead of
            // replacing it: "a/" and "b.txt" must give "a/b.txt".
            SendMessageA(field, EM_SETSEL, static_cast<WPARAM>(-1), -1);
            if (!row.paste.empty()) {
                EXPECT_TRUE(layer::PutTextOnClipboard(field, row.paste));
                SendMessageA(field, WM_PASTE, 0, 0);
            }
            layer::TypeText(field, row.typed.c_str());
            shown = TextOf(field);
            layer::PressKey(field, VK_RETURN);
        };
        // BeepCount runs on over the rows, so the difference is what this prompt caused. A cut
        // paste beeps once, not once for each byte lost.
        int beeps = layer::BeepCount();
        EXPECT_EQ(RenamePrompt(name), 1);
        EXPECT_EQ(layer::BeepCount() - beeps, row.beeps);
        EXPECT_EQ(shown, row.after);
        EXPECT_EQ(std::string(name), row.after);
    }
}

// The password dialog reads the member's 12 header bytes through TakeByte.
class PasswordTest : public WindowShellTest {
protected:
    // The member's input: archive.buffer points straight into this array, so it must not be used
    // after the fixture has gone.
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    void SetUp() override
    {
        WindowShellTest::SetUp();
        // A kept password outlives a prompt and would open the next test's member without a
        // dialog.
        ForgetPassword();
        ResetArchiveState();
    }
    void TearDown() override
    {
        ForgetPassword();
        // The pointer leads into this fixture's header array, so it is cleared before the archive
        // state is reset.
        archive.buffer = nullptr;
        ResetArchiveState();
        WindowShellTest::TearDown();
    }
    // A member whose header opens with password.
    void Member(const char* password)
    {
        // The password check compares the last deciphered header byte with the top byte of the
        // CRC, here 0xAB. Bit 0 of the general flags marks the member as encrypted.
        archive.expectedCrc = 0xAB000000u;
        archive.generalFlags = 1;
        CipherKeys keys;
        PrimeKeys(keys, password);
        for (int i = 0; i < ENCRYPTION_HEADER_SIZE; i++) {
            // The first 11 bytes are mere filling (0, 7, 14 up to 70); the last carries the check
            // value. One byte decides, so about one wrong password in 256 would pass by chance: a
            // new wrong password in these tests has to be one that fails.
            uint8_t plain = i == ENCRYPTION_HEADER_SIZE - 1 ? 0xAB : static_cast<uint8_t>(i * 7);
            // The keystream byte is taken before the keys move on, and they move on with the plain
            // byte, not the enciphered one. Deciphering repeats the same steps, so another order
            // would give a header that no password opens.
            header[i] = plain ^ KeystreamByte(keys);
            AdvanceKeys(keys, plain);
        }
        archive.buffer = header;
        archive.bufferPos = 0;
        // The input holds these 12 bytes and nothing after them, so a header can be taken from it
        // once only.
        archive.bufferLeft = ENCRYPTION_HEADER_SIZE;
        archive.compressedLeft = ENCRYPTION_HEADER_SIZE;
        archive.encryptionHeaderRead = false;  // a new member, as PrepareMemberDecode leaves it
        archive.deciphering = false;
        std::snprintf(archive.memberName, sizeof archive.memberName, "secret.txt");
    }
};

TEST_F(PasswordTest, Results)
{
    Start();
    struct Row {
        const char* name;
        std::vector<std::string> answers;  // "[Skip]", "[Cancel]" or a typed password
        int result;
        int prompts;
        int beeps;
    };
    const Row rows[] = {
        {"the right password", {"open"}, 0, 1, 0},
        {"an empty password beeps and asks again", {"", "open"}, 0, 2, 1},
        {"a wrong one beeps and asks again", {"shut", "open"}, 0, 2, 1},
        {"Skip beeps and gives 5", {"[Skip]"}, 5, 1, 1},
        {"Cancel beeps and gives 2", {"[Cancel]"}, 2, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, "open" kept from the row before would open the member with no prompt, and
        // prompts would stay empty.
        ForgetPassword();
        Member("open");
        size_t next = 0;
        std::vector<std::string> prompts;
        answer = [&](HWND dialog) {
            prompts.push_back(ItemText(dialog, 1088));
            // The answers start again from the first when the prompt asks more often than planned.
            // The index stays in range, and the extra prompt shows up in the count.
            const std::string& a = row.answers[next++ % row.answers.size()];
            if (a == "[Skip]")
                layer::ClickButton(GetDlgItem(dialog, 5));
            else if (a == "[Cancel]")
                layer::ClickButton(GetDlgItem(dialog, IDCANCEL));
            else {
                SetDlgItemTextA(dialog, 4682, a.c_str());
                layer::ClickButton(GetDlgItem(dialog, IDOK));
            }
        };
        int beeps = layer::BeepCount();
        EXPECT_EQ(PasswordPrompt(), row.result);
        EXPECT_EQ(static_cast<int>(prompts.size()), row.prompts);
        EXPECT_EQ(layer::BeepCount() - beeps, row.beeps);
        // Stops before prompts[0] is read if the dialog never appeared.
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts[0], "secret.txt password: ");
        if (prompts.size() > 1) {
            // The second prompt replaces the member's name with the complaint, for an empty
            // password just as for a wrong one.
            EXPECT_EQ(prompts[1], "password incorrect--reenter: ");
        }
    }
}

// The password field takes the 80 characters the buffer holds: an 81st typed one is refused
// with a beep, so the password tried is the one the field shows.
TEST_F(PasswordTest, TheFieldTakesWhatTheBufferHolds)
{
    Start();
    const std::string password(80, 'k');  // the buffer: 80 characters and the terminator
    Member(password.c_str());
    std::string kept;
    int beepsWhileTyping = 0;
    answer = [&](HWND dialog) {
        HWND field = GetDlgItem(dialog, 4682);
        int before = layer::BeepCount();
        layer::TypeText(field, (password + "x").c_str());
        // Taken inside the answer, so that beeps from closing the dialog are not mixed with those
        // from typing.
        beepsWhileTyping = layer::BeepCount() - before;
        kept = TextOf(field);
        layer::ClickButton(GetDlgItem(dialog, IDOK));
    };
    // The member opens with exactly the 80 characters, so 0 shows that the refused "x" did not
    // reach the password that was tried.
    EXPECT_EQ(PasswordPrompt(), 0);
    EXPECT_EQ(beepsWhileTyping, 1);
    EXPECT_EQ(kept, password);
}

TEST_F(PasswordTest, AKeptPasswordClosesTheDialogBeforeItIsShown)
{
    Start();
    Member("open");
    answer = [](HWND dialog) {
        SetDlgItemTextA(dialog, 4682, "open");
        layer::ClickButton(GetDlgItem(dialog, IDOK));
    };
    EXPECT_EQ(PasswordPrompt(), 0);
    EXPECT_EQ(modalCount, 1);
    Member("open");
    // The answer is still set and would type the right password again, so the result alone proves
    // nothing; the unchanged modalCount does.
    EXPECT_EQ(PasswordPrompt(), 0);
    EXPECT_EQ(modalCount, 1) << "the second member opens without a prompt";
    // The kept "open" does not fit this member, so the dialog has to appear after all, and Skip
    // ends it with 5.
    Member("other");
    answer = [](HWND dialog) { layer::ClickButton(GetDlgItem(dialog, 5)); };
    EXPECT_EQ(PasswordPrompt(), 5);
    EXPECT_EQ(modalCount, 2);
}

TEST_F(PasswordTest, TheKeptPasswordIsTriedWithoutADialogOnAHeaderReadOnce)
{
    Start();
    Member("open");
    EXPECT_FALSE(KeptPasswordOpens()) << "no password kept yet";
    int typed = 0;
    answer = [&](HWND dialog) {
        // The right password the first time; should it not open the member, Cancel.
        if (typed++ > 0) return layer::ClickButton(GetDlgItem(dialog, IDCANCEL)), void();
        // The password follows from the member's name: "secret.txt" gets "open", and "other.txt",
        // the one beginning with "o", gets "other".
        SetDlgItemTextA(dialog, 4682, archive.memberName[0] == 'o' ? "other" : "open");
        layer::ClickButton(GetDlgItem(dialog, IDOK));
    };
    EXPECT_EQ(PasswordPrompt(), 0);
    Member("open");
    EXPECT_TRUE(KeptPasswordOpens());
    EXPECT_TRUE(archive.deciphering);
    EXPECT_EQ(modalCount, 1) << "the kept password opens the member without the dialog";
    // Another password: the check fails, and the prompt after it checks the same header bytes
    // (the member's input is not taken a second time).
    Member("other");
    // Written after Member, which always sets the name to "secret.txt".
    std::snprintf(archive.memberName, sizeof archive.memberName, "other.txt");
    EXPECT_FALSE(KeptPasswordOpens());
    EXPECT_FALSE(archive.deciphering);
    EXPECT_EQ(modalCount, 1);
    // Back to 0, as any higher value would make the answer press Cancel at its first call.
    typed = 0;
    // KeptPasswordOpens has already used up the 12 input bytes. The right password can succeed
    // here only because the header was kept from that first reading.
    EXPECT_EQ(PasswordPrompt(), 0);
    EXPECT_EQ(typed, 1);
    EXPECT_EQ(modalCount, 2);
}

TEST_F(PasswordTest, ALongMemberNameIsCutToThePromptArea)
{
    Start();
    Member("open");
    // The longest name the array holds, with its terminator in the last place.
    std::string name(MEMBER_NAME_SIZE - 1, 'n');
    std::snprintf(archive.memberName, sizeof archive.memberName, "%s", name.c_str());
    std::string prompt;
    answer = [&](HWND dialog) {
        prompt = ItemText(dialog, 1088);
        layer::ClickButton(GetDlgItem(dialog, IDCANCEL));
    };
    EXPECT_EQ(PasswordPrompt(), 2);
    EXPECT_EQ(prompt.size(), PASSWORD_PROMPT_AREA - 1);
    EXPECT_EQ(prompt.rfind("...", 0), 0u);
    // The 11 characters of " password: " survive whole, so it is the name that is shortened, from
    // its front.
    EXPECT_EQ(prompt.substr(prompt.size() - 11), " password: ");
}

// Reads in binary, so that the \r\n pairs the tests compare arrive unchanged. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds a temporary folder of its own to each test, removed with its contents in TearDown, so that
// saved files cannot meet those of another test.
class SaveBufferTest : public WindowShellTest {
protected:
    std::string folder;
    void SetUp() override
    {
        WindowShellTest::SetUp();
        // A writable array, because mkdtemp replaces the X's in place with the name it has chosen.
        char name[] = "/tmp/peelbox-save-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        WindowShellTest::TearDown();
    }
    std::string Save(const std::string& name)
    {
        std::string path = folder + "/" + name;
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WriteBufferFile(file, "Orvane Windows PeelBOX", State()), 0);
        // Closed before the file is read back, so the text compared is that of a finished file.
        CloseHandle(file);
        return ReadFile(path);
    }
};

TEST_F(SaveBufferTest, FileFormat)
{
    Start();
    EXPECT_EQ(Save("empty.txt"), "Orvane Windows PeelBOX\r\n\r\n\r\n")
        << "right after start-up: the title, a blank line and one empty line";
    // The pair \n\r counts as one line break: "second" is followed directly by "third", with no
    // empty line between them.
    Info("first  \nsecond\n\rthird");
    EXPECT_EQ(Save("lines.txt"), "Orvane Windows PeelBOX\r\n\r\nfirst  \r\nsecond\r\nthird\r\n")
        << "trailing blanks are kept; the current line is written";
    Info("\n");
    // The newline opens a new, empty current line, which is written as well: one \r\n more than in
    // the save before.
    EXPECT_EQ(Save("open.txt"), "Orvane Windows PeelBOX\r\n\r\nfirst  \r\nsecond\r\nthird\r\n\r\n");
    // Only the lines still kept after dropping.
    ClearTextWindow(mainWindow);
    // Each message is 96 bytes, 48,000 in all, enough to make the window drop its oldest lines.
    for (int i = 0; i < 500; i++) Info("%04d %s\n", i, std::string(90, 'l').c_str());
    std::string saved = Save("dropped.txt");
    char first[8];
    // The lines are numbered from 0, so the number of dropped lines is also the number at the
    // start of the first one kept.
    std::snprintf(first, sizeof first, "%04d", State().discardedLines);
    EXPECT_EQ(saved.substr(0, 28),
              "Orvane Windows PeelBOX\r\n\r\n" + std::string(first).substr(0, 2));
    // The title's 22 characters and two \r\n pairs make 26, so the first line's four digits stand
    // at 26 to 29.
    EXPECT_EQ(saved.substr(26, 4), first);
    EXPECT_EQ(saved.substr(saved.size() - 8), "llll\r\n\r\n");
}

TEST_F(SaveBufferTest, AShortWriteIsReported)
{
    Start();
    Info("text\n");
    // On Linux this device can be opened for writing, but writes to it fail as on a full disk.
    HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full here";
    // 1 reports the failed write, against the 0 that Save expects.
    EXPECT_EQ(WriteBufferFile(full, "title", State()), 1);
    CloseHandle(full);
}

TEST_F(SaveBufferTest, TheCommandAsksForTheNameAndOffersItAgain)
{
    HWND main = Start();
    Info("saved line\n");
    std::string target = folder + "/buffer.txt";
    std::vector<std::string> offered;
    answer = [&](HWND dialog) {
        // Tells the two windows apart: the file dialog has an edit field among its children, the
        // replace question has none.
        HWND edit = FindWindowExA(dialog, nullptr, "EDIT", nullptr);
        if (edit == nullptr) {  // the replace question of the second save
            layer::ClickButton(GetDlgItem(dialog, IDYES));
            return;
        }
        // Recorded before the field is overwritten with the target. The replace question returns
        // earlier, so two saves give two entries although a third window appears.
        offered.push_back(TextOf(edit));
        SetWindowTextA(edit, target.c_str());
        layer::PressKey(edit, VK_RETURN);
    };
    SendMessageA(main, WM_COMMAND, CMD_SAVE_BUFFER, 0);
    EXPECT_EQ(ReadFile(target), "Orvane Windows PeelBOX\r\n\r\nsaved line\r\n\r\n");
    SendMessageA(main, WM_COMMAND, CMD_SAVE_BUFFER, 0);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], std::string(moduleBaseName) + ".txt");
    EXPECT_NE(offered[1].find("buffer.txt"), std::string::npos)
        << "the second save offers the first name";
    // Cancel writes nothing.
    answer = [](HWND dialog) { layer::PressKey(dialog, VK_ESCAPE); };
    // The file of the earlier saves is removed first, so that finding none afterwards shows the
    // cancelled save wrote nothing.
    unlink(target.c_str());
    SendMessageA(main, WM_COMMAND, CMD_SAVE_BUFFER, 0);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

}  // namespace
