// Output file time, attributes and Unix metadata.
#pragma once

#include <cstdint>

// The times an extra field stores, as FILETIME ticks (100 ns since 1601-01-01 UTC).
struct StoredTimes {
    bool haveWrite = false;
    bool haveAccess = false;
    int64_t writeTicks = 0;
    int64_t accessTicks = 0;
};
// Which header the extra field comes from: a central record's extended timestamp holds the
// modification time alone, whatever its flags say.
enum class ExtraOrigin { Local, Central };
// The NTFS times (0x000a, 100 ns) or else the extended timestamp (0x5455, Unix seconds) of an
// extra field; false when it holds neither in a usable form.
bool ReadStoredTimes(const uint8_t* field, uint32_t length, ExtraOrigin origin, StoredTimes& times);

// Host bytes of Unix-like file systems, whose external attributes carry an st_mode.
bool IsUnixHost(unsigned host);
// The file type of a stored st_mode: a symbolic link, a folder, or a regular file (a mode with
// permission bits and no type counts as one).
bool IsLinkMode(uint32_t mode);
bool IsFolderMode(uint32_t mode);
bool IsRegularMode(uint32_t mode);

// The current member's exact modification time: its local extra field's, else its central
// record's (kept by TakeMemberAttributes); false when it has none.
bool MemberStoredTime(StoredTimes& times);

int TakeMemberAttributes();  // sets fileAttributes, Unix mode and central time of the member; 0
// Closes the output and stamps time, attributes and mode; false when the close failed (the
// file's bytes may not all have reached the file system).
bool FinishOutputFile();
