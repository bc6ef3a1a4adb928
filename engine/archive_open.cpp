// Archive open and consistency checks: finds the end record, shows the comment, refuses
// multi-disk archives, measures and corrects the offset of the stored directory, then hands the
// archive to the listing or the member loop. Owns `noEndRecordFirst` (set for the run).
// All offsets are 64-bit, so a repair is reported with its true size, never a wrapped one.
#include "engine/archive_open.h"

#include <algorithm>
#include <cstring>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/listing.h"
#include "engine/member_name.h"
#include "engine/member_loop.h"
#include "engine/shell_services.h"
#include "engine/wildcard.h"

bool noEndRecordFirst = false;

namespace {

constexpr const char* PROGRAM_WORD = "Peelbox";
constexpr const char* BINARY_HINT = "  Verify binary mode used to transfer/create archive.\n";
constexpr int64_t END_SEARCH_LIMIT = 66000;

// Closes the archive on every return after it was opened.
struct OpenArchive {
    ~OpenArchive() { CloseArchiveFile(); }
};

// The Win32 rule for "executable": the name's extension.
bool MarkedExecutable(const char* name)
{
    size_t length = std::strlen(name);
    if (length < 4) return false;
    const char* dot = name + length - 4;
    for (const char* ext : {".exe", ".com", ".bat", ".cmd"}) {
        bool same = true;
        for (int i = 0; i < 4; ++i) {
            char c = dot[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != ext[i]) same = false;
        }
        if (same) return true;
    }
    return false;
}

void ReportReadBeforeStart()
{
    Info("Error %s: Attempted read data before beginning of archive %s", archive.archiveName,
         BINARY_HINT);
}

// Positions to a directory offset: PK_OK, PK_BADERR after the message for an offset before the
// file, PK_EOF.
ErrorLevel PositionDirectory(int64_t offset)
{
    if (offset < 0) {
        ReportReadBeforeStart();
        return PK_BADERR;
    }
    return PositionInput(offset) == PK_OK ? PK_OK : PK_EOF;
}

// Reads four bytes and tells whether they are the central header signature: 1 yes, 0 no
// (nothing or too little arrived, or other bytes), -1 read error.
int CentralSignatureFollows()
{
    uint8_t sig[4];
    int got = FetchBytes(sig, 4);
    if (got < 0) return -1;
    return got == 4 && std::memcmp(sig, recordSignatures.central, 4) == 0 ? 1 : 0;
}

// Reads the ZIP64 records behind the end record and takes their values for the escaped fields.
// Returns PK_OK, PK_WARN after a warning, or the level that ends the archive after its message.
ErrorLevel TakeZip64EndRecord(const char* name)
{
    EndRecord& end = archive.endRecord;
    // 1. Which classic fields hold their escape value
    bool escapedDisk = end.diskNumber == ZIP64_ESCAPE_16;
    bool escapedDirectoryDisk = end.directoryDisk == ZIP64_ESCAPE_16;
    bool escapedOnDisk = end.entriesOnDisk == ZIP64_ESCAPE_16;
    bool escapedTotal = end.totalEntries == ZIP64_ESCAPE_16;
    bool escapedSize = end.directorySize == ZIP64_ESCAPE_32;
    bool escapedOffset = end.directoryOffset == ZIP64_ESCAPE_32;
    bool anyEscaped = escapedDisk || escapedDirectoryDisk || escapedOnDisk || escapedTotal ||
                      escapedSize || escapedOffset;
    // 2. The records
    Zip64Lookup lookup = LoadZip64EndRecord();
    switch (lookup) {
    case Zip64Lookup::None: return PK_OK;        // a classic archive: escape values are values
    case Zip64Lookup::ReadError: return PK_EOF;  // said by the read itself
    case Zip64Lookup::RecordMissing:
        if (anyEscaped) {
            Info(
                "Error:  The ZIP64 end-of-central-directory record of %s is missing\n  (its "
                "locator points to offset %llu).\n",
                name, static_cast<unsigned long long>(archive.zip64End.locatorOffset));
            return PK_BADERR;
        }
        // The classic record holds every value; the locator is no extra bytes
        Info(
            "Warning:  The ZIP64 end-of-central-directory record of %s is missing\n  (using "
            "the end record; its locator points to offset %llu).\n",
            name, static_cast<unsigned long long>(archive.zip64End.locatorOffset));
        archive.directoryEndOffset = archive.endRecordOffset - 20;
        return PK_WARN;
    case Zip64Lookup::Found: break;
    }
    // 3. Escaped fields take the ZIP64 values; a field given in both must agree
    const Zip64EndRecord& z = archive.zip64End;
    bool conflict = false;
    auto take = [&conflict](bool escaped, auto& field, auto value) {
        if (escaped)
            field = value;
        else if (field != value)
            conflict = true;
    };
    take(escapedDisk, end.diskNumber, z.diskNumber);
    take(escapedDirectoryDisk, end.directoryDisk, z.directoryDisk);
    take(escapedOnDisk, end.entriesOnDisk, z.entriesOnDisk);
    take(escapedTotal, end.totalEntries, z.totalEntries);
    take(escapedSize, end.directorySize, z.directorySize);
    take(escapedOffset, end.directoryOffset, z.directoryOffset);
    end.zip64 = true;
    archive.directoryEndOffset = z.recordOffset;
    archive.expectedEndOffset =
        ShiftedPosition(end.directorySize, FilePosition(end.directoryOffset));
    archive.directoryStart = FilePosition(end.directoryOffset);
    if (conflict) {
        Info(
            "Warning:  The end record and the ZIP64 end record of %s disagree\n  (using the "
            "end record's values where they are not escaped).\n",
            name);
        return PK_WARN;
    }
    return PK_OK;
}

}  // namespace

ErrorLevel ExamineArchive(int retry)
{
    ErrorLevel result = PK_OK;
    const char* name = archive.archiveName;

    // 1. Ask the file system about the name
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    bool known = TakeArchiveFacts(name, &data) ||
                 GetFileAttributesExA(name, GetFileExInfoStandard, &data) != 0;
    bool directory = known && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!known || directory) {
        // 14. Not a readable file
        if (retry) {
            if (noEndRecordFirst)
                Info(
                    "%s:  Unable to locate an archive directory in %s,\n        %sand unable to "
                    "locate %s.\n",
                    PROGRAM_WORD, memberSelection.archiveArg, "  ", name);
            else
                Info("%s:  Unable to locate either %s or %s.\n", PROGRAM_WORD,
                     memberSelection.archiveArg, name);
        }
        return directory ? PK_DIRECTORY : PK_NOZIP;
    }

    // 2. Executable mark and size
    bool executable = MarkedExecutable(name);
    archive.archiveSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;

    // 3. Open
    if (!OpenArchiveFile()) return PK_NOZIP;
    OpenArchive closer;

    // 4. Announce. The open left no block loaded; the end-record search loads its own.
    archive.extraBytes = 0;
    if (engineOptions.quiet == 0) Info("Archive:  %s\n", name);
    if (ProgressDialogExists()) SetProgressItemText(PROGRESS_ARCHIVE_LINE, name);

    // 5. End record
    int64_t limit = std::min<int64_t>(static_cast<int64_t>(archive.archiveSize), END_SEARCH_LIMIT);
    const uint32_t readErrorsBefore = archive.readErrors;
    ErrorLevel located = LocateEndRecord(limit);
    if (located == PK_EOF && archive.readErrors != readErrorsBefore) {
        CloseArchiveFile();
        return PK_EOF;  // a read error, said already: no ".zip" retry
    }
    if (located != PK_OK) {
        CloseArchiveFile();
        if (executable) Info("Note:  The file %s may be an executable, not an archive\n", name);
        if (retry) return located;
        noEndRecordFirst = true;
        return PK_NOZIP;
    }
    EndRecord& end = archive.endRecord;

    // 5.1 ZIP64 end record
    ErrorLevel zip64 = TakeZip64EndRecord(name);
    if (zip64 > PK_WARN) return zip64;
    result = WorseOf(result, zip64);

    // 6. Archive comment
    if (end.commentLength != 0 && (engineOptions.commentOnly > 0 ||
                                   (engineOptions.commentOnly == 0 && engineOptions.quiet == 0))) {
        if (LoadVariableField(end.commentLength, FieldShowComment) != 0) {
            Info("\nCaution:  Archive comment truncated.\n");
            result = WorseOf(result, PK_WARN);
        }
    }

    // 7. Comment only
    if (engineOptions.commentOnly > 0) return result;

    // 8. Disks
    bool twoPartQuirk = end.diskNumber == 1 && end.directoryDisk == 1;
    bool zip64Disks =
        end.zip64 && (archive.zip64End.locatorDisk != 0 || archive.zip64End.totalDisks > 1);
    if (zip64Disks || (!twoPartQuirk && end.diskNumber != 0)) {
        Info(
            "\nError:  The archive %s is part of multi-disk archive\n  (multi-disk archives are "
            "not yet supported).\n",
            name);
        return PK_MULTIDISK;
    }
    if (twoPartQuirk) {
        Info(
            "\n     Warning:  The archive claims to be second disk of a two-part archive;\n"
            "     attempting to process anyway.  If no further errors occur, this\n"
            "     archive was created by a non-Orvane compression utility which\n"
            "     contained a bug.  However, if further errors do occur, the archive\n"
            "     may be a multi-disk archive created by PKZIP 2.04 -- this product\n"
            "     does not support multi-part archives.\n\n");
        result = WorseOf(result, PK_WARN);
    }

    // 9. Offset correction: the directory ends where the (ZIP64) end record begins
    int64_t delta = archive.directoryEndOffset - archive.expectedEndOffset;
    archive.directoryStart = FilePosition(end.directoryOffset);
    if (delta < 0) {
        archive.extraBytes = delta;
        Info("Error:  The archive %s is missing %ld bytes\n  (attempting to process anyway)\n",
             name, static_cast<long>(-delta));
        result = WorseOf(result, PK_ERR);
    } else if (delta > 0 && end.directoryOffset == 0 && end.directorySize != 0) {
        Info(
            "Error:  The central directory for %s has a NULL offset\n  (attempting to process "
            "anyway)\n",
            name);
        archive.directoryStart = delta;
        end.directoryOffset = static_cast<uint64_t>(delta);
        archive.extraBytes = 0;
        result = WorseOf(result, PK_ERR);
    } else if (delta > 0) {
        archive.extraBytes = delta;
        Info(
            "Warning:  The archive %s contains extra %ld bytes\n  (attempting to process "
            "anyway)\n",
            name, static_cast<long>(delta));
        result = WorseOf(result, PK_WARN);
    } else {
        archive.extraBytes = 0;
    }

    // 10. Empty archive
    if (archive.expectedEndOffset == 0 && end.directorySize == 0) {
        Info("Warning:  The archive %s is empty\n", name);
        return WorseOf(result, PK_WARN);
    }

    // 11. Directory start
    ErrorLevel positioned = PositionDirectory(archive.directoryStart + archive.extraBytes);
    if (positioned != PK_OK) return positioned;
    int follows = CentralSignatureFollows();
    if (follows < 0) return PK_ERR;
    if (follows == 0) {
        // 11.1 Without the correction
        int64_t missing = archive.extraBytes;
        archive.extraBytes = 0;
        // 11.2 At the stored offset itself
        positioned = PositionDirectory(archive.directoryStart);
        if (positioned != PK_OK) return positioned;
        follows = CentralSignatureFollows();
        if (follows < 0) return PK_ERR;
        // 11.3 Nowhere
        if (follows == 0) {
            Info(
                "Error:  Unable to locate start of central directory in the file %s;\n  archive "
                "is corrupt.\n%s",
                name, BINARY_HINT);
            return PK_BADERR;
        }
        // 11.4 The directory length was overstated
        Info(
            "Error:  Length of central directory for %s is\n  %ld bytes too long.  "
            "Compensating...\n",
            name, static_cast<long>(-missing));
        result = WorseOf(result, PK_ERR);
    }

    // 12. Back to the first central header, once the case of the names is decided
    DecideNameCase(archive.directoryStart + archive.extraBytes);
    positioned = PositionDirectory(archive.directoryStart + archive.extraBytes);
    if (positioned != PK_OK) return positioned;

    // 13. List or extract
    ErrorLevel walked =
        engineOptions.listLevel != 0 ? ListMembers() : static_cast<ErrorLevel>(ExtractMembers());
    return WorseOf(result, walked);
}
