// Wildcard matching ("*", "?", "[set]", backslash escapes) and archive-name expansion.
#pragma once

#include "platform/win32.h"

constexpr int ARCHIVE_NAME_AREA = 264;  // the result area; room is kept for ".zip"

int PatternMatches(const char* name, const char* pattern, int fold);  // 1 match, else 0
int MatchFrom(const char* pattern, const char* name, int fold);       // 1, 0, or 2 (give up)

// Yields the next file name matching the archive argument (the argument itself when nothing
// matches), then nullptr. The last name stays intact after the nullptr call and has room for
// four more characters.
char* NextArchiveName(const char* given);
void ResetArchiveNameExpansion();

struct FolderSearch {
    bool firstPending;
    HANDLE findHandle;
    char entryName[MAX_PATH];
};
FolderSearch* OpenFolderSearch(const char* folder);
FolderSearch* NextFolderEntry(FolderSearch* search);
void CloseFolderSearch(FolderSearch* search);
