// File handles over descriptors (CreateFileA, ReadFile, WriteFile, SetFilePointerEx,
// GetFileSizeEx, CloseHandle), folder and file removal and creation, and OpenFile's probes.
// Every descriptor is opened close-on-exec and without blocking on FIFOs.
// State: the read-ahead buffers of the open read-only regular files (guarded by one lock), and
// the order of the opens.
#define _FILE_OFFSET_BITS 64

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/layer_internal.h"

namespace {

// Opens without blocking (a FIFO with no writer or reader must not hang the program). Returns
// the descriptor or -1.
int OpenNonBlocking(const std::string& posix, int flags)
{
    int fd;
    do {
        fd = open(posix.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the descriptor blocking again for plain reads and writes. Regular files and folders
// ignore the flag, so only other kinds (FIFOs, devices) need the two calls.
void MakeBlocking(int fd, mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode)) return;
    int current = fcntl(fd, F_GETFL);
    if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
}

// A descriptor that is closed when the owner leaves scope, unless taken.
struct ScopedFd {
    int fd = -1;
    ~ScopedFd()
    {
        if (fd >= 0) close(fd);
    }
    int Take()
    {
        int out = fd;
        fd = -1;
        return out;
    }
};

// OpenFile leaves no file open: its success value is this token, which _lclose accepts.
constexpr HFILE OPENFILE_TOKEN = 0x7E0F;

void CopyPathName(OFSTRUCT* info, const std::string& text)
{
    if (text.size() < sizeof(info->szPathName)) {
        std::memcpy(info->szPathName, text.c_str(), text.size() + 1);
    } else {
        info->szPathName[0] = '\0';
    }
}

// Error of a read or write on a registered handle: EBADF then means the handle was not opened
// for that direction, which Win32 reports as access denied.
DWORD DescriptorError(int err)
{
    return err == EBADF ? ERROR_ACCESS_DENIED : layer::ErrorFromErrno(err);
}

// Read-ahead: the bytes [start, start + length) of the file, of which pos are consumed; the
// descriptor's own offset is start + length, the handle's position is start + pos. Invisible to
// callers: every ReadFile and SetFilePointerEx result is the one of the plain descriptor calls.
}  // namespace

struct layer::ReadAhead {
    int64_t start = 0;
    uint32_t length = 0;
    uint32_t pos = 0;
    uint8_t data[layer::READ_AHEAD_SIZE];
};

namespace {

std::mutex readAheadLock;                  // guards every buffer and the list below
std::vector<layer::FileRecord*> buffered;  // records holding a buffer
std::atomic<int> bufferedCount{0};         // lets writes skip the lock when nothing is buffered
// Every CreateFileA takes the next number; latestBufferedOpen is the largest number of a handle
// that has held a buffer. A file created exclusively is new at its number, so only a buffered
// handle opened after it can be the same file.
std::atomic<uint64_t> openSequence{0};
std::atomic<uint64_t> latestBufferedOpen{0};

// Drops the buffered bytes of a record and puts the descriptor back at the handle's position.
// Called with the lock held.
// Returns false (errno set) when the descriptor cannot be moved; the buffer then stays.
bool ForgetBuffered(layer::FileRecord* file)
{
    layer::ReadAhead* ahead = file->readAhead;
    if (ahead->length == 0) return true;
    int64_t at = ahead->start + ahead->pos;
    if (lseek(file->fd, static_cast<off_t>(at), SEEK_SET) < 0) return false;
    ahead->start = at;
    ahead->length = 0;
    ahead->pos = 0;
    return true;
}

// A write is about to change the file device/inode: every buffer of that file is dropped, so
// that a later read sees the new bytes exactly as a plain read would.
void WritingTo(uint64_t device, uint64_t inode)
{
    if (bufferedCount.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> hold(readAheadLock);
    for (layer::FileRecord* file : buffered) {
        bool same = file->device == device && file->inode == inode;
        if (same || (device == 0 && inode == 0)) ForgetBuffered(file);
    }
}

// The plain read loop: count bytes or up to the end of the file.
BOOL ReadDirect(int fd, char* bytes, DWORD count, DWORD* done, DWORD& total)
{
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

// ReadFile through the buffer (lock held). A read error while filling it falls back to the
// plain read of the bytes asked for, so that the error (or success) is the plain one.
BOOL ReadBuffered(layer::FileRecord* file, char* bytes, DWORD count, DWORD* done)
{
    layer::ReadAhead* ahead = file->readAhead;
    DWORD total = 0;
    while (total < count) {
        // 1. Bytes already buffered
        uint32_t held = ahead->length - ahead->pos;
        if (held > 0) {
            uint32_t n = std::min<uint32_t>(held, count - total);
            std::memcpy(bytes + total, ahead->data + ahead->pos, n);
            ahead->pos += n;
            total += n;
            continue;
        }
        // 2. Buffer used up: the descriptor stands at the handle's position
        ahead->start += ahead->length;
        ahead->length = 0;
        ahead->pos = 0;
        // 3. A large rest goes straight to the caller; a small one fills the buffer first
        if (count - total >= layer::READ_AHEAD_SIZE) {
            DWORD before = total;
            BOOL ok = ReadDirect(file->fd, bytes, count, done, total);
            ahead->start += total - before;
            return ok;
        }
        ssize_t got;
        do {
            got = read(file->fd, ahead->data, layer::READ_AHEAD_SIZE);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            DWORD before = total;
            BOOL ok = ReadDirect(file->fd, bytes, count, done, total);
            ahead->start += total - before;
            return ok;
        }
        if (got == 0) break;  // end of file
        ahead->length = static_cast<uint32_t>(got);
    }
    if (done != nullptr) *done = total;
    return TRUE;
}

// SetFilePointerEx on a buffered handle (lock held): a target within the buffer only moves
// the position; any other target is a plain seek, after which the buffer is empty.
BOOL SeekBuffered(layer::FileRecord* file, LARGE_INTEGER distance, LARGE_INTEGER* newPos,
                  DWORD method)
{
    layer::ReadAhead* ahead = file->readAhead;
    int64_t target = 0;
    bool known = false;
    if (method == FILE_BEGIN) {
        target = distance.QuadPart;
        known = true;
    } else if (method == FILE_CURRENT) {
        known = !__builtin_add_overflow(ahead->start + ahead->pos, distance.QuadPart, &target);
    }
    if (known && target >= ahead->start && target - ahead->start <= ahead->length) {
        ahead->pos = static_cast<uint32_t>(target - ahead->start);
        if (newPos != nullptr) newPos->QuadPart = target;
        return TRUE;
    }
    // A relative seek starts from the handle's position: the descriptor goes back there
    // first. A failed seek leaves the descriptor and the buffer as they were.
    if (method == FILE_CURRENT && !ForgetBuffered(file)) {
        return layer::Fail(layer::ErrorFromErrno(errno));
    }
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t at = lseek(file->fd, static_cast<off_t>(distance.QuadPart), whence);
    if (at < 0) {
        return layer::Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : layer::ErrorFromErrno(errno));
    }
    ahead->start = static_cast<int64_t>(at);
    ahead->length = 0;
    ahead->pos = 0;
    if (newPos != nullptr) newPos->QuadPart = static_cast<LONGLONG>(at);
    return TRUE;
}

// The buffer of a read-only regular file, made on its first read; false when there is none
// (not allowed, or out of memory: the plain calls then serve the handle). Lock held.
bool HasBuffer(layer::FileRecord* file)
{
    if (file->readAhead != nullptr) return true;
    if (!file->readAheadAllowed) return false;
    off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) return false;
    auto* ahead = new (std::nothrow) layer::ReadAhead;
    if (ahead == nullptr) return false;
    ahead->start = static_cast<int64_t>(at);
    buffered.push_back(file);
    bufferedCount.fetch_add(1, std::memory_order_relaxed);
    if (latestBufferedOpen.load(std::memory_order_relaxed) < file->openedAt)
        latestBufferedOpen.store(file->openedAt, std::memory_order_relaxed);
    file->readAhead = ahead;
    return true;
}

HANDLE FailHandle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

HFILE FailOpenFile(OFSTRUCT* info, DWORD code)
{
    info->nErrCode = static_cast<WORD>(code);
    SetLastError(code);
    return HFILE_ERROR;
}

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return INVALID_HANDLE_VALUE;
    // 1. Access and disposition to open flags
    int flags;
    bool reading = (access & GENERIC_READ) != 0;
    bool writing = (access & GENERIC_WRITE) != 0;
    if (reading && writing)
        flags = O_RDWR;
    else if (writing)
        flags = O_WRONLY;
    else if (reading)
        flags = O_RDONLY;
    else
        return FailHandle(ERROR_INVALID_PARAMETER);
    bool exclusive = disposition == CREATE_NEW;
    if (disposition == CREATE_ALWAYS) {
        if (!writing) return FailHandle(ERROR_INVALID_PARAMETER);
        // A file is never created or truncated through a symbolic link at its name: the link
        // itself is replaced by the new file.
        flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
    } else if (exclusive) {
        if (!writing) return FailHandle(ERROR_INVALID_PARAMETER);
        flags |= O_CREAT | O_EXCL;  // with O_EXCL a link at the name is not followed either
    } else if (disposition != OPEN_EXISTING) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    uint64_t number = openSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    // 2. A name known absent is created exclusively: the file is then new and regular, so
    // there is nothing to look at. Should it exist after all (made unseen), what is known is
    // dropped and the ordinary open below decides.
    ScopedFd file;
    bool created = false;
    if (exclusive) {
        // Whatever the layer knows, the file system decides; a new file needs no look either.
        file.fd = OpenNonBlocking(posix, flags);
        if (file.fd < 0) {
            int err = errno;
            if (err == EEXIST) layer::ForgetKnownNames();  // made unseen, or another name of it
            return FailHandle(layer::ErrorForPath(err, posix));
        }
        created = true;
    } else if ((flags & O_CREAT) != 0 && layer::KnownAbsent(posix)) {
        file.fd = OpenNonBlocking(posix, (flags & ~O_TRUNC) | O_EXCL);
        if (file.fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            layer::ForgetKnownNames();
        }
    }
    // 3. Open; a folder is no file to read or write
    struct stat st = {};
    if (!created) {
        file.fd = OpenNonBlocking(posix, flags);
        struct stat link;
        if (file.fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW) != 0 &&
            lstat(posix.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && unlink(posix.c_str()) == 0)
            file.fd = OpenNonBlocking(posix, flags | O_EXCL);
        if (file.fd < 0) return FailHandle(layer::ErrorForPath(errno, posix));
        if (fstat(file.fd, &st) != 0) return FailHandle(layer::ErrorForPath(errno, posix));
        if (S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
        MakeBlocking(file.fd, st.st_mode);
        if (writing) WritingTo(st.st_dev, st.st_ino);  // a truncation or writes to come
    }
    if ((flags & O_CREAT) != 0) layer::NoteMadeName(posix);
    // 4. The handle owns the descriptor from here on
    HANDLE handle = layer::WrapFileDescriptor(file.fd, true);
    if (handle == nullptr) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    file.Take();
    auto* record = static_cast<layer::FileRecord*>(handle);
    record->openedAt = number;
    if (created) {
        record->created = true;
        record->identityPending = true;
        record->knownMode = layer::CreationMode(posix);
        return handle;
    }
    record->device = static_cast<uint64_t>(st.st_dev);
    record->inode = static_cast<uint64_t>(st.st_ino);
    record->readAheadAllowed = !writing && S_ISREG(st.st_mode);
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void*)
{
    if (done != nullptr) *done = 0;
    layer::FileRecord* record = layer::FileRecordOf(file);
    if (record == nullptr) return FALSE;
    auto* bytes = static_cast<char*>(buffer);
    if (record->readAheadAllowed) {
        std::lock_guard<std::mutex> hold(readAheadLock);
        if (HasBuffer(record)) return ReadBuffered(record, bytes, count, done);
    }
    DWORD total = 0;
    return ReadDirect(record->fd, bytes, count, done, total);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*)
{
    if (done != nullptr) *done = 0;
    layer::FileRecord* record = layer::FileRecordOf(file);
    if (record == nullptr) return FALSE;
    int fd = record->fd;
    if (record->identityPending &&
        latestBufferedOpen.load(std::memory_order_relaxed) > record->openedAt) {
        // A handle opened after this file was created holds a buffer: it might read this file.
        struct stat st;
        if (fstat(fd, &st) == 0) {
            record->device = static_cast<uint64_t>(st.st_dev);
            record->inode = static_cast<uint64_t>(st.st_ino);
        }
        record->identityPending = false;  // else both stay 0: every buffer is dropped
    }
    if (!record->identityPending) WritingTo(record->device, record->inode);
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

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPos, DWORD method)
{
    layer::FileRecord* record = layer::FileRecordOf(file);
    if (record == nullptr) return FALSE;
    int fd = record->fd;
    if (record->readAheadAllowed && method <= FILE_END) {
        std::lock_guard<std::mutex> hold(readAheadLock);
        if (record->readAhead != nullptr) return SeekBuffered(record, distance, newPos, method);
    }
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

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    struct stat st;
    if (fstat(fd, &st) != 0) return layer::Fail(layer::ErrorFromErrno(errno));
    size->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    DWORD closeError = ERROR_SUCCESS;
    if (layer::ReleaseHandle(object, layer::HandleKind::FILE, &closeError))
        return closeError == ERROR_SUCCESS ? TRUE : layer::Fail(closeError);
    if (layer::ReleaseHandle(object, layer::HandleKind::PROCESS)) return TRUE;
    return layer::Fail(ERROR_INVALID_HANDLE);
}

BOOL CreateDirectoryA(LPCSTR path, void*)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (mkdir(posix.c_str(), 0777) != 0) return layer::FailPath(errno, posix);
    layer::NoteMadeFolder(posix);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (rmdir(posix.c_str()) == 0) {
        layer::NoteRemovedFolder(posix);
        return TRUE;
    }
    int err = errno;
    if (err == EEXIST) return layer::Fail(ERROR_DIR_NOT_EMPTY);  // some file systems say so
    struct stat st;
    if (err == ENOTDIR && stat(posix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        return layer::Fail(ERROR_DIRECTORY);  // the path names a file
    }
    return layer::FailPath(err, posix);
}

BOOL DeleteFileA(LPCSTR path)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (unlink(posix.c_str()) != 0) return layer::FailPath(errno, posix);
    return TRUE;
}

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style)
{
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
        if (layer::KnownAbsent(posix)) return FailOpenFile(info, ERROR_FILE_NOT_FOUND);
        struct stat st;
        if (stat(posix.c_str(), &st) != 0) {
            return FailOpenFile(info, layer::ErrorForPath(errno, posix));
        }
        if (S_ISDIR(st.st_mode)) return FailOpenFile(info, ERROR_ACCESS_DENIED);
        return OPENFILE_TOKEN;
    }
    if ((style & 0x3) != OF_READ) return FailOpenFile(info, ERROR_INVALID_PARAMETER);
    if (layer::KnownAbsent(posix)) return FailOpenFile(info, ERROR_FILE_NOT_FOUND);
    int fd;
    do {
        fd = open(posix.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FailOpenFile(info, layer::ErrorForPath(errno, posix));
    close(fd);
    return OPENFILE_TOKEN;
}

namespace layer {

void DropReadAhead(FileRecord* file)
{
    if (file->readAhead == nullptr) return;
    std::lock_guard<std::mutex> hold(readAheadLock);
    buffered.erase(std::remove(buffered.begin(), buffered.end(), file), buffered.end());
    bufferedCount.fetch_sub(1, std::memory_order_relaxed);
    delete file->readAhead;
    file->readAhead = nullptr;
}

}  // namespace layer

HFILE _lclose(HFILE file)
{
    if (file == OPENFILE_TOKEN) return 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return HFILE_ERROR;
}
