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

// Results of the path mapping (ConvertMemberPath and OutputPathStep), values kept.
enum PathResult : int {
    PATH_BUILT = 0,
    PATH_WARNED = 1,   // a step gave a warning and went on
    PATH_NOTHING = 2,  // nothing to extract
    PATH_ERROR = 3,
    PATH_TOO_LONG = 4,  // refused after "Error:  Path too long -- %s\n"
    PATH_NO_MEMORY = 10,
    PATH_FOLDER_MADE = 77,    // a folder entry: the folder was created
    PATH_LABEL_SKIPPED = 78,  // a volume label not restored
    PATH_BAD_STEP = 99,       // OutputPathStep: no such step
};

// edited: 0 for a name from the archive, 1 for a name typed in the Rename dialog.
// PATH_BUILT; PATH_NOTHING; PATH_ERROR; PATH_TOO_LONG (output path longer than memberName, or a
// component longer than the work area); PATH_NO_MEMORY; PATH_FOLDER_MADE; PATH_LABEL_SKIPPED
// (also when the label's drive could not be found because the current directory path is too
// long). A PathResult.
PathResult ConvertMemberPath(int edited);
PathResult OutputPathStep(char* text, int step);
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
