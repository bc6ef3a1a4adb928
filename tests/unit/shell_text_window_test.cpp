// The text window's line model, buffer dropping, scrolling, keys, caret and handler table, run
// on the headless backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/shell_services.h"
#include "platform/window_internal.h"
#include "platform/window_layer.h"
#include "shell/text_selection.h"
#include "shell/text_window.h"

namespace {

// Gives each test a new text window on the headless backend, selected as the output target, so
// that the tests can write text and look straight into the window's state.
class TextWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer::StartBackend(layer::BackendKind::HEADLESS);
        // Windows and text window state are both cleared before anything is created, so a test
        // does not start with what an earlier one left behind.
        layer::ResetWindowing();
        ResetTextWindows();
        // Registering the same class name twice fails, and the assertion below would report it.
        // The class is therefore registered once per process and has to outlive the ResetWindowing
        // calls around each test.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA c{};
            // CS_DBLCLKS is what makes a window class receive double-click messages; the two
            // redraw styles repaint the whole window when its size changes.
            c.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
            c.lpfnWndProc = TextWindowProc;
            c.cbWndExtra = 2 * sizeof(LONG_PTR);
            c.lpszClassName = "PEELBOX";
            ASSERT_NE(RegisterClassA(&c), 0);
            registered = true;
        }
        // Setup and display settings are globals read by the code under test, so they are put back
        // to known values before the window is created. The fixed size keeps the number of visible
        // rows and columns the same from test to test.
        textWindowSetup = TextWindowSetup{};
        textWindowSetup.width = 800;
        textWindowSetup.height = 600;
        displaySettings = DisplaySettings{};
        window = CreateTextWindow(32760, 0);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // window without checking it again.
        ASSERT_NE(window, nullptr);
        // AppendText takes no window argument. This call is what sends the output of Write to the
        // window of the test.
        SelectTextWindow(window);
    }
    void TearDown() override
    {
        layer::ResetWindowing();
        ResetTextWindows();
    }
    void Write(const std::string& text) { AppendText(text.data(), text.size()); }
    // Looks the state up anew at each call. The reference is only good while the window lives, so
    // it must not be used after DestroyWindow.
    TextWindowState& State() { return *TextStateOf(window); }
    // Copies the lines out of the window's block, so a result can still be compared after the
    // window has been cleared or has dropped text.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        ForEachTextLine(
            State(),
            [](const char* l, size_t n, void* c) {
                static_cast<std::vector<std::string>*>(c)->emplace_back(l, n);
            },
            &lines);
        return lines;
    }
    HWND window = nullptr;
};

// Each row clears the window, writes one string and compares the lines, the output column and the
// line index.
TEST_F(TextWindowTest, LineModel)
{
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
        // The column where the next character goes, counted from 0. It is not the line's length:
        // after "abcdef", CR and "xy" it is 2, although the line still holds six characters.
        int column;
    };
    // A tab at column 125 fills up to the next multiple of 8, which is 128. It adds three spaces
    // and takes the line one past the usual 127, so the "y" starts a new line.
    const std::string a125(125, 'a');
    std::string e127;
    // 127 characters of two bytes make 254 bytes, which shows that the wrap counts characters and
    // not bytes.
    for (int i = 0; i < 127; i++) e127 += "\xc3\xa9";
    const Row rows[] = {
        {"a 200-character line wraps into 127 and 73",
         std::string(200, 'z'),
         {std::string(127, 'z'), std::string(73, 'z')},
         73},
        {"a tab after abc puts x in column 8", "abc\tx", {"abc     x"}, 9},
        {"a tab at column 8 adds eight spaces", "abcdefgh\tx", {"abcdefgh        x"}, 17},
        {"a tab can take a line to 128 characters", a125 + "\ty", {a125 + "   ", "y"}, 1},
        {"CR overwrites the line", "abcdef\rxy", {"xycdef"}, 2},
        {"LF after CR leaves the rest on the next line", "abcdef\rxy\n", {"xy", "def"}, 0},
        {"BS at the start of a line does nothing", "ab\n\bc", {"ab", "c"}, 1},
        {"BS erases one character", "abc\bd", {"abd"}, 3},
        {"ESC erases back to the line start", "ab\ncdef\x1bg", {"ab", "g"}, 1},
        {"LF and LF CR give one break alike", "a\n\rb\nc", {"a", "b", "c"}, 1},
        {"255 and unused controls are ignored",
         "a\xff\x0b\x0c\x0e\x1a"
         "b",
         {"ab"},
         2},
        {"a UTF-8 character takes one column",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         {"Gr\xc3\xb6\xc3\x9f"
          "e"},
         5},
        {"127 two-byte characters fill one line", e127 + "x", {e127, "x"}, 1},
        {"BS erases a whole UTF-8 character", "a\xe2\x82\xac\bb", {"ab"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearTextWindow(window);
        Write(row.input);
        EXPECT_EQ(Lines(), row.lines);
        EXPECT_EQ(State().column, row.column);
        // The index is zero-based: the 200-character row gives two lines and an index of 1.
        EXPECT_EQ(State().lineIndex, static_cast<int32_t>(row.lines.size()) - 1);
    }
}

TEST_F(TextWindowTest, PiecesGiveTheLinesOfOneWrite)
{
    // Runs of plain characters meet line ends, wraps, controls and UTF-8 at every offset of a
    // piece: however the text is cut, the lines and the column are those of one write.
    const std::string text = "  inflating: " + std::string(150, 'a') + "\tx\xc3\xa9" +
                             std::string(120, 'b') + "\bcd\n" + std::string(127, 'c') + "d\x1b" +
                             "q\nabcdef\rZ\n" + std::string(126, 'e') + "\xe2\x82\xac" +
                             "f\n\x7f\x1c~";
    // The single write is the reference that the pieces below are measured against.
    Write(text);
    const std::vector<std::string> whole = Lines();
    const int32_t column = State().column, lineIndex = State().lineIndex;
    // The prefix has 13 characters, and 13 + 114 is 127. This makes sure the reference itself
    // wraps where it should, as the loop only proves that the two ways agree.
    ASSERT_EQ(whole.front(), "  inflating: " + std::string(114, 'a'));
    // Sizes 1 and 2 cut between the bytes of a UTF-8 character, so a half-received one must be
    // carried into the next call. 126 to 128 cut around the wrap limit, and 300 leaves just two
    // pieces.
    for (size_t piece : {1, 2, 7, 64, 126, 127, 128, 300}) {
        SCOPED_TRACE(piece);
        ClearTextWindow(window);
        for (size_t at = 0; at < text.size(); at += piece) Write(text.substr(at, piece));
        EXPECT_EQ(Lines(), whole);
        EXPECT_EQ(State().column, column);
        EXPECT_EQ(State().lineIndex, lineIndex);
    }
}

TEST_F(TextWindowTest, BellBeepsOnlyWhenEnabled)
{
    // The count is compared with its value at the start, so the test does not depend on it being
    // zero.
    int before = layer::BeepCount();
    Write("\a");
    EXPECT_EQ(layer::BeepCount(), before + 1);
    displaySettings.beepEnabled = false;
    Write("\a");
    EXPECT_EQ(layer::BeepCount(), before + 1);
    // A bell stores no character. A window without text still has one line, the empty current one.
    EXPECT_EQ(Lines(), std::vector<std::string>{""});
}

TEST_F(TextWindowTest, FullBufferDropsOldestLinesInEighths)
{
    // 400 numbered lines of 100 characters: 40400 bytes into a 32760-byte block.
    for (int i = 0; i < 400; i++) {
        char line[128];
        std::snprintf(line, sizeof line, "%04d%s\n", i, std::string(96, 'x').c_str());
        Write(line);
    }
    TextWindowState& s = State();
    ASSERT_GT(s.discardedLines, 0);
    // A line takes 101 bytes, 100 characters and a terminator, and an eighth of 32760 is 4095. At
    // least 41 lines must therefore have gone, as 40 make only 4040 bytes.
    EXPECT_GE(s.discardedLines * 101, 4095) << "at least one eighth of the block goes at once";
    EXPECT_LT(s.usedBytes + 1, static_cast<int32_t>(s.bufferSize));
    std::vector<std::string> lines = Lines();
    char first[8];
    // The lines are numbered from 0, so the first one kept carries the number of lines dropped:
    // after 82 drops it begins with 0082.
    std::snprintf(first, sizeof first, "%04d", s.discardedLines);
    EXPECT_EQ(lines.front().substr(0, 4), first) << "whole lines are dropped from the top";
    EXPECT_EQ(lines.back(), "") << "the current line follows the last line feed";
    // The 400 written lines and the empty current line make 401, whether still held or already
    // dropped.
    EXPECT_EQ(static_cast<int>(lines.size()) + s.discardedLines, 401);
    int lo, hi;
    GetScrollRange(window, SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, s.lineIndex + 1) << "the scroll range shrinks with the dropped lines";
    EXPECT_GE(s.firstLine + s.visibleRows, s.lineIndex) << "the last line stays in view";
}

TEST_F(TextWindowTest, TextLongerThanTheBlockKeepsWholeLinesInside)
{
    // An archive comment of 65535 bytes reaches the window in one call.
    std::string comment;
    for (int i = 0; comment.size() < 65535; i++)
        comment += "comment line " + std::to_string(i) + "\n";
    // The loop runs past the size and this cuts the text back, so the last line may end in the
    // middle. It must still arrive exactly as cut.
    comment.resize(65535);
    Write(comment);
    TextWindowState& s = State();
    EXPECT_LT(s.usedBytes + 1, static_cast<int32_t>(s.bufferSize));
    std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    size_t lastBreak = comment.rfind('\n');
    EXPECT_EQ(lines.back(), comment.substr(lastBreak + 1));
    // The last line is left out because the cut may have shortened it. Searching backwards from
    // position 0 matches at the start only, so a line that lost its beginning to the dropping
    // would fail.
    for (size_t i = 0; i + 1 < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind("comment line ", 0), 0u) << i;
}

TEST_F(TextWindowTest, WrapsNearAFullBlockStayInside)
{
    // Long unbroken output wraps every 127 characters; the extra terminators never overrun.
    std::string run(32000, 'w');
    for (int i = 0; i < 4; i++) Write(run);
    TextWindowState& s = State();
    EXPECT_LT(s.usedBytes + 1, static_cast<int32_t>(s.bufferSize));
    for (const std::string& line : Lines()) EXPECT_LE(line.size(), 127u);
}

TEST_F(TextWindowTest, ScrollRequestsAndKeys)
{
    // Each write wraps into 127 and 23 characters, which makes 200 lines and an empty current line
    // with index 200. The text takes about 15200 bytes, so nothing is dropped and the indexes stay
    // fixed.
    for (int i = 0; i < 100; i++) Write(std::string(150, 'k') + "\n");
    TextWindowState& s = State();
    struct Row {
        const char* name;
        UINT message;
        WPARAM wParam;
        int firstColumn;  // -1: any
        int firstLine;    // -1: the current line index
    };
    const Row rows[] = {
        {"Home goes to the first line and the left edge", WM_KEYDOWN, VK_HOME, 0, 0},
        {"Right scrolls one column", WM_KEYDOWN, VK_RIGHT, 1, 0},
        {"End goes to the left edge and makes the last line the top", WM_KEYDOWN, VK_END, 0, -1},
        {"Up goes one line back", WM_KEYDOWN, VK_UP, 0, 199},
        {"a thumb far right stops at 126", WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 500), 126, 199},
        {"a thumb past the end stops at the current line", WM_VSCROLL,
         MAKEWPARAM(SB_THUMBTRACK, 5000), 126, -1},
        {"end of scroll is ignored", WM_VSCROLL, SB_ENDSCROLL, 126, -1},
        {"a key outside the table does nothing", WM_KEYDOWN, 'A', 126, -1},
        {"a double click does not scroll", WM_LBUTTONDBLCLK, 0, 126, -1},
        {"Page Up goes back a window less one line", WM_KEYDOWN, VK_PRIOR, 126, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SendMessageA(window, row.message, row.wParam, 0);
        // -1 and -2 stand for positions that depend on the window: the current line, and one page
        // above it where a page is the visible rows less one.
        int wantLine = row.firstLine == -1   ? s.lineIndex
                       : row.firstLine == -2 ? s.lineIndex - (s.visibleRows - 1)
                                             : row.firstLine;
        EXPECT_EQ(s.firstColumn, row.firstColumn);
        EXPECT_EQ(s.firstLine, wantLine);
        // Scroll bar positions count from 1 while the window's own column and line count from 0.
        EXPECT_EQ(GetScrollPos(window, SB_HORZ), s.firstColumn + 1);
        EXPECT_EQ(GetScrollPos(window, SB_VERT), s.firstLine + 1);
        // Lines lie one after another in the block, each ended by a zero byte. Walking over
        // firstLine of them must lead to firstVisible, since the window keeps both the index and
        // the pointer.
        char* expect = s.bufferStart;
        for (int i = 0; i < s.firstLine; i++) expect += std::strlen(expect) + 1;
        EXPECT_EQ(s.firstVisible, expect) << "firstVisible starts line firstLine";
    }
}

TEST_F(TextWindowTest, AutoScrollCentresTheCurrentLine)
{
    TextWindowState& s = State();
    int rows = s.visibleRows;
    ASSERT_GT(rows, 4);
    // After as many line feeds as there are visible rows, lineIndex equals that number and the
    // window has not moved yet. One more line sets it off.
    for (int i = 0; i < rows; i++) Write("line\n");
    EXPECT_EQ(s.firstLine, 0) << "still in view";
    Write("line\n");
    // Half the rows, rounded up, stay above the current line: with 30 rows the current line is 31
    // and the top becomes 31 - 15 = 16.
    EXPECT_EQ(s.firstLine, s.lineIndex - (rows + 1) / 2);
    // Five characters more than fit across, which has to stay within the 127 of a line or the text
    // would wrap. With 80 visible columns the column is 85 and the first one shown 85 - 40 = 45.
    std::string wide(s.visibleColumns + 5, 'c');
    Write(wide);
    EXPECT_EQ(s.firstColumn, s.column - (s.visibleColumns + 1) / 2);
    EXPECT_EQ(s.vScrollDelta[SB_BOTTOM], s.lineIndex);
}

TEST_F(TextWindowTest, CaretFollowsTheOutputWhileInView)
{
    SetFocus(window);
    TextWindowState& s = State();
    Write("abc");
    // Pending messages are handled first, so the caret is read after the window has caught up with
    // the output.
    layer::DrainMessages();
    layer::CaretState c = layer::GetCaretState();
    EXPECT_EQ(c.owner, window);
    EXPECT_TRUE(c.shown);
    EXPECT_EQ(c.x, 3 * s.charWidth);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, s.lineHeight);
    // Three windowfuls put the output position well below the first page, so going back to the top
    // is sure to leave it out of view.
    for (int i = 0; i < 3 * s.visibleRows; i++) Write("x\n");
    ScrollToTopLeft(window);
    layer::DrainMessages();
    EXPECT_FALSE(layer::GetCaretState().shown) << "the output position is out of view";
    SetFocus(nullptr);
    EXPECT_EQ(layer::GetCaretState().owner, nullptr) << "losing the focus destroys the caret";
}

TEST_F(TextWindowTest, TypeAheadRingHoldsAtMost255)
{
    int before = layer::BeepCount();
    for (int i = 0; i < 255; i++) SendMessageA(window, WM_CHAR, 'a', 0);
    EXPECT_EQ(layer::BeepCount(), before);
    SendMessageA(window, WM_CHAR, 'b', 0);
    EXPECT_EQ(layer::BeepCount(), before + 1);
    // The head has moved once for each key taken. The 256th key is refused with a beep and leaves
    // it at 255.
    EXPECT_EQ(State().keyHead, 255);
}

// Handlers are plain functions without a context argument, so the count has to be a global; the
// test sets it to zero before use.
int calls = 0;
LRESULT Counting(HWND, UINT, WPARAM, LPARAM)
{
    // The return values 77 here and 88 in Other tell which handler answered a message; 0 is what
    // the tests see when neither did.
    calls++;
    return 77;
}
LRESULT Other(HWND, UINT, WPARAM, LPARAM) { return 88; }

// SetMessageHandler returns the handler it replaces: DefaultHandler if none was set, or null if
// there was no room and nothing was changed.
TEST_F(TextWindowTest, HandlerTable)
{
    HandlerTable* table = HandlerTableOf(window);
    ASSERT_NE(table, nullptr);
    calls = 0;
    // Below 1024: the slot of the number (one that no handler of the window serves; WM_TIMER
    // is the mouse selection's now).
    constexpr UINT FREE = 0x03FF;
    EXPECT_EQ(SetMessageHandler(window, FREE, Counting), &DefaultHandler);
    EXPECT_EQ(SendMessageA(window, FREE, 0, 0), 77);
    // Setting a null handler restores the default. The next message then returns 0 and the count
    // stays at 1.
    EXPECT_EQ(SetMessageHandler(window, FREE, nullptr), &Counting);
    EXPECT_EQ(SendMessageA(window, FREE, 0, 0), 0);
    EXPECT_EQ(calls, 1);
    // 1024 and above: sixteen keyed slots.
    for (UINT i = 0; i < 16; i++)
        EXPECT_EQ(SetMessageHandler(window, WM_USER + i, Counting), &DefaultHandler);
    EXPECT_EQ(SetMessageHandler(window, WM_USER + 16, Counting), nullptr)
        << "no free slot: nothing changes";
    EXPECT_EQ(SendMessageA(window, WM_USER + 16, 0, 0), 0);
    EXPECT_EQ(SendMessageA(window, WM_USER + 5, 0, 0), 77);
    EXPECT_EQ(SetMessageHandler(window, WM_USER + 5, Other), &Counting)
        << "the same number reuses its slot";
    EXPECT_EQ(SendMessageA(window, WM_USER + 5, 0, 0), 88);
    // Removing one handler makes room in the full table. The number refused above now gets in, and
    // the removed one falls back to the default.
    EXPECT_EQ(SetMessageHandler(window, WM_USER + 3, nullptr), &Counting);
    EXPECT_EQ(SetMessageHandler(window, WM_USER + 16, Other), &DefaultHandler)
        << "a freed key is reused";
    EXPECT_EQ(SendMessageA(window, WM_USER + 16, 0, 0), 88);
    EXPECT_EQ(SendMessageA(window, WM_USER + 3, 0, 0), 0);
}

TEST_F(TextWindowTest, CommandTableAndFont)
{
    // Static because a lambda stored as a plain function pointer cannot capture a local variable.
    static int seen = 0;
    State().commandTable[33] = [](HWND, int id) { seen = id; };
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, 33, 0), 1);
    EXPECT_EQ(seen, 33);
    seen = 0;
    // For WM_COMMAND a non-zero lParam is the handle of the control that sent it, while menu
    // commands carry 0.
    SendMessageA(window, WM_COMMAND, 33, reinterpret_cast<LPARAM>(window));
    EXPECT_EQ(seen, 0) << "a control's notification is ignored";
    // A font number that is not accepted returns 0. The next call returns the font in use before
    // it, still SYSTEM_FIXED_FONT, which shows that the refused call changed nothing.
    EXPECT_EQ(SetTextWindowFont(window, 12), 0);
    EXPECT_EQ(SetTextWindowFont(window, OEM_FIXED_FONT), SYSTEM_FIXED_FONT);
    EXPECT_EQ(State().fontId, OEM_FIXED_FONT);
}

TEST_F(TextWindowTest, DestroyClearsTheTargetAndTheMainWindow)
{
    EXPECT_EQ(mainWindow, window);
    EXPECT_EQ(liveTextWindows, 1);
    DestroyWindow(window);
    EXPECT_EQ(mainWindow, nullptr);
    EXPECT_EQ(OutputTarget(), nullptr);
    EXPECT_EQ(liveTextWindows, 0);
    // With no output target left, the write has to return without touching the destroyed window.
    // Getting past this line is the check.
    Write("nothing happens");
}

// A drag selects by character cells (UTF-8 characters are one cell), either way, over lines and
// past a line's end; later output leaves it on its text; the copy reaches the clipboard as CF_TEXT.
TEST_F(TextWindowTest, DragSelectsAndCopies)
{
    Write("first line\nsecond \xc3\xa9t\xc3\xa9\nthird\n");
    const int cw = State().charWidth, lh = State().lineHeight;
    // Sends a whole drag from cell c1, r1 to c2, r2. One pixel into a cell is nearest to its left
    // edge, so the end cell is not included: columns 0 to 5 select the five letters of "first".
    auto drag = [&](int c1, int r1, int c2, int r2) {
        SendMessageA(window, WM_LBUTTONDOWN, 0,
                     MAKELPARAM(static_cast<WORD>(c1 * cw + 1), static_cast<WORD>(r1 * lh + 2)));
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON,
                     MAKELPARAM(static_cast<WORD>(c2 * cw + 1), static_cast<WORD>(r2 * lh + 2)));
        SendMessageA(window, WM_LBUTTONUP, 0,
                     MAKELPARAM(static_cast<WORD>(c2 * cw + 1), static_cast<WORD>(r2 * lh + 2)));
        return SelectedText(window);
    };
    struct Case {
        int c1, r1, c2, r2;
        const char* text;
    } cases[] = {
        {0, 0, 5, 0, "first"},
        {10, 1, 6, 0,
         "line\nsecond \xc3\xa9t\xc3\xa9"},  // backwards; the accents are one cell each
        {7, 1, 9, 1, "\xc3\xa9t"},
        {6, 0, 40, 0, "line"},  // past the line's end
        {2, 2, 2, 2, ""},       // a click selects nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(drag(c.c1, c.r1, c.c2, c.r2), c.text) << c.c1 << "," << c.r1;
    // Relies on the click being the last case above, as it leaves the selection empty.
    EXPECT_FALSE(CopySelectionToClipboard(window));  // nothing selected
    drag(0, 2, 5, 2);
    ASSERT_TRUE(CopySelectionToClipboard(window));
    ASSERT_TRUE(OpenClipboard(window));
    // The clipboard owns this memory, so the test only reads it, and does so before closing the
    // clipboard.
    auto* copied = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied, "third");
    CloseClipboard();
    // Output after the drag leaves the selection on its text.
    drag(0, 1, 6, 1);
    Write("more\n");
    EXPECT_EQ(SelectedText(window), "second");
    layer::ResetClipboard();
}

// A double click selects the word under the pointer, a press on its line soon after the whole
// line; both become the primary selection. Through the queue, as input comes, so that each
// message has its time.
TEST_F(TextWindowTest, DoubleAndTripleClicks)
{
    Write("alpha beta/gamma.txt \xc3\xa9t\xc3\xa9\nsecond line\n");
    const int cw = State().charWidth, lh = State().lineHeight;
    // Gives a point just inside the left edge of a cell.
    auto at = [&](int column, int row) {
        return MAKELPARAM(static_cast<WORD>(column * cw + 2), static_cast<WORD>(row * lh + 2));
    };
    // The release is posted straight after the press and both are handled before the next click,
    // so the clicks arrive one by one and in order.
    auto input = [&](UINT message, LPARAM where) {
        PostMessageA(window, message, MK_LBUTTON, where);
        PostMessageA(window, WM_LBUTTONUP, 0, where);
        layer::DrainMessages();
    };
    auto primary = [] {
        std::string text;
        // The marker keeps "there is no primary selection" apart from one that is empty.
        return layer::ReadPrimarySelection(text) ? text : std::string("<none>");
    };
    struct Row {
        const char* name;
        int column;
        const char* word;
    };
    // In the first line "beta" covers cells 6 to 9, the slash is cell 10 and the accented word
    // covers 21 to 23, so column 22 points at its middle letter.
    const Row rows[] = {
        {"a word from its first cell", 6, "beta"},
        {"a word from its last cell (the pointer's cell, not the nearer boundary)", 9, "beta"},
        {"a mark alone", 10, "/"},
        {"a word of characters beyond ASCII", 22, "\xc3\xa9t\xc3\xa9"},
        {"past the line's end: the last word", 60, "\xc3\xa9t\xc3\xa9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        input(WM_LBUTTONDOWN, at(row.column, 0));
        input(WM_LBUTTONDBLCLK, at(row.column, 0));
        EXPECT_EQ(SelectedText(window), row.word);
        EXPECT_EQ(primary(), row.word);
        // This press also ends the run of clicks. Without it the next row's first press, on the
        // same line, could count as a third click and select the whole line.
        input(WM_LBUTTONDOWN, at(0, 1));  // a press on another line is a plain one
        EXPECT_EQ(SelectedText(window), "");
    }
    input(WM_LBUTTONDBLCLK, at(2, 1));
    // The third press is six cells away from the double click, so the same line is enough and the
    // same cell is not needed.
    input(WM_LBUTTONDOWN, at(8, 1));
    EXPECT_EQ(SelectedText(window), "second line") << "the third click";
    EXPECT_EQ(primary(), "second line");
    input(WM_LBUTTONDOWN, at(8, 1));
    EXPECT_EQ(SelectedText(window), "") << "a fourth click starts afresh";
}

// A drag held past the top (or bottom) edge scrolls a line a tick and the selection follows the
// rows that come into view; released there, it ends on the row at the edge.
TEST_F(TextWindowTest, DragPastTheEdgeScrolls)
{
    for (int i = 0; i < 100; i++) Write("line " + std::to_string(i) + "\n");
    TextWindowState& s = State();
    const int lh = s.lineHeight;
    // The coordinate goes through a signed 16-bit value, so -30 is packed as 65506 and reads as
    // -30 again when the message's low and high words are taken as signed.
    auto y = [](int pixels) {
        return MAKELPARAM(2, static_cast<WORD>(static_cast<short>(pixels)));
    };
    // Handles messages until the condition holds. The scrolling is driven by a timer, so the loop
    // has to keep polling as time passes, and the limit of 20 seconds turns a missing scroll into
    // a failure instead of a hang.
    auto scrollUntil = [&](auto done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        MSG m;
        while (!done() && std::chrono::steady_clock::now() < end)
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        return done();
    };
    auto pumpFor = [](int ms) {  // a few ticks of the drag's timer
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        MSG m;
        while (std::chrono::steady_clock::now() < end)
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    };
    std::vector<std::string> lines = Lines();
    // 1. Up: pressed on the third row, held above the window
    int top = s.firstLine;
    // Leaves room above for the ten lines of scrolling that the test waits for.
    ASSERT_GT(top, 20);
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, y(2 * lh + 2));
    // The pointer moves just once. The scrolling that follows has to come from the ticks while the
    // button is held.
    SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, y(-30));
    ASSERT_TRUE(scrollUntil([&] { return s.firstLine <= top - 10; })) << s.firstLine;
    SendMessageA(window, WM_LBUTTONUP, 0, y(-30));
    // The scroll may have gone further than ten lines by the time the loop looks, so the expected
    // text is built from the line really reached.
    int reached = s.firstLine;
    std::string want;
    for (int i = reached; i < top + 2; i++) want += lines[static_cast<size_t>(i)] + "\n";
    EXPECT_EQ(SelectedText(window), want);
    std::string text;
    ASSERT_TRUE(layer::ReadPrimarySelection(text));
    EXPECT_EQ(text, want);
    pumpFor(200);
    EXPECT_EQ(s.firstLine, reached) << "the release ended it";
    // 2. Down: until the last line is in view, where it stops
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, y(2));
    SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, y(s.clientHeight + 5));
    ASSERT_TRUE(scrollUntil([&] { return s.firstLine + s.visibleRows > s.lineIndex; }))
        << s.firstLine;
    int last = s.firstLine;
    pumpFor(200);
    EXPECT_EQ(s.firstLine, last) << "not scrolled on past the end";
    SendMessageA(window, WM_LBUTTONUP, 0, y(s.clientHeight + 5));
    want.clear();
    for (size_t i = static_cast<size_t>(reached); i < lines.size(); i++)
        want += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    EXPECT_EQ(SelectedText(window), want) << "to the end of the text";
    // Clears what the drags copied, so that later tests do not find it.
    layer::ResetClipboard();
}

}  // namespace
