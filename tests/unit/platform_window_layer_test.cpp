// The windowing layer on its own: queue order and painting, destruction of owned windows and
// children, modal dialogs and message boxes, the dialog keyboard, and the console backend's
// prompts and standard-output rule (standard streams redirected by the test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"

namespace {

// Log shared by RecordingProc, which appends, and the tests, which compare the whole vector, so
// the order of entries counts. SetUp clears it after the windowing reset, so a test starts with an
// empty log.
std::vector<std::string> events;
// Window procedure of the "RECORD" class. It only observes: each message still goes on to
// DefWindowProcA. For WM_PAINT that matters, because the default handling is what validates the
// window; without it the window would go on asking to be painted.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The name is read from the window at each message, so the tests tell windows apart by the
    // title given to Make. A title longer than 63 characters would be cut in the log.
    char name[64];
    GetWindowTextA(window, name, sizeof name);
    if (message == WM_PAINT) {
        events.push_back(std::string("paint ") + name);
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_DESTROY) events.push_back(std::string("destroy ") + name);
    // wParam goes into the entry so that two posts can be told apart: a post of 1 to "b" becomes
    // "user b 1".
    if (message == WM_USER)
        events.push_back(std::string("user ") + name + " " + std::to_string(wParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

// A dialog of our own: an edit field with its label, OK (default), "&Skip" and Cancel, and a
// text that shows its "&".
const DialogItemTemplate testItems[] = {
    {"STATIC", "&Name:", 100, WS_VISIBLE | SS_LEFT, 5, 5, 40, 9},
    {"EDIT", "", 101, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 50, 5, 100, 12},
    {"BUTTON", "&OK", 1, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 30, 40, 14},
    {"BUTTON", "&Skip", 5, WS_VISIBLE | WS_TABSTOP, 50, 30, 40, 14},
    {"BUTTON", "Off", 6, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 95, 30, 40, 14},
    {"STATIC", "R&D", 103, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 5, 45, 40, 9},
    {"BUTTON", "&Cancel", 2, WS_VISIBLE | WS_TABSTOP, 140, 30, 40, 14},
};
// Uses the same ids as testItems (101 for the edit field, 1 and 2 for the buttons), so
// TestDialogProc and the edit field tests work on either dialog. ES_PASSWORD on the field is the
// difference that matters.
const DialogItemTemplate secretItems[] = {
    {"STATIC", "Password:", 100, WS_VISIBLE | SS_LEFT, 5, 5, 40, 9},
    {"EDIT", "", 101, WS_VISIBLE | WS_TABSTOP | ES_PASSWORD, 50, 5, 100, 12},
    {"BUTTON", "&OK", 1, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 30, 40, 14},
    {"BUTTON", "&Cancel", 2, WS_VISIBLE | WS_TABSTOP, 140, 30, 40, 14},
};
// Templates are looked up by number (701, 700) or, where the number is 0, by name. "Named Dialog"
// takes only the first 3 entries of testItems: label, edit field and OK. It therefore has no
// Cancel button, yet Esc must still give ID_CANCEL there.
const DialogTemplate testDialogs[] = {
    {701, nullptr, "Secret", WS_POPUP | WS_CAPTION, "Helv", 8, 0, 0, 190, 50, secretItems,
     sizeof secretItems / sizeof secretItems[0]},
    {700, nullptr, "Test Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU, "Helv", 8, 0, 0, 190, 50,
     testItems, sizeof testItems / sizeof testItems[0]},
    {0, "Named", "Named Dialog", WS_POPUP | WS_CAPTION, "Helv", 8, 0, 0, 190, 50, testItems, 3},
};
// Returns nullptr for an id it does not know, which LoadStringA must turn into length 0 and an
// empty buffer. MenusAndStrings checks this with id 6.
const char* FindString(unsigned id) { return id == 5 ? "five" : nullptr; }
// The 3 is the number of entries in testDialogs and must grow with that table, or a template added
// at its end would not be found.
const ProgramResources testResources = {FindString, testDialogs, 3, nullptr, 0};

// What TestDialogProc answers to WM_INITDIALOG. In Win32, TRUE lets the dialog manager set the
// first focus itself; the keyboard rows count their Tabs from the edit field, the first tab stop.
int initResult = TRUE;
// Makes TestDialogProc end the dialog while WM_INITDIALOG is still being handled. SetUp turns it
// off again.
bool endInInit = false;
// The edit field's text at the last WM_COMMAND. SetUp does not reset it, so a test that compares
// it clears it before opening the dialog.
std::string lastEdit;
// Any WM_COMMAND ends the dialog with the control id from the low word of wParam, so the result of
// DialogBoxParamA tells which button was pressed. The field has to be read before EndDialog hands
// control back to the test, as the controls are gone once the modal call returns.
INT_PTR TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        // 42 is no control id in the test dialogs, so a result of 42 can only come from here.
        if (endInInit) EndDialog(dialog, 42);
        return initResult;
    }
    if (message == WM_COMMAND) {
        // Has to hold the 1500-character line of the console dialog test plus its terminating
        // null; a smaller buffer would cut lastEdit and fail that row.
        char text[2048];
        GetDlgItemTextA(dialog, 101, text, sizeof text);
        lastEdit = text;
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    // FALSE leaves the message to the dialog manager's default handling.
    return FALSE;
}

// The script for the next modal window. A modal call does not return until its window ends, so a
// test must set this before opening one. The lambdas often capture locals by reference; that holds
// because they run inside the modal call, while those locals are alive.
std::function<void(HWND)> answer;
// Counts the calls of Respond, including those with no answer set, so a test can check that a
// dialog never got as far as being answered.
int answered = 0;
// The modal responder that SetUp registers: the layer calls it with the open dialog or message
// box, and it plays the user by running the current answer. The second parameter is the context
// pointer, registered as nullptr and not needed.
void Respond(HWND dialog, void*)
{
    answered++;
    if (answer) answer(dialog);
}

// Fixture on the headless backend. SetUp brings the layer and this file's globals to a known
// state, Make creates recording windows, and RunDialog opens dialog 700, with Respond acting as
// the user in between.
class WindowLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer::StartBackend(layer::BackendKind::HEADLESS);
        layer::SetProgramResources(&testResources);
        layer::ResetWindowing();
        layer::SetModalResponder(Respond, nullptr);
        // Registered once per process: Win32 refuses a second registration of the same class name,
        // which would fail the assertion in the next test. It also means the class has to survive
        // ResetWindowing, since later tests use it without registering it again.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA c{};
            c.lpfnWndProc = RecordingProc;
            c.lpszClassName = "RECORD";
            ASSERT_NE(RegisterClassA(&c), 0);
            // Set only after the assertion has passed, so a failed registration is tried again by
            // the next test.
            registered = true;
        }
        events.clear();
        answer = nullptr;
        answered = 0;
        initResult = TRUE;
        endInInit = false;
    }
    // The responder goes first, so nothing that happens during the reset can call back into a test
    // that has finished.
    void TearDown() override
    {
        layer::SetModalResponder(nullptr, nullptr);
        layer::ResetWindowing();
    }
    // One helper for three kinds of window: with an owner it makes an owned window, with WS_CHILD
    // in the style a child of that window, and with neither an independent top-level one.
    HWND Make(const char* name, HWND owner = nullptr, DWORD style = WS_OVERLAPPEDWINDOW)
    {
        // CreateWindowExA reads its menu argument as a control id when WS_CHILD is set, hence the
        // 9 cast to HMENU. For other windows the argument is a real menu, and null gives none.
        return CreateWindowExA(
            0, "RECORD", name, style, 0, 0, 200, 100, owner,
            (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<uintptr_t>(9)) : nullptr,
            nullptr, nullptr);
    }
    // Blocks until the dialog ends. The result is the value given to EndDialog, or -1 if the
    // dialog could not be opened or was destroyed without one.
    INT_PTR RunDialog(HWND owner = nullptr)
    {
        return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(700), owner, TestDialogProc, 0);
    }
};

TEST_F(WindowLayerTest, PostedMessagesComeFirstThenPaintForHiddenWindowsToo)
{
    HWND a = Make("a");
    HWND b = Make("b");
    ShowWindow(a, SW_SHOWNORMAL);  // b stays hidden: it is painted all the same
    // Posted to b first, though a was created first: "user b 1" ahead of "user a 2" shows that the
    // order of posting decides, not the order of the windows. Neither window is invalidated here,
    // so the paints come from their being new.
    PostMessageA(b, WM_USER, 1, 0);
    PostMessageA(a, WM_USER, 2, 0);
    layer::DrainMessages();
    const std::vector<std::string> want = {"user b 1", "user a 2", "paint a", "paint b"};
    EXPECT_EQ(events, want);
    events.clear();
    layer::DrainMessages();
    EXPECT_TRUE(events.empty()) << "painting validated both";
    RECT r{0, 0, 10, 10};
    // After a drain nothing is left to paint, so a new update region is needed. UpdateWindow then
    // has to send WM_PAINT itself, as no messages are pumped before the check.
    InvalidateRect(b, &r, FALSE);
    UpdateWindow(b);
    EXPECT_EQ(events, std::vector<std::string>{"paint b"}) << "UpdateWindow paints at once";
}

TEST_F(WindowLayerTest, QuitComesAfterTheQueueDrains)
{
    HWND a = Make("a");
    // Takes the new window's first paint out of the way, so that only the posted message and the
    // quit remain.
    layer::DrainMessages();
    // Called before the post on purpose of order: the quit must still come second. It acts as a
    // state that GetMessageA reports once the posted messages are gone, not as an entry in the
    // queue.
    PostQuitMessage(3);
    PostMessageA(a, WM_USER, 7, 0);
    MSG m;
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_USER);
    // GetMessageA returns FALSE for WM_QUIT alone, which is what ends a message loop; the exit
    // code 3 travels in wParam.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WindowLayerTest, AThreadTimerDeliversToNobody)
{
    // Without a window, Win32 does not promise to keep the requested id; the returned one counts.
    // So the checks below, and KillTimer, use id and not 51450.
    UINT_PTR id = SetTimer(nullptr, 51450, 20, nullptr);
    ASSERT_NE(id, 0u);
    MSG m;
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));  // waits for the timer: nothing else can come
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, id);
    // With neither a window nor a callback there is nobody to call, so dispatching has to do
    // nothing and give 0.
    EXPECT_EQ(DispatchMessageA(&m), 0);
    // Removes the last source of messages, which brings the next GetMessageA into its WM_NULL
    // case. It returns TRUE there, so an ordinary message loop would go on and not take it for a
    // quit.
    EXPECT_TRUE(KillTimer(nullptr, id));
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_NULL) << "nothing can ever arrive: an empty message instead of a hang";
}

TEST_F(WindowLayerTest, DestroyTakesOwnedWindowsAndChildren)
{
    HWND main = Make("main");
    // No WS_CHILD, so main becomes the owner and not the parent. The next window is a child of
    // this one, which makes a chain of two levels for DestroyWindow to follow.
    HWND owned = Make("owned", main);
    HWND child = Make("child", owned, WS_CHILD | WS_VISIBLE);
    HWND other = Make("other");
    DestroyWindow(main);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(IsWindow(other));
    // Two orders are fixed here: owned windows go before their owner, but within one window
    // WM_DESTROY reaches the parent before its child.
    const std::vector<std::string> want = {"destroy owned", "destroy child", "destroy main"};
    EXPECT_EQ(events, want);
    EXPECT_FALSE(PostMessageA(main, WM_USER, 0, 0)) << "a destroyed handle stays invalid";
}

TEST_F(WindowLayerTest, ModalDialogDisablesItsOwnerAndPutsItBack)
{
    HWND owner = Make("owner");
    struct Row {
        const char* name;
        bool ownerEnabled;
    };
    // Both rows use the same owner. The second one fails if the dialog simply enables its owner at
    // the end instead of restoring the state it found.
    for (const Row& row : {Row{"enabled owner", true}, Row{"already disabled owner", false}}) {
        SCOPED_TRACE(row.name);
        EnableWindow(owner, row.ownerEnabled);
        // Starts as false, so the check below also fails if the responder was never called.
        bool disabledMeanwhile = false;
        answer = [&](HWND dialog) {
            disabledMeanwhile = !IsWindowEnabled(owner);
            layer::ClickButton(GetDlgItem(dialog, 5));
        };
        EXPECT_EQ(RunDialog(owner), 5);
        EXPECT_TRUE(disabledMeanwhile);
        EXPECT_EQ(IsWindowEnabled(owner) != 0, row.ownerEnabled);
    }
}

TEST_F(WindowLayerTest, DialogEndedWhileOpeningIsNeverShown)
{
    endInInit = true;
    // The result set during WM_INITDIALOG must come back although the modal loop has nothing to
    // do; answered staying at 0 shows that the responder is not called for such a dialog.
    EXPECT_EQ(RunDialog(), 42);
    EXPECT_EQ(answered, 0);
}

TEST_F(WindowLayerTest, DialogWhoseOwnerIsDestroyedEndsWithMinusOne)
{
    HWND owner = Make("owner");
    // The dialog is owned by this window and is destroyed along with it, so EndDialog is never
    // called. The modal loop has to notice that its dialog is gone and return, with -1 as there is
    // no result.
    answer = [&](HWND) { DestroyWindow(owner); };
    EXPECT_EQ(RunDialog(owner), -1);
}

TEST_F(WindowLayerTest, DialogByNameAndMissingTemplate)
{
    answer = [](HWND dialog) { layer::PressKey(dialog, VK_ESCAPE); };
    // The template is called "Named", so the lookup by name must ignore case.
    EXPECT_EQ(DialogBoxParamA(nullptr, "named", nullptr, TestDialogProc, 0), ID_CANCEL);
    // 999 is in no template, so the call fails at once with -1 and without calling the dialog
    // procedure's WM_COMMAND path.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, TestDialogProc, 0), -1);
}

TEST_F(WindowLayerTest, DialogKeyboard)
{
    // Each row opens a new dialog 700, plays its keys, and compares the dialog's result and the
    // field's text at the closing command. Every script must end the dialog itself.
    struct Row {
        const char* name;
        std::function<void(HWND)> keys;
        INT_PTR result;
        const char* edit;
    };
    const Row rows[] = {
        {"Enter in the edit field presses the default button",
         [](HWND d) { layer::PressKey(GetDlgItem(d, 101), VK_RETURN); }, 1, ""},
        {"typing goes into the edit field, not to mnemonics",
         [](HWND d) {
             // "s" is the mnemonic of "&Skip". If the dialog took it while the edit field has the
             // focus, the result would be 5 and the field would stay empty.
             layer::TypeText(GetDlgItem(d, 101), "sx");
             layer::PressKey(GetDlgItem(d, 101), VK_RETURN);
         },
         1, "sx"},
        {"Esc gives ID_CANCEL", [](HWND d) { layer::PressKey(d, VK_ESCAPE); }, 2, ""},
        {"two Tabs move to Skip, Enter presses the focused button",
         [](HWND) {
             // The focus starts in the edit field (101), goes to OK (1) and then to Skip (5).
             // GetFocus is asked again for each key because each Tab moves it. Enter must give 5,
             // the focused button, and not 1, the default one.
             layer::PressKey(GetFocus(), VK_TAB);
             layer::PressKey(GetFocus(), VK_TAB);
             layer::PressKey(GetFocus(), VK_RETURN);
         },
         5, ""},
        {"Tab skips a disabled button and wraps round",
         [](HWND d) {
             // Three Tabs go from 101 to 1, to 5, and past the disabled 6 to Cancel (2). A fourth
             // wraps round to 101; the static texts have no WS_TABSTOP and are not stops.
             for (int i = 0; i < 3; i++) layer::PressKey(GetFocus(), VK_TAB);
             EXPECT_EQ(GetDlgCtrlID(GetFocus()), 2);
             layer::PressKey(GetFocus(), VK_TAB);
             EXPECT_EQ(GetDlgCtrlID(GetFocus()), 101);
             layer::PressKey(GetFocus(), VK_TAB, true);
             EXPECT_EQ(GetDlgCtrlID(GetFocus()), 2) << "Shift+Tab goes back";
             layer::PressKey(d, VK_ESCAPE);
         },
         2, ""},
        {"a letter alone is a mnemonic when the focus is on a button",
         [](HWND d) {
             // On a button a letter has no text to go into, so it can act as a mnemonic without
             // Alt. The capital "S" also shows that case does not matter.
             SetFocus(GetDlgItem(d, 1));
             layer::TypeText(GetDlgItem(d, 1), "S");
         },
         5, ""},
        {"Alt+letter of a static label moves to its field, all of it selected",
         [](HWND d) {
             layer::TypeText(GetDlgItem(d, 101), "old");
             SetFocus(GetDlgItem(d, 2));
             // Handed straight to IsDialogMessageA, as a message loop would do, because Alt+letter
             // arrives as WM_SYSCHAR. A label cannot take the focus, so "&Name:" passes it to the
             // control after it in the template, the edit field.
             MSG alt{GetDlgItem(d, 2), WM_SYSCHAR, 'N', 0, 0, {0, 0}};
             IsDialogMessageA(d, &alt);
             EXPECT_EQ(GetDlgCtrlID(GetFocus()), 101);
             // Typing replaces a selection, so "new" alone in the field shows that "old" was
             // selected as a whole; otherwise some of "old" would remain.
             layer::TypeText(GetFocus(), "new");
             layer::ClickButton(GetDlgItem(d, 1));
         },
         1, "new"},
        {"the \"&\" of an SS_NOPREFIX text marks no mnemonic; Alt+letter works in the field",
         [](HWND d) {
             SetFocus(GetDlgItem(d, 1));
             layer::TypeText(GetDlgItem(d, 1), "d");  // as a label's, it would move to Cancel
             EXPECT_EQ(GetDlgCtrlID(GetFocus()), 1);
             SetFocus(GetDlgItem(d, 101));
             // The same letter typed without Alt would go into the field. As WM_SYSCHAR it presses
             // Skip, and the field stays empty.
             MSG alt{GetDlgItem(d, 101), WM_SYSCHAR, 's', 0, 0, {0, 0}};
             IsDialogMessageA(d, &alt);
         },
         5, ""},
        {"Space presses the focused button",
         [](HWND d) {
             // Cancel is focused while OK is the default, so a result of 2 shows that Space goes
             // to the focused button.
             SetFocus(GetDlgItem(d, 2));
             layer::PressKey(GetDlgItem(d, 2), VK_SPACE);
         },
         2, ""},
        {"a disabled button cannot be clicked",
         [](HWND d) {
             // A refused click must leave the dialog open; the click on OK after it is what ends
             // the row with 1.
             EXPECT_FALSE(layer::ClickButton(GetDlgItem(d, 6)));
             layer::ClickButton(GetDlgItem(d, 1));
         },
         1, ""},
        {"the edit limit stops typing",
         [](HWND d) {
             // With a limit of 3, "a", "b" and "c" go in and the other three characters are
             // refused one by one.
             SendDlgItemMessageA(d, 101, EM_LIMITTEXT, 3, 0);
             layer::TypeText(GetDlgItem(d, 101), "abcdef");
             layer::ClickButton(GetDlgItem(d, 1));
         },
         1, "abc"},
        {"set text is not cut by the limit (as Win32's), but typing past the limit is refused",
         [](HWND d) {
             SendDlgItemMessageA(d, 101, EM_LIMITTEXT, 3, 0);
             SetDlgItemTextA(d, 101, "abcdef");
             // BeepCount is a running total, so only the difference means anything. The six
             // characters already exceed the limit of 3, and the one refused "x" gives one beep.
             int beeps = layer::BeepCount();
             layer::TypeText(GetDlgItem(d, 101), "x");
             EXPECT_EQ(layer::BeepCount() - beeps, 1);
             layer::ClickButton(GetDlgItem(d, 1));
         },
         1, "abcdef"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer = row.keys;
        // Without this, a row whose dialog ended without a WM_COMMAND would be compared with the
        // text of the row before.
        lastEdit.clear();
        EXPECT_EQ(RunDialog(), row.result);
        EXPECT_EQ(lastEdit, row.edit);
    }
}

// The clipboard's text as a program reads it ("" when it holds none).
std::string ClipboardNow()
{
    std::string text;
    // "<busy>" keeps a clipboard that cannot be opened apart from one that holds no text, so a
    // missing CloseClipboard elsewhere shows up as a failed comparison.
    if (!OpenClipboard(nullptr)) return "<busy>";
    // The block belongs to the clipboard: it is locked, copied and unlocked but not freed, and the
    // copy is finished before CloseClipboard.
    if (HGLOBAL block = GetClipboardData(CF_TEXT)) {
        text = static_cast<const char*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

// Puts text on the clipboard as another program would. The failed assertion returns from this
// helper only, not from the calling test.
void SetClipboard(const std::string& text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // CF_TEXT ends at a null character, hence the extra byte, and SetClipboardData wants a
    // moveable block. Once that call has succeeded the clipboard owns the block, so there is no
    // GlobalFree here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

// Gives "" both for no primary selection and for an empty one; the tests treat the two alike.
std::string PrimaryNow()
{
    std::string text;
    return layer::ReadPrimarySelection(text) ? text : "";
}

// Reads the real content even of a password field. Text beyond 255 characters would be cut, which
// the short texts of these rows do not reach.
std::string FieldText(HWND field)
{
    char text[256];
    GetWindowTextA(field, text, sizeof text);
    return text;
}

// The start comes first and the end second, whichever way the selection was made: a drag from 10
// back to 3 reads as 3, 10.
std::pair<DWORD, DWORD> Selection(HWND field)
{
    DWORD from = 0, to = 0;
    SendMessageA(field, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return {from, to};
}

// A point in a field of the headless backend: 3 pixels of inset, then 6 pixels a character.
LPARAM AtCharacter(int n) { return MAKELPARAM(3 + 6 * n, 5); }

TEST_F(WindowLayerTest, EditFieldClipboard)
{
    // A row sets the field to text, runs act on it, and states what the field and the clipboard
    // must hold afterwards and how many beeps were heard. Dialog 701 stands for the password
    // field, 700 for the plain one.
    struct Row {
        const char* name;
        int dialog;
        const char* text;
        std::function<void(HWND)> act;
        const char* field;
        const char* clipboard;
        int beeps;
    };
    const Row rows[] = {
        {"Ctrl+C copies the selection, Ctrl+V pastes it over another", 700, "alpha beta",
         [](HWND f) {
             // An end of -1 means the end of the text. So "alpha" (0 to 5) is copied, then "beta"
             // (6 to the end) is selected and replaced. PressKey takes Shift as its third argument
             // and Ctrl as its fourth.
             SendMessageA(f, EM_SETSEL, 0, 5);
             layer::PressKey(f, 'C', false, true);
             SendMessageA(f, EM_SETSEL, 6, -1);
             layer::PressKey(f, 'V', false, true);
         },
         "alpha alpha", "alpha", 0},
        {"Ctrl+X cuts", 700, "alpha beta",
         [](HWND f) {
             SendMessageA(f, EM_SETSEL, 5, -1);
             layer::PressKey(f, 'X', false, true);
         },
         "alpha", " beta", 0},
        {"Shift+Delete cuts, Ctrl+Insert copies, Shift+Insert pastes", 700, "abc",
         [](HWND f) {
             SendMessageA(f, EM_SETSEL, 0, 1);
             layer::PressKey(f, VK_DELETE, true);  // "bc", clipboard "a"
             SendMessageA(f, EM_SETSEL, 0, -1);
             layer::PressKey(f, VK_INSERT, false, true);  // clipboard "bc"
             SendMessageA(f, EM_SETSEL, -1, -1);
             layer::PressKey(f, VK_INSERT, true);
         },
         "bcbc", "bc", 0},
        {"a plain Delete deletes and copies nothing", 700, "abc",
         [](HWND f) {
             SetClipboard("kept");
             SendMessageA(f, EM_SETSEL, 0, 1);
             layer::PressKey(f, VK_DELETE);
         },
         "bc", "kept", 0},
        {"a paste takes the first line only", 700, "",
         [](HWND f) {
             // The field has a single line, so the paste stops before the line break; the
             // clipboard keeps both lines.
             SetClipboard("one\r\ntwo");
             SendMessageA(f, WM_PASTE, 0, 0);
         },
         "one", "one\r\ntwo", 0},
        {"a paste stops at the limit, at a character start, and beeps", 700, "x",
         [](HWND f) {
             // The limit counts bytes: "x" and "abcd" use 5 of 6. Half of a two-byte character
             // would leave invalid UTF-8 in the field, so it is dropped as a whole, with a beep
             // for the lost text.
             SendMessageA(f, EM_LIMITTEXT, 6, 0);
             SetClipboard("abcdé");  // é is two bytes: one byte of room is left for it
             SendMessageA(f, EM_SETSEL, -1, -1);
             SendMessageA(f, WM_PASTE, 0, 0);
         },
         "xabcd", "abcdé", 1},
        {"a paste over a selection counts the room the selection leaves", 700, "abcdef",
         [](HWND f) {
             // The field is already full at 6. The selection "bcd" gives back 3, which "XYZ" fills
             // exactly, so nothing is cut and there is no beep. Counting the room before removing
             // the selection would give 0.
             SendMessageA(f, EM_LIMITTEXT, 6, 0);
             SetClipboard("XYZ");
             SendMessageA(f, EM_SETSEL, 1, 4);
             SendMessageA(f, WM_PASTE, 0, 0);
         },
         "aXYZef", "XYZ", 0},
        {"an empty clipboard pastes nothing and keeps the selection", 700, "abc",
         [](HWND f) {
             // ResetClipboard has run before the row, so there is nothing to paste. Deleting the
             // selection before looking at the clipboard would lose "abc".
             SendMessageA(f, EM_SETSEL, 0, -1);
             SendMessageA(f, WM_PASTE, 0, 0);
             EXPECT_EQ(Selection(f), std::make_pair(DWORD{0}, DWORD{3}));
         },
         "abc", "", 0},
        {"a typed character beyond ASCII goes in whole, over the selection, or not at all", 700,
         "xyz",
         [](HWND f) {
             SendMessageA(f, EM_LIMITTEXT, 5, 0);
             SendMessageA(f, EM_SETSEL, 1, 2);
             // UNICODE_NOCHAR is a question, not a character: TRUE says that the window takes
             // WM_UNICHAR, and no text is added.
             EXPECT_EQ(SendMessageA(f, WM_UNICHAR, UNICODE_NOCHAR, 0), TRUE);
             SendMessageA(f, WM_UNICHAR, 0xE9, 0);    // "xéz": 4 bytes
             SendMessageA(f, WM_UNICHAR, 0x20AC, 0);  // 3 more bytes do not fit: a beep
             SendMessageA(f, WM_UNICHAR, 0xD800, 0);  // not a character: nothing
             // A start of -1 leaves nothing selected and puts the caret at the end, so "A" comes
             // last. The text is then 5 bytes long, exactly the limit.
             SendMessageA(f, EM_SETSEL, -1, -1);
             SendMessageA(f, WM_UNICHAR, 0x41, 0);  // "xézA"
         },
         "x\xC3\xA9zA", "", 1},
        {"a password field refuses copy and cut but takes a paste", 701, "hunter2",
         [](HWND f) {
             // A known text on the clipboard makes a leak visible: if a refused copy or cut wrote
             // anything, the final comparison with "before" would fail.
             SetClipboard("before");
             SendMessageA(f, EM_SETSEL, 0, -1);
             layer::PressKey(f, 'C', false, true);
             layer::PressKey(f, 'X', false, true);
             layer::PressKey(f, VK_DELETE, true);
             SendMessageA(f, WM_COPY, 0, 0);
             SendMessageA(f, WM_CUT, 0, 0);
             EXPECT_EQ(FieldText(f), "hunter2");
             // The refusals have left the whole text selected, so the paste replaces all of it.
             layer::PressKey(f, 'V', false, true);
         },
         "before", "before", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows must not see what an earlier one copied; the rows that expect an empty clipboard
        // depend on it.
        layer::ResetClipboard();
        int beeps = layer::BeepCount();
        std::string field;
        // The field's text is taken here, before EndDialog, because the control no longer exists
        // when DialogBoxParamA returns. The focus is set first, and the text before act, so each
        // script starts from a known field.
        answer = [&](HWND d) {
            HWND f = GetDlgItem(d, 101);
            SetFocus(f);
            SetWindowTextA(f, row.text);
            row.act(f);
            field = FieldText(f);
            EndDialog(d, 1);
        };
        DialogBoxParamA(nullptr, MAKEINTRESOURCEA(row.dialog), nullptr, TestDialogProc, 0);
        EXPECT_EQ(field, row.field);
        EXPECT_EQ(ClipboardNow(), row.clipboard);
        EXPECT_EQ(layer::BeepCount() - beeps, row.beeps);
    }
}

TEST_F(WindowLayerTest, EditFieldMouse)
{
    // Like the clipboard rows, but compares the selection's two ends and the primary selection:
    // the text that is offered to other programs by selecting alone, without a copy.
    struct Row {
        const char* name;
        int dialog;
        const char* text;
        std::function<void(HWND)> act;
        const char* field;
        DWORD from, to;
        const char* primary;
    };
    const Row rows[] = {
        {"press, drag and release select; the release offers the primary selection", 700,
         "alpha beta gamma",
         [](HWND f) {
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(6));
             SendMessageA(f, WM_MOUSEMOVE, MK_LBUTTON, AtCharacter(8));
             SendMessageA(f, WM_MOUSEMOVE, MK_LBUTTON, AtCharacter(10));
             EXPECT_EQ(PrimaryNow(), "") << "not before the release";
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(10));
         },
         "alpha beta gamma", 6, 10, "beta"},
        {"a drag backwards", 700, "alpha beta gamma",
         [](HWND f) {
             // The place of the press stays fixed and the other end follows the pointer. The ends
             // are then reported in order, and the offered text reads forwards: characters 3 to 10
             // are "ha beta".
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(10));
             SendMessageA(f, WM_MOUSEMOVE, MK_LBUTTON, AtCharacter(3));
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(3));
         },
         "alpha beta gamma", 3, 10, "ha beta"},
        {"a move without the button selects nothing", 700, "alpha",
         [](HWND f) {
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(1));
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(1));
             // wParam carries no MK_LBUTTON, which is how the field knows that the drag is over.
             // The selection stays empty at 1, and an empty selection is not offered.
             SendMessageA(f, WM_MOUSEMOVE, 0, AtCharacter(4));
         },
         "alpha", 1, 1, ""},
        {"Shift+click extends from where the selection began", 700, "alpha beta gamma",
         [](HWND f) {
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(2));
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(2));
             // The first click leaves the fixed end at 2. With MK_SHIFT the press moves only the
             // other end, giving 2 to 12.
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, AtCharacter(12));
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(12));
         },
         "alpha beta gamma", 2, 12, "pha beta g"},
        {"a double click selects the word under the pointer", 700, "dir/report.txt",
         [](HWND f) {
             // The x is 3 + 36 + 4 = 43, well into character 6, the "p". Rounding to the nearest
             // gap between characters would give 7, but the word search is about the character
             // under the pointer. "/" and "." bound the word, hence 4 to 10. Down, up, double
             // click, up is the sequence Windows sends.
             SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3 + 6 * 6 + 4, 5));
             SendMessageA(f, WM_LBUTTONUP, 0, MAKELPARAM(3 + 6 * 6 + 4, 5));
             SendMessageA(f, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3 + 6 * 6 + 4, 5));
             SendMessageA(f, WM_LBUTTONUP, 0, MAKELPARAM(3 + 6 * 6 + 4, 5));
         },
         "dir/report.txt", 4, 10, "report"},
        {"a double click in a password selects all and offers nothing", 701, "two words",
         [](HWND f) {
             // "other" must survive, which shows that a password's selection is not offered.
             // Choosing only the word would give 0 to 3 and show where the space is; the field
             // selects all 9 characters.
             layer::SetPrimarySelection("other", 5);
             SendMessageA(f, WM_LBUTTONDBLCLK, MK_LBUTTON, AtCharacter(1));
             SendMessageA(f, WM_LBUTTONUP, 0, AtCharacter(1));
         },
         "two words", 0, 9, "other"},
        {"the middle button pastes the primary selection where it is pressed", 700, "abcd",
         [](HWND f) {
             // The old selection of "a" must not be replaced: the press first moves the caret to
             // 2. Only "XY" goes in, the part before the line break, which leaves the caret at 4.
             SendMessageA(f, EM_SETSEL, 0, 1);
             layer::SetPrimarySelection("XY\nZ", 4);
             SendMessageA(f, WM_MBUTTONDOWN, MK_MBUTTON, AtCharacter(2));
         },
         "abXYcd", 4, 4, "XY\nZ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        layer::ResetClipboard();
        std::string field;
        std::pair<DWORD, DWORD> selection;
        answer = [&](HWND d) {
            HWND f = GetDlgItem(d, 101);
            SetFocus(f);
            SetWindowTextA(f, row.text);
            row.act(f);
            field = FieldText(f);
            // Taken after act and before EndDialog, while the field still exists.
            selection = Selection(f);
            EndDialog(d, 1);
        };
        DialogBoxParamA(nullptr, MAKEINTRESOURCEA(row.dialog), nullptr, TestDialogProc, 0);
        EXPECT_EQ(field, row.field);
        EXPECT_EQ(selection, std::make_pair(row.from, row.to));
        EXPECT_EQ(PrimaryNow(), row.primary);
    }
}

// The field of dialog 700 is 150 pixels wide: 144 inside its insets, 24 characters.
TEST_F(WindowLayerTest, EditFieldKeepsTheCaretInView)
{
    answer = [](HWND d) {
        HWND f = GetDlgItem(d, 101);
        SetFocus(f);
        // Both ends of the range count: after the 24th visible character the caret stands at 3 +
        // 24 * 6 = 147, exactly 3 + 144.
        auto caretInside = [&] {
            layer::CaretState c = layer::GetCaretState();
            return c.owner == f && c.x >= 3 && c.x <= 3 + 144;
        };
        // 1. Typing on past the right edge
        layer::TypeText(f, "abcdefghijklmnopqrstuvwxyz0123456789");
        // The 36 characters need 216 pixels. Without scrolling the caret would stand at 219,
        // outside the field.
        EXPECT_TRUE(caretInside()) << "x " << layer::GetCaretState().x;
        layer::PressKey(f, VK_HOME);
        EXPECT_EQ(layer::GetCaretState().x, 3) << "Home shows the start again";
        // 2. A drag held past the right edge: a character a tick, until the end
        SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(0));
        SendMessageA(f, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 5));
        DWORD first = Selection(f).second;
        EXPECT_EQ(first, 25u) << "one beyond the last character that shows";
        // A limit of 10 seconds, so that a drag that has stopped scrolling fails at the checks
        // below instead of hanging the test.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        MSG m;
        // The pointer is not moved again; the selection grows only through the messages dispatched
        // here. PeekMessageA does not wait, so the loop gets to look at the clock.
        while (Selection(f).second < 36 && std::chrono::steady_clock::now() < end)
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        EXPECT_EQ(Selection(f), std::make_pair(DWORD{0}, DWORD{36}));
        EXPECT_TRUE(caretInside()) << "x " << layer::GetCaretState().x;
        SendMessageA(f, WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
        EXPECT_EQ(PrimaryNow(), "abcdefghijklmnopqrstuvwxyz0123456789");
        // 3. Back past the left edge
        SendMessageA(f, WM_LBUTTONDOWN, MK_LBUTTON, AtCharacter(20));
        // The low word of the packed position has to be read back as a signed number. Read as
        // unsigned, -20 would become 65516, far to the right instead of left of the field.
        SendMessageA(f, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-20, 5));
        end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // In a backward drag the moving end is the start of the selection, so this is the value to
        // wait for. At 0 the caret must be back at the inset, x 3.
        while (Selection(f).first > 0 && std::chrono::steady_clock::now() < end)
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        EXPECT_EQ(Selection(f).first, 0u);
        EXPECT_EQ(layer::GetCaretState().x, 3);
        SendMessageA(f, WM_LBUTTONUP, 0, MAKELPARAM(-20, 5));
        EndDialog(d, 1);
    };
    DialogBoxParamA(nullptr, MAKEINTRESOURCEA(700), nullptr, TestDialogProc, 0);
}

TEST_F(WindowLayerTest, MessageBoxEscapeResults)
{
    struct Row {
        UINT type;
        int esc;
    };
    // Esc gives Cancel where the box has it. Otherwise it gives the remaining refusal, No, or OK
    // when that is the only button.
    const Row rows[] = {
        {MB_OK, ID_OK}, {MB_OKCANCEL, ID_CANCEL}, {MB_YESNO, ID_NO}, {MB_YESNOCANCEL, ID_CANCEL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        answer = [](HWND box) { layer::PressKey(box, VK_ESCAPE); };
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", row.type), row.esc);
        answer = [](HWND box) { layer::RequestClose(box); };
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", row.type), row.esc)
            << "the close box acts as Esc";
    }
    answer = [](HWND box) {
        char caption[32];
        GetWindowTextA(box, caption, sizeof caption);
        EXPECT_STREQ(caption, "Error") << "no caption of its own";
        // Sent to the box itself and not to a button, so the box has to find its default button,
        // here the first one, Yes.
        layer::PressKey(box, VK_RETURN);
    };
    EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_YESNO), ID_YES)
        << "Enter presses the first button";
}

// A box is laid out in dialog units: with the dialog font twice as large, every control and
// the box itself are twice as large, as a dialog from a template is.
TEST_F(WindowLayerTest, MessageBoxScalesWithTheDialogFont)
{
    struct Layout {
        RECT client{}, text{}, buttons[3]{};
    };
    // Opens a box with the given dialog base, measures it while it is open, closes it with Esc and
    // returns the measurements. The base is a setting of the layer and stays changed until it is
    // set again.
    auto layoutAt = [&](int baseX, int baseY) {
        layer::SetDialogBase(baseX, baseY);
        Layout l;
        answer = [&](HWND box) {
            GetClientRect(box, &l.client);
            const int ids[] = {0xFFFF /* the text */, ID_YES, ID_NO, ID_CANCEL};
            // Runs parallel to ids: entry i receives the rectangle of control ids[i], so the two
            // must keep the same order and length.
            RECT* rects[] = {&l.text, &l.buttons[0], &l.buttons[1], &l.buttons[2]};
            for (int i = 0; i < 4; ++i) {
                HWND control = GetDlgItem(box, ids[i]);
                ASSERT_NE(control, nullptr);
                GetWindowRect(control, rects[i]);
                // GetWindowRect gives screen coordinates. Converting both corners to the box's
                // client area takes the box's own position out of the comparison, which may differ
                // between the two sizes.
                POINT corners[2] = {{rects[i]->left, rects[i]->top},
                                    {rects[i]->right, rects[i]->bottom}};
                ScreenToClient(box, &corners[0]);
                ScreenToClient(box, &corners[1]);
                *rects[i] = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
            }
            layer::PressKey(box, VK_ESCAPE);
        };
        MessageBoxA(nullptr, "Replace the file?\nIt is newer.", "Question", MB_YESNOCANCEL);
        return l;
    };
    const Layout small = layoutAt(6, 13), large = layoutAt(12, 26);
    // Puts the default back for what follows: the 150-pixel field that the caret test counts on
    // depends on this base.
    layer::SetDialogBase(layer::DIALOG_BASE_X, layer::DIALOG_BASE_Y);
    auto expectDouble = [](const RECT& a, const RECT& b, const char* what) {
        SCOPED_TRACE(what);
        // Off by one is allowed because units are rounded to whole pixels. Five units at base 6
        // are 7.5 pixels, rounded to 7 or 8, while at base 12 they are exactly 15.
        EXPECT_NEAR(b.left, 2 * a.left, 1);
        EXPECT_NEAR(b.top, 2 * a.top, 1);
        EXPECT_NEAR(b.right - b.left, 2 * (a.right - a.left), 1);
        EXPECT_NEAR(b.bottom - b.top, 2 * (a.bottom - a.top), 1);
    };
    EXPECT_NEAR(large.client.right, 2 * small.client.right, 2);
    EXPECT_NEAR(large.client.bottom, 2 * small.client.bottom, 2);
    expectDouble(small.text, large.text, "text");
    for (int i = 0; i < 3; ++i) expectDouble(small.buttons[i], large.buttons[i], "button");
    EXPECT_GT(small.buttons[0].top, small.text.bottom) << "the buttons sit below the text";
    EXPECT_LE(small.buttons[2].right, small.client.right);
    EXPECT_LE(small.buttons[2].bottom, small.client.bottom);
}

TEST_F(WindowLayerTest, MenusAndStrings)
{
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(file, MF_STRING, 31, "&Abort"));
    ASSERT_TRUE(AppendMenuA(file, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(file, MF_STRING, 34, "E&xit"));
    // For MF_POPUP the id argument carries the submenu's handle, hence the cast.
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File"));
    HWND w = CreateWindowExA(0, "RECORD", "m", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, bar,
                             nullptr, nullptr);
    // EnableMenuItem returns the item's state before the change, so the first call gives
    // MF_ENABLED. The return value -1 is kept for an id that is found nowhere in the menu.
    EXPECT_EQ(EnableMenuItem(bar, 34, MF_GRAYED | MF_DISABLED), static_cast<BOOL>(MF_ENABLED))
        << "found in the submenu";
    EXPECT_EQ(EnableMenuItem(bar, 35, MF_GRAYED), -1) << "no such item";
    EXPECT_FALSE(layer::ChooseMenuItem(w, 34)) << "a greyed item cannot be chosen";
    EXPECT_TRUE(layer::ChooseMenuItem(w, 31));
    // FALSE gives the window's own system menu, to be changed; TRUE would put the standard one
    // back.
    HMENU system = GetSystemMenu(w, FALSE);
    EnableMenuItem(system, static_cast<UINT>(SC_CLOSE), MF_GRAYED | MF_DISABLED);
    EXPECT_FALSE(layer::RequestClose(w)) << "Close disabled: nothing is sent";
    char text[16];
    EXPECT_EQ(LoadStringA(nullptr, 5, text, sizeof text), 4);
    EXPECT_STREQ(text, "five");
    // The size counts the terminating null: a buffer of 3 takes "fi" and returns 2, the length
    // actually stored.
    EXPECT_EQ(LoadStringA(nullptr, 5, text, 3), 2);
    EXPECT_STREQ(text, "fi");
    // The buffer still holds "fi" here, so the empty string checked next shows that a missing
    // string clears it.
    EXPECT_EQ(LoadStringA(nullptr, 6, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

// ---- Console backend ---------------------------------------------------------------------------

// Standard input from a string, standard output and error into files, for the call's length.
struct Redirected {
    std::string out, err;
};
// Runs body with descriptors 0, 1 and 2 replaced and returns what it wrote. Working on descriptors
// and not on C++ streams also catches output from a forked child, which inherits them.
Redirected WithConsole(const std::string& input, const std::function<void()>& body)
{
    // Text still buffered in stdout, such as the test runner's own, would otherwise be written
    // into the temporary file and counted as output of body.
    fflush(stdout);
    int saved[3] = {dup(0), dup(1), dup(2)};
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // The whole input is written before anyone reads, so it has to fit into the pipe's buffer or
    // this call would block. The longest input used is 30,002 bytes.
    EXPECT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Closing the write end makes the reader meet end of input after the last byte; with "" it
    // does so at once.
    close(pipeFds[1]);
    // Arrays and not pointers to literals, because mkstemp writes the final name over the X
    // characters.
    char outName[] = "/tmp/peelbox-out-XXXXXX", errName[] = "/tmp/peelbox-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    dup2(pipeFds[0], 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    body();
    // Has to come before the descriptors are put back, or output still held in a buffer would go
    // to the real streams and be missing from the result.
    ConsoleFlush();
    dup2(saved[0], 0);
    dup2(saved[1], 1);
    dup2(saved[2], 2);
    for (int fd : {saved[0], saved[1], saved[2], pipeFds[0]}) close(fd);
    // Writing through descriptors 1 and 2 has moved the file position they share with fd to the
    // end, so reading starts with a seek back to 0. The function also closes fd.
    auto slurp = [](int fd) {
        std::string s;
        lseek(fd, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, static_cast<size_t>(n));
        close(fd);
        return s;
    };
    Redirected r{slurp(outFd), slurp(errFd)};
    unlink(outName);
    unlink(errName);
    return r;
}

class ConsoleBackendTest : public WindowLayerTest {
protected:
    void SetUp() override
    {
        WindowLayerTest::SetUp();
        // Switches to the console after the base SetUp, so the resources, the window class and the
        // cleared globals are as in the headless tests.
        layer::StartBackend(layer::BackendKind::CONSOLE);
    }
};

TEST_F(ConsoleBackendTest, BoxAnswers)
{
    struct Row {
        const char* name;
        UINT type;
        const char* input;
        int result;
    };
    // Input comes from a pipe here, so there is no user to ask again: an answer that matches no
    // button counts as Esc, with the same results as in MessageBoxEscapeResults.
    const Row rows[] = {
        {"mnemonic letter", MB_YESNO, "y\n", ID_YES},
        {"label in any case", MB_YESNO, "NO\n", ID_NO},
        {"end of input: No where there is no Cancel", MB_YESNO, "", ID_NO},
        {"end of input: Cancel", MB_YESNOCANCEL, "", ID_CANCEL},
        {"an unusable answer off a terminal is Esc", MB_OKCANCEL, "maybe\n", ID_CANCEL},
        {"an empty line presses the default (first) button", MB_OKCANCEL, "\n", ID_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int result = 0;
        Redirected r = WithConsole(
            row.input, [&] { result = MessageBoxA(nullptr, "Go on?", "Question", row.type); });
        EXPECT_EQ(result, row.result);
        EXPECT_NE(r.err.find("[Question]"), std::string::npos);
        EXPECT_NE(r.err.find("Go on?"), std::string::npos);
        // Prompts belong on standard error. Standard output must stay empty, so that a caller can
        // redirect it without catching questions.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ConsoleBackendTest, AnOkOnlyBoxReadsNothing)
{
    int first = 0, second = 0;
    Redirected r = WithConsole("n\n", [&] {
        first = MessageBoxA(nullptr, "Note", "Info", MB_OK);
        second = MessageBoxA(nullptr, "Again?", "Q", MB_YESNO);
    });
    EXPECT_EQ(first, ID_OK);
    EXPECT_EQ(second, ID_NO) << "the answer line was left for the next prompt";
    EXPECT_NE(r.err.find("Note"), std::string::npos);
}

TEST_F(ConsoleBackendTest, DialogWithAnEditField)
{
    // The rows keep c_str() pointers into these strings, so they must outlive the loop.
    // long1500Text is declared first because long1500 is built from it.
    const std::string long1500Text(1500, 'x'), long1500 = long1500Text + "\n";
    const std::string tooLong = std::string(30001, 'x') + "\n";  // the field takes 30,000
    struct Row {
        const char* name;
        const char* input;
        INT_PTR result;
        const char* edit;
    };
    // A line in brackets names a button, compared without its "&" and without regard to case, as
    // "[cancel]" shows; any other line is the field's text. The line that is one character too
    // long leaves the field empty.
    const Row rows[] = {
        {"the line is the field's text, then the default button", "typed text\n", 1, "typed text"},
        {"an empty line is an empty field", "\n", 1, ""},
        {"[Label] presses that button", "[Skip]\n", 5, ""},
        {"[Cancel]", "[cancel]\n", 2, ""},
        {"end of input is Esc", "", 2, ""},
        {"a long line is taken whole", long1500.c_str(), 1, long1500Text.c_str()},
        {"a line longer than the field takes is refused, not cut (off a terminal: Esc)",
         tooLong.c_str(), 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        INT_PTR result = 0;
        lastEdit.clear();
        Redirected r = WithConsole(row.input, [&] { result = RunDialog(); });
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(lastEdit, row.edit);
        EXPECT_NE(r.err.find("[Test Dialog]"), std::string::npos);
        EXPECT_NE(r.err.find("Name:"), std::string::npos);
        EXPECT_NE(r.err.find("Skip (s)"), std::string::npos) << "buttons with their mnemonics";
        EXPECT_EQ(r.err.find("Off"), std::string::npos) << "a disabled button is not offered";
    }
}

TEST_F(ConsoleBackendTest, APasswordIsNeverWrittenAnywhere)
{
    INT_PTR result = 0;
    lastEdit.clear();
    // A pipe echoes nothing, so if the password turned up in the output, the backend itself would
    // have written it.
    Redirected r = WithConsole("hunter2\n", [&] {
        result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(701), nullptr, TestDialogProc, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(lastEdit, "hunter2") << "the dialog reads the field";
    EXPECT_NE(r.err.find("Password:"), std::string::npos);
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    // The layer keeps the text of its last prompt as well, which is one more place the password
    // must not reach.
    EXPECT_EQ(layer::LastPromptText().find("hunter2"), std::string::npos);
}

TEST_F(ConsoleBackendTest, StandardOutputIsDecidedOnceAfterStartUp)
{
    struct Row {
        const char* name;
        bool shown;
        std::string out;
    };
    const Row rows[] = {
        {"a window shown: every byte, held back ones first", true, "early\x07late\n"},
        {"every window hidden: nothing", false, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Going through the headless backend and a reset starts each row's console without windows
        // from the row before.
        layer::StartBackend(layer::BackendKind::HEADLESS);
        layer::ResetWindowing();
        layer::StartBackend(layer::BackendKind::CONSOLE);
        // A fresh decision needs a fresh process; run the row in a child.
        Redirected r = WithConsole("", [&] {
            pid_t child = fork();
            if (child == 0) {
                HWND w = Make("main");
                // Written before start-up is complete, when it is not yet known whether the main
                // window will show, so the bytes must be held back. The length 6 is "early" plus
                // the control byte, which has to come through unchanged.
                layer::MainWindowOutput("early\x07", 6);
                if (row.shown) ShowWindow(w, SW_SHOWMINNOACTIVE);
                layer::StartupComplete();
                // Does the opposite of the row's setting after the decision: "late" must still
                // come out in the first row, and both texts must stay hidden in the second.
                ShowWindow(w, row.shown ? SW_HIDE : SW_SHOWNORMAL);  // later changes decide nothing
                layer::MainWindowOutput("late\n", 5);
                // _exit does not flush buffers, so the output has to be pushed out first. _exit
                // itself keeps the child from running the parent's exit handlers or going on with
                // the remaining tests.
                layer::FlushBackend();
                _exit(0);
            }
            int status = 0;
            // Waits until the child has finished writing; WithConsole reads the files as soon as
            // this body returns.
            waitpid(child, &status, 0);
        });
        EXPECT_EQ(r.out, row.out);
    }
}

}  // namespace
