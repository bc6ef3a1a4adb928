// Wildcard matching ("*", "?", "[set]", backslash escapes) and archive-name expansion.
#pragma once

#include "platform/win32.h"

constexpr int ARCHIVE_NAME_AREA = 264;  // the result area; room is kept for ".zip"

int PatternMatches(const char* name, const char* pattern, int fold);  // 1 match, else 0
int MatchFrom(const char* pattern, const char* name, int fold);       // 1, 0, or 2 (give up)

// Yields the next file name matching the archive argument, then nullptr: the argument alone when
// a file or folder of exactly that name exists (its folder is not listed); else every entry of
// the folder that matches it case-blind; else a copy of the argument itself (nothing matches or
// the folder cannot be listed). Pass the same text, unchanged,
// until nullptr comes. The last name stays intact after the nullptr call and has room for four
// more characters. Names live in the ARCHIVE_NAME_AREA-character result area; a longer name
// (long folder prefix or given text) is held whole in a larger area instead, never cut.
char* NextArchiveName(const char* given);
// The file facts gathered when the expansion found `name` (the text it returned) as typed, once:
// the open checks need not ask the file system again. False when there are none.
bool TakeArchiveFacts(const char* name, WIN32_FILE_ATTRIBUTE_DATA* facts);
// Closes an open expansion and releases its storage (a fresh run; invalidates the last name).
void ResetArchiveNameExpansion();

struct FolderSearch {
    bool firstPending;
    HANDLE findHandle;
    char entryName[MAX_PATH];
};
FolderSearch* OpenFolderSearch(const char* folder);
FolderSearch* NextFolderEntry(FolderSearch* search);
void CloseFolderSearch(FolderSearch* search);
