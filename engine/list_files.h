// "@" list files: the argument vector is rebuilt with each list file's lines in its place.
#pragma once

#include "engine/path_limits.h"

constexpr int LIST_FILE_NAME_MAX = PATH_LIMIT;  // a longer name is refused like a missing list file
constexpr int LIST_LINE_PIECE = PATH_LIMIT - 1;  // a longer line becomes several arguments

// Rebuilds argc/argv (element 0 stays the program). A list file that cannot be opened leaves
// both exactly as they came. The rebuilt vector and its text stay valid until the next call.
void ExpandListFiles(int& argc, char**& argv);
