// Output file time and attributes: the DOS attributes, Unix mode and stored times a member brings
// from its central entry, and the closing of its output file with its time (an extra field's
// exact time, else the local DOS time), its attributes and its permission bits.
// Owns no state; works on the current member's `MemberInfo`, `localHeader`, `extraField` and
// `outputFile`.
#include "engine/file_times.h"

#include <cstdint>

#include "engine/archive_state.h"
#include "engine/deferred_metadata.h"
#include "engine/engine_options.h"
#include "engine/extra_fields.h"
#include "engine/member_decode.h"
#include "engine/shell_services.h"
#include "platform/posix_metadata.h"
#include "platform/win32.h"

namespace {

constexpr uint16_t NTFS_TIMES_ID = 0x000a;
constexpr uint16_t EXTENDED_TIME_ID = 0x5455;
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;
constexpr int64_t LARGEST_TICKS = 0x7FFFFFFFFFFFFFFF;
constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_REGULAR = 0100000;
constexpr uint32_t UNIX_FOLDER = 0040000;
constexpr uint32_t UNIX_LINK = 0120000;

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Load64(const uint8_t* p)
{
    return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32;
}

// Unix seconds (signed 32-bit, 1901 to 2038) as FILETIME ticks: always after 1601.
int64_t TicksOfUnix(int32_t seconds)
{
    return (static_cast<int64_t>(seconds) + SECONDS_1601_TO_1970) * TICKS_PER_SECOND;
}

// 0x000a: 4 reserved bytes, then tagged attributes; tag 1 of 24 bytes holds modification, access
// and creation time. A zero or out-of-range time counts as absent.
bool ReadNtfsTimes(const ExtraBlock& block, StoredTimes& times)
{
    uint32_t at = 4;
    while (block.size >= at + 4) {
        uint16_t tag = Load16(block.data + at);
        uint16_t size = Load16(block.data + at + 2);
        if (size > block.size - at - 4) return false;
        if (tag == 1 && size >= 24) {
            uint64_t write = Load64(block.data + at + 4);
            uint64_t access = Load64(block.data + at + 12);
            if (write == 0 || write > static_cast<uint64_t>(LARGEST_TICKS)) return false;
            times.haveWrite = true;
            times.writeTicks = static_cast<int64_t>(write);
            if (access != 0 && access <= static_cast<uint64_t>(LARGEST_TICKS)) {
                times.haveAccess = true;
                times.accessTicks = static_cast<int64_t>(access);
            }
            return true;
        }
        at += 4u + size;
    }
    return false;
}

// 0x5455: flags, then a signed 32-bit time for each set bit (modification, access, creation) as
// far as the block reaches; in a central record the modification time alone.
bool ReadExtendedTimes(const ExtraBlock& block, ExtraOrigin origin, StoredTimes& times)
{
    if (block.size < 5) return false;
    uint8_t flags = block.data[0];
    if ((flags & 1) == 0) return false;
    times.haveWrite = true;
    times.writeTicks = TicksOfUnix(static_cast<int32_t>(Load32(block.data + 1)));
    if (origin == ExtraOrigin::Local && (flags & 2) && block.size >= 9) {
        times.haveAccess = true;
        times.accessTicks = TicksOfUnix(static_cast<int32_t>(Load32(block.data + 5)));
    }
    return true;
}

bool IsDosHost(unsigned host)
{
    return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

// The member's own time for its output file, as FILETIME ticks: the local extra field's, else
// the central one's, else the DOS time (local time) of the local header. False with a message
// when the DOS time cannot be converted.
bool MemberWriteTime(const ArchiveState& a, MemberReporter& r, StoredTimes& times)
{
    if (MemberStoredTime(a, times)) return true;
    // 2. - 3. The DOS time is local time; the file wants UTC.
    FILETIME local;
    FILETIME utc;
    if (!DosDateTimeToFileTime(a.localHeader.dosDate, a.localHeader.dosTime, &local)) {
        SayTo(r, "DosDateTime failed: %d\n", static_cast<int>(GetLastError()));
        return false;
    }
    if (!LocalFileTimeToFileTime(&local, &utc)) {
        SayTo(r, "LocalFileTime failed: %d\n", static_cast<int>(GetLastError()));
        utc = local;
    }
    times.haveWrite = true;
    times.writeTicks =
        static_cast<int64_t>((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
    return true;
}

FILETIME FileTimeOf(int64_t ticks)
{
    uint64_t t = static_cast<uint64_t>(ticks);
    return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

}  // namespace

bool ReadStoredTimes(const uint8_t* field, uint32_t length, ExtraOrigin origin, StoredTimes& times)
{
    times = StoredTimes{};
    ExtraBlock block;
    if (FindExtraBlock(field, length, NTFS_TIMES_ID, &block) && ReadNtfsTimes(block, times))
        return true;
    times = StoredTimes{};
    if (FindExtraBlock(field, length, EXTENDED_TIME_ID, &block) &&
        ReadExtendedTimes(block, origin, times))
        return true;
    times = StoredTimes{};
    return false;
}

bool MemberStoredTime(StoredTimes& times) { return MemberStoredTime(archive, times); }

bool MemberStoredTime(const ArchiveState& a, StoredTimes& times)
{
    if (ReadStoredTimes(a.extraField, a.extraFieldLength, ExtraOrigin::Local, times)) return true;
    const MemberInfo* info = a.currentInfo;
    if (info == nullptr || (info->flags & MEMBER_STORED_TIME) == 0) return false;
    times = StoredTimes{};
    times.haveWrite = true;
    times.writeTicks = info->modTime;
    return true;
}

bool IsUnixHost(unsigned host) { return host == 3 || host == 19; }

int TakeMemberAttributes()
{
    MemberInfo& info = *archive.currentInfo;
    const CentralEntry& entry = archive.centralEntry;
    // The low byte carries the DOS attributes; the archive bit is always added.
    info.fileAttributes = (entry.externalAttributes & 0xFF) | 0x20;
    // A Unix-like host keeps its st_mode in the upper half (none when that is 0).
    info.unixMode = IsUnixHost(entry.hostSystem) ? entry.externalAttributes >> 16 : 0;
    // A FAT or NTFS folder marked by its directory bit alone.
    info.flags &= ~(MEMBER_DOS_FOLDER | MEMBER_STORED_TIME);
    if (IsDosHost(entry.hostSystem) && (entry.externalAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        entry.uncompressedSize == 0)
        info.flags |= MEMBER_DOS_FOLDER;
    // The central record's exact time, for a local header without one.
    StoredTimes times;
    if (ReadStoredTimes(archive.extraField, archive.extraFieldLength, ExtraOrigin::Central,
                        times)) {
        info.flags |= MEMBER_STORED_TIME;
        info.modTime = times.writeTicks;
    }
    return 0;
}

bool IsLinkMode(uint32_t mode) { return (mode & UNIX_TYPE_MASK) == UNIX_LINK; }
bool IsFolderMode(uint32_t mode) { return (mode & UNIX_TYPE_MASK) == UNIX_FOLDER; }
bool IsRegularMode(uint32_t mode)
{
    return mode != 0 && ((mode & UNIX_TYPE_MASK) == UNIX_REGULAR || (mode & UNIX_TYPE_MASK) == 0);
}

bool FinishOutputFile(ArchiveState& a, MemberReporter& r)
{
    HANDLE file = a.outputFile;
    a.outputFile = INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return true;

    // 1. A member handed to the viewer is only closed.
    if (engineOptions.viewAction) return CloseHandle(file) != 0;

    // 2. - 3. The member's time.
    StoredTimes times;
    bool haveTime = MemberWriteTime(a, r, times);
    const MemberInfo& info = *a.currentInfo;
    uint32_t mode = info.unixMode;

    // 4. - 7. The times and the attributes are set through the handle still open for writing,
    // before it is closed: the same result as closing, opening the file again by name for the
    // time and setting the attributes by name, with four file system calls fewer per member.
    // Should that fail, the steps run one by one, each with its own message. Permission bits of
    // a Unix-like host follow the attributes.
    DWORD attributes = info.fileAttributes & 0x7F;
    bool done = false;
    if (haveTime) {
        FILE_BASIC_INFO basic = {};
        basic.LastWriteTime.QuadPart = times.writeTicks;
        if (times.haveAccess) basic.LastAccessTime.QuadPart = times.accessTicks;
        basic.FileAttributes = attributes;
        done = basic.LastWriteTime.QuadPart != 0 &&
               SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    if (!done) {
        FILETIME write = FileTimeOf(times.writeTicks);
        if (haveTime && !SetFileTime(file, nullptr, nullptr, &write))
            SayTo(r, "\nError:  Win32 SetFileTime error %d\n", static_cast<int>(GetLastError()));
    }
    if (IsRegularMode(mode) && !SetFileModeByHandle(file, mode))
        SayTo(r, "\nWarning:  cannot set permissions of %s\n", a.memberName);
    bool closed = CloseHandle(file) != 0;
    // A link is made once every other member of the archive is written.
    if (IsLinkMode(mode)) DeferLink(a.memberName, a.expectedCrc);
    if (done) return closed;

    // 7. Attributes.
    if (!SetFileAttributesA(a.memberName, attributes))
        SayTo(r, "\nWarning:  Win32 SetFileAttributes error %d -- unable to set file attributes\n",
              static_cast<int>(GetLastError()));
    if (IsRegularMode(mode)) {
        // The attributes by name may have changed the write bits again.
        HANDLE again = CreateFileA(a.memberName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (again != INVALID_HANDLE_VALUE) {
            SetFileModeByHandle(again, mode);
            CloseHandle(again);
        }
    }
    return closed;
}
