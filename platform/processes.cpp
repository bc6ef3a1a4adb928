// Processes started to be waited for: CreateProcessA, GetExitCodeProcess, WaitForSingleObject
// and MsgWaitForMultipleObjects. State: a record per process handle (the child's pid, a pidfd
// to wait on where the kernel gives one, the exit status once read) and the pids of children
// whose handles were closed before they ended, reaped on later calls so none stays a zombie.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/layer_internal.h"
#include "platform/process_internal.h"
#include "platform/backend.h"

namespace {

using Clock = std::chrono::steady_clock;

// A process handle, or (thread set) the thread handle that goes with it and holds nothing.
struct ProcessRecord : layer::HandleRecord {
    bool thread = false;
    pid_t pid = 0;
    int pidfd = -1;
    bool ended = false;
    bool lost = false;  // the child's end can no longer be read (reaped elsewhere)
    DWORD exitCode = STILL_ACTIVE;
};

std::vector<pid_t> unreaped;

void ReapClosed()
{
    for (size_t i = 0; i < unreaped.size();) {
        int status;
        pid_t got = waitpid(unreaped[i], &status, WNOHANG);
        if (got == 0) {
            ++i;
            continue;
        }
        unreaped.erase(unreaped.begin() + static_cast<long>(i));
    }
}

DWORD ReleaseProcess(layer::HandleRecord* record)
{
    auto* process = static_cast<ProcessRecord*>(record);
    if (process->pidfd >= 0) close(process->pidfd);
    if (!process->thread && !process->ended && !process->lost) {
        int status;
        if (waitpid(process->pid, &status, WNOHANG) == 0) unreaped.push_back(process->pid);
    }
    delete process;
    return ERROR_SUCCESS;
}

ProcessRecord* NewRecord(bool thread)
{
    auto* record = new (std::nothrow) ProcessRecord;
    if (record == nullptr) return nullptr;
    record->kind = layer::HandleKind::PROCESS;
    record->release = ReleaseProcess;
    record->thread = thread;
    return record;
}

ProcessRecord* FindProcess(HANDLE handle)
{
    auto* record =
        static_cast<ProcessRecord*>(layer::FindHandle(handle, layer::HandleKind::PROCESS));
    if (record != nullptr && record->thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return record;
}

DWORD StatusToExitCode(int status)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return STILL_ACTIVE;
}

// Reads the child's end without waiting; true when it has ended (or is lost).
bool PollEnd(ProcessRecord& process)
{
    if (process.ended || process.lost) return true;
    int status;
    pid_t got;
    do {
        got = waitpid(process.pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    if (got < 0) {
        process.lost = true;
        return true;
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) return false;  // stopped or continued
    process.ended = true;
    process.exitCode = StatusToExitCode(status);
    return true;
}

// True when the process has ended, without reaping it (so GetExitCodeProcess still reads it).
bool HasEnded(const ProcessRecord& process)
{
    if (process.ended || process.lost) return true;
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return true;  // no such child: lost, GetExitCodeProcess says so
    }
    return info.si_pid != 0;
}

int RemainingMs(Clock::time_point deadline, bool forever)
{
    if (forever) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for one of the processes to end, for the backend's input, or for the time to pass;
// the index of the ended process, count for input, -1 for the time, -2 for a bad handle.
int WaitOn(DWORD count, const HANDLE* handles, DWORD milliseconds, bool withInput)
{
    std::vector<ProcessRecord*> processes;
    for (DWORD i = 0; i < count; ++i) {
        ProcessRecord* process = FindProcess(handles[i]);
        if (process == nullptr) return -2;
        processes.push_back(process);
    }
    bool forever = milliseconds == INFINITE;
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    const layer::Backend& backend = layer::ActiveBackend();
    bool input = withInput && backend.hasInputSource;
    for (;;) {
        // 1. Something ended already
        bool allPollable = true;
        std::vector<pollfd> fds;
        for (size_t i = 0; i < processes.size(); ++i) {
            if (HasEnded(*processes[i])) return static_cast<int>(i);
            if (processes[i]->pidfd < 0) allPollable = false;
            fds.push_back({processes[i]->pidfd, POLLIN, 0});
        }
        int left = RemainingMs(deadline, forever);
        if (left == 0) return -1;
        // 2. One sleep on the pidfds for all the time left; slices where the backend's input
        // must be watched as well or where a kernel gives no pidfd
        int slice = (input || !allPollable) ? 10 : left;
        if (left >= 0 && slice > left) slice = left;
        if (slice < 0) slice = -1;
        if (input) {
            int got = poll(fds.data(), fds.size(), 0);
            if (got > 0) continue;
            if (backend.waitInput(slice)) return static_cast<int>(count);
        } else if (allPollable) {
            int got = poll(fds.data(), fds.size(), slice);
            if (got < 0 && errno != EINTR) return -2;
        } else {
            poll(nullptr, 0, slice);
        }
    }
}

}  // namespace

namespace layer {

DWORD StartChildProcess(const std::vector<std::string>& args, const char* workDir,
                        PROCESS_INFORMATION* info)
{
    ReapClosed();
    if (args.empty() || args[0].empty()) return ERROR_FILE_NOT_FOUND;
    // 1. The working directory
    std::string folder;
    if (workDir != nullptr && workDir[0] != '\0') {
        DWORD code = AbsolutePath(workDir, folder);
        if (code != 0) return code == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : code;
    }
    // 2. The program: a desktop entry starts by its Exec line
    std::string program;
    DWORD code = ResolveProgram(args[0], program);
    if (code != 0) return code;
    std::vector<std::string> argv = args;
    if (IsApplicationsEntry(program)) {
        std::vector<std::string> files(args.begin() + 1, args.end());
        code = DesktopEntryCommand(program, files, program, argv, folder);
        if (code != 0) return code;
    }
    // 3. Start it and keep the handles
    ProcessRecord* process = NewRecord(false);
    ProcessRecord* thread = NewRecord(true);
    if (process == nullptr || thread == nullptr) {
        delete process;
        delete thread;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    SpawnOutcome outcome = SpawnProgram(program, argv, folder, false);
    if (outcome.err != 0) {
        delete process;
        delete thread;
        if (outcome.directoryFailed) return ERROR_DIRECTORY;
        return ErrorForPath(outcome.err, program);
    }
    process->pid = outcome.pid;
#ifdef SYS_pidfd_open
    process->pidfd =
        static_cast<int>(syscall(SYS_pidfd_open, outcome.pid, 0));  // -1: waits in slices
#endif
    thread->pid = outcome.pid;
    info->hProcess = RegisterHandle(process);
    info->hThread = RegisterHandle(thread);
    info->dwProcessId = static_cast<DWORD>(outcome.pid);
    info->dwThreadId = static_cast<DWORD>(outcome.pid);
    return 0;
}

}  // namespace layer

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void*, void*, BOOL, DWORD, void*,
                    LPCSTR currentDirectory, STARTUPINFOA*, PROCESS_INFORMATION* info)
{
    if (applicationName != nullptr || info == nullptr) return layer::Fail(ERROR_INVALID_PARAMETER);
    std::memset(info, 0, sizeof(*info));
    DWORD code = layer::StartChildProcess(SplitCommandLine(commandLine), currentDirectory, info);
    if (code != 0) return layer::Fail(code);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode)
{
    ProcessRecord* process = FindProcess(handle);
    if (process == nullptr || exitCode == nullptr) return FALSE;
    PollEnd(*process);
    if (process->lost) return layer::Fail(ERROR_INVALID_HANDLE);
    *exitCode = process->exitCode;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    int got = WaitOn(1, &handle, milliseconds, false);
    if (got == -2) return WAIT_FAILED;
    return got < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD)
{
    if (waitAll || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    int got = WaitOn(count, handles, milliseconds, true);
    if (got == -2) return WAIT_FAILED;
    return got < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(got);
}
