// "@" list files: the argument vector is rebuilt with each list file's lines in its place.
#pragma once

constexpr int LIST_FILE_NAME_MAX = 259;
constexpr int LIST_LINE_PIECE = 258;

void ExpandListFiles(int& argc, char**& argv);
