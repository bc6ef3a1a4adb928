// Member loop: walks the central directory in batches of 64 selected members, checks that each
// can be handled, positions to its local header, maps its name, applies the overwrite policy
// (asking when the options leave it open), obtains the password of an encrypted member, decodes
// it, and after a clean member starts the execution module for the run actions. Owns the batch
// `memberInfos`; the per-archive counters live in ExtractMembers.
#include "engine/member_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/archive_state.h"
#include "engine/deferred_metadata.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/extra_fields.h"
#include "engine/file_times.h"
#include "engine/member_decode.h"
#include "engine/member_pipeline.h"
#include "engine/path_mapping.h"
#include "engine/shell_services.h"
#include "engine/wildcard.h"
#include "platform/win32.h"

MemberInfo memberInfos[BATCH_SIZE];

namespace {

// The result of the archive being walked, for the drain before the directory phase's question;
// stopped when that drain found the run stopped by a member in flight (the walk then returns).
ErrorLevel* walkResult = nullptr;
bool walkStopped = false;

const char* const BINARY_HINT = "  Verify binary mode used to transfer/create archive.\n";

// The command line of the execution module: the program, the action, the output path, the
// archive, the target directory and an empty argument.
constexpr unsigned HANDOFF_COMMAND_SIZE = 4096;

void RaiseTo(ErrorLevel& result, ErrorLevel value)
{
    if (value > result) result = value;
}

bool IsSignature(const uint8_t* bytes, const uint8_t* signature)
{
    return std::memcmp(bytes, signature, 4) == 0;
}

void ReportBadOffset(int fileNumber, const char* what, int64_t offset)
{
    Info("File #%d:  Bad archive offset (%s):  %ld\n", fileNumber, what, static_cast<long>(offset));
}

void ReportReadBeforeStart()
{
    Info("Error %s: Attempted read data before beginning of archive %s",
         archive.archiveName != nullptr ? archive.archiveName : "", BINARY_HINT);
}

// 2.3.10 Starts the execution module on the member just extracted; a failed start is shown in a
// box and keeps the program open at the end.
void StartExecutionModule()
{
    char action = engineOptions.viewAction ? 'v' : engineOptions.printAction ? 'p' : 'o';
    // 1. A name without a dot gets one.
    if (std::strchr(archive.memberName, '.') == nullptr) {
        size_t n = std::strlen(archive.memberName);
        if (n + 1 < MEMBER_NAME_SIZE) {
            archive.memberName[n] = '.';
            archive.memberName[n + 1] = '\0';
        }
    }
    // 2. - 3.
    char command[HANDOFF_COMMAND_SIZE];
    if (!BuildHandoffCommand(action, archive.memberName, command, sizeof command)) return;
    UINT started = WinExec(command, static_cast<UINT>(displaySettings.mainShowState));
    // 4.
    if (started <= 32) {
        displaySettings.closeOnCompletion = false;
        ExecErrorBox(LoadResString(32600 + started));
    }
}

// 2.3.7 Password of an encrypted member. 0 go on; PK_CANCEL cancelled; 1 skip this member.
int ObtainPassword(ErrorLevel& result, unsigned& skippedCount, unsigned& badPasswordCount)
{
    PasswordAnswer answer = PasswordPrompt();
    if (answer == PASSWORD_ACCEPTED) return 0;
    if (answer == PASSWORD_CANCEL) return PK_CANCEL;
    char warning[MEMBER_NAME_SIZE + 300];
    if (answer == PASSWORD_NO_MEMORY) {
        RaiseTo(result, PK_PARAM);
        std::snprintf(warning, sizeof warning, LoadResString(23317), archive.memberName);
        WarnBox(warning);
        ++skippedCount;
    } else {
        std::snprintf(warning, sizeof warning, LoadResString(23318), archive.memberName);
        WarnBox(warning);
        ++badPasswordCount;
    }
    return 1;
}

enum class Decision { Extract, Skip, Cancel, Stop };

// 2.3.6 Output path and overwrite decision. outputWasFree: nothing was at the output name.
// Stop: a member in flight before this one stopped the run (result holds what to return).
Decision DecideOutput(ErrorLevel& result, bool& outputWasFree)
{
    outputWasFree = false;
    int edited = 0;
    for (;;) {
        // 1. Map the name.
        int mapped = ConvertMemberPath(edited);
        if (PipelineStoppedRun()) return Decision::Stop;
        if (mapped == PATH_FOLDER_MADE || mapped == PATH_NOTHING) return Decision::Skip;
        if (mapped == PATH_LABEL_SKIPPED) {
            Info("   Skipping: %-22s  %svolume label\n", archive.memberName,
                 engineOptions.volumeLabels != 0 ? "hard disk " : "");
            return Decision::Skip;
        }
        if (mapped != PATH_BUILT && mapped != PATH_WARNED) {
            RaiseTo(result, PK_ERR);
            return Decision::Skip;
        }
        // 2. Compare with an existing file. A file found while members are in flight may be one
        // of theirs, not yet stamped, and one of theirs may not be made yet: it is compared once
        // they are committed.
        int existing = CompareWithExisting(archive.memberName);
        if (PipelineBusy() && (existing >= 0 || OutputNeedsDrain(archive.memberName))) {
            if (DrainPipeline(result) != 0) return Decision::Stop;
            existing = CompareWithExisting(archive.memberName);
        }
        if (existing < 0) {
            outputWasFree = true;
            if (engineOptions.freshen && edited == 0) return Decision::Skip;
            return Decision::Extract;
        }
        if (engineOptions.neverOverwrite) return Decision::Skip;
        if (existing == 1 && engineOptions.newerOnly && edited == 0) return Decision::Skip;
        if (engineOptions.overwrite || engineOptions.overwriteGiven) return Decision::Extract;
        // 3. Ask (after every member before is committed).
        if (DrainPipeline(result) != 0) return Decision::Stop;
        for (;;) {
            activeDialogId = DIALOG_OVERWRITE;
            OverwriteAnswer answer = OverwritePrompt(archive.memberName);
            if (answer == OVERWRITE_YES) return Decision::Extract;
            if (answer == OVERWRITE_ALL) {
                engineOptions.overwrite = 1;
                engineOptions.neverOverwrite = 0;
                return Decision::Extract;
            }
            if (answer == OVERWRITE_NONE) {
                engineOptions.overwrite = 0;
                engineOptions.overwriteGiven = 0;
                engineOptions.neverOverwrite = 1;
                return Decision::Skip;
            }
            if (answer == OVERWRITE_CANCEL) return Decision::Cancel;
            if (answer != OVERWRITE_RENAME) return Decision::Skip;
            if (RenamePrompt(archive.memberName) == RENAME_OK) break;
        }
        edited = 1;
    }
}

}  // namespace

int64_t DosTimeToUnix(uint16_t date, uint16_t time)
{
    static constexpr int DAYS_BEFORE_MONTH[12] = {0,   31,  59,  90,  120, 151,
                                                  181, 212, 243, 273, 304, 334};
    // 1. Fields. A month outside 1..12 (a damaged entry) is taken as the nearest month.
    int year = ((date >> 9) & 0x7F) + 1980;
    int month = (date >> 5) & 0x0F;
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    int day = date & 0x1F;
    int hour = (time >> 11) & 0x1F;
    int minute = (time >> 5) & 0x3F;
    int seconds = 2 * (time & 0x1F);

    // 2. Days since 1970, the leap days of the years before included.
    int64_t y = year - 1970;
    int64_t days = DAYS_BEFORE_MONTH[month - 1] + (y + 1969) / 4 - 492 + 365 * y + day - 1;
    if (month >= 3 && (y + 1970) % 4 == 0 && y != 130) ++days;
    // 2100 has no leap day, so the years after it count one day fewer than the division gives.
    if (year > 2100) --days;

    // 3.
    int64_t t = ((days * 24 + hour) * 60 + minute) * 60 + seconds;

    // 4. Local to UTC with the offset in force now.
    TIME_ZONE_INFORMATION zone = {};
    DWORD mode = GetTimeZoneInformation(&zone);
    int64_t bias = zone.Bias;
    if (mode == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    if (mode == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    return t + bias * 60;
}

int CompareWithExisting(const char* path)
{
    // The mapping's file-name check usually answered this already.
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool found;
    if (!TakeLeafFacts(path, found, data))
        found = GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0;
    if (!found) return -1;
    // FILETIME ticks (100 ns since 1601) to seconds since 1970, rounded up to an even number.
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    int64_t fileTime = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
    // A member with an exact time of its own is compared by it, to the second.
    StoredTimes stored;
    if (MemberStoredTime(stored))
        return stored.writeTicks / 10000000 - 11644473600LL <= fileTime ? 1 : 0;
    if (fileTime & 1) ++fileTime;
    int64_t memberTime = DosTimeToUnix(archive.localHeader.dosDate, archive.localHeader.dosTime);
    return memberTime <= fileTime ? 1 : 0;
}

bool BuildHandoffCommand(char action, const char* outputPath, char* out, unsigned size)
{
    // Every argument is quoted by the rules the program start splits by, so no name can add or
    // change an argument; an output path that begins with "-" is given as "./-..." so that the
    // execution module cannot take it for an option.
    static const char PROGRAM[] = "ovexec32";
    if (size < sizeof PROGRAM) return false;
    std::memcpy(out, PROGRAM, sizeof PROGRAM);

    char actionArgument[3] = {'-', action, '\0'};
    char pathArgument[MEMBER_NAME_SIZE + 3];
    std::snprintf(pathArgument, sizeof pathArgument, "%s%s", outputPath[0] == '-' ? "./" : "",
                  outputPath);
    const char* arguments[5] = {actionArgument, pathArgument,
                                archive.archiveName != nullptr ? archive.archiveName : "",
                                memberSelection.handoffDir, ""};
    for (const char* argument : arguments) {
        size_t used = std::strlen(out);
        if (used + 2 > size) return false;
        out[used] = ' ';
        out[used + 1] = '\0';
        if (!QuoteArgument(argument, out, size)) return false;
    }
    return true;
}

bool CheckMemberSupport()
{
    MemberInfo& info = *archive.currentInfo;
    const CentralEntry& entry = archive.centralEntry;

    // 1. Flags from the central entry (the case and label bits stay).
    info.flags &= ~(MEMBER_ENCRYPTED | MEMBER_DATA_DESCRIPTOR | MEMBER_TEXT | MEMBER_CONVERT);
    if (entry.generalFlags & 0x01) info.flags |= MEMBER_ENCRYPTED;
    if (entry.generalFlags & 0x08) info.flags |= MEMBER_DATA_DESCRIPTOR;
    if (entry.internalAttributes & 0x01) info.flags |= MEMBER_TEXT;
    info.crc = entry.crc;
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;

    // 2. Text conversion.
    if (engineOptions.textConvert == 2 ||
        (engineOptions.textConvert == 1 && (info.flags & MEMBER_TEXT)))
        info.flags |= MEMBER_CONVERT;

    // 3. Version needed to extract.
    unsigned version = entry.versionNeeded;
    if (entry.versionNeededHost == 2) {
        if (version > 42) {
            Info("   Skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", archive.memberName,
                 "VMS", version / 10, version % 10, 4u, 2u);
            return false;
        }
        if (!engineOptions.testOnly && !engineOptions.overwriteGiven) {
            if (walkResult != nullptr && DrainPipeline(*walkResult) != 0) walkStopped = true;
            if (walkStopped) return false;
            char question[MEMBER_NAME_SIZE + 300];
            std::snprintf(question, sizeof question, LoadResString(23330), archive.memberName);
            if (AskYesNo(question) != ANSWER_YES) return false;
        }
    } else if (version > VERSION_NEEDED_SUPPORTED) {
        Info("   Skipping: %-22s  need %s compat. v%u.%u (can do v%u.%u)\n", archive.memberName,
             "PK", version / 10, version % 10, VERSION_NEEDED_SUPPORTED / 10,
             VERSION_NEEDED_SUPPORTED % 10);
        return false;
    }

    // 4. Method. An AES member (99) is enciphered data of the real method its 0x9901 field
    //    names; a field cut short or bogus leaves it at 99.
    unsigned method = entry.method;
    info.aes = AesExtra{};
    if (method == AES_METHOD) {
        ExtraBlock block;
        AesExtra aes;
        if (FindExtraBlock(archive.extraField, archive.extraFieldLength, AES_EXTRA_ID, &block) &&
            ParseAesExtra(block.data, block.size, aes) && aes.realMethod != AES_METHOD) {
            method = aes.realMethod;
            info.aes = aes;
            info.flags |= MEMBER_ENCRYPTED;
        }
    }
    if (method == AES_METHOD || !MethodDecodable(method)) {
        Info("   Skipping: %-22s  compression method %d\n", archive.memberName,
             static_cast<int>(method));
        info.aes = AesExtra{};
        return false;
    }

    // 5.
    TakeMemberAttributes();
    info.localOffset = entry.localOffset;
    return true;
}

namespace {

// The walk over one archive's members: its counters and the patterns' match flags (left out
// when they cannot be allocated).
struct ArchiveWalk {
    ErrorLevel result = PK_OK;
    unsigned skippedCount = 0;
    unsigned badPasswordCount = 0;
    unsigned keptTotal = 0;
    int batchStart = 0;
    uint64_t entriesLeft = 0;
    std::unique_ptr<bool[]> memberMatched;
    std::unique_ptr<bool[]> excludeMatched;
};

// What the member phase says after a member: go on, or return from ExtractMembers: `code`, or
// the walk's result (as it stands once the members before are committed).
struct Outcome {
    bool stop = false;
    bool withResult = false;
    ErrorLevel code = PK_OK;
};
Outcome Continue() { return {}; }
Outcome Return(ErrorLevel code) { return {true, false, code}; }
Outcome ReturnResult() { return {true, true, PK_OK}; }

// 1. Set up: match flags, progress, nothing left to do from an earlier archive.
void StartWalk(ArchiveWalk& w)
{
    ArchiveState& a = archive;
    const MemberSelection& selection = memberSelection;
    a.currentInfo = &memberInfos[0];
    StartDeferredMetadata();
    if (selection.memberCount > 0)
        w.memberMatched.reset(new (std::nothrow) bool[selection.memberCount]());
    if (selection.excludeCount > 0)
        w.excludeMatched.reset(new (std::nothrow) bool[selection.excludeCount]());
    w.entriesLeft = a.endRecord.totalEntries;
    progressTotal =
        selection.memberCount >= 1 && static_cast<uint64_t>(selection.memberCount) < w.entriesLeft
            ? static_cast<uint32_t>(selection.memberCount)
            : static_cast<uint32_t>(std::min<uint64_t>(w.entriesLeft, UINT32_MAX));
    progressDone = 0;
    progressState = 0;
    if (ProgressDialogExists()) PostProgressRepaint();
}

// 2.1.5 Selection by the patterns of the command line.
bool IsSelected(ArchiveWalk& w)
{
    const MemberSelection& selection = memberSelection;
    if (selection.selectAll) return true;
    const ArchiveState& a = archive;
    int fold = (a.currentInfo->flags & MEMBER_LOWER_CASE) ? 1 : 0;
    bool selected = false;
    for (int i = 0; selection.memberNames != nullptr && selection.memberNames[i]; ++i) {
        if (PatternMatches(a.memberName, selection.memberNames[i], fold)) {
            if (w.memberMatched && i < selection.memberCount) w.memberMatched[i] = true;
            selected = true;
            break;
        }
    }
    if (!selected) return false;
    for (int i = 0; selection.excludeNames != nullptr && i < selection.excludeCount &&
                    selection.excludeNames[i];
         ++i) {
        if (PatternMatches(a.memberName, selection.excludeNames[i], fold)) {
            if (w.excludeMatched) w.excludeMatched[i] = true;
            return false;
        }
    }
    return true;
}

// 2.1 Directory phase: the next batch of selected, supported members into memberInfos.
// Returns how many were kept; a damaged directory ends the walk (entriesLeft 0).
int ReadDirectoryBatch(ArchiveWalk& w)
{
    ArchiveState& a = archive;
    int keptInBatch = 0;
    while (w.entriesLeft > 0 && keptInBatch < BATCH_SIZE) {
        --w.entriesLeft;
        a.currentInfo = &memberInfos[keptInBatch];
        int got = FetchBytes(a.signature, 4);
        if (got <= 0) {
            w.result = PK_EOF;
            w.entriesLeft = 0;
            break;
        }
        if (got < 4 || !IsSignature(a.signature, recordSignatures.central)) {
            Info("Error: Unable to locate central file header signature for file #%u.\n",
                 static_cast<unsigned>(w.batchStart + keptInBatch));
            Info("%s", BINARY_HINT);
            RaiseTo(w.result, PK_BADERR);
            w.entriesLeft = 0;
            break;
        }
        ErrorLevel prepared = PrepareMemberInfo();
        if (prepared != PK_OK) {
            w.result = prepared;
            w.entriesLeft = 0;
            break;
        }
        const CentralEntry& entry = a.centralEntry;
        ErrorLevel field = LoadVariableField(entry.nameLength, FieldName);
        if (field != 0) RaiseTo(w.result, field);
        if (field > 1) {
            Info("%s:  Bad filename length (%s)\n", a.memberName, "central");
            w.entriesLeft = 0;
            break;
        }
        field = LoadVariableField(entry.extraLength, FieldExtra);
        if (field != 0) RaiseTo(w.result, field);
        if (field > 1) {
            Info("%s:  Bad extra field length (%s)\n", a.memberName, "central");
            w.entriesLeft = 0;
            break;
        }
        field = LoadVariableField(entry.commentLength, FieldSkip);
        if (field != 0) RaiseTo(w.result, field);
        if (field > 1) {
            Info("\n%s:  Bad file comment length\n", a.memberName);
            w.entriesLeft = 0;
            break;
        }
        if (!IsSelected(w)) continue;
        // 2.1.6 Escaped sizes and offset take their ZIP64 values.
        if (ResolveCentralZip64() != 0) {
            Info("%s:  %s\n", a.memberName, ZIP64_FIELD_MISSING);
            RaiseTo(w.result, PK_ERR);
            continue;
        }
        // 2.1.7 Support.
        if (CheckMemberSupport())
            ++keptInBatch;
        else
            ++w.skippedCount;
        if (walkStopped) break;
    }
    w.keptTotal += keptInBatch;
    return keptInBatch;
}

// 2.3.1 - 2.3.5 The member's local header, name and extra field. false: the member is done
// (its message given).
bool ReadLocalHeader(ArchiveWalk& w, int fileNumber, Outcome& outcome)
{
    ArchiveState& a = archive;
    MemberInfo& info = *a.currentInfo;
    int64_t offset = ShiftedPosition(info.localOffset, a.extraBytes);
    if (offset < 0) {
        ReportReadBeforeStart();
        RaiseTo(w.result, PK_BADERR);
        return false;
    }
    // A read error was said where it happened: it is no bad offset, and result 51.
    const uint32_t readErrorsBefore = a.readErrors;
    if (PositionInput(offset) != 0) {
        if (a.readErrors == readErrorsBefore) ReportBadOffset(fileNumber, "seek", offset);
        RaiseTo(w.result, a.readErrors == readErrorsBefore ? PK_BADERR : PK_EOF);
        return false;
    }
    int got = FetchBytes(a.signature, 4);
    if (got <= 0) {
        if (a.readErrors == readErrorsBefore) ReportBadOffset(fileNumber, "eof", offset);
        RaiseTo(w.result, a.readErrors == readErrorsBefore ? PK_BADERR : PK_EOF);
        return false;
    }
    if (got < 4 || !IsSignature(a.signature, recordSignatures.local)) {
        ReportBadOffset(fileNumber, "local header sig", offset);
        RaiseTo(w.result, PK_ERR);
        if (fileNumber == 0) {
            Info("  (attempting to re-compensate)\n");
            a.extraBytes = 0;
            offset = FilePosition(info.localOffset);
            if (PositionInput(offset) != 0) {
                outcome = Return(PK_EOF);
                return false;
            }
            got = FetchBytes(a.signature, 4);
            if (got <= 0) {
                ReportBadOffset(fileNumber, "eof", offset);
                RaiseTo(w.result, PK_BADERR);
                return false;
            }
            if (got < 4 || !IsSignature(a.signature, recordSignatures.local)) {
                ReportBadOffset(fileNumber, "local header sig", offset);
                RaiseTo(w.result, PK_BADERR);
                return false;
            }
        }
    }
    // 2.3.4
    if (LoadLocalHeader() != 0) {
        Info("\nFile #%d:  Bad local header\n", fileNumber);
        RaiseTo(w.result, PK_EOF);
        return false;
    }
    // 2.3.5 Local name and extra field.
    ErrorLevel field = LoadVariableField(a.localHeader.nameLength, FieldName);
    if (field != 0) RaiseTo(w.result, field);
    if (field > 1) {
        Info("%s:  Bad filename length (%s)\n", a.memberName, "local");
        return false;
    }
    ReleaseExtraField();
    field = LoadVariableField(a.localHeader.extraLength, FieldExtra);
    if (field != 0) RaiseTo(w.result, field);
    if (field > 1) {
        Info("%s:  Bad extra field length (%s)\n", a.memberName, "local");
        return false;
    }
    ResolveLocalZip64();
    PrepareMemberDecode();
    return true;
}

// 2.3 One member of the batch: local header, output decision, password, decode (here, or in
// flight), run actions.
Outcome ProcessMember(ArchiveWalk& w, int position)
{
    ArchiveState& a = archive;
    int fileNumber = w.batchStart + position;
    a.currentInfo = &memberInfos[position];
    MemberInfo& info = *a.currentInfo;

    Outcome outcome;
    if (!ReadLocalHeader(w, fileNumber, outcome)) return outcome;

    // 2.3.6 Output file. A volume label is set in order, after the members before it.
    bool outputWasFree = engineOptions.testOnly;
    if (!engineOptions.testOnly) {
        if ((info.flags & MEMBER_VOLUME_LABEL) && DrainPipeline(w.result) != 0)
            return ReturnResult();
        Decision decision = DecideOutput(w.result, outputWasFree);
        if (decision == Decision::Stop) return ReturnResult();
        if (decision == Decision::Cancel) return Return(PK_CANCEL);
        if (decision == Decision::Skip) return Continue();
    }
    // 2.3.7 Password, asked after the members before are committed.
    if (EncryptedDataTooShort()) {
        Info("%s:  encrypted data too short for its salt and authentication code\n", a.memberName);
        RaiseTo(w.result, PK_ERR);
        return Continue();
    }
    // A password kept from an earlier member that opens this one needs no question (the
    // prompt would close at once, unseen): the members before stay in flight.
    if ((info.flags & MEMBER_ENCRYPTED) && !KeptPasswordOpens()) {
        if (DrainPipeline(w.result) != 0) return ReturnResult();
        int password = ObtainPassword(w.result, w.skippedCount, w.badPasswordCount);
        if (password == PK_CANCEL) return Return(PK_CANCEL);
        if (password != 0) return Continue();
    }
    // 2.3.8 - 2.3.9 In flight when nothing orders it, else here once the members before are
    // committed.
    int memberResult;
    if (MemberMayGoInFlight(outputWasFree)) {
        memberResult = DispatchMember();
        if (memberResult < 0) return CommitFinished(w.result) != 0 ? ReturnResult() : Continue();
    } else {
        if (DrainPipeline(w.result) != 0) return ReturnResult();
        memberResult = DecodeMember();
    }
    if (memberResult != 0) {
        RaiseTo(w.result, static_cast<ErrorLevel>(memberResult));  // a level once not in flight
        if (a.diskFullState == 2) return ReturnResult();
        return Continue();
    }
    // 2.3.10 Run actions. Not in test mode: nothing was extracted there, and the module
    // would open, and then delete, whatever file the stored name reaches.
    if ((engineOptions.viewAction || engineOptions.printAction || engineOptions.runAction) &&
        !engineOptions.testOnly)
        StartExecutionModule();
    return Continue();
}

// 2.4 Back to the directory: the block is read again (decryption may have changed the copy in
// the buffer).
void ReturnToDirectory(ArchiveWalk& w, int64_t blockOffset, int32_t bufferPos, int32_t bufferLeft)
{
    ArchiveState& a = archive;
    a.blockOffset = -1;
    if (PositionInput(blockOffset) != 0) {
        RaiseTo(w.result, PK_EOF);
        w.entriesLeft = 0;
    } else {
        a.bufferPos = bufferPos;
        a.bufferLeft = bufferLeft;
    }
}

// 3. - 6. After the last member: progress, patterns that matched nothing, the end record, the
// links and folder modes, the report.
ErrorLevel FinishWalk(ArchiveWalk& w)
{
    const MemberSelection& selection = memberSelection;
    progressDone =
        progressTotal - static_cast<uint32_t>(std::min<uint64_t>(w.entriesLeft, progressTotal));
    if (ProgressDialogExists()) PostProgressRepaint();

    if (w.memberMatched)
        for (int i = 0; i < selection.memberCount; ++i)
            if (!w.memberMatched[i])
                Info("Caution:  Filename %s not matched.\n", selection.memberNames[i]);
    if (w.excludeMatched)
        for (int i = 0; i < selection.excludeCount; ++i)
            if (!w.excludeMatched[i])
                Info("Caution:  Excluded filename %s not matched.\n", selection.excludeNames[i]);
    w.memberMatched.reset();
    w.excludeMatched.reset();

    // 5. The end record follows the last central header.
    uint8_t endSignature[4];
    int got = FetchBytes(endSignature, 4);
    if (got <= 0) {
        w.result = PK_EOF;
    } else if (got < 4 || !IsDirectoryEndSignature(endSignature)) {
        Info("\nNote: Unable to locate end-of-central-dir signature.\n%s", BINARY_HINT);
        if (w.result == PK_OK) w.result = PK_WARN;
    }

    // 6. Links and folder modes, once every member is written.
    RaiseTo(w.result, FinishDeferredMetadata());
    unsigned tested = w.keptTotal >= w.badPasswordCount ? w.keptTotal - w.badPasswordCount : 0;
    return ReportArchiveEnd(w.result, w.skippedCount, w.badPasswordCount, tested);
}

// The walk of one archive; every way out commits the members still in flight first.
ErrorLevel WalkArchive(ArchiveWalk& w)
{
    StartWalk(w);
    while (w.entriesLeft > 0) {
        int keptInBatch = ReadDirectoryBatch(w);
        if (walkStopped) return w.result;

        // 2.2 Directory position.
        int64_t savedBlockOffset = archive.blockOffset;
        int32_t savedBufferPos = archive.bufferPos;
        int32_t savedBufferLeft = archive.bufferLeft;

        // 2.3 Member phase.
        for (int position = 0; position < keptInBatch; ++position) {
            Outcome outcome = ProcessMember(w, position);
            if (outcome.stop) {
                if (DrainPipeline(w.result) != 0 || outcome.withResult) return w.result;
                return outcome.code;
            }
        }
        ReturnToDirectory(w, savedBlockOffset, savedBufferPos, savedBufferLeft);
        w.batchStart += BATCH_SIZE;
    }
    if (DrainPipeline(w.result) != 0) return w.result;
    return FinishWalk(w);
}

}  // namespace

ErrorLevel ExtractMembers()
{
    ArchiveWalk walk;
    walkResult = &walk.result;
    walkStopped = false;
    StartMemberPipeline(walk.result);
    ErrorLevel code = WalkArchive(walk);
    StopMemberPipeline();
    walkResult = nullptr;
    return code;
}

void ResetMemberLoop()
{
    for (MemberInfo& info : memberInfos) info = MemberInfo{};
}
