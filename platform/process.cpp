// Starting programs: WinExec splits the line by Win32 rules and starts the program directly
// (no shell), detached by a double fork so that it never becomes our zombie; an exec failure
// comes back at once through a close-on-exec pipe. Also QuoteArgument and SplitCommandLine, and
// the program search and start that CreateProcessA and the shell calls share.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/layer_internal.h"
#include "platform/process_internal.h"

namespace {

constexpr UINT EXEC_STARTED = 33;
constexpr UINT EXEC_FILE_NOT_FOUND = 2;
constexpr UINT EXEC_PATH_NOT_FOUND = 3;
constexpr UINT EXEC_ACCESS_DENIED = 5;
constexpr UINT EXEC_OUT_OF_MEMORY = 8;
constexpr UINT EXEC_BAD_FORMAT = 11;
constexpr UINT EXEC_OTHER = 0;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

UINT ExecCodeOf(int err, const std::string& program)
{
    switch (err) {
    case ENOENT:
        return layer::ErrorForPath(err, program) == ERROR_PATH_NOT_FOUND ? EXEC_PATH_NOT_FOUND
                                                                         : EXEC_FILE_NOT_FOUND;
    case ENOTDIR: return EXEC_PATH_NOT_FOUND;
    case EACCES: return EXEC_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return EXEC_OUT_OF_MEMORY;
    case ENOEXEC: return EXEC_BAD_FORMAT;
    default: return EXEC_OTHER;
    }
}

// Descriptors that close themselves on every way out.
struct ScopedFds {
    int fds[3] = {-1, -1, -1};
    ~ScopedFds()
    {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
};

// The failure report of a start: which step failed and its errno.
struct StartFailure {
    int directory;  // 1 when the change to the working directory failed
    int err;
};

void WriteFailure(int pipeFd, int err, int directory)
{
    StartFailure failure = {directory, err};
    ssize_t ignored = write(pipeFd, &failure, sizeof(failure));
    (void)ignored;
}

// In the started program, after fork: only async-signal-safe calls. Never returns.
[[noreturn]] void StartInChild(const char* program, char* const* argv, const char* workDir,
                               int nullFd, int errPipe, bool keepStderr)
{
    setsid();  // detached from our terminal's job control, as a program started on its own
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction standard;
    std::memset(&standard, 0, sizeof(standard));
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
    // Standard input and output are /dev/null; standard error is ours only on a terminal, so
    // the program never holds a caller's pipe open
    if (dup2(nullFd, 0) < 0 || dup2(nullFd, 1) < 0 || (!keepStderr && dup2(nullFd, 2) < 0)) {
        WriteFailure(errPipe, errno, 0);
        _exit(127);
    }
    if (workDir[0] != '\0' && chdir(workDir) != 0) {
        WriteFailure(errPipe, errno, 1);
        _exit(127);
    }
    // Every other inherited descriptor closes on exec (the error pipe among them)
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execv(program, argv);
    WriteFailure(errPipe, errno, 0);
    _exit(127);
}

bool IsDriveName(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* line)
{
    std::vector<std::string> args;
    if (line == nullptr) return args;
    const char* p = line;
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p == '\0') break;
        std::string arg;
        bool quoted = false;
        while (*p != '\0' && (quoted || !IsBlank(*p))) {
            if (*p == '\\') {
                size_t count = 0;
                while (p[count] == '\\') ++count;
                p += count;
                if (*p == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';  // escaped quote
                        ++p;
                    }  // else the quote toggles on the next turn
                } else {
                    arg.append(count, '\\');
                }
            } else if (*p == '"') {
                quoted = !quoted;
                ++p;
            } else {
                arg += *p++;
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool QuoteArgument(LPCSTR argument, LPSTR out, size_t size)
{
    if (argument == nullptr || out == nullptr) return false;
    size_t used = strnlen(out, size);
    if (used == size) return false;  // no terminator within the buffer
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char* p = argument;; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '\0') {
            quoted.append(backslashes * 2, '\\');  // doubled before the closing quote
            break;
        }
        if (*p == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += *p;
        backslashes = 0;
    }
    quoted += '"';
    if (used + quoted.size() + 1 > size) return false;
    std::memcpy(out + used, quoted.c_str(), quoted.size() + 1);
    return true;
}

namespace layer {

DWORD ResolveProgram(const std::string& name, std::string& posix)
{
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    if (IsDriveName(name) || name.find('/') != std::string::npos) {
        // A path: absolute, so that a start in another working directory finds the same file
        return AbsolutePath(name.c_str(), posix);
    }
    std::string bare = name;
    TrimNameEnds(bare);
    posix = bare.empty() ? "" : SearchProgram(bare);
    return posix.empty() ? ERROR_FILE_NOT_FOUND : 0;
}

SpawnOutcome SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, bool detached)
{
    SpawnOutcome outcome;
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // 1. /dev/null for the standard streams, and the pipe that closes on a successful exec and
    // carries the failure otherwise
    ScopedFds fds;
    int& nullFd = fds.fds[0];
    nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        outcome.err = errno;
        return outcome;
    }
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        outcome.err = errno;
        return outcome;
    }
    fds.fds[1] = errPipe[0];
    fds.fds[2] = errPipe[1];
    bool keepStderr = isatty(2) == 1;
    // 2. Fork; detached, the middle child exits at once, so the program is reparented and never
    // waits as our zombie
    pid_t child = fork();
    if (child < 0) {
        outcome.err = errno;
        return outcome;
    }
    if (child > 0) layer::ForgetKnownNames();  // the program may make files of its own
    if (child == 0) {
        if (detached) {
            pid_t started = fork();
            if (started < 0) {
                WriteFailure(errPipe[1], errno, 0);
                _exit(1);
            }
            if (started > 0) _exit(0);
        }
        StartInChild(program.c_str(), argv.data(), workDir.c_str(), nullFd, errPipe[1], keepStderr);
    }
    close(errPipe[1]);
    fds.fds[2] = -1;
    if (detached) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // 3. The verdict: nothing read means the program is running
    StartFailure failure = {0, 0};
    ssize_t got;
    do {
        got = read(errPipe[0], &failure, sizeof(failure));
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof(failure))) {
        if (!detached) {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        outcome.err = failure.err != 0 ? failure.err : EINVAL;
        outcome.directoryFailed = failure.directory != 0;
        return outcome;
    }
    outcome.pid = detached ? 0 : child;
    return outcome;
}

}  // namespace layer

UINT WinExec(LPCSTR commandLine, UINT)
{
    // 1. Split; the first argument names the program
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty() || args[0].empty()) return EXEC_FILE_NOT_FOUND;
    // 2. Find it: a path as given, a bare name in our folder, then on PATH
    std::string program;
    DWORD code = layer::ResolveProgram(args[0], program);
    if (code == ERROR_FILE_NOT_FOUND) return EXEC_FILE_NOT_FOUND;
    if (code == ERROR_PATH_NOT_FOUND) return EXEC_PATH_NOT_FOUND;
    if (code != 0) return EXEC_OTHER;
    // 3. Started detached; the failure of its exec comes back at once
    layer::SpawnOutcome outcome = layer::SpawnProgram(program, args, "", true);
    if (outcome.err != 0) return ExecCodeOf(outcome.err, program);
    return EXEC_STARTED;
}
