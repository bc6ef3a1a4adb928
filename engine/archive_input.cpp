// Archive input: the open archive, the 2048-byte block buffer every byte passes through,
// positioning, the backward search for the end record, and the readers of the fixed records and
// variable fields, and the refill of a member's input the decoders ask for. Owns `archive` (the
// DecodeContext of the member loop) and the signatures.
// Invariant: bufferPos + bufferLeft is the length of the block loaded at blockOffset; a
// blockOffset below 0 means no block is loaded (a failed positioning) and nothing is read.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/aes_zip.h"
#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/extra_fields.h"
#include "engine/member_name.h"
#include "engine/shell_services.h"

ArchiveState archive;
RecordSignatures recordSignatures;

namespace {

constexpr int END_RECORD_SIZE = 22;
constexpr int ZIP64_LOCATOR_SIZE = 20;
constexpr int ZIP64_RECORD_SIZE = 56;  // without extensible data
constexpr int CENTRAL_BODY_SIZE = 42;
constexpr int LOCAL_BODY_SIZE = 26;
constexpr int HOLD_AREA = INPUT_BLOCK_SIZE;  // bytes 2048..2050
constexpr int64_t NO_BLOCK = -1;
constexpr uint32_t COMMENT_CHUNK = 65536;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

constexpr const char* READ_ERROR_MESSAGE = "Error:  Archive read error\n";

// One read of the archive file at its current position: bytes read, or -1 after the read-error
// message (a failing device, not damage: said once, and counted in readErrors). The message is
// said here, or by the caller when say is false.
int ReadArchive(uint8_t* destination, int count, bool say = true)
{
    DWORD done = 0;
    if (!ReadFile(archive.archiveFile, destination, static_cast<DWORD>(count), &done, nullptr)) {
        if (say) Info("%s", READ_ERROR_MESSAGE);
        ++archive.readErrors;
        return -1;
    }
    return static_cast<int>(done);
}

bool SeekArchive(int64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(archive.archiveFile, distance, nullptr, FILE_BEGIN) != 0;
}

// Loads the block that follows the current one (sequential reading). Returns the bytes read;
// 0 at the end of the file or with no block loaded; -1 after the read-error message.
int LoadNextBlock()
{
    if (archive.blockOffset < 0) return 0;
    int count = ReadArchive(archive.buffer, INPUT_BLOCK_SIZE);
    if (count <= 0) return count;
    archive.blockOffset += INPUT_BLOCK_SIZE;
    archive.bufferPos = 0;
    archive.bufferLeft = count;
    return count;
}

// Reads a whole record or field: 0, or 51 when it is cut short by the end of the file or the
// read fails. A short record is rejected so that no field is ever taken from stale bytes.
int FetchExactly(void* destination, int count)
{
    int got = FetchBytes(destination, count);
    return got == count ? 0 : PK_EOF;
}

// A signature at position pos of the buffer; the bytes past 2047 come from the hold area, which
// holds the first bytes of the following block.
bool EndSignatureAt(int pos)
{
    const uint8_t* p = archive.buffer + pos;
    return p[0] == 'P' && std::memcmp(p, recordSignatures.end, 4) == 0;
}

// The end-record search: the candidate nearest the end of the file, or the one whose comment
// reaches exactly the end of the file (that one is taken, and the search stops); the bytes the
// hold area holds; whether the buffer holds the block at blockOffset.
struct EndSearch {
    int64_t chosen = -1;
    bool exact = false;
    int holdLength = 0;
    bool loaded = false;
};

// Copies the first bytes of the block just scanned into the hold area, so that the scan of the
// block before it can complete a signature and a comment length that straddle the two.
void KeepHoldArea(int blockLength, EndSearch& search)
{
    uint8_t* hold = archive.buffer + HOLD_AREA;
    std::memset(hold, 0, END_SEARCH_HOLD);
    search.holdLength = std::min(blockLength, END_RECORD_SIZE - 1);
    std::memcpy(hold, archive.buffer, static_cast<size_t>(search.holdLength));
}

// Scans the loaded block from position `from` down to 0. `valid` counts the bytes from the start
// of the buffer that are the file's (the block, and the hold area behind a whole block).
void ScanForEndRecord(int from, int valid, EndSearch& search)
{
    const int64_t size = static_cast<int64_t>(archive.archiveSize);
    for (int pos = from; pos >= 0; --pos) {
        if (!EndSignatureAt(pos)) continue;
        int64_t at = archive.blockOffset + pos;
        if (search.chosen < 0) search.chosen = at;
        if (pos + END_RECORD_SIZE <= valid &&
            at + END_RECORD_SIZE + Get16(archive.buffer + pos + 20) == size) {
            search.chosen = at;
            search.exact = true;
            return;
        }
    }
}

void ReportNoEndRecord()
{
    if (engineOptions.quiet != 0) Info("[%s]\n", archive.archiveName);
    Info(
        "  End-of-central-directory signature not found.  Either this file is not\n"
        "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
        "  latter case the central directory and zipfile comment will be found on\n"
        "  the last disk(s) of this archive.\n\n");
}

uint32_t CurrentFlags() { return archive.currentInfo ? archive.currentInfo->flags : 0; }

// The decode counts follow the local header's sizes.
void BindLocalSizes()
{
    archive.compressedLeft = static_cast<int64_t>(archive.localHeader.compressedSize);
    archive.compressedSize = archive.localHeader.compressedSize;
    archive.uncompressedSize = archive.localHeader.uncompressedSize;
}

}  // namespace

void FormSignatures()
{
    static const uint8_t stored[5][3] = {
        {'K', 3, 4}, {'K', 1, 2}, {'K', 5, 6}, {'K', 6, 6}, {'K', 6, 7}};
    uint8_t* targets[5] = {recordSignatures.local, recordSignatures.central, recordSignatures.end,
                           recordSignatures.zip64End, recordSignatures.zip64Locator};
    for (int i = 0; i < 5; ++i) {
        targets[i][0] = 'P';
        std::memcpy(targets[i] + 1, stored[i], 3);
    }
}

bool OpenArchiveFile()
{
    archive.archiveFile = CreateFileA(archive.archiveName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (archive.archiveFile == INVALID_HANDLE_VALUE) {
        Info("Error:  Unable to open archive [ %s ]\n", archive.archiveName);
        return false;
    }
    // Nothing is loaded yet: the first positioning reads its block.
    archive.blockOffset = NO_BLOCK;
    archive.bufferPos = 0;
    archive.bufferLeft = 0;
    return true;
}

void CloseArchiveFile()
{
    if (archive.archiveFile != INVALID_HANDLE_VALUE) CloseHandle(archive.archiveFile);
    archive.archiveFile = INVALID_HANDLE_VALUE;
    ReleaseExtraField();
}

void ReleaseExtraField()
{
    std::free(archive.extraField);
    archive.extraField = nullptr;
    archive.extraFieldLength = 0;
}

int FetchBytes(void* destination, int count)
{
    // 1. Nothing asked for
    if (count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int copied = 0;
    // 2. Copy block by block, loading the next block when this one is used up
    while (copied < count) {
        if (archive.bufferLeft <= 0) {
            int loaded = LoadNextBlock();
            if (loaded < 0) return -1;
            if (loaded == 0) return copied;
        }
        int take = std::min(archive.bufferLeft, count - copied);
        std::memcpy(out + copied, archive.buffer + archive.bufferPos, static_cast<size_t>(take));
        archive.bufferPos += take;
        archive.bufferLeft -= take;
        copied += take;
    }
    // 3. The whole count
    return copied;
}

int32_t RefillMemberBlock(DecodeContext& in)
{
    // 1. Next block; nothing read leaves the buffer as it was. A read error is said as the
    //    decoder's messages are, after the output before it.
    int count = archive.blockOffset < 0 ? 0 : ReadArchive(in.buffer, INPUT_BLOCK_SIZE, false);
    if (count < 0) in.host->DecodeMessage(in, READ_ERROR_MESSAGE);
    if (count <= 0) return count;
    // 2. Block bookkeeping
    archive.blockOffset += INPUT_BLOCK_SIZE;
    in.bufferPos = 0;
    in.bufferLeft = count;
    // 3. Decipher the member's own bytes of the block, once its password has been accepted
    //    (the password prompt reads the raw encryption header before).
    //    An AES member's cipher also computes its authentication code over these bytes.
    if (in.deciphering) DecipherMemberBytes(in, in.buffer, count);
    return count;
}

void DecipherMemberBytes(DecodeContext& in, uint8_t* bytes, int32_t count)
{
    int64_t span = std::min<int64_t>(count, in.compressedLeft);
    if (span <= 0) return;
    if (in.aes != nullptr)
        in.aes->Decipher(bytes, static_cast<size_t>(span));
    else
        DecryptInPlace(in.keys, bytes, span);
}

ErrorLevel PositionInput(int64_t offset)
{
    if (offset < 0) return PK_EOF;
    // 1. Block and position within it
    int within = static_cast<int>(offset % INPUT_BLOCK_SIZE);
    int64_t block = offset - within;
    // 2. Already loaded
    if (block == archive.blockOffset) {
        archive.bufferLeft += archive.bufferPos - within;
        archive.bufferPos = within;
        return PK_OK;
    }
    // 3. Load it; a failure leaves no block loaded, so a later positioning never trusts the
    //    stale bytes of another block
    archive.blockOffset = NO_BLOCK;
    archive.bufferPos = 0;
    archive.bufferLeft = 0;
    if (!SeekArchive(block)) return PK_EOF;
    int count = ReadArchive(archive.buffer, INPUT_BLOCK_SIZE);
    if (count <= 0) return PK_EOF;
    archive.blockOffset = block;
    archive.bufferLeft = count - within;
    archive.bufferPos = within;
    return PK_OK;
}

ErrorLevel LocateEndRecord(int64_t searchLimit)
{
    const int64_t size = static_cast<int64_t>(archive.archiveSize);
    uint8_t* hold = archive.buffer + HOLD_AREA;
    EndSearch search;
    const uint32_t readErrorsBefore = archive.readErrors;

    if (size <= INPUT_BLOCK_SIZE) {
        // 1. A small file: one read of the whole file
        archive.blockOffset = 0;
        int count = -1;
        if (SeekArchive(0)) count = ReadArchive(archive.buffer, static_cast<int>(size));
        if (count == size) {
            archive.bufferPos = 0;
            archive.bufferLeft = count;
            search.loaded = true;
            ScanForEndRecord(static_cast<int>(size) - END_RECORD_SIZE, count, search);
        }
    } else {
        // 2. Backwards from the end, block by block
        const int tail = static_cast<int>(size % INPUT_BLOCK_SIZE);
        bool failed = false;
        archive.blockOffset = size - tail;
        if (tail > 18) {
            // 2.1 The partial last block
            int count = -1;
            if (SeekArchive(archive.blockOffset)) count = ReadArchive(archive.buffer, tail);
            if (count != tail) {
                failed = true;
            } else {
                archive.bufferPos = 0;
                archive.bufferLeft = tail;
                search.loaded = true;
                ScanForEndRecord(tail - END_RECORD_SIZE, tail, search);
                KeepHoldArea(tail, search);
            }
        } else {
            // 2.2 A tail too short for a record is not scanned, but its first bytes still
            //     complete a signature (and its comment length) that starts in the block before
            std::memset(hold, 0, END_SEARCH_HOLD);
            if (tail > 0) {
                int count = -1;
                if (SeekArchive(archive.blockOffset)) count = ReadArchive(hold, tail);
                if (count != tail) failed = true;
            }
            search.holdLength = tail;
        }
        // 2.3 Whole blocks before it, within the search limit
        const int64_t blocks = (searchLimit - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
        for (int64_t b = 1; !search.exact && !failed && b <= blocks; ++b) {
            if (archive.blockOffset < INPUT_BLOCK_SIZE) break;
            archive.blockOffset -= INPUT_BLOCK_SIZE;
            search.loaded = false;
            int count = -1;
            if (SeekArchive(archive.blockOffset))
                count = ReadArchive(archive.buffer, INPUT_BLOCK_SIZE);
            if (count != INPUT_BLOCK_SIZE) break;
            archive.bufferPos = 0;
            archive.bufferLeft = INPUT_BLOCK_SIZE;
            search.loaded = true;
            ScanForEndRecord(INPUT_BLOCK_SIZE - 1, INPUT_BLOCK_SIZE + search.holdLength, search);
            KeepHoldArea(INPUT_BLOCK_SIZE, search);
        }
    }
    // Positioning to the record below reuses the block only when the buffer holds it
    if (!search.loaded) archive.blockOffset = NO_BLOCK;

    // 3. Not found; a search cut short by a read error found nothing out about the archive
    if (search.chosen < 0) {
        archive.blockOffset = NO_BLOCK;
        archive.bufferPos = 0;
        archive.bufferLeft = 0;
        if (archive.readErrors != readErrorsBefore) return PK_EOF;
        ReportNoEndRecord();
        return PK_ERR;  // not found
    }

    // 4. Found: read the record through the buffer; reading goes on at the comment.
    archive.endRecordOffset = search.chosen;
    archive.directoryEndOffset = search.chosen;
    uint8_t record[END_RECORD_SIZE];
    if (PositionInput(search.chosen) != 0 || FetchExactly(record, END_RECORD_SIZE) != 0)
        return PK_EOF;
    EndRecord& end = archive.endRecord;
    end.diskNumber = Get16(record + 4);
    end.directoryDisk = Get16(record + 6);
    end.entriesOnDisk = Get16(record + 8);
    end.totalEntries = Get16(record + 10);
    end.directorySize = Get32(record + 12);
    end.directoryOffset = Get32(record + 16);
    end.commentLength = Get16(record + 20);
    end.zip64 = false;
    archive.expectedEndOffset =
        static_cast<int64_t>(end.directorySize) + static_cast<int64_t>(end.directoryOffset);
    archive.directoryStart = static_cast<int64_t>(end.directoryOffset);
    return PK_OK;
}

bool IsDirectoryEndSignature(const uint8_t* bytes)
{
    return std::memcmp(bytes, recordSignatures.end, 4) == 0 ||
           std::memcmp(bytes, recordSignatures.zip64End, 4) == 0 ||
           std::memcmp(bytes, recordSignatures.zip64Locator, 4) == 0;
}

Zip64Lookup LoadZip64EndRecord()
{
    const int64_t end = archive.endRecordOffset;
    Zip64EndRecord& z = archive.zip64End;
    z = Zip64EndRecord{};
    z.recordOffset = -1;
    // 1. The locator lies directly before the end record
    if (end < ZIP64_LOCATOR_SIZE) return Zip64Lookup::None;
    uint8_t locator[ZIP64_LOCATOR_SIZE];
    if (PositionInput(end - ZIP64_LOCATOR_SIZE) != 0 ||
        FetchExactly(locator, ZIP64_LOCATOR_SIZE) != 0)
        return Zip64Lookup::ReadError;
    Zip64Lookup found = Zip64Lookup::None;
    if (std::memcmp(locator, recordSignatures.zip64Locator, 4) == 0) {
        z.locatorDisk = Get32(locator + 4);
        z.locatorOffset = Get64(locator + 8);
        z.totalDisks = Get32(locator + 16);
        // 2. The record where the locator points; else where it stands when the archive has
        //    bytes in front of it and no extensible data (the open checks measure the shift).
        //    Either way the whole record lies before the locator.
        const int64_t limit = end - ZIP64_LOCATOR_SIZE;
        const int64_t standard = limit - ZIP64_RECORD_SIZE;
        int64_t places[2] = {-1, standard};
        if (z.locatorOffset <= static_cast<uint64_t>(limit))
            places[0] = static_cast<int64_t>(z.locatorOffset);
        found = Zip64Lookup::RecordMissing;
        for (int64_t at : places) {
            if (at < 0 || at + ZIP64_RECORD_SIZE > limit) continue;
            uint8_t record[ZIP64_RECORD_SIZE];
            if (PositionInput(at) != 0 || FetchExactly(record, ZIP64_RECORD_SIZE) != 0) {
                found = Zip64Lookup::ReadError;
                break;
            }
            if (std::memcmp(record, recordSignatures.zip64End, 4) != 0) continue;
            uint64_t rest = Get64(record + 4);
            if (rest < ZIP64_RECORD_SIZE - 12 || rest > static_cast<uint64_t>(limit - at - 12))
                continue;
            z.recordOffset = at;
            z.diskNumber = Get32(record + 16);
            z.directoryDisk = Get32(record + 20);
            z.entriesOnDisk = Get64(record + 24);
            z.totalEntries = Get64(record + 32);
            z.directorySize = Get64(record + 40);
            z.directoryOffset = Get64(record + 48);
            found = Zip64Lookup::Found;
            break;
        }
    }
    // 3. Back to the archive comment (a failed positioning leaves nothing to read: the comment
    //    then shows as cut short)
    if (archive.endRecord.commentLength != 0) PositionInput(end + END_RECORD_SIZE);
    return found;
}

ErrorLevel LoadCentralEntry()
{
    uint8_t body[CENTRAL_BODY_SIZE];
    if (FetchExactly(body, CENTRAL_BODY_SIZE) != 0) return PK_EOF;
    CentralEntry& e = archive.centralEntry;
    e.versionMadeBy = body[0];
    e.hostSystem = body[1];
    e.versionNeeded = body[2];
    e.versionNeededHost = body[3];
    e.generalFlags = Get16(body + 4);
    e.method = Get16(body + 6);
    e.dosTime = Get16(body + 8);
    e.dosDate = Get16(body + 10);
    e.crc = Get32(body + 12);
    e.compressedSize = Get32(body + 16);
    e.uncompressedSize = Get32(body + 20);
    e.nameLength = Get16(body + 24);
    e.extraLength = Get16(body + 26);
    e.commentLength = Get16(body + 28);
    e.diskNumberStart = Get16(body + 30);
    e.internalAttributes = Get16(body + 32);
    e.externalAttributes = Get32(body + 34);
    e.localOffset = Get32(body + 38);
    return PK_OK;
}

ErrorLevel PrepareMemberInfo()
{
    // 1. The central entry
    ErrorLevel result = LoadCentralEntry();
    if (result != PK_OK) return result;
    MemberInfo* info = archive.currentInfo;
    if (info == nullptr) return PK_OK;
    // 2. Host, clamped
    uint32_t host = std::min<uint32_t>(archive.centralEntry.hostSystem, 12);
    info->hostSystem = host;
    info->madeOnHost = archive.centralEntry.hostSystem;
    // 3. Names from upper-case-only file systems are lower-cased and matched without case, when
    //    the archive really comes from one; flag bit 11 promises UTF-8
    info->flags &= ~(MEMBER_LOWER_CASE | MEMBER_UTF8_NAME);
    if (FoldsNameCase(host, archive.centralEntry.generalFlags)) info->flags |= MEMBER_LOWER_CASE;
    if (archive.centralEntry.generalFlags & FLAG_UTF8_NAMES) info->flags |= MEMBER_UTF8_NAME;
    // 4. Volume label
    if ((archive.centralEntry.externalAttributes & 8) != 0 &&
        (host == 0 || host == 5 || host == 6 || host == 11)) {
        info->flags |= MEMBER_VOLUME_LABEL;
        info->flags &= ~MEMBER_LOWER_CASE;
    } else {
        info->flags &= ~MEMBER_VOLUME_LABEL;
    }
    return PK_OK;
}

int ResolveCentralZip64()
{
    CentralEntry& e = archive.centralEntry;
    Zip64Fields escaped;
    escaped.uncompressedSize = e.uncompressedSize == ZIP64_ESCAPE_32;
    escaped.compressedSize = e.compressedSize == ZIP64_ESCAPE_32;
    escaped.localOffset = e.localOffset == ZIP64_ESCAPE_32;
    escaped.diskStart = e.diskNumberStart == ZIP64_ESCAPE_16;
    Zip64Values values;
    if (!ReadZip64Extra(archive.extraField, archive.extraFieldLength, escaped, &values)) return 1;
    if (escaped.uncompressedSize) e.uncompressedSize = values.uncompressedSize;
    if (escaped.compressedSize) e.compressedSize = values.compressedSize;
    if (escaped.localOffset) e.localOffset = values.localOffset;
    if (escaped.diskStart) e.diskNumberStart = values.diskStart;
    return 0;
}

void ResolveLocalZip64()
{
    LocalHeader& h = archive.localHeader;
    const MemberInfo* info = archive.currentInfo;
    bool descriptor = (h.generalFlags & 8) != 0 && info != nullptr;
    // 1. With a data descriptor the compressed size is the central entry's already; the
    //    uncompressed one is too (the local header's is 0 or escaped then)
    if (descriptor) h.uncompressedSize = info->uncompressedSize;
    bool compressedEscaped = !descriptor && h.compressedSize == ZIP64_ESCAPE_32;
    bool uncompressedEscaped = !descriptor && h.uncompressedSize == ZIP64_ESCAPE_32;
    // 2. A local ZIP64 block holds both sizes when either is escaped; when it is missing or
    //    short, the central entry's sizes stand in
    if (compressedEscaped || uncompressedEscaped) {
        Zip64Fields both;
        both.uncompressedSize = true;
        both.compressedSize = true;
        Zip64Values values;
        if (ReadZip64Extra(archive.extraField, archive.extraFieldLength, both, &values)) {
            if (uncompressedEscaped) h.uncompressedSize = values.uncompressedSize;
            if (compressedEscaped) h.compressedSize = values.compressedSize;
        } else if (info != nullptr) {
            if (uncompressedEscaped) h.uncompressedSize = info->uncompressedSize;
            if (compressedEscaped) h.compressedSize = info->compressedSize;
        }
    }
    BindLocalSizes();
}

ErrorLevel LoadLocalHeader()
{
    // 1. The fixed part; a header cut short is refused
    uint8_t body[LOCAL_BODY_SIZE];
    if (FetchExactly(body, LOCAL_BODY_SIZE) != 0) return PK_EOF;
    // 2. Parse
    LocalHeader& h = archive.localHeader;
    h.versionNeeded = body[0];
    h.versionNeededHost = body[1];
    h.generalFlags = Get16(body + 2);
    h.method = Get16(body + 4);
    h.dosTime = Get16(body + 6);
    h.dosDate = Get16(body + 8);
    h.crc = Get32(body + 10);
    h.compressedSize = Get32(body + 14);
    h.uncompressedSize = Get32(body + 18);
    h.nameLength = Get16(body + 22);
    h.extraLength = Get16(body + 24);
    // 3. With a data descriptor the CRC and the compressed size come from the central entry
    if ((h.generalFlags & 8) != 0 && archive.currentInfo != nullptr) {
        h.crc = archive.currentInfo->crc;
        h.compressedSize = archive.currentInfo->compressedSize;
    }
    BindLocalSizes();
    archive.generalFlags = h.generalFlags;
    archive.method = h.method;
    archive.lastModTime = h.dosTime;
    archive.expectedCrc = h.crc;
    archive.memberFlags = CurrentFlags();
    archive.quiet = engineOptions.quiet;
    return PK_OK;
}

ErrorLevel LoadVariableField(uint32_t length, int mode)
{
    if (length == 0) {
        // A header without an extra field: nothing of another header's field is taken for it.
        if (mode == FieldExtra) {
            ReleaseExtraField();
            FinishMemberName();
        }
        return PK_OK;
    }
    switch (mode) {
    case FieldSkip: {
        if (archive.blockOffset < 0) return PK_EOF;
        int64_t target = archive.blockOffset + archive.bufferPos + static_cast<int64_t>(length);
        // A field that would reach past the end of the file is cut short: refused.
        if (target > static_cast<int64_t>(archive.archiveSize)) return PK_EOF;
        return PositionInput(target) == 0 ? PK_OK : PK_EOF;
    }
    case FieldShowComment:
    case FieldShowMemberComment: {
        uint8_t* chunk = archive.outputBuffer;
        if (chunk == nullptr) return PK_EOF;
        uint32_t left = length;
        while (left > 0) {
            int want = static_cast<int>(std::min(left, COMMENT_CHUNK));
            int got = FetchBytes(chunk, want);
            if (got < 0) return PK_EOF;
            // A member's comment (one chunk: its length is 16-bit) as UTF-8
            if (mode == FieldShowMemberComment && got == want && left == length) {
                ShowMemberComment(chunk, static_cast<size_t>(got));
                left = 0;
                break;
            }
            // Drop the CR bytes, then show the chunk (what arrived of a cut one, too)
            int kept = 0;
            for (int i = 0; i < got; ++i)
                if (chunk[i] != '\r') chunk[kept++] = chunk[i];
            chunk[kept] = 0;
            if (kept > 0) Info("%s", reinterpret_cast<char*>(chunk));
            if (got < want) return PK_EOF;
            left -= static_cast<uint32_t>(want);
        }
        Info("\n");
        return PK_OK;
    }
    case FieldName: {
        uint32_t excess = 0;
        uint32_t take = length;
        if (length > MEMBER_NAME_MAX) {
            Info("Warning:  Filename too long -- truncating.\n");
            excess = length - MEMBER_NAME_MAX;
            take = MEMBER_NAME_MAX;
        }
        int got = FetchBytes(archive.memberName, static_cast<int>(take));
        archive.memberName[got > 0 ? got : 0] = 0;
        if (got != static_cast<int>(take)) return PK_EOF;
        // The name stays as stored until its header's extra field is loaded (FinishMemberName).
        if (excess == 0) return PK_OK;
        Info("[ %s ]\n", archive.memberName);
        ErrorLevel skipped = LoadVariableField(excess, FieldSkip);
        return skipped != PK_OK ? skipped : FIELD_TRUNCATED;
    }
    case FieldExtra: {
        ReleaseExtraField();
        archive.extraField = static_cast<uint8_t*>(std::malloc(length));
        if (archive.extraField == nullptr) {
            Info("Warning:  Extra field too long (%d).  Ignoring ...\n", static_cast<int>(length));
            FinishMemberName();
            return LoadVariableField(length, FieldSkip);
        }
        if (FetchExactly(archive.extraField, static_cast<int>(length)) != 0) {
            ReleaseExtraField();
            return PK_EOF;
        }
        archive.extraFieldLength = length;
        FinishMemberName();
        return PK_OK;
    }
    default: return PK_EOF;
    }
}

void ResetArchiveState()
{
    CloseArchiveFile();
    std::free(archive.buffer);
    std::free(archive.outputBuffer);
    std::free(archive.ConversionBuffer);
    // Field by field: a temporary ArchiveState would put the 32 KiB window on the stack.
    DecodeContext& codec = archive;
    codec.buffer = nullptr;
    codec.bufferPos = 0;
    codec.bufferLeft = 0;
    codec.compressedLeft = 0;
    codec.compressedSize = 0;
    codec.uncompressedSize = 0;
    codec.generalFlags = 0;
    codec.method = 0;
    codec.lastModTime = 0;
    codec.expectedCrc = 0;
    codec.memberFlags = 0;
    codec.quiet = 0;
    codec.keys = CipherKeys{};
    codec.deciphering = false;
    std::memset(codec.DecodeWindow, 0, sizeof codec.DecodeWindow);
    codec.outputBuffer = nullptr;
    codec.ConversionBuffer = nullptr;
    codec.bitReader = BitReader{};
    codec.bytesUsed = 0;
    archive.archiveName = nullptr;
    archive.archiveSize = 0;
    archive.blockOffset = 0;
    archive.endRecordOffset = 0;
    archive.directoryEndOffset = 0;
    archive.expectedEndOffset = 0;
    archive.extraBytes = 0;
    archive.directoryStart = 0;
    archive.readErrors = 0;
    archive.currentInfo = nullptr;
    std::memset(archive.signature, 0, sizeof archive.signature);
    std::memset(archive.memberName, 0, sizeof archive.memberName);
    archive.endRecord = EndRecord{};
    archive.zip64End = Zip64EndRecord{};
    archive.centralEntry = CentralEntry{};
    archive.localHeader = LocalHeader{};
    archive.runningCrc = 0;
    archive.bytesDecoded = 0;
    archive.diskFullState = 0;
    archive.firstWrite = false;
    archive.pendingCR = false;
    archive.outputFile = INVALID_HANDLE_VALUE;
}
