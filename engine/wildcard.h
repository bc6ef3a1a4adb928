// Wildcard matching ("*", "?", "[set]", backslash escapes) and archive-name expansion.
#pragma once

#include "platform/win32.h"

constexpr int ARCHIVE_NAME_AREA = 264;  // the result area; room is kept for ".zip"

int PatternMatches(const char* name, const char* pattern, int fold);  // 1 match, else 0
int MatchFrom(const char* pattern, const char* name, int fold);       // 1, 0, or 2 (give up)

// Yields the next file name matching the archive argument (a copy of the argument itself when
// nothing matches or the folder cannot be listed), then nullptr. Pass the same text, unchanged,
// until nullptr comes. The last name stays intact after the nullptr call and has room for four
// more characters. Names live in the ARCHIVE_NAME_AREA-character result area; a longer name
// (long folder prefix or given text) is held whole in a larger area instead, never cut.
char* NextArchiveName(const char* given);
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
