// The program start shared by WinExec, CreateProcessA and the shell calls: the program search
// and the fork-and-exec with the standard streams and descriptors a started program gets. Not
// for the programs above the layer.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/winshell.h"

namespace layer {

// The POSIX path of the program a command names: a name with "/" or a drive is a path (made
// absolute against the current directory); a bare name is looked for in the running program's
// folder, then on PATH, never in the current folder. Returns 0 or ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND or another Win32 code.
DWORD ResolveProgram(const std::string& name, std::string& posix);

// How a start ended: the started process (0 for a detached one), or the errno of the failure
// and whether it was the change to the working directory that failed.
struct SpawnOutcome {
    int pid = 0;
    int err = 0;
    bool directoryFailed = false;
};
// Starts program (a POSIX path) with the argument vector args (args[0] is the name the program
// sees) in workDir (a POSIX folder, "" for ours). The program gets /dev/null as standard input
// and output, our standard error only when it is a terminal, no other descriptor, default
// signal handling and a session of its own. Detached: a double fork, so that it never becomes
// our child; otherwise it is our child, to be waited for. A failed exec is known at once.
SpawnOutcome SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, bool detached);

}  // namespace layer

namespace layer {

// Starts the command (args[0] names the program, searched as ResolveProgram does; a desktop
// entry of the applications folders starts by its Exec line with the other arguments as its
// files) as our child in workDir (a layer path, "" or null for ours), and gives its handles.
// Returns 0 or the Win32 error code (the last error is not touched).
DWORD StartChildProcess(const std::vector<std::string>& args, const char* workDir,
                        PROCESS_INFORMATION* info);

// ---- Desktop entries (shell_exec.cpp) ------------------------------------------------------
// True when posix names a desktop entry (".desktop") inside the applications folder of one of
// the XDG data folders: only those are started by their Exec line.
bool IsApplicationsEntry(const std::string& posix);
// The program and argument vector that start a desktop entry with the files (its Exec line with
// the field codes filled; a program of a Terminal entry inside the desktop's terminal emulator
// when there is one), and its working directory (its Path key, else workDir unchanged).
// Returns 0 or a Win32 error code.
DWORD DesktopEntryCommand(const std::string& entry, const std::vector<std::string>& files,
                          std::string& program, std::vector<std::string>& args,
                          std::string& workDir);

}  // namespace layer
