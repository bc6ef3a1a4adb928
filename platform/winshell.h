// The execution services of our Win32 subset: starting and waiting for processes, system error
// texts, private profile (INI) files, the read-only registry, and the shell's file associations
// (the desktop's MIME database and default applications). Declarations only; the calls live in
// processes.cpp, messages.cpp, settings.cpp and shell_exec.cpp.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win32.h"

using HKEY = void*;
using HLOCAL = void*;
using ULONG = uint32_t;

// ---- Processes ---------------------------------------------------------------------------------
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// Splits the command line by Win32 rules and starts the program directly, never through a
// shell. applicationName must be null. A bare program name is looked for in the running
// program's folder, then on PATH, never in the current folder; a name with "/" or a drive is a
// path (relative ones against our current directory). No handle is inherited: the program gets
// /dev/null as standard input and output and our standard error only when it is a terminal.
// currentDirectory null or "" keeps ours; a missing one fails with ERROR_DIRECTORY. The startup
// information is read for nothing but its size. A desktop entry of the applications folders
// named as the program is started by its Exec line with the other arguments as its files.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE while the process runs, then its exit status (128 + signal number for a program
// ended by a signal). FALSE when the handle is no process or its end can no longer be read.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Waits, without using the processor, until the process has ended or the time is over:
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds);
// Waits on processes and the thread's input together: WAIT_OBJECT_0 + i when process i has
// ended (any one of them; waitAll is not supported and fails), WAIT_OBJECT_0 + count when input
// for the message queue has arrived, WAIT_TIMEOUT when the time is over. Call it with the queue
// drained (after PeekMessageA gave FALSE); the queue's timers are not watched, so pass a time no
// longer than the shortest timer period.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// ---- System error texts ------------------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub)
{
    return (static_cast<DWORD>(sub) << 10) | primary;
}
// FROM_SYSTEM only: a short text of the layer's own for every error code the layer produces,
// without a line end. With ALLOCATE_BUFFER, buffer is really a char** that receives a block to
// release with LocalFree. Returns the text's length, 0 (last error ERROR_INVALID_PARAMETER)
// when there is no text for the code.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL block);

// ---- Private profile files ---------------------------------------------------------------------
// A bare file name lives in the settings folder: $XDG_CONFIG_HOME/peelbox/ (default
// ~/.config/peelbox/); a name with "/" or a drive is used as given. "[section]" lines,
// "key=value" lines, ";" or "#" comment lines; section and key names ignore case; a missing file
// or key reads as absent.
// The value's leading decimal digits (an optional sign first); the default when the key or the
// file is missing; 0 for a value without digits.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName);
// The value trimmed, one pair of surrounding double quotes removed, cut to size - 1; the
// default when the key or the file is missing. Returns the length copied.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer,
                               DWORD size, LPCSTR fileName);

// ---- Registry, read only -----------------------------------------------------------------------
// One text file registry.ini in the settings folder: a section per full key path
// ("[HKEY_LOCAL_MACHINE\SOFTWARE\...\App Paths\WORDPAD.EXE]"), "@=value" for the key's default
// value, other "name=value" lines for named values; names ignore case; values read as in the
// profile files. A key exists when it or a key below it has a section. Missing file: an empty
// registry.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
constexpr DWORD KEY_READ = 0x20019;
// ERROR_SUCCESS and an open key, or ERROR_FILE_NOT_FOUND.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD access, HKEY* result);
// The default value of the subkey (of the key itself when subKey is null or ""). size holds the
// buffer's size in bytes and receives the value's, terminator included. ERROR_FILE_NOT_FOUND
// when the key or its default value is missing; ERROR_MORE_DATA (buffer untouched) when the
// value does not fit: a cut command would name another program.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value, LONG* size);
LONG RegCloseKey(HKEY key);

// ---- Shell -------------------------------------------------------------------------------------
struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
constexpr UINT SE_ERR_NOASSOC = 31;

// The program that opens the file: the desktop entry of the default application for the file's
// MIME type (shared-mime-info globs by name; mimeapps.list defaults, added and removed
// associations; desktop entries' MimeType lists; parent types), as its full path, which
// CreateProcessA and ShellExecuteExA start by its Exec line. An executable file is not its own
// program. Returns a value above 32 and the path, 2 when the file is missing, 31 when nothing is
// associated (result then "").
HINSTANCE FindExecutableA(LPCSTR file, LPCSTR directory, LPSTR result);
// lpFile (its surrounding quotes removed) is a program when it is a desktop entry of the
// applications folders, a bare name found by the program search, or a path to an executable
// file: it is started with lpParameters (split by Win32 rules) in lpDirectory, for the verbs
// "open" and "" (any other verb on a program fails with 31, as there is none). Anything else is
// a document: "open" and "" start its default application (FindExecutableA); "print" hands it to
// the POSIX print utility "lp" (program folder, then PATH) as `lp -- file`, and fails with
// ERROR_NO_ASSOCIATION when there is none. TRUE, hInstApp 42 and, with SEE_MASK_NOCLOSEPROCESS,
// hProcess on success; FALSE, hInstApp 2, 3, 5, 8, 11 or 31 and the last error otherwise.
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

namespace layer {
// The desktop entry (full path) of the default application for a MIME type ("text/plain"), as
// FindExecutableA finds it; false when there is none.
bool FindMimeApplication(const char* mimeType, std::string& desktopEntry);
// The absolute, lexically cleaned POSIX path a layer path names (drive forms mapped, trailing
// dots and blanks of components dropped, relative paths against the current directory), for
// handing a file to an outside program. False for an empty or unmapped path.
bool NativeFullPath(const char* path, std::string& posix);
// Where ovzip.ini and registry.ini live, without a trailing "/" ("" when neither
// XDG_CONFIG_HOME nor HOME gives one).
std::string SettingsFolder();
}  // namespace layer
