// The Save As dialog's folder browser: a line naming the current folder and a list of its
// subfolders ("..", then folders, then files) that a click, a double click or Enter acts on.
#pragma once

#include <string>
#include <vector>

#include "platform/winuser.h"

namespace layer {

struct FolderEntry {
    std::string name;
    bool folder = false;
};

struct FolderBrowser {
    std::string folder;    // absolute, POSIX form
    std::string patterns;  // the filter's patterns ("*.txt;*.log"), empty: every file
    std::vector<FolderEntry> entries;
    int selected = 0, top = 0;
    HWND dialog = nullptr, line = nullptr, list = nullptr;
    unsigned long long lastClickMs = 0;
    int lastClicked = -1;
};

constexpr int SAVE_FOLDER_LINE_ID = 1088, SAVE_LIST_ID = 1120, SAVE_NAME_ID = 1152;

// Reads a folder into the browser (false when it cannot be read: the browser keeps its folder).
bool EnterFolder(FolderBrowser& browser, const std::string& folder);
// Creates the folder line and the list in a dialog at (x, y), w x h for both.
void CreateFolderBrowser(FolderBrowser& browser, HWND dialog, int x, int y, int w, int h);
// The selected entry acts: a folder is entered, a file's name goes into the name field.
void ActivateEntry(FolderBrowser& browser);
// The patterns of the filter that request's nFilterIndex picks (1-based; 0 picks the first).
std::string FilterPatterns(const char* filter, DWORD index);

}  // namespace layer
