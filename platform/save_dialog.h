// The Save As dialog's folder browser: a line naming the current folder and a list of its
// subfolders ("..", then folders, then files) that a click, a double click or Enter acts on, and
// the name field put over an entry to rename it in place (as a new folder is, once made).
#pragma once

#include <string>
#include <vector>

#include "platform/winuser.h"

namespace layer {

struct FolderEntry {
    std::string name;
    bool folder = false;
};

// One "Save as type" choice of the caller's filter: its description and its patterns.
struct FileType {
    std::string name, patterns;
};

struct FolderBrowser {
    std::string folder;    // absolute, POSIX form
    std::string patterns;  // the filter's patterns ("*.txt;*.log"), empty: every file
    std::vector<FolderEntry> entries;
    int selected = 0, top = 0;
    HWND dialog = nullptr, line = nullptr, list = nullptr, typeList = nullptr;
    unsigned long long lastClickMs = 0;
    int lastClicked = -1;
    std::vector<FileType> types;  // empty without a filter
    int type = 0;                 // the chosen one, an index into types
    // Renaming in place: the field over the entry, the entry's name, and whether a refusal's
    // message box is up (the field keeps its edit while the box has the focus).
    HWND renameField = nullptr;
    std::string renaming;
    bool renameAsking = false;
};

constexpr int SAVE_FOLDER_LINE_ID = 1088, SAVE_LIST_ID = 1120, SAVE_NAME_ID = 1152,
              SAVE_TYPE_LIST_ID = 1136, SAVE_NEW_FOLDER_ID = 1184, SAVE_RENAME_ID = 1185;
// The longest name an entry may get, in bytes (the file system's limit).
constexpr size_t ENTRY_NAME_MAX = 255;

// Reads a folder into the browser (false when it cannot be read: the browser keeps its folder).
bool EnterFolder(FolderBrowser& browser, const std::string& folder);
// Creates the folder line and the list in a dialog at (x, y), w x h for both.
void CreateFolderBrowser(FolderBrowser& browser, HWND dialog, int x, int y, int w, int h);
// The selected entry acts: a folder is entered, a file's name goes into the name field.
void ActivateEntry(FolderBrowser& browser);
// The patterns of the filter that request's nFilterIndex picks (1-based; 0 picks the first).
std::string FilterPatterns(const char* filter, DWORD index);
// The pairs of a filter (description, patterns), each text ending in a terminator, the whole in
// an empty one; none for nullptr.
std::vector<FileType> FilterTypes(const char* filter);
// Creates the type list (one row per type) in a dialog at (x, y), w wide; a click or Up/Down
// chooses a type, and the listing shows that type's files.
void CreateTypeList(FolderBrowser& browser, HWND dialog, int x, int y, int w);
// Makes a folder "New folder" ("New folder (2)", ... when taken) in the browser's folder, lists
// it and selects it; its name, or empty when it could not be made.
std::string MakeNewFolder(FolderBrowser& browser);
// Why an entry of the browser's folder cannot be renamed from "from" to "to", as a message for
// the user; empty when it can: no name (or blanks only), "." or "..", a character a name may not
// hold (\ / : * ? " < > | or a control character), longer than ENTRY_NAME_MAX, or a name that
// another entry has.
std::string RenameProblem(const FolderBrowser& browser, const std::string& from,
                          const std::string& to);
// Renames the entry, never over another one; the folder is read again with the renamed entry
// selected. False with the message in problem when it is refused or fails.
bool RenameEntry(FolderBrowser& browser, const std::string& from, const std::string& to,
                 std::string& problem);
// Puts a name field (SAVE_RENAME_ID) over the selected folder entry of a shown browser, its
// name selected and the focus in it. Enter renames the entry (a refused name shows a message box
// and the field stays, its text selected), Esc or the focus going elsewhere keeps the name; then
// the field goes and the list has the focus (after Esc or Enter). False when the selection is no
// folder that can be renamed.
bool BeginEntryRename(FolderBrowser& browser);
// The extension (without its dot) a name without one gets: the chosen type's when its first
// pattern is "*.ext", else defaultExtension (nullptr or empty: none).
std::string ExtensionToAdd(const FolderBrowser& browser, const char* defaultExtension);

}  // namespace layer
