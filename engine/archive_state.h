// The archive being processed: its block buffer and offsets, the ZIP records as read, and the
// per-member decode state. All archive reading goes through the one 2048-byte block buffer.
// Offsets, sizes and counts are 64-bit: the ZIP64 records and extra field fill them beyond the
// classic 16- and 32-bit fields.
#pragma once

#include <cstdint>

#include "codecs/aes_zip.h"
#include "codecs/codec_io.h"
#include "engine/engine_run.h"
#include "engine/path_limits.h"
#include "platform/win32.h"

// A name field of at most MEMBER_NAME_MAX bytes is read; the room holds it, or an output path of
// as many bytes, with its terminator and some slack.
constexpr int MEMBER_NAME_MAX = PATH_LIMIT;
constexpr int MEMBER_NAME_SIZE = PATH_LIMIT + 17;
constexpr int BATCH_SIZE = 64;

// The highest "version needed to extract" this program handles (6.3: LZMA, PPMd and the rest of
// the library methods; ZIP64 at 4.5, AES at 5.1). A member that needs more is skipped, and the
// skip message names this version.
constexpr unsigned VERSION_NEEDED_SUPPORTED = 63;

// The escape values of the classic fields whose true value sits in a ZIP64 record or extra field.
constexpr uint16_t ZIP64_ESCAPE_16 = 0xFFFF;
constexpr uint32_t ZIP64_ESCAPE_32 = 0xFFFFFFFF;
// A stored 64-bit offset as a file position (the positions beyond INT64_MAX are all equally far
// outside any file), and a stored offset shifted by the open checks' correction, saturated so
// that lying values never overflow.
inline int64_t FilePosition(uint64_t stored)
{
    return stored > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(stored);
}
inline int64_t ShiftedPosition(uint64_t stored, int64_t shift)
{
    int64_t sum;
    if (__builtin_add_overflow(FilePosition(stored), shift, &sum))
        return shift < 0 ? -1 : INT64_MAX;
    return sum;
}

// The message of a central entry whose escaped field has no value in its ZIP64 extra field.
constexpr const char* ZIP64_FIELD_MISSING = "ZIP64 extra field missing or too short (central)";

// Signatures, formed at run time from 'P' and three stored bytes.
struct RecordSignatures {
    uint8_t local[4];
    uint8_t central[4];
    uint8_t end[4];
    uint8_t zip64End[4];
    uint8_t zip64Locator[4];
};
extern RecordSignatures recordSignatures;
void FormSignatures();

// The end record as used: the classic record's fields, each escaped one replaced by the ZIP64
// end record's value.
struct EndRecord {
    uint32_t diskNumber;
    uint32_t directoryDisk;
    uint64_t entriesOnDisk;
    uint64_t totalEntries;
    uint64_t directorySize;
    uint64_t directoryOffset;
    uint16_t commentLength;
    bool zip64;  // a ZIP64 end record was found and read
};

// The ZIP64 end-of-central-directory locator and record, as read.
struct Zip64EndRecord {
    uint32_t locatorDisk;  // disk holding the ZIP64 end record
    uint64_t locatorOffset;
    uint32_t totalDisks;
    int64_t recordOffset;  // where the record was found
    uint32_t diskNumber;
    uint32_t directoryDisk;
    uint64_t entriesOnDisk;
    uint64_t totalEntries;
    uint64_t directorySize;
    uint64_t directoryOffset;
};

struct CentralEntry {
    uint8_t versionMadeBy;
    uint8_t hostSystem;
    uint8_t versionNeeded;
    uint8_t versionNeededHost;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc;
    uint64_t compressedSize;    // ZIP64 extra field's value when the classic one is escaped
    uint64_t uncompressedSize;  // likewise
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint32_t diskNumberStart;  // likewise
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint64_t localOffset;  // likewise
};

struct LocalHeader {
    uint8_t versionNeeded;
    uint8_t versionNeededHost;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc;
    uint64_t compressedSize;    // ZIP64 extra field's value when the classic one is escaped
    uint64_t uncompressedSize;  // likewise
    uint16_t nameLength;
    uint16_t extraLength;
};

// MemberInfo.flags bits beyond the MEMBER_* bits of codec_io.h.
constexpr uint32_t MEMBER_LOWER_CASE = 0x10;  // name from an upper-case-only file system
constexpr uint32_t MEMBER_VOLUME_LABEL = 0x20;
constexpr uint32_t MEMBER_UTF8_NAME = 0x40;     // flag bit 11: name and comment are UTF-8
constexpr uint32_t MEMBER_DOS_FOLDER = 0x80;    // FAT/NTFS folder entry without its "/"
constexpr uint32_t MEMBER_STORED_TIME = 0x100;  // modTime holds the central record's time field

struct MemberInfo {
    uint64_t localOffset;
    uint64_t compressedSize;
    uint64_t uncompressedSize;  // the central entry's: the size the member must decode to
    uint32_t crc;
    uint32_t hostSystem;
    uint32_t fileAttributes;
    uint32_t flags;
    uint32_t madeOnHost;  // the host byte as stored (hostSystem is clamped to 12)
    uint32_t unixMode;    // st_mode of a Unix-like host's entry, 0 when none is stored
    int64_t modTime;      // with MEMBER_STORED_TIME: FILETIME ticks from the central time field
    AesExtra aes;         // an AES member's 0x9901 field (strength 0: not an AES member)
};

// The engine's side of the decoders' contract (member_decode.cpp): the refill, the output
// routine and the messages of the member being decoded.
DecodeHost& EngineDecodeHost();

class OutputWriter;
class ProcessorShare;

struct ArchiveState : DecodeContext {
    ArchiveState() { host = &EngineDecodeHost(); }
    char* archiveName = nullptr;  // storage of the archive-name expansion
    HANDLE archiveFile = INVALID_HANDLE_VALUE;
    uint64_t archiveSize = 0;
    int64_t blockOffset = 0;
    int64_t endRecordOffset = 0;
    int64_t directoryEndOffset = 0;  // where the directory ends: the (ZIP64) end record
    int64_t expectedEndOffset = 0;   // directory size + directory offset as stored
    int64_t extraBytes = 0;
    int64_t directoryStart = 0;  // directory offset as corrected by the open checks (no wrap)
    uint32_t readErrors = 0;     // failed reads of the archive so far, each said where it happened
    MemberInfo* currentInfo = nullptr;
    uint8_t signature[4] = {};
    char memberName[MEMBER_NAME_SIZE] = {};
    uint8_t* extraField = nullptr;
    uint32_t extraFieldLength = 0;
    EndRecord endRecord = {};
    Zip64EndRecord zip64End = {};
    CentralEntry centralEntry = {};
    LocalHeader localHeader = {};

    // Per-member decode state.
    uint32_t runningCrc = 0;
    uint64_t bytesDecoded = 0;  // bytes the decoder handed to the output routine
    int diskFullState = 0;      // 0 normal; 1 write failed, go on; 2 write failed, stop
    bool firstWrite = false;
    bool pendingCR = false;
    HANDLE outputFile = INVALID_HANDLE_VALUE;
    AesZipCipher aesCipher;  // the current AES member's cipher, `aes` while it deciphers
    // The member's raw encryption header (12 bytes, or an AES member's salt and verifier),
    // once ReadEncryptionHeader has taken it from the input: a later password check of the
    // same member reads this copy.
    uint8_t encryptionHeader[AES_MAX_SALT_SIZE + AES_VERIFIER_SIZE] = {};
    bool encryptionHeaderRead = false;
    // While a large member's output runs on a thread of its own (output_writer.h): its writer,
    // which the output routine hands the decoded bytes to. nullptr otherwise.
    OutputWriter* outputWriter = nullptr;
    // The processors this context's decoding thread shares with its peers (the member
    // pipeline's workers), which say whether a writer thread may start. nullptr: the member
    // loop's own context, whose thread is the only one decoding.
    ProcessorShare* processorShare = nullptr;
};

extern ArchiveState archive;

// Results of the input operations.
constexpr ErrorLevel FIELD_TRUNCATED = PK_WARN;  // a name longer than its buffer was cut

// FieldShowMemberComment: a member's comment, shown as UTF-8 as its name is (FinishMemberName).
enum FieldMode {
    FieldSkip = 0,
    FieldShowComment = 1,
    FieldName = 2,
    FieldExtra = 3,
    FieldShowMemberComment = 4
};

bool OpenArchiveFile();  // false after its message
void CloseArchiveFile();
int FetchBytes(void* destination, int count);  // count; fewer at the end of file; -1 read error
ErrorLevel PositionInput(int64_t offset);      // PK_OK, or PK_EOF
ErrorLevel LocateEndRecord(
    int64_t searchLimit);  // PK_OK found; PK_ERR not found; PK_EOF unreadable

// What the look-up of the ZIP64 records behind the end record found.
enum class Zip64Lookup {
    None,           // no locator before the end record
    Found,          // locator and record read into archive.zip64End
    RecordMissing,  // a locator, but no valid ZIP64 end record where it points
    ReadError,
};
// Looks for the locator before the end record and reads the ZIP64 end record; leaves the input
// at the archive comment.
Zip64Lookup LoadZip64EndRecord();
// A signature that may follow the last central header: the end record's, the ZIP64 end
// record's, or its locator's.
bool IsDirectoryEndSignature(const uint8_t* bytes);
ErrorLevel LoadCentralEntry();   // PK_OK, or PK_EOF
ErrorLevel PrepareMemberInfo();  // PK_OK, or PK_EOF
ErrorLevel LoadLocalHeader();    // PK_OK, or PK_EOF
// After the extra field of a central entry is loaded: its escaped fields take their ZIP64
// values. 0, or 1 when an escaped field has no value in the extra field (nothing changed).
int ResolveCentralZip64();
// After the extra field of a local header is loaded: its escaped sizes take their ZIP64 values,
// or the central entry's when the local extra field holds none; the decode sizes follow.
void ResolveLocalZip64();
ErrorLevel LoadVariableField(uint32_t length, int mode);  // PK_OK; FIELD_TRUNCATED; PK_EOF
void ReleaseExtraField();                                 // frees extraField and clears it
// The host's refill for the member being decoded from the archive: the next block into
// in.buffer, deciphered when in.deciphering; the bytes read, 0 at the end, -1 on a read error.
int32_t RefillMemberBlock(DecodeContext& in);
// Deciphers the member's own bytes of a block just read into bytes (the first count, at most
// in.compressedLeft of them) with the member's AES cipher, or else its keys. Any thread, on its
// own context.
void DecipherMemberBytes(DecodeContext& in, uint8_t* bytes, int32_t count);

// The run's input buffer: one 2048-byte block, the hold area of the end-record search at 2048
// (the first bytes of the block after the one scanned: a signature and a comment length that
// straddle the two), and a little slack.
constexpr int END_SEARCH_HOLD = 24;
constexpr int INPUT_BUFFER_SIZE = INPUT_BLOCK_SIZE + END_SEARCH_HOLD + 8;

// Starts afresh for a new run (tests).
void ResetArchiveState();
