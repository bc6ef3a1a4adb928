// DOS attributes on Linux files: read-only is the absence of every write bit, directory is the
// file type, and hidden, system, label, archive and 0x40 live in the extended attribute
// "user.peelbox.dosattrib" (decimal text), dropped silently where the file system has none. A
// regular file without it has the archive bit, as a new file has; only other bits are stored.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/layer_internal.h"
#include "platform/posix_metadata.h"

namespace {

constexpr const char* DOS_ATTRIBUTE_NAME = "user.peelbox.dosattrib";
// Bits kept in the extended attribute: hidden 0x02, system 0x04, label 0x08, archive 0x20, 0x40.
constexpr DWORD STORED_BITS = 0x02 | 0x04 | 0x08 | 0x20 | 0x40;
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// The stored bits, or -1 when the file has no attribute (or the file system keeps none).
int ReadStoredBits(const std::string& posix)
{
    char text[16];
    ssize_t got = getxattr(posix.c_str(), DOS_ATTRIBUTE_NAME, text, sizeof(text) - 1);
    if (got <= 0) return -1;
    text[got] = '\0';
    return static_cast<int>(std::strtoul(text, nullptr, 10) & STORED_BITS);
}

// The bits a file without the attribute has: a regular file is new, and new files carry the
// archive bit; anything else none. Only bits that differ are stored.
DWORD DefaultBits(mode_t mode) { return S_ISREG(mode) ? FILE_ATTRIBUTE_ARCHIVE : 0; }

// Errors that mean "this file system or file type keeps no user attributes".
bool IsUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

// The file whose attributes change: by name, or by an open descriptor (fd >= 0) whose record
// may know the mode and that the file has no attribute yet.
struct Target {
    const std::string& posix;
    int fd;
    layer::FileRecord* record = nullptr;
};

int StatTarget(const Target& target, struct stat& st)
{
    if (target.record != nullptr && target.record->knownMode >= 0) {
        st = {};
        st.st_mode = S_IFREG | static_cast<mode_t>(target.record->knownMode);
        return 0;
    }
    int done = target.fd >= 0 ? fstat(target.fd, &st) : stat(target.posix.c_str(), &st);
    return done == 0 ? 0 : errno;
}

// Stores the bits (or removes the attribute when they are the default); 0 or an errno value.
int WriteStoredBits(const Target& target, DWORD bits, mode_t mode)
{
    if (bits == DefaultBits(mode)) {
        if (target.record != nullptr && target.record->created) return 0;  // has none yet
        int done = target.fd >= 0 ? fremovexattr(target.fd, DOS_ATTRIBUTE_NAME)
                                  : removexattr(target.posix.c_str(), DOS_ATTRIBUTE_NAME);
        if (done == 0 || errno == ENODATA) return 0;
    } else {
        char text[16];
        int length = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(bits));
        size_t size = static_cast<size_t>(length);
        int done = target.fd >= 0
                       ? fsetxattr(target.fd, DOS_ATTRIBUTE_NAME, text, size, 0)
                       : setxattr(target.posix.c_str(), DOS_ATTRIBUTE_NAME, text, size, 0);
        if (done == 0) {
            if (target.record != nullptr) target.record->created = false;
            return 0;
        }
    }
    return IsUnsupported(errno) ? 0 : errno;
}

int ChangeMode(const Target& target, mode_t from, mode_t to)
{
    if ((from & 07777) == (to & 07777)) return 0;
    int done =
        target.fd >= 0 ? fchmod(target.fd, to & 07777) : chmod(target.posix.c_str(), to & 07777);
    if (done != 0) return errno;
    if (target.record != nullptr && target.record->knownMode >= 0)
        target.record->knownMode = static_cast<int>(to & 07777);
    return 0;
}

// Sets the attributes of a file as SetFileAttributesA describes; 0 or an errno value.
int ApplyAttributes(const Target& target, DWORD attributes)
{
    struct stat st;
    int err = StatTarget(target, st);
    if (err != 0) return err;
    DWORD stored = attributes & STORED_BITS;  // 0x10 and 0x80 change nothing
    // The extended attribute is written while the file is still writable: setting read-only
    // writes it first, clearing read-only makes the file writable first.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        err = WriteStoredBits(target, stored, st.st_mode);
        if (err == 0) err = ChangeMode(target, st.st_mode, st.st_mode & ~WRITE_BITS);
    } else {
        err = ChangeMode(target, st.st_mode, st.st_mode | S_IWUSR);
        if (err == 0) err = WriteStoredBits(target, stored, st.st_mode);
    }
    return err;
}

// The process umask, read once (umask can only be read by setting it).
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        mode_t old = umask(022);
        umask(old);
        return old;
    }();
    return mask;
}

// Permission bits as stored, without setuid, setgid and sticky, masked by the umask.
mode_t PermittedBits(DWORD mode) { return static_cast<mode_t>(mode & 0777) & ~ProcessUmask(); }

}  // namespace

namespace layer {

int GatherFacts(const std::string& posix, FileFacts& facts)
{
    struct statx sx;
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // The name itself first: a missing name or a plain file takes one call. A symbolic link is
    // followed, and a dangling one is described itself.
    if (statx(AT_FDCWD, posix.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return errno;
    if (S_ISLNK(sx.stx_mode)) {
        struct statx target;
        if (statx(AT_FDCWD, posix.c_str(), 0, mask, &target) == 0) sx = target;
    }
    bool folder = S_ISDIR(sx.stx_mode);
    int stored = ReadStoredBits(posix);
    DWORD attributes = stored >= 0 ? static_cast<DWORD>(stored) : DefaultBits(sx.stx_mode);
    if ((sx.stx_mode & WRITE_BITS) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (folder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    facts.attributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    facts.size = folder ? 0 : sx.stx_size;
    facts.creation = (sx.stx_mask & STATX_BTIME) != 0
                         ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                         : FILETIME{0, 0};
    facts.lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    facts.lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return 0;
}

}  // namespace layer

DWORD GetFileAttributesA(LPCSTR path)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return INVALID_FILE_ATTRIBUTES;
    if (layer::KnownAbsent(posix)) {
        layer::Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    layer::FileFacts facts;
    int err = layer::GatherFacts(posix, facts);
    if (err != 0) {
        layer::FailPath(err, posix);
        return INVALID_FILE_ATTRIBUTES;
    }
    return facts.attributes;
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void* info)
{
    if (level != GetFileExInfoStandard || info == nullptr) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    if (layer::KnownAbsent(posix)) return layer::Fail(ERROR_FILE_NOT_FOUND);
    layer::FileFacts facts;
    int err = layer::GatherFacts(posix, facts);
    if (err != 0) return layer::FailPath(err, posix);
    layer::CopyFacts(facts, *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info));
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    int err = ApplyAttributes(Target{posix, -1}, attributes);
    if (err != 0) return layer::FailPath(err, posix);
    return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size)
{
    if (kind != FileBasicInfo || info == nullptr || size < sizeof(FILE_BASIC_INFO)) {
        return layer::Fail(ERROR_INVALID_PARAMETER);
    }
    layer::FileRecord* record = layer::FileRecordOf(file);
    if (record == nullptr) return FALSE;
    const auto& basic = *static_cast<const FILE_BASIC_INFO*>(info);
    // 1. Times: a zero value leaves that time as it is.
    FILETIME times[2];
    const FILETIME* given[2] = {nullptr, nullptr};
    const LARGE_INTEGER* values[2] = {&basic.LastAccessTime, &basic.LastWriteTime};
    for (int i = 0; i < 2; ++i) {
        if (values[i]->QuadPart == 0) continue;
        uint64_t ticks = static_cast<uint64_t>(values[i]->QuadPart);
        times[i] = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        given[i] = &times[i];
    }
    if ((given[0] != nullptr || given[1] != nullptr) &&
        !SetFileTime(file, nullptr, given[0], given[1])) {
        return FALSE;
    }
    // 2. Attributes: zero leaves them as they are.
    if (basic.FileAttributes == 0) return TRUE;
    static const std::string noName;
    int err = ApplyAttributes(Target{noName, record->fd, record}, basic.FileAttributes);
    if (err != 0) return layer::Fail(layer::ErrorFromErrno(err));
    return TRUE;
}

BOOL SetFileModeByHandle(HANDLE file, DWORD mode)
{
    int fd = layer::FileDescriptorOf(file);
    if (fd < 0) return FALSE;
    if (fchmod(fd, PermittedBits(mode)) != 0) return layer::Fail(layer::ErrorFromErrno(errno));
    return TRUE;
}

BOOL SetFolderModeA(LPCSTR path, DWORD mode)
{
    std::string posix;
    if (!layer::TranslatePathOrFail(path, posix)) return FALSE;
    // O_NOFOLLOW: a link put at the folder's name is refused (ELOOP), never followed.
    int fd = open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return layer::Fail(err == ELOOP ? ERROR_ACCESS_DENIED : layer::ErrorForPath(err, posix));
    }
    int done = fchmod(fd, PermittedBits(mode));
    int err = errno;
    close(fd);
    if (done != 0) return layer::Fail(layer::ErrorFromErrno(err));
    return TRUE;
}

BOOL IsSymbolicLinkA(LPCSTR path)
{
    std::string posix;
    if (layer::TranslatePath(path, posix) != 0) return FALSE;
    struct stat st;
    return lstat(posix.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
