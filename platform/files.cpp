// File handles over descriptors (CreateFileA, ReadFile, WriteFile, SetFilePointerEx,
// GetFileSizeEx, CloseHandle), folder and file removal and creation, and OpenFile's probes.
// Every descriptor is opened close-on-exec and without blocking on FIFOs.
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/layer_internal.h"

namespace {

// Opens without blocking (a FIFO with no writer or reader must not hang the program). Returns
// the descriptor or -1.
int OpenNonBlocking(const std::string& posix, int flags) {
    int fd;
    do {
        fd = open(posix.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the descriptor blocking again for plain reads and writes. Regular files and folders
// ignore the flag, so only other kinds (FIFOs, devices) need the two calls.
void MakeBlocking(int fd, mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return;
    int current = fcntl(fd, F_GETFL);
    if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
}

// A descriptor that is closed when the owner leaves scope, unless taken.
struct ScopedFd {
    int fd = -1;
    ~ScopedFd() {
        if (fd >= 0) close(fd);
    }
    int Take() {
        int out = fd;
        fd = -1;
        return out;
    }
};

// OpenFile leaves no file open: its success value is this token, which _lclose accepts.
constexpr HFILE OPENFILE_TOKEN = 0x7E0F;

void CopyPathName(OFSTRUCT* info, const std::string& text) {
    if (text.size() < sizeof(info->szPathName)) {
        std::memcpy(info->szPathName, text.c_str(), text.size() + 1);
    } else {
        info->szPathName[0] = '\0';
    }
}

// Error of a read or write on a registered handle: EBADF then means the handle was not opened
// for that direction, which Win32 reports as access denied.
DWORD DescriptorError(int err) {
    return err == EBADF ? ERROR_ACCESS_DENIED : layer::ErrorFromErrno(err);
}

HANDLE FailHandle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HFILE FailOpenFile(OFSTRUCT* info, DWORD code) {
    info->nErrCode = static_cast<WORD>(code);
    SetLastError(code);
    return HFILE_ERROR;
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD,
                   HANDLE) {
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return INVALID_HANDLE_VALUE;
    // 1. Access and disposition to open flags
    int flags;
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    if (reading && writing) flags = O_RDWR;
    else if (writing) flags = O_WRONLY;
    else if (reading) flags = O_RDONLY;
    else return FailHandle(ERROR_INVALID_PARAMETER);
    if (disposition == CREATE_ALWAYS) {
        if (!writing) return FailHandle(ERROR_INVALID_PARAMETER);
        flags |= O_CREAT | O_TRUNC;
    } else if (disposition != OPEN_EXISTING) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    // 2. Open; a folder is no file to read or write
    ScopedFd file;
    file.fd = OpenNonBlocking(posix, flags);
    if (file.fd < 0) return FailHandle(layer::ErrorForPath(errno, posix));
    struct stat st;
    if (fstat(file.fd, &st) != 0) return FailHandle(layer::ErrorForPath(errno, posix));
    if (S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    MakeBlocking(file.fd, st.st_mode);
    // 3. The handle owns the descriptor from here on
    HANDLE handle = layer::WrapFileDescriptor(file.fd, true);
    if (handle == nullptr) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    file.Take();
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void*) {
    if (done != nullptr) *done = 0;
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    auto* bytes = static_cast<char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        ssize_t got = read(fd, bytes + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (done != nullptr) *done = total;
            return layer::Fail(DescriptorError(errno));
        }
        if (got == 0) break;  // end of file
        total += static_cast<DWORD>(got);
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*) {
    if (done != nullptr) *done = 0;
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    auto* bytes = static_cast<const char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        ssize_t put = write(fd, bytes + total, count - total);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (done != nullptr) *done = total;
            return layer::Fail(put == 0 ? ERROR_DISK_FULL : DescriptorError(errno));
        }
        total += static_cast<DWORD>(put);
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPos,
                      DWORD method) {
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    int whence;
    switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    off_t at = lseek(fd, static_cast<off_t>(distance.QuadPart), whence);
    if (at < 0) {
        return layer::Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : layer::ErrorFromErrno(errno));
    }
    if (newPos != nullptr) newPos->QuadPart = static_cast<LONGLONG>(at);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    struct stat st;
    if (fstat(fd, &st) != 0) return layer::Fail(layer::ErrorFromErrno(errno));
    size->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (layer::ReleaseHandle(object, layer::HandleKind::FILE)) return TRUE;
    if (layer::ReleaseHandle(object, layer::HandleKind::PROCESS)) return TRUE;
    return layer::Fail(ERROR_INVALID_HANDLE);
}

BOOL CreateDirectoryA(LPCSTR path, void*) {
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (mkdir(posix.c_str(), 0777) != 0) return layer::FailPath(errno, posix);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (rmdir(posix.c_str()) == 0) return TRUE;
    int err = errno;
    if (err == EEXIST) return layer::Fail(ERROR_DIR_NOT_EMPTY);  // some file systems say so
    struct stat st;
    if (err == ENOTDIR && stat(posix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return layer::Fail(ERROR_DIRECTORY);  // the path names a file
    }
    return layer::FailPath(err, posix);
}

BOOL DeleteFileA(LPCSTR path) {
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (unlink(posix.c_str()) != 0) return layer::FailPath(errno, posix);
    return TRUE;
}

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style) {
    std::memset(info, 0, sizeof(*info));
    info->cBytes = 0xFF;  // our record is longer than a byte can count (full-path buffer)
    info->fFixedDisk = 1;
    if (path == nullptr) return FailOpenFile(info, ERROR_INVALID_PARAMETER);
    // 1. The file to look at: a bare name is searched for (OF_EXIST only), never in the
    // current folder
    std::string posix;
    bool bare = std::strchr(path, '/') == nullptr &&
                !(path[0] != '\0' && path[1] == ':' &&
                  ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')));
    if ((style & OF_EXIST) != 0 && bare) {
        std::string name(path);
        layer::TrimNameEnds(name);
        posix = name.empty() ? "" : layer::SearchProgram(name);
        if (posix.empty()) return FailOpenFile(info, ERROR_FILE_NOT_FOUND);
    } else {
        DWORD code = layer::TranslatePath(path, posix);
        if (code != 0) return FailOpenFile(info, code);
    }
    std::string absolute;
    if (layer::AbsolutePath(posix.c_str(), absolute) == 0) {
        CopyPathName(info, layer::DriveForm(absolute));
    }
    // 2. Existence test, or an open for reading that is closed at once
    if ((style & OF_EXIST) != 0) {
        struct stat st;
        if (stat(posix.c_str(), &st) != 0) {
            return FailOpenFile(info, layer::ErrorForPath(errno, posix));
        }
        if (S_ISDIR(st.st_mode)) return FailOpenFile(info, ERROR_ACCESS_DENIED);
        return OPENFILE_TOKEN;
    }
    if ((style & 0x3) != OF_READ) return FailOpenFile(info, ERROR_INVALID_PARAMETER);
    int fd;
    do {
        fd = open(posix.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FailOpenFile(info, layer::ErrorForPath(errno, posix));
    close(fd);
    return OPENFILE_TOKEN;
}

HFILE _lclose(HFILE file) {
    if (file == OPENFILE_TOKEN) return 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
}
