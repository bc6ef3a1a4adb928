// The Save As dialog on the headless backend: the folder browser's listing (folders first, the
// filter's files, ".." but at the root), walking into folders by the list and by a typed folder
// name, and the path that comes back; renaming an entry, in place after New folder; the F1 key's
// WM_HELP up from a control to its dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/save_dialog.h"
#include "platform/window_layer.h"
#include "platform_test_support.h"

namespace {

std::vector<std::string> Names(const layer::FolderBrowser& b)
{
    std::vector<std::string> names;
    for (const layer::FolderEntry& e : b.entries)
        names.push_back(e.folder ? "[" + e.name + "]" : e.name);
    return names;
}

class SaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layer::StartBackend(layer::BackendKind::HEADLESS);
        layer::ResetWindowing();
        for (const char* folder : {"/b", "/a", "/a/inner", "/.hidden"})
            std::filesystem::create_directories(tmp.path + folder);
        for (const char* file : {"/z.txt", "/m.log", "/c.txt", "/a/in.txt"})
            std::ofstream(tmp.path + file) << "x";
    }
    void TearDown() override
    {
        layer::SetModalResponder(nullptr, nullptr);
        layer::ResetWindowing();
    }
    platform_test::TempFolder tmp;
};

TEST_F(SaveDialogTest, ListingAndFilter)
{
    const char filter[] = "Text\0*.txt\0Logs and text\0*.log;*.txt\0\0";
    struct Case {
        const char* filter;
        DWORD index;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0, {"[..]", "[a]", "[b]", "c.txt", "m.log", "z.txt"}},
        {filter, 1, {"[..]", "[a]", "[b]", "c.txt", "z.txt"}},
        {filter, 2, {"[..]", "[a]", "[b]", "c.txt", "m.log", "z.txt"}},
        {filter, 0, {"[..]", "[a]", "[b]", "c.txt", "z.txt"}},
    };
    for (const Case& c : cases) {
        layer::FolderBrowser b;
        b.patterns = layer::FilterPatterns(c.filter, c.index);
        ASSERT_TRUE(layer::EnterFolder(b, tmp.path));
        EXPECT_EQ(Names(b), c.names) << c.index;
    }
    layer::FolderBrowser b;
    EXPECT_FALSE(layer::EnterFolder(b, tmp.path + "/missing"));
    ASSERT_TRUE(layer::EnterFolder(b, tmp.path));
    b.selected = 1;  // [a]
    layer::ActivateEntry(b);
    EXPECT_EQ(b.folder, tmp.path + "/a");
    EXPECT_EQ(Names(b), (std::vector<std::string>{"[..]", "[inner]", "in.txt"}));
    b.selected = 0;  // ..
    layer::ActivateEntry(b);
    EXPECT_EQ(b.folder, tmp.path);
    ASSERT_TRUE(layer::EnterFolder(b, "/"));
    ASSERT_FALSE(b.entries.empty());
    EXPECT_NE(b.entries[0].name, "..");
}

// Round 1 types a folder's name and saves: the dialog comes back showing that folder; round 2
// checks its line, types a bare name and saves.
struct Rounds {
    int round = 0;
    std::string folderShown;
};

void Respond(HWND dialog, void* context)
{
    auto& r = *static_cast<Rounds*>(context);
    char line[512] = {};
    GetDlgItemTextA(dialog, layer::SAVE_FOLDER_LINE_ID, line, sizeof line);
    if (r.round++ == 0) {
        SetDlgItemTextA(dialog, layer::SAVE_NAME_ID, "a");
    } else {
        r.folderShown = line;
        SetDlgItemTextA(dialog, layer::SAVE_NAME_ID, "new.txt");
    }
    layer::ClickButton(GetDlgItem(dialog, 1));
}

TEST_F(SaveDialogTest, AFolderNameIsEnteredAndABareNameSavesThere)
{
    Rounds rounds;
    layer::SetModalResponder(Respond, &rounds);
    std::string start = tmp.path + "/peelbox.txt";
    char file[512];
    std::snprintf(file, sizeof file, "%s", start.c_str());
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(rounds.round, 2);
    EXPECT_EQ(rounds.folderShown, tmp.path + "/a");
    std::string chosen = file;  // the layer's path form: "a", a separator, "new.txt" at its end
    ASSERT_GE(chosen.size(), 9u) << chosen;
    std::string tail = chosen.substr(chosen.size() - 9);
    EXPECT_EQ(tail[0], 'a') << chosen;
    EXPECT_TRUE(tail[1] == '/' || tail[1] == '\\') << chosen;
    EXPECT_EQ(tail.substr(2), "new.txt") << chosen;
}

// The Save As dialog with a filter: the type list, the listing by type, New folder, the chosen
// type's extension added to a bare name (before the overwrite question), the type returned.
struct TypeRounds {
    int round = 0;
    std::vector<std::string> listings;  // the list's text at each step
    std::string asked;                  // the overwrite question
};

std::string ListText(HWND dialog)
{
    char text[4096] = {};
    GetDlgItemTextA(dialog, layer::SAVE_LIST_ID, text, sizeof text);
    return text;
}

void RespondTypes(HWND dialog, void* context)
{
    auto& r = *static_cast<TypeRounds*>(context);
    if (GetDlgItem(dialog, layer::SAVE_NAME_ID) == nullptr) {  // the overwrite question: No
        char text[512] = {};
        GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
        r.asked = text;
        layer::ClickButton(GetDlgItem(dialog, ID_NO));
        return;
    }
    HWND types = GetDlgItem(dialog, layer::SAVE_TYPE_LIST_ID);
    switch (r.round++) {
    case 0:  // "Text" as asked: then Down to "Logs"; a new folder twice
        r.listings.push_back(ListText(dialog));
        layer::PressKey(types, VK_DOWN);
        r.listings.push_back(ListText(dialog));
        layer::ClickButton(GetDlgItem(dialog, layer::SAVE_NEW_FOLDER_ID));
        break;
    case 1: layer::ClickButton(GetDlgItem(dialog, layer::SAVE_NEW_FOLDER_ID)); break;
    case 2:  // back to "Text"; "c" is c.txt, which exists: asked, and No
        r.listings.push_back(ListText(dialog));
        layer::PressKey(types, VK_UP);
        SetFocus(GetDlgItem(dialog, layer::SAVE_NAME_ID));
        SetDlgItemTextA(dialog, layer::SAVE_NAME_ID, "c");
        layer::ClickButton(GetDlgItem(dialog, ID_OK));
        break;
    default:  // "All" (no extension of its own): the caller's default one
        layer::PressKey(types, VK_DOWN);
        layer::PressKey(types, VK_DOWN);
        SetDlgItemTextA(dialog, layer::SAVE_NAME_ID, "report");
        layer::ClickButton(GetDlgItem(dialog, ID_OK));
        break;
    }
}

TEST_F(SaveDialogTest, TypesNewFolderAndTheAddedExtension)
{
    std::filesystem::create_directories(tmp.path + "/New folder");
    TypeRounds rounds;
    layer::SetModalResponder(RespondTypes, &rounds);
    char file[512];
    std::snprintf(file, sizeof file, "%s/", tmp.path.c_str());
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "Text\0*.txt\0Logs\0*.log\0All\0*.*\0\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrDefExt = "dat";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    ASSERT_EQ(rounds.listings.size(), 3u);
    EXPECT_EQ(rounds.listings[0], "[..]\n[New folder]\n[a]\n[b]\nc.txt\nz.txt");
    EXPECT_EQ(rounds.listings[1], "[..]\n[New folder]\n[a]\n[b]\nm.log");
    // "New folder" was taken: "New folder (2)", then "(3)"; listed, on disk.
    EXPECT_EQ(rounds.listings[2],
              "[..]\n[New folder]\n[New folder (2)]\n[New folder (3)]\n[a]\n[b]\nm.log");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/New folder (3)"));
    EXPECT_NE(rounds.asked.find("c.txt already exists"), std::string::npos) << rounds.asked;
    std::string chosen = file;
    EXPECT_EQ(chosen.substr(chosen.size() - 11), "/report.dat") << chosen;
    EXPECT_EQ(ofn.nFilterIndex, 3u);
    EXPECT_EQ(std::string(file + ofn.nFileOffset), "report.dat");
    EXPECT_EQ(std::string(file + ofn.nFileExtension), "dat");
}

// A path longer than the caller's buffer is refused with a box, not cut to another name.
TEST_F(SaveDialogTest, APathTheBufferCannotHoldIsRefused)
{
    struct Answers {
        int round = 0;
        std::string box;
    } answers;
    layer::SetModalResponder(
        [](HWND dialog, void* context) {
            auto& a = *static_cast<Answers*>(context);
            if (GetDlgItem(dialog, layer::SAVE_NAME_ID) == nullptr) {
                char text[512] = {};
                GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
                a.box = text;
                layer::ClickButton(GetDlgItem(dialog, ID_OK));
            } else if (a.round++ == 0) {
                SetDlgItemTextA(dialog, layer::SAVE_NAME_ID, "new.txt");
                layer::ClickButton(GetDlgItem(dialog, ID_OK));
            } else {
                layer::ClickButton(GetDlgItem(dialog, ID_CANCEL));
            }
        },
        &answers);
    std::string start = tmp.path + "/";
    std::vector<char> file(start.size() + 4);  // room for the folder, not for the name in it
    std::memcpy(file.data(), start.c_str(), start.size() + 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(answers.round, 2);
    EXPECT_NE(answers.box.find("too long"), std::string::npos) << answers.box;
    EXPECT_EQ(std::string(file.data()), start);
}

// What a rename refuses, and what it does on disk: never over another entry, the listing read
// again with the renamed entry selected.
TEST_F(SaveDialogTest, RenamingAnEntry)
{
    layer::FolderBrowser b;
    ASSERT_TRUE(layer::EnterFolder(b, tmp.path));
    struct Row {
        const char* name;
        std::string to;
        const char* problem;  // a part of the message; nullptr: allowed
    };
    const Row rows[] = {
        {"a new name", "reports", nullptr},
        {"the same name", "a", nullptr},
        {"a name beyond ASCII", "Gr\u00f6\u00dfe", nullptr},
        {"empty", "", "Type a name"},
        {"blanks only", "   ", "Type a name"},
        {"a dot", ".", "cannot be a name"},
        {"two dots", "..", "cannot be a name"},
        {"a slash", "x/y", "cannot hold"},
        {"a backslash", "x\\y", "cannot hold"},
        {"a colon", "c:", "cannot hold"},
        {"a question mark", "why?", "cannot hold"},
        {"a control character", "tab\there", "cannot hold"},
        {"a folder's name", "b", "already a file or folder named \"b\""},
        {"a file's name", "z.txt", "already a file or folder named \"z.txt\""},
        {"a hidden entry's name", ".hidden", "already"},
        {"longer than a name may be", std::string(256, 'n'), "too long"},
        {"as long as a name may be", std::string(255, 'n'), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string problem = layer::RenameProblem(b, "a", row.to);
        if (row.problem == nullptr)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
    // A refused rename changes nothing; a good one renames and selects.
    std::string problem;
    EXPECT_FALSE(layer::RenameEntry(b, "a", "b", problem));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/a/inner"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/b"));
    ASSERT_TRUE(layer::RenameEntry(b, "a", "m", problem)) << problem;
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path + "/m/in.txt"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/a"));
    EXPECT_EQ(Names(b),
              (std::vector<std::string>{"[..]", "[b]", "[m]", "c.txt", "m.log", "z.txt"}));
    EXPECT_EQ(b.selected, 2);
    // Gone meanwhile: the failure is told.
    EXPECT_FALSE(layer::RenameEntry(b, "vanished", "v2", problem));
    EXPECT_NE(problem.find("could not be renamed"), std::string::npos) << problem;
}

// New folder puts the new folder into rename in place: a field over it with the focus and its
// name selected. Round by round: Enter on a taken name explains in a box and the field stays;
// Enter on a good name renames; Esc, and the focus going elsewhere, keep the name as made.
struct RenameRounds {
    int round = 0;
    std::vector<std::string> boxes;  // the texts of the message boxes shown
    std::vector<std::string> seen;   // per round: the field's text and selection, or "no field"
    std::vector<std::string> listings;
};

std::string FieldState(HWND dialog)
{
    HWND field = GetDlgItem(dialog, layer::SAVE_RENAME_ID);
    if (field == nullptr) return "no field";
    char text[300] = {};
    GetWindowTextA(field, text, sizeof text);
    DWORD from = 0, to = 0;
    SendMessageA(field, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return std::string(text) + " " + std::to_string(from) + "-" + std::to_string(to) +
           (GetFocus() == field ? " focused" : " unfocused");
}

void RespondRename(HWND dialog, void* context)
{
    auto& r = *static_cast<RenameRounds*>(context);
    if (GetDlgItem(dialog, layer::SAVE_NAME_ID) == nullptr) {  // a message box: OK
        char text[512] = {};
        GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
        r.boxes.push_back(text);
        layer::ClickButton(GetDlgItem(dialog, ID_OK));
        return;
    }
    HWND field = GetDlgItem(dialog, layer::SAVE_RENAME_ID);
    switch (r.round++) {
    case 0:
        r.seen.push_back(FieldState(dialog));
        layer::ClickButton(GetDlgItem(dialog, layer::SAVE_NEW_FOLDER_ID));
        break;
    case 1:  // "New folder": typed over with a taken name, then a good one
        r.seen.push_back(FieldState(dialog));
        layer::TypeText(field, "b");
        layer::PressKey(field, VK_RETURN);
        r.seen.push_back(FieldState(dialog));
        layer::TypeText(field, "Reports");
        layer::PressKey(field, VK_RETURN);
        r.seen.push_back(FieldState(dialog));
        r.listings.push_back(ListText(dialog));
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), layer::SAVE_LIST_ID);
        layer::ClickButton(GetDlgItem(dialog, layer::SAVE_NEW_FOLDER_ID));
        break;
    case 2:  // "New folder" again: Esc keeps it
        layer::TypeText(field, "never");
        layer::PressKey(field, VK_ESCAPE);
        r.seen.push_back(FieldState(dialog));
        layer::ClickButton(GetDlgItem(dialog, layer::SAVE_NEW_FOLDER_ID));
        break;
    case 3:  // "New folder (2)": the focus goes to the name field, which keeps the name too
        layer::TypeText(field, "never");
        SetFocus(GetDlgItem(dialog, layer::SAVE_NAME_ID));
        r.seen.push_back(FieldState(dialog));
        r.listings.push_back(ListText(dialog));
        layer::PressKey(GetDlgItem(dialog, layer::SAVE_NAME_ID), VK_ESCAPE);  // Cancel
        break;
    default: layer::PressKey(dialog, VK_ESCAPE); break;
    }
}

TEST_F(SaveDialogTest, NewFolderIsRenamedInPlace)
{
    RenameRounds rounds;
    layer::SetModalResponder(RespondRename, &rounds);
    char file[512];
    std::snprintf(file, sizeof file, "%s/", tmp.path.c_str());
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(rounds.round, 4);
    EXPECT_EQ(rounds.seen, (std::vector<std::string>{
                               "no field",                 // before New folder
                               "New folder 0-10 focused",  // all of the name selected
                               "b 0-1 focused",            // refused: stays, selected again
                               "no field",                 // renamed
                               "no field",                 // Esc
                               "no field",                 // the focus went elsewhere
                           }));
    ASSERT_EQ(rounds.boxes.size(), 1u);
    EXPECT_NE(rounds.boxes[0].find("already a file or folder named \"b\""), std::string::npos)
        << rounds.boxes[0];
    ASSERT_EQ(rounds.listings.size(), 2u);
    EXPECT_EQ(rounds.listings[0], "[..]\n[Reports]\n[a]\n[b]\nc.txt\nm.log\nz.txt");
    EXPECT_EQ(rounds.listings[1],
              "[..]\n[New folder]\n[New folder (2)]\n[Reports]\n[a]\n[b]\nc.txt\nm.log\nz.txt");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/Reports"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path + "/b"));  // not replaced
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/never"));
}

// F1 on a control: WM_HELP reaches the window above it with the control's id.
int helpId = -1;
LRESULT HelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HELP) {
        helpId = reinterpret_cast<const HELPINFO*>(lParam)->iCtrlId;
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(SaveDialogTest, F1SendsHelpUpToTheParent)
{
    WNDCLASSA c{};
    c.lpfnWndProc = HelpProc;
    c.lpszClassName = "HELPTEST";
    RegisterClassA(&c);
    HWND top = CreateWindowExA(0, "HELPTEST", "top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    HWND button =
        CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 50, 20, top,
                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(77)), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    MSG msg{button, WM_KEYDOWN, VK_F1, 0, 0, {0, 0}};
    ASSERT_TRUE(TranslateMessage(&msg));
    layer::DrainMessages();
    EXPECT_EQ(helpId, 77);
}

}  // namespace
