// Engine entry and run loop: splits the command line into the archive argument, member
// patterns, "-x" exclusions and the "-D" target directory (`memberSelection`), allocates the
// run buffers, examines every archive name in turn and writes the run summary. The run owns the
// buffers and the target directory until RunArchiveLoop returns.
#include "engine/engine_run.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/inflate.h"
#include "engine/archive_open.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/list_files.h"
#include "engine/member_decode.h"
#include "engine/member_loop.h"
#include "engine/options.h"
#include "engine/path_mapping.h"
#include "engine/shell_services.h"
#include "engine/wildcard.h"

MemberSelection memberSelection;

namespace {

char defaultPattern[] = "*";
char* defaultMembers[] = {defaultPattern, nullptr};
char* noExcludes[] = {nullptr};

constexpr unsigned BUFFER_ALLOC_ERROR = 23920;

void RestoreDefaultMembers()
{
    memberSelection.memberNames = defaultMembers;
    memberSelection.memberCount = 0;
}

// 6. The tail T of the command line (count entries, null-terminated) into member and exclusion
//    lists. The lists are runs of T itself, ended by nulling the slot that ends a run.
//    Returns 0, or the result of a target directory that could not be set.
ErrorLevel SplitTail(char** tail, int count)
{
    MemberSelection& sel = memberSelection;
    bool inNames = false;
    bool inExcludes = false;
    bool namesCut = false;
    for (int i = 0; i < count; ++i) {
        char* arg = tail[i];
        // 6.1 The target directory
        if (!sel.dSeen && arg[0] == '-' && arg[1] == 'D') {
            sel.dSeen = true;
            if (inNames) {
                tail[i] = nullptr;
                sel.memberCount = static_cast<int32_t>(tail + i - sel.memberNames);
                inNames = false;
                namesCut = true;
            } else if (inExcludes) {
                tail[i] = nullptr;
                sel.excludeCount = static_cast<int32_t>(tail + i - sel.excludeNames);
                inExcludes = false;
            }
            if (i + 1 >= count) {
                Info("Error:  Must specify directory to which to extract with -D option\n");
                return PK_OK;
            }
            char* directory = tail[i + 1];
            if (engineOptions.extracting) {
                // Refused rather than cut: a cut name would send files, and the execution
                // module's clean-up, to another folder.
                if (std::strlen(directory) >= static_cast<size_t>(HANDOFF_DIR_SIZE)) {
                    Info("Error:  Target directory name too long (more than %d characters)\n",
                         HANDOFF_DIR_SIZE - 1);
                    return PK_PARAM;
                }
                int step = OutputPathStep(directory, STEP_SET_TARGET);
                // A target that cannot be set ends the run with the mapping's result as it
                // is (3 error, 4 too long, 10 no memory).
                if (step > PATH_NOTHING) return static_cast<ErrorLevel>(step);
                std::strcpy(sel.handoffDir, directory);
            } else {
                Info("Caution:  Not extracting; -D ignored\n");
            }
            if (i == 0) {
                if (i + 2 >= count) {
                    sel.selectAll = true;
                    RestoreDefaultMembers();
                    return PK_OK;
                }
                sel.memberNames = tail + i + 2;
                sel.memberCount = count - (i + 2);
            }
            ++i;  // over the directory
            continue;
        }
        // 6.2 Exclusions run to the end (or to a first "-D")
        if (inExcludes) continue;
        // 6.3 The start of the exclusions
        if (std::strcmp(arg, "-x") == 0) {
            inExcludes = true;
            if (i == 0 || (i == 2 && sel.dSeen)) {
                RestoreDefaultMembers();
            } else if (inNames) {
                tail[i] = nullptr;
                sel.memberCount = static_cast<int32_t>(tail + i - sel.memberNames);
                inNames = false;
                namesCut = true;
            }
            sel.excludeNames = tail + i + 1;
            sel.excludeCount = count - (i + 1);
            continue;
        }
        // 6.4 A member pattern
        if (!namesCut) inNames = true;
    }
    return PK_OK;
}

// Frees the run buffers (also when the run ends early).
void ReleaseRunBuffers()
{
    std::free(archive.buffer);
    std::free(archive.outputBuffer);
    std::free(archive.ConversionBuffer);
    archive.buffer = nullptr;
    archive.outputBuffer = nullptr;
    archive.ConversionBuffer = nullptr;
}

const char* Plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

ErrorLevel EngineRun(int argc, char** argv)
{
    MemberSelection& sel = memberSelection;

    // 1. Fatal signals
    InstallFatalSignalHandlers();

    // 2. List files, options
    ExpandListFiles(argc, argv);
    ErrorLevel parsed = ParseOptions(argc, argv);
    if (argc < 0 || parsed != PK_OK) return parsed;

    // 3. Backslashes of the archive argument and all that follow become slashes
    for (int i = 0; i <= argc; ++i)
        for (char* c = argv[i]; c && *c; ++c)
            if (*c == '\\') *c = '/';

    // 4. Archive argument and tail
    sel.archiveArg = argv[0];
    char** tail = argv + 1;
    sel.memberNames = tail;
    sel.memberCount = argc;
    sel.excludeNames = noExcludes;
    sel.excludeCount = 0;
    sel.selectAll = false;

    // 5. Nothing after the archive argument: every member
    if (argc <= 0) {
        sel.selectAll = true;
        RestoreDefaultMembers();
    } else {
        // 6. Members, exclusions, target directory
        ErrorLevel split = SplitTail(tail, argc);
        if (split != PK_OK) return split;
    }

    // 7. Run buffers
    archive.buffer = static_cast<uint8_t*>(std::calloc(1, INPUT_BUFFER_SIZE));
    archive.outputBuffer = static_cast<uint8_t*>(std::calloc(1, OUTPUT_BUFFER_SIZE));
    if (archive.buffer == nullptr || archive.outputBuffer == nullptr) {
        ReleaseRunBuffers();
        OutputPathStep(nullptr, STEP_DROP_TARGET);
        Info("%s", LoadResString(BUFFER_ALLOC_ERROR));
        return PK_MEM;
    }
    archive.quiet = engineOptions.quiet;
    return RunArchiveLoop();
}

ErrorLevel RunArchiveLoop()
{
    // 1. Signatures, counters
    FormSignatures();
    int succeeded = 0, warned = 0, notFound = 0, directories = 0, failed = 0;
    ErrorLevel worst = PK_OK;
    ErrorLevel previous = PK_OK;
    char* last = nullptr;

    // 2. Every name the archive argument yields
    while (char* name = NextArchiveName(memberSelection.archiveArg)) {
        if (engineOptions.quiet == 0 && previous != PK_NOZIP &&
            succeeded + warned + failed + notFound > 0)
            Info("\n");
        archive.archiveName = name;
        ErrorLevel result = ExamineArchive(0);
        if (result == PK_WARN)
            ++warned;
        else if (result == PK_DIRECTORY)
            ++directories;
        else if (result == PK_NOZIP)
            ++notFound;
        else if (result != PK_OK)
            ++failed;
        else
            ++succeeded;
        if (result != PK_DIRECTORY && result > worst) worst = result;
        previous = result;
        last = name;
    }

    // 3. One name, not found or a directory: once more with ".zip". The name is built in a
    //    buffer of its own, whatever storage the expansion returned.
    std::string retryName;
    if (failed == 0 && warned == 0 && succeeded == 0 && notFound + directories == 1 && last) {
        notFound = 0;
        directories = 0;
        if (worst == PK_NOZIP) worst = PK_OK;
        retryName = std::string(last) + ".zip";
        archive.archiveName = retryName.data();
        ErrorLevel result = ExamineArchive(1);
        if (result == PK_WARN)
            ++warned;
        else if (result == PK_DIRECTORY)
            directories = 1;
        else if (result == PK_NOZIP)
            ;  // not counted
        else if (result != PK_OK)
            ++failed;
        else
            ++succeeded;
        if (result > worst) worst = result;
    }

    // 4. Summary (not suppressed by quiet)
    if (!(succeeded == 1 && warned == 0 && failed == 0 && notFound == 0 && directories == 0))
        Info("\n");
    if (succeeded > 1 || (succeeded == 1 && (warned || failed || notFound || directories)))
        Info("Successfully processed %d archive%s.\n", succeeded, Plural(succeeded));
    if (warned > 0)
        Info("No fatal errors, but %d archive%s had warnings.\n", warned, Plural(warned));
    if (failed > 0) Info("Fatal errors in %d archive%s.\n", failed, Plural(failed));
    if (notFound > 0)
        Info("No archive directory located in %d file%s.\n", notFound, Plural(notFound));
    if (directories == 1)
        Info("One \"archive\" was a directory.\n");
    else if (directories > 1)
        Info("%d \"archives\" were directories.\n", directories);
    if (failed == 0 && warned == 0 && succeeded == 0) Info("No archives found.\n");

    // 5. Release the run's resources
    archive.archiveName = nullptr;
    ReleaseFixedTables();
    OutputPathStep(nullptr, STEP_DROP_TARGET);
    ReleaseRunBuffers();

    // 6. End-of-run notice
    if (ProgressDialogExists()) {
        SetProgressItemText(PROGRESS_GROUP_TEXT, "Processing Completed");
        SetProgressItemText(PROGRESS_BUTTON, "Re&view");
        progressState = 100;
        PostProgressRepaint();
    }

    // 7. The run's result
    return worst;
}

void ResetEngineRun()
{
    ResetArchiveState();
    ResetEngineOptions();
    ResetArchiveNameExpansion();
    ResetPathMapping();
    ResetMemberLoop();
    memberSelection = MemberSelection{};
    noEndRecordFirst = false;
}
