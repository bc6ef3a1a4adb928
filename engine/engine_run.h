// Engine entry and run loop: the member selection of the command line, the run buffers, and
// the loop over archive names with its summary.
#pragma once

#include "engine/path_limits.h"

#include <cstdint>

constexpr int HANDOFF_DIR_SIZE = PATH_LIMIT + 1;

struct MemberSelection {
    char* archiveArg = nullptr;
    char** memberNames = nullptr;   // null-terminated; the default list holds "*"
    int32_t memberCount = 0;        // patterns the user gave (0 with the default list)
    char** excludeNames = nullptr;  // null-terminated; default empty
    int32_t excludeCount = 0;
    bool selectAll = false;
    bool dSeen = false;
    char handoffDir[HANDOFF_DIR_SIZE] = {};  // copy of the "-D" directory when extracting
};

extern MemberSelection memberSelection;

// ErrorLevel values.
constexpr int PK_OK = 0;
constexpr int PK_WARN = 1;
constexpr int PK_ERR = 2;
constexpr int PK_BADERR = 3;
constexpr int PK_MEM = 4;
constexpr int PK_MEM_DECODE = 5;
constexpr int PK_NOZIP = 9;
constexpr int PK_PARAM = 10;
constexpr int PK_MULTIDISK = 11;
constexpr int PK_CREATE = 50;
constexpr int PK_EOF = 51;
constexpr int PK_DIRECTORY = 76;
constexpr int PK_CANCEL = 255;

int EngineRun(int argc, char** argv);
int RunArchiveLoop();

// Starts a fresh run in this process (tests run many runs in one process).
void ResetEngineRun();
