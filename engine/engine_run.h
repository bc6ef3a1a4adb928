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

// The run's results, a member's, an archive's and the process's exit status: the higher the
// worse (a run keeps the worst), values as the exit status shows them.
enum ErrorLevel : int {
    PK_OK = 0,
    PK_WARN = 1,        // a warning: the run went on
    PK_ERR = 2,         // an error in a member or the archive (bad data, bad CRC, bad name)
    PK_BADERR = 3,      // a severe error in the archive's structure
    PK_MEM = 4,         // no memory for the run's buffers
    PK_MEM_DECODE = 5,  // no memory while decoding a member
    PK_NOZIP = 9,       // no archive directory found
    PK_PARAM = 10,      // bad options, or no memory for a password
    PK_MULTIDISK = 11,  // part of a multi-disk archive
    PK_CREATE = 50,     // the output could not be created or written
    PK_EOF = 51,        // the archive ended early or could not be read
    PK_DIRECTORY = 76,  // the "archive" is a directory
    PK_CANCEL = 255,    // the user cancelled
};

// The worse of two levels: a run, an archive or a member is as bad as the worst it met.
inline ErrorLevel WorseOf(ErrorLevel a, ErrorLevel b) { return a > b ? a : b; }

ErrorLevel EngineRun(int argc, char** argv);
ErrorLevel RunArchiveLoop();

// Starts a fresh run in this process (tests run many runs in one process).
void ResetEngineRun();
