// Output file time and attributes: the DOS attributes a member brings from its central entry,
// and the closing of its output file with the stored time (local DOS time) and attributes.
// Owns no state; works on the current member's `MemberInfo`, `localHeader` and `outputFile`.
#include "engine/file_times.h"

#include <cstdint>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/shell_services.h"
#include "platform/win32.h"

int TakeMemberAttributes()
{
    // The low byte carries the DOS attributes; the archive bit is always added.
    archive.currentInfo->fileAttributes = (archive.centralEntry.externalAttributes & 0xFF) | 0x20;
    return 0;
}

bool FinishOutputFile()
{
    HANDLE file = archive.outputFile;
    archive.outputFile = INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return true;

    // 1. A member handed to the viewer is only closed.
    if (engineOptions.viewAction) return CloseHandle(file) != 0;

    // 2. - 3. The DOS time is local time; the file wants UTC.
    FILETIME local;
    FILETIME utc;
    bool haveTime = false;
    if (!DosDateTimeToFileTime(archive.localHeader.dosDate, archive.localHeader.dosTime, &local)) {
        Info("DosDateTime failed: %d\n", static_cast<int>(GetLastError()));
    } else {
        haveTime = true;
        if (!LocalFileTimeToFileTime(&local, &utc)) {
            Info("LocalFileTime failed: %d\n", static_cast<int>(GetLastError()));
            utc = local;
        }
    }

    // 4. - 7. The last-write time and the attributes are set through the handle still open for
    // writing, before it is closed: the same result as closing, opening the file again by name
    // for the time and setting the attributes by name, with four file system calls fewer per
    // member. Should that fail, the steps run one by one, each with its own message.
    DWORD attributes = archive.currentInfo->fileAttributes & 0x7F;
    if (haveTime) {
        FILE_BASIC_INFO basic = {};
        basic.LastWriteTime.QuadPart =
            static_cast<LONGLONG>((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
        basic.FileAttributes = attributes;
        if (basic.LastWriteTime.QuadPart != 0 &&
            SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
            return CloseHandle(file) != 0;
    }
    if (haveTime && !SetFileTime(file, nullptr, nullptr, &utc))
        Info("\nError:  Win32 SetFileTime error %d\n", static_cast<int>(GetLastError()));
    bool closed = CloseHandle(file) != 0;

    // 7. Attributes.
    if (!SetFileAttributesA(archive.memberName, attributes))
        Info("\nWarning:  Win32 SetFileAttributes error %d -- unable to set file attributes\n",
             static_cast<int>(GetLastError()));
    return closed;
}
