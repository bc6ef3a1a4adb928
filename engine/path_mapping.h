// Path mapping: member names to output paths under the target directory, folder creation,
// 8.3 fallback, volume labels.
#pragma once

constexpr int STEP_SET_TARGET = 0;
constexpr int STEP_START = 1;
constexpr int STEP_ADD_FOLDER = 2;
constexpr int STEP_ADD_LEAF = 3;
constexpr int STEP_TAKE_RESULT = 4;
constexpr int STEP_DROP_TARGET = 5;

constexpr int COMPONENT_AREA = 264;

// edited: 0 for a name from the archive, 1 for a name typed in the Rename dialog.
// 0 built; 1 label drive path too long; 2 nothing to extract; 3 error; 4 too long; 10 no
// memory; 77 folder entry created; 78 volume label not restored.
int ConvertMemberPath(int edited);
int OutputPathStep(char* text, int step);
// Appends the 8.3 form of component at end and advances end.
void ShortenComponent(const char* component, char*& end);
