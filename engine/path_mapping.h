// Path mapping: member names to output paths under the target directory, folder creation,
// 8.3 fallback, volume labels.
#pragma once

#include "engine/path_limits.h"
#include "platform/win32.h"

constexpr int STEP_SET_TARGET = 0;
constexpr int STEP_START = 1;
constexpr int STEP_ADD_FOLDER = 2;
constexpr int STEP_ADD_LEAF = 3;
constexpr int STEP_TAKE_RESULT = 4;
constexpr int STEP_DROP_TARGET = 5;

// Work area of one component: COMPONENT_LIMIT bytes, one more to see that it is too long, and
// the terminator.
constexpr int COMPONENT_AREA = COMPONENT_LIMIT + 2;

// edited: 0 for a name from the archive, 1 for a name typed in the Rename dialog.
// 0 built; 2 nothing to extract; 3 error; 4 too long (output path longer than memberName, or a
// component longer than the work area: refused after "Error:  Path too long -- %s\n"); 10 no
// memory; 77 folder entry created; 78 volume label not restored (also when the label's drive
// could not be found because the current directory path is too long).
int ConvertMemberPath(int edited);
int OutputPathStep(char* text, int step);
// Appends the 8.3 form of component at end and advances end (no terminator written).
void ShortenComponent(const char* component, char*& end);
// What the file-name check of the last mapping found at `path`: true when that check looked at
// exactly this path, with found and (when found) its attributes and times. One use per mapping.
bool TakeLeafFacts(const char* path, bool& found, WIN32_FILE_ATTRIBUTE_DATA& data);
// The stored target directory ("out/", "c:./"), or nullptr when none is set.
const char* TargetDirectory();
// Forgets the folders found so far, so that the next members look at the file system again
// (after links were made).
void ForgetKnownFolders();
// Releases the target directory and starts afresh (tests).
void ResetPathMapping();
