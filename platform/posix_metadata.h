// Beyond the Win32 subset: the Unix metadata that today's archives carry (permission bits and
// symbolic links), in the layer's own terms. Paths are layer paths; link targets are kept as
// given (no drive forms, no trimming).
#pragma once

#include "platform/win32.h"

// Flag of CreateSymbolicLinkA for a link to a folder (accepted, changes nothing on Linux).
constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;

// Sets the permission bits (mode & 0777) of an open file, masked by the process umask; setuid,
// setgid and sticky are never set.
BOOL SetFileModeByHandle(HANDLE file, DWORD mode);
// The same for a folder, which is opened without following a link at its name: a link there
// fails with ERROR_ACCESS_DENIED.
BOOL SetFolderModeA(LPCSTR path, DWORD mode);
// Makes the symbolic link `link` pointing at `target`. Fails with ERROR_ALREADY_EXISTS when
// something is at `link`, with ERROR_NOT_SUPPORTED where the file system has no links.
BOOL CreateSymbolicLinkA(LPCSTR link, LPCSTR target, DWORD flags);
// Whether the name itself is a symbolic link (GetFileAttributesA describes what it leads to).
BOOL IsSymbolicLinkA(LPCSTR path);
