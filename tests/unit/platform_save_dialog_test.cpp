// The Save As dialog on the headless backend: the folder browser's listing (folders first, the
// filter's files, ".." but at the root), walking into folders by the list and by a typed folder
// name, and the path that comes back; the F1 key's WM_HELP up from a control to its dialog.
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
