// Volumes behind drive roots: GetVolumeInformationA (statvfs of the drive's folder),
// GetDriveTypeA (removable from the block device's sysfs flag, or PEELBOX_REMOVABLE_DRIVES for
// tests), SetVolumeLabelA (always refused: a mounted Linux volume cannot be relabelled here).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include "platform/layer_internal.h"

namespace {

// Copies text into an optional buffer; false when it does not fit.
bool CopyOut(const char* text, LPSTR buffer, DWORD size)
{
    if (buffer == nullptr) return true;
    size_t length = std::strlen(text);
    if (length + 1 > size) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

const char* FileSystemName(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53: return "ext4";  // ext2, ext3 and ext4 share the magic
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x4D44: return "vfat";
    case 0x5346544E: return "ntfs";
    case 0x2011BAB0: return "exfat";
    case 0x794C7630: return "overlay";
    case 0x65735546: return "fuse";
    case 0x6969: return "nfs";
    default: return "unknown";
    }
}

// "1" in the removable flag of the device's sysfs entry, or of its parent disk's.
bool DeviceIsRemovable(dev_t device)
{
    char path[96];
    std::snprintf(path, sizeof(path), "/sys/dev/block/%u:%u/removable", major(device),
                  minor(device));
    FILE* flag = std::fopen(path, "re");
    if (flag == nullptr) {
        std::snprintf(path, sizeof(path), "/sys/dev/block/%u:%u/../removable", major(device),
                      minor(device));
        flag = std::fopen(path, "re");
    }
    if (flag == nullptr) return false;
    int first = std::fgetc(flag);
    std::fclose(flag);
    return first == '1';
}

// The letter is listed in PEELBOX_REMOVABLE_DRIVES ("d,e", either case).
bool ListedRemovable(char letter)
{
    const char* text = std::getenv("PEELBOX_REMOVABLE_DRIVES");
    if (text == nullptr) return false;
    for (std::string_view rest(text); !rest.empty();) {
        size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.size() == 1 && (entry[0] | 0x20) == letter) return true;
    }
    return false;
}

}  // namespace

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                           LPSTR fileSystemName, DWORD fileSystemNameSize)
{
    char letter = 'c';
    if (root != nullptr && !layer::ParseDriveRoot(root, letter)) {
        return layer::Fail(ERROR_INVALID_NAME);
    }
    std::string folder;
    if (!layer::DriveFolder(letter, folder)) return layer::Fail(ERROR_INVALID_NAME);
    struct statvfs volume;
    if (statvfs(folder.c_str(), &volume) != 0) {
        // A drive whose folder is gone has no root
        return layer::Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : layer::ErrorFromErrno(errno));
    }
    struct statfs kind;
    long type = statfs(folder.c_str(), &kind) == 0 ? static_cast<long>(kind.f_type) : 0;
    // Linux keeps no label we can read portably: the name is empty.
    if (!CopyOut("", volumeName, volumeNameSize) ||
        !CopyOut(FileSystemName(type), fileSystemName, fileSystemNameSize)) {
        return layer::Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (serialNumber != nullptr) *serialNumber = static_cast<DWORD>(volume.f_fsid);
    if (maximumComponentLength != nullptr) {
        *maximumComponentLength = static_cast<DWORD>(volume.f_namemax);
    }
    // Case-sensitive search and case-preserved names
    if (fileSystemFlags != nullptr) *fileSystemFlags = 0x1 | 0x2;
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root)
{
    char letter = 'c';
    if (root != nullptr && !layer::ParseDriveRoot(root, letter)) return DRIVE_NO_ROOT_DIR;
    if (letter == 'c') return DRIVE_FIXED;
    std::string folder;
    if (!layer::DriveFolder(letter, folder)) return DRIVE_NO_ROOT_DIR;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
    if (ListedRemovable(letter) || DeviceIsRemovable(st.st_dev)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

BOOL SetVolumeLabelA(LPCSTR, LPCSTR) { return layer::Fail(ERROR_ACCESS_DENIED); }
