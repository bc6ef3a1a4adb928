// Member names as their makers meant them: the archive-wide case decision for names from
// upper-case-only file systems, code page 437 names of DOS and Windows writers converted to UTF-8,
// and the Unicode Path extra field that a writer stores beside an OEM name.
#pragma once

#include <cstddef>
#include <cstdint>

// General-purpose flag bit 11: the name and the comment are UTF-8.
constexpr uint16_t FLAG_UTF8_NAMES = 0x0800;

// Walks the central directory from directoryOffset, before the first member is handled, and
// decides whether the archive really comes from an upper-case-only file system: no entry carries
// flag bit 11, and no entry made on such a host has a lower-case letter in its name. Reads only
// headers and names (memory stays constant); the input position is left anywhere. Without the
// walk (tests that start a member loop directly) names are folded as the hosts alone say.
void DecideNameCase(int64_t directoryOffset);
// Whether a name from this entry is lower-cased and matched without case: not with -U, a host
// that only knows upper case (0, 4, 5, 9, 10), no flag bit 11, and the archive's decision above.
bool FoldsNameCase(unsigned host, uint16_t generalFlags);
// Hosts whose names without flag bit 11 are code page 437 (the OEM code page of DOS and Windows
// writers): 0 FAT, 6 HPFS, 10 and 11 NTFS, 14 VFAT.
bool UsesOemNames(unsigned host);

// Converts code page 437 bytes to UTF-8 into out (room for 3 bytes per input byte and a
// terminator is enough); bytes below 0x80 stay. Returns the bytes written, terminator excluded.
size_t Cp437ToUtf8(const uint8_t* in, size_t length, char* out, size_t room);
// The length of text cut to at most limit bytes without splitting a UTF-8 character (bytes that
// are not UTF-8 count one each).
size_t CutAtCharacter(const char* text, size_t length, size_t limit);

// Completes archive.memberName, read from a central or local header as stored, once the extra
// field of the same header is loaded: a Unicode Path field (0x7075) whose CRC-32 matches the stored
// name replaces it; else a name of an OEM host without flag bit 11 is converted from code page
// 437; then names of folded archives are lower-cased, and a volume label loses the dot of its 8.3
// form. A name that grows past the name limit is cut at a character, after the warning.
void FinishMemberName();

// Shows a member's comment, read whole into bytes (room for a terminator after length): the text
// of a Unicode Comment field (0x6375) whose CRC-32 matches it, else as its name would be (code
// page 437 of OEM hosts without flag bit 11, else as stored); CR bytes are dropped.
void ShowMemberComment(uint8_t* bytes, size_t length);

// Starts afresh (tests).
void ResetMemberName();
