// The execution module's request (`ExecRequest`), filled from its command line by
// ParseExecCommandLine and read by the launch, the clean-up and the update-back check.
// Invariant: every text field is terminated within its size.
#pragma once

#include "platform/win32.h"

constexpr size_t EXEC_FIELD_SIZE = 260;  // positional fields and the program
constexpr size_t EXEC_VERB_SIZE = 10;    // at most 9 characters

struct ExecRequest {
    char filePath[EXEC_FIELD_SIZE];
    char archivePath[EXEC_FIELD_SIZE];
    char workDir[EXEC_FIELD_SIZE];
    char program[EXEC_FIELD_SIZE];
    char verb[EXEC_VERB_SIZE];
    int openMode;
    int printMode;
    int viewMode;
    int execMode;
    int runWith;
    int updateMode;
    int deleteAfter;
    WIN32_FIND_DATAA fileFind;
};

extern ExecRequest execRequest;

// Starts the request afresh: every field empty or off, `openMode` on.
void ResetExecRequest();

// Reads the argument vector into `execRequest`. Returns 1 when the module should go on, 0 when
// it should end: the About dialog was shown (no file named, "-?", "-h", an unknown option
// letter) or the file is missing (a stop box "Cannot locate %s\n"). An argument too long for
// its field is refused the same way as a missing file: a cut name would name another file.
// window receives the About command.
int ParseExecCommandLine(int argc, char** argv, HWND window);
