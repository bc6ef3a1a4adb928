// The archive being processed: its block buffer and offsets, the ZIP records as read, and the
// per-member decode state. All archive reading goes through the one 2048-byte block buffer.
// Offsets and sizes are 64-bit inside so that archives of 2 to 4 GiB work.
#pragma once

#include <cstdint>

#include "codecs/codec_io.h"
#include "platform/win32.h"

constexpr int MEMBER_NAME_SIZE = 272;  // at most 260 characters and a terminator are read
constexpr int MEMBER_NAME_MAX = 260;
constexpr int BATCH_SIZE = 64;

// Signatures, formed at run time from 'P' and three stored bytes.
struct RecordSignatures {
    uint8_t local[4];
    uint8_t central[4];
    uint8_t end[4];
};
extern RecordSignatures recordSignatures;
void FormSignatures();

struct EndRecord {
    uint16_t diskNumber;
    uint16_t directoryDisk;
    uint16_t entriesOnDisk;
    uint16_t totalEntries;
    uint32_t directorySize;
    uint32_t directoryOffset;
    uint16_t commentLength;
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
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumberStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localOffset;
};

struct LocalHeader {
    uint8_t versionNeeded;
    uint8_t versionNeededHost;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

// MemberInfo.flags bits beyond the MEMBER_* bits of codec_io.h.
constexpr uint32_t MEMBER_LOWER_CASE = 0x10;    // name from an upper-case-only file system
constexpr uint32_t MEMBER_VOLUME_LABEL = 0x20;

struct MemberInfo {
    uint32_t localOffset;
    uint32_t compressedSize;
    uint32_t crc;
    uint32_t hostSystem;
    uint32_t fileAttributes;
    uint32_t flags;
};

// The engine's side of the decoders' contract (member_decode.cpp): the refill, the output
// routine and the messages of the member being decoded.
DecodeHost& EngineDecodeHost();

struct ArchiveState : DecodeContext {
    ArchiveState() { host = &EngineDecodeHost(); }
    char* archiveName = nullptr;  // storage of the archive-name expansion
    HANDLE archiveFile = INVALID_HANDLE_VALUE;
    uint64_t archiveSize = 0;
    int64_t blockOffset = 0;
    int64_t endRecordOffset = 0;
    int64_t expectedEndOffset = 0;  // directory size + directory offset as stored
    int64_t extraBytes = 0;
    int64_t directoryStart = 0;  // directory offset as corrected by the open checks (no wrap)
    MemberInfo* currentInfo = nullptr;
    uint8_t signature[4] = {};
    char memberName[MEMBER_NAME_SIZE] = {};
    uint8_t* extraField = nullptr;
    uint32_t extraFieldLength = 0;
    EndRecord endRecord = {};
    CentralEntry centralEntry = {};
    LocalHeader localHeader = {};

    // Per-member decode state.
    uint32_t runningCrc = 0;
    int diskFullState = 0;  // 0 normal; 1 write failed, go on; 2 write failed, stop
    bool firstWrite = false;
    bool pendingCR = false;
    HANDLE outputFile = INVALID_HANDLE_VALUE;
};

extern ArchiveState archive;

// Results of the input operations.
constexpr int FIELD_TRUNCATED = 1;

enum FieldMode { FieldSkip = 0, FieldShowComment = 1, FieldName = 2, FieldExtra = 3 };

int OpenArchiveFile();  // 0, or 1 after the message
void CloseArchiveFile();
int FetchBytes(void* destination, int count);  // count; fewer at the end of file; -1 read error
int PositionInput(int64_t offset);              // 0, or 51
int LocateEndRecord(int64_t searchLimit);       // 0 found; 2 not found; 51 unreadable
int LoadCentralEntry();                         // 0, or 51
int PrepareMemberInfo();                        // 0, or 51
int LoadLocalHeader();                          // 0, or 51
int LoadVariableField(uint32_t length, int mode);  // 0; 1 name truncated; 51
void ReleaseExtraField();                          // frees extraField and clears it
// The host's refill for the member being decoded from the archive: the next block into
// in.buffer, deciphered when in.deciphering; the bytes read, 0 at the end, -1 on a read error.
int32_t RefillMemberBlock(DecodeContext& in);

// The run's input buffer: one 2048-byte block, the 3-byte hold area of the end-record search at
// 2048..2050, and a little slack.
constexpr int INPUT_BUFFER_SIZE = INPUT_BLOCK_SIZE + 4 + 8;

// Starts afresh for a new run (tests).
void ResetArchiveState();
