// Pieces shared by the layer's file-system and process calls: path translation, the errno to
// Win32 error mapping, the handle registry and file-time conversion. Not for the programs above
// the layer; tests include it to check the rules directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "platform/worker_threads.h"

namespace layer {

// ---- Paths (paths.cpp) -------------------------------------------------------------------------
// Translates a layer path into the POSIX path it names: drive forms map to their folders with
// "." and ".." resolved lexically (never above the drive's folder), a plain POSIX path passes
// unchanged, and trailing dots and blanks of components are dropped. Returns 0 or the
// Win32 error code (the last error is not touched).
DWORD TranslatePath(const char* path, std::string& posix);
// TranslatePath that sets the last error on failure; true on success.
bool TranslatePathOrFail(const char* path, std::string& posix);
// Absolute, lexically cleaned POSIX path of a layer path (relative ones against the current
// directory). Returns 0 or a Win32 error code.
DWORD AbsolutePath(const char* path, std::string& absolute);
// The running program's own file (its real path, links resolved); false when unknown.
bool ProgramPath(std::string& path);
// Drive form ("c:/abs/x", "d:/x") of an absolute, cleaned POSIX path: the letter whose folder
// is the longest prefix, else c:.
std::string DriveForm(const std::string& absolute);
// Folder of a drive letter (either case): c: is "/", others from PEELBOX_DRIVES. False when the
// letter is not mapped.
bool DriveFolder(char letter, std::string& folder);
// Letter (lower case) and folder of a root text "X:/", "X:\" or "X:"; false for any other text.
bool ParseDriveRoot(const char* root, char& letter);
// Folder of the running program, without a trailing "/" ("" when unknown).
std::string ProgramFolder();
// Drops the trailing dots and blanks of every component ("readme." is "readme", "dir./x" is
// "dir/x"); "." and "..", and components made only of dots and blanks, stay as they are.
// Every component, not only the last: the folder that CreateDirectoryA("dir.") makes is "dir",
// and "dir./x" must reach it.
void TrimNameEnds(std::string& path);
// Looks a bare program name up in the running program's folder, then in the absolute entries
// of PATH (never the current folder). Returns the POSIX path found, or "".
std::string SearchProgram(const std::string& name);

// ---- Errors (errors.cpp) -----------------------------------------------------------------------
// Win32 code for an errno value, without a path to refine it.
DWORD ErrorFromErrno(int err);
// Win32 code for an errno value from a call on a path: ENOENT becomes ERROR_PATH_NOT_FOUND when
// the folder holding the path is missing; EINVAL is a bad name.
DWORD ErrorForPath(int err, const std::string& posix);
// Sets the last error from errno (with the path's refinement) and returns FALSE.
BOOL FailPath(int err, const std::string& posix);
BOOL Fail(DWORD code);

// ---- Handles (handles.cpp) ---------------------------------------------------------------------
// Every HANDLE the layer gives out points to a registered record; a value that is not
// registered (closed twice, never opened) is refused with ERROR_INVALID_HANDLE.
enum class HandleKind : uint32_t { FILE = 1, SEARCH = 2, PROCESS = 3 };
struct HandleRecord {
    HandleKind kind;
    // Closes what the record holds and frees it: ERROR_SUCCESS, or the error of a close that
    // failed (a file system reporting a failed write-back at close).
    DWORD (*release)(HandleRecord* record);
};
struct ReadAhead;  // files.cpp: the read-ahead of a read-only regular file
struct FileRecord : HandleRecord {
    int fd;
    bool owned;  // CloseHandle closes the descriptor
    // Read-only regular files read through a read-ahead buffer (nullptr until the first
    // ReadFile); device and inode name the file so that a write to it through another handle
    // drops the buffered bytes (both 0 when unknown).
    ReadAhead* readAhead = nullptr;
    bool readAheadAllowed = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    // A file this handle created exclusively where the layer knew the name absent: a new
    // regular file without extended attributes, whose device and inode are read only when a
    // buffered handle opened after it could be the same file (identityPending).
    bool created = false;
    bool identityPending = false;
    uint64_t openedAt = 0;  // order of the opens, see files.cpp
    int knownMode = -1;     // permission bits as this handle left them, -1 when unknown
};
HANDLE RegisterHandle(HandleRecord* record);
// The record behind a handle when it is registered with that kind, else nullptr (last error
// ERROR_INVALID_HANDLE).
HandleRecord* FindHandle(HANDLE handle, HandleKind kind);
// Removes the handle from the registry and releases it; false when it was not registered.
// releaseError, when given, receives the release's own result (ERROR_SUCCESS or a failed close).
bool ReleaseHandle(HANDLE handle, HandleKind kind, DWORD* releaseError = nullptr);
// A file handle for an existing descriptor (standard streams and the like); with owned set,
// CloseHandle closes the descriptor. nullptr when out of memory.
HANDLE WrapFileDescriptor(int fd, bool owned);
// Descriptor of a file handle, or -1 (last error set).
int FileDescriptorOf(HANDLE file);
// Record of a file handle, or nullptr (last error set).
FileRecord* FileRecordOf(HANDLE file);
// Frees the read-ahead of a record that is being released (files.cpp).
void DropReadAhead(FileRecord* file);
// Size of the read-ahead buffer of a read-only regular file.
constexpr uint32_t READ_AHEAD_SIZE = 256 * 1024;

// ---- Names known absent (known_names.cpp) -----------------------------------------------------
// The folders this process made and the names made in them since: a name in a made folder that
// was never made does not exist. The answers need no system call; the file calls use them to
// spare the lookups and the checks of a new file. Safe from any thread.
// True when the POSIX path certainly names nothing (false: unknown, ask the file system).
bool KnownAbsent(const std::string& posix);
// Permission bits a file created now at the path gets (0666 less the umask), or -1 when that
// cannot be told without a system call (the folder is not one made here, or has a default ACL).
int CreationMode(const std::string& posix);
void NoteMadeName(const std::string& posix);
void NoteMadeFolder(const std::string& posix);
void NoteRemovedFolder(const std::string& posix);
// The tree may have changed unseen (a program was started, the current directory moved).
void ForgetKnownNames();
// LookAtOutputName (worker_threads.h) of a POSIX path.
OutputName LookAt(const std::string& posix);

// ---- Times (times.cpp) -------------------------------------------------------------------------
// FILETIME of a POSIX time (seconds and nanoseconds since 1970); times before 1601 give 0.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
// POSIX time of a FILETIME.
void UnixFromFileTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds);
// Offset of local time now, in minutes, as GetTimeZoneInformation reports it (UTC = local +
// offset).
LONG LocalBiasNow();

// ---- Attributes (attributes.cpp) ---------------------------------------------------------------
struct FileFacts {
    DWORD attributes;
    uint64_t size;
    FILETIME creation;  // 0 where the file system keeps no birth time
    FILETIME lastAccess;
    FILETIME lastWrite;
};
// Attributes, size and times of a POSIX path (symbolic links followed; a dangling link is
// described itself). Returns 0 or the errno value.
int GatherFacts(const std::string& posix, FileFacts& facts);
// The facts into a WIN32_FILE_ATTRIBUTE_DATA or WIN32_FIND_DATAA (their common fields).
template <typename Data>
void CopyFacts(const FileFacts& facts, Data& data)
{
    data.dwFileAttributes = facts.attributes;
    data.ftCreationTime = facts.creation;
    data.ftLastAccessTime = facts.lastAccess;
    data.ftLastWriteTime = facts.lastWrite;
    data.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(facts.size);
}

}  // namespace layer
