// The last error of the calling thread and the mapping from errno values to Win32 error codes.
// State: one error code per thread, set by every failing layer call.
#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "platform/layer_internal.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;

// True when the folder that would hold the path exists and is a folder.
bool HolderFolderExists(const std::string& posix)
{
    std::string folder = posix;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return true;  // relative name in the current directory
    folder.resize(slash == 0 ? 1 : slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

namespace layer {

DWORD ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // a folder used as a file: Win32 refuses it as access denied
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD ErrorForPath(int err, const std::string& posix)
{
    if (err == ENOENT && !HolderFolderExists(posix)) return ERROR_PATH_NOT_FOUND;
    if (err == EINVAL) return ERROR_INVALID_NAME;
    return ErrorFromErrno(err);
}

BOOL FailPath(int err, const std::string& posix) { return Fail(ErrorForPath(err, posix)); }

BOOL Fail(DWORD code)
{
    lastError = code;
    return FALSE;
}

}  // namespace layer
