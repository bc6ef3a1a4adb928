// Our Win32 subset: the types, constants and calls the programs use, with their Win32 names and
// the behaviour the programs rely on, implemented on Linux. Paths use "/"; a backslash is an
// ordinary file-name character; "X:" drive forms map as described in paths.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Types -----------------------------------------------------------------------------------
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using SHORT = short;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using LONGLONG = int64_t;
using LPSTR = char*;
using LPCSTR = const char*;
using HANDLE = void*;
using HFILE = int;
using HWND = void*;
using HINSTANCE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// This platform's path limit (PATH_MAX, terminator included), not Win32's 260: every path the
// layer's structures and callers' buffers carry fits a whole Linux path.
constexpr UINT MAX_PATH = 4096;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    char cFileName[MAX_PATH];
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// SetFileInformationByHandle: times (0 leaves one as it is; the creation and change times
// cannot be set here) and attributes (0 leaves them) of an open file.
struct FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    DWORD FileAttributes;
};
enum FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 };

struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    char szPathName[MAX_PATH];  // Win32 holds 128; ours holds a full path
};

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct TIME_ZONE_INFORMATION {
    LONG Bias;  // minutes; UTC = local + Bias
    LONG StandardBias;
    LONG DaylightBias;
};

// ---- Error codes (GetLastError) ---------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_MORE_FILES = 18;

DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Files -------------------------------------------------------------------------------------
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// CreateFileA: GENERIC_READ with OPEN_EXISTING opens for reading (never blocks on a FIFO: it
// reads as empty); GENERIC_WRITE with CREATE_ALWAYS creates or truncates; with CREATE_NEW it
// creates a file that must not exist yet (ERROR_ALREADY_EXISTS when something is at the name,
// a symbolic link included); with OPEN_EXISTING it opens without truncating. Share mode, security and template are ignored.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPos, DWORD method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL CloseHandle(HANDLE object);

// Attributes: read-only maps to the write bits, directory to the file type, the other low bits
// are kept in an extended attribute where the file system allows it.
DWORD GetFileAttributesA(LPCSTR path);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void* info);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// FileBasicInfo only: the last-access and last-write times as SetFileTime, then the attributes
// as SetFileAttributesA would set them on the file's name.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                DWORD size);
BOOL CreateDirectoryA(LPCSTR path, void* security);
BOOL RemoveDirectoryA(LPCSTR path);
BOOL DeleteFileA(LPCSTR path);

// FindFirstFileA: a wildcard ("*", "?") in the last component lists the folder in directory
// order, "." and ".." and sub-folders included; without one it finds the single path.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

// Full path in drive form ("c:/abs/dir/x"); returns the length, or the size needed (terminator
// included) when the buffer is too small; 0 on failure.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);
DWORD GetModuleFileNameA(HINSTANCE module, LPSTR buffer, DWORD size);
// There are no 8.3 names: the short form is the path as given with the trailing dots and blanks
// of its components dropped (the name that is really used). Returns its length, or the size
// needed (terminator included) when the buffer is too small; 0 when the path does not exist.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
// Makes the folder the process's current directory (the current folder of c:).
BOOL SetCurrentDirectoryA(LPCSTR path);

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_EXIST = 0x4000;
constexpr HFILE HFILE_ERROR = -1;
HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style);
HFILE _lclose(HFILE file);

// ---- Times -------------------------------------------------------------------------------------
// FILETIME: 100-ns ticks since 1601-01-01.
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* fileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* utcTime);
BOOL FileTimeToLocalFileTime(const FILETIME* utcTime, FILETIME* localTime);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

// ---- Volumes -----------------------------------------------------------------------------------
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPSTR fileSystemName, DWORD fileSystemNameSize);
UINT GetDriveTypeA(LPCSTR root);
BOOL SetVolumeLabelA(LPCSTR root, LPCSTR label);

// ---- Processes ---------------------------------------------------------------------------------
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOWMAXIMIZED = 3;
constexpr UINT SW_SHOW = 5;
constexpr UINT SW_SHOWMINNOACTIVE = 7;
// Splits the command line by Win32 quoting rules and starts the program directly (no shell),
// detached; a bare name is looked for in the running program's folder, then on PATH. Returns
// 33 or more when started, else a failure code 0..32.
UINT WinExec(LPCSTR commandLine, UINT showCommand);
// Quotes one argument by Win32 rules (always in double quotes) so that SplitCommandLine
// (platform/command_line.h) gives it back unchanged. Appends to out (size bytes with
// terminator); returns false, leaving out as it was, when it does not fit.
bool QuoteArgument(LPCSTR argument, LPSTR out, size_t size);

// ---- Beep --------------------------------------------------------------------------------------
BOOL MessageBeep(UINT type);
