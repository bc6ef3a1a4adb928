// Processes that the caller waits for: CreateProcessA (Win32 splitting, no shell, no inherited
// descriptors, working directory, failure codes), GetExitCodeProcess, WaitForSingleObject, the
// combined wait MsgWaitForMultipleObjects that must not use the processor, and FormatMessageA.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/winshell.h"
#include "unit/platform_test_support.h"

using platform_test::ReadText;
using platform_test::ScopedEnv;
using platform_test::TempFolder;
using platform_test::WriteText;

namespace {

// Starts a command line and owns both handles until the end of the scope. Declare it after the
// TempFolder whose script it runs: it is then destroyed first, and its destructor waits for the
// process, so the folder is not removed under a running script.
struct Started {
    PROCESS_INFORMATION info{};
    BOOL ok = FALSE;
    DWORD error = 0;
    Started(const std::string& commandLine, const char* directory = nullptr)
    {
        // CreateProcessA takes a writable command line, so it gets a copy of the caller's constant
        // string.
        std::string line = commandLine;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                            &startup, &info);
        // Read at once, before another call can replace the last error. Tests check this member
        // instead of calling GetLastError themselves.
        error = ok ? 0 : GetLastError();
    }
    ~Started()
    {
        // A failed start leaves no process to wait for and no handles to close.
        if (!ok) return;
        // Waits without a limit, so a script that sleeps is waited out here even when the test has
        // finished with it.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    // Waits up to 10 seconds for the end, then reads the code. The checks are EXPECT because
    // ASSERT returns without a value and cannot be used in a function that returns one. The start
    // value 12345 shows up in the comparison if the call fails to write a code.
    DWORD ExitCode()
    {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        return code;
    }
};

// Writes an executable shell script and returns its path. The path may contain blanks, so callers
// put it in quotes on a command line. Using the same name again replaces the earlier script.
std::string Script(const TempFolder& tmp, const std::string& name, const std::string& body)
{
    std::string path = tmp / name;
    WriteText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// Splits at the NUL that ends each part. Empty parts are kept, so "a\0\0" gives "a" and ""; text
// after the last NUL is dropped. NUL is the one byte an argument cannot contain, which keeps
// blanks and line breaks in arguments unambiguous.
std::vector<std::string> NulSeparated(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return parts;
}

// User plus system time of this process alone; RUSAGE_SELF leaves out children, so the scripts do
// not disturb the measurement. One second and 250000 microseconds give 1.25.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(CreateProcess, ArgumentsArriveUnchangedWithoutAShell)
{
    TempFolder tmp;
    std::string record = tmp / "args";
    // The script writes each argument followed by a NUL, then its working directory to a second
    // file. Its name has a blank, which also tests the quoted program path.
    std::string script =
        Script(tmp, "record args",
               "printf '%s\\0' \"$@\" > '" + record + "'\npwd > '" + record + ".cwd'\n");
    mkdir((tmp / "work dir").c_str(), 0755);
    // A shell would expand $HOME and *, and unquoted text after a semicolon would be a command.
    // Here they must arrive as written, \" must become a plain quote, and the closing pair of
    // quotes must give an empty argument.
    Started run("\"" + script + "\" \"a b\" $HOME * \";echo x\" \"say \\\"hi\\\"\" \"\"",
                (tmp / "work dir").c_str());
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_EQ(NulSeparated(ReadText(record)),
              (std::vector<std::string>{"a b", "$HOME", "*", ";echo x", "say \"hi\"", ""}));
    // The expected text ends with a line break because pwd prints one.
    EXPECT_EQ(ReadText(record + ".cwd"), tmp / "work dir\n");
}

TEST(CreateProcess, NoDescriptorIsInherited)
{
    TempFolder tmp;
    int fd = open((tmp / "held").c_str(), O_CREAT | O_WRONLY, 0644);  // inheritable on purpose
    // Descriptors 0 to 2 are the standard streams, which would say nothing about inheritance.
    ASSERT_GE(fd, 3);
    // The script looks for the same descriptor number under its own process in /proc, where an
    // inherited descriptor would appear.
    std::string script =
        Script(tmp, "probe",
               "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo open > '" +
                   (tmp / "verdict") + "' || echo closed > '" + (tmp / "verdict") + "'\n");
    Started run("\"" + script + "\"");
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.ExitCode(), 0u);
    EXPECT_EQ(ReadText(tmp / "verdict"), "closed\n");
    close(fd);
}

TEST(CreateProcess, ExitCodes)
{
    TempFolder tmp;
    struct Row {
        const char* name;
        const char* body;
        // A process ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is
        // 15, so 143 is expected.
        DWORD expected;
    } rows[] = {
        {"success", "exit 0\n", 0},
        {"exit status", "exit 3\n", 3},
        {"ended by a signal", "kill -TERM $$\nsleep 5\n", 128 + 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The destructor waits at the end of each round, so the next row does not rewrite the
        // script "code" while it is being run.
        Started run("\"" + Script(tmp, "code", row.body) + "\"");
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.ExitCode(), row.expected);
    }
    Started running("\"" + Script(tmp, "slow", "sleep 0.3\n") + "\"");
    ASSERT_TRUE(running.ok);
    DWORD code = 0;
    // The script sleeps for 0.3 seconds, so this query comes while it runs: the call succeeds and
    // reports STILL_ACTIVE, not the 0 that code started with.
    EXPECT_TRUE(GetExitCodeProcess(running.info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(GetExitCodeProcess(running.info.hThread, &code))
        << "a thread handle is no process";
    // An end that someone else has reaped can no longer be read: FALSE, never STILL_ACTIVE for ever
    Started reaped("\"" + Script(tmp, "reaped", "exit 4\n") + "\"");
    ASSERT_TRUE(reaped.ok);
    int status;
    // Takes the exit status away from the layer. waitpid works here because the process is a child
    // of the test, and dwProcessId is its real process id.
    ASSERT_EQ(waitpid(static_cast<pid_t>(reaped.info.dwProcessId), &status, 0),
              static_cast<pid_t>(reaped.info.dwProcessId));
    EXPECT_FALSE(GetExitCodeProcess(reaped.info.hProcess, &code));
    // The wait must still succeed after the status is lost. The destructor of Started depends on
    // it too, as it waits without a limit.
    EXPECT_EQ(WaitForSingleObject(reaped.info.hProcess, 10000), WAIT_OBJECT_0);
}

TEST(CreateProcess, Failures)
{
    TempFolder tmp;
    WriteText(tmp / "plain.txt", "not a program");
    // Marked executable but without a "#!" line. The kernel refuses such a file, while execvp
    // would hand it to a shell; the table expects ERROR_BAD_EXE_FORMAT instead.
    std::string noInterpreter = tmp / "no-interpreter";
    WriteText(noInterpreter, "echo from a shell\n");
    chmod(noInterpreter.c_str(), 0755);
    std::string fine = Script(tmp, "fine", "exit 0\n");
    Script(tmp, "only-here", "exit 0\n");
    // Points PATH at a folder that was never made, so bare names cannot be found. The scripts
    // still start, since they are named by full path and use /bin/sh.
    ScopedEnv path("PATH", tmp / "empty");
    struct Row {
        const char* name;
        std::string line;
        const char* directory;
        DWORD expected;
    } rows[] = {
        {"bare name not found", "no-such-program-anywhere", nullptr, ERROR_FILE_NOT_FOUND},
        {"missing folder on the way", "/no/such/folder/prog", nullptr, ERROR_PATH_NOT_FOUND},
        {"not executable", "\"" + tmp / "plain.txt" + "\"", nullptr, ERROR_ACCESS_DENIED},
        {"no interpreter line: never run by a shell", "\"" + noInterpreter + "\"", nullptr,
         ERROR_BAD_EXE_FORMAT},
        {"missing working directory", "\"" + fine + "\"", "/no/such/folder", ERROR_DIRECTORY},
        {"empty command line", "", nullptr, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Started run(row.line, row.directory);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.error, row.expected);
    }
    // A bare name is never looked for in the current folder
    platform_test::ScopedCwd here(tmp.path);
    // The script exists, is executable and lies in the current folder, yet the lookup fails
    // because PATH does not lead there.
    Started planted("only-here");
    EXPECT_FALSE(planted.ok);
    EXPECT_EQ(planted.error, ERROR_FILE_NOT_FOUND);
}

TEST(ProcessWait, WaitsWithoutUsingTheProcessor)
{
    TempFolder tmp;
    // 1. The process ends before the time is over: the wait ends with it
    Started quick("\"" + Script(tmp, "short", "sleep 0.4\n") + "\"");
    ASSERT_TRUE(quick.ok);
    // Taken before the first wait and read again after the last, so the figure covers all three
    // waits and the start of the second process.
    double before = ProcessorSeconds();
    auto start = std::chrono::steady_clock::now();
    // The process needs about 0.4 seconds and the limit is 20, so a result near the limit would
    // mean that its end went unnoticed. The bound of 15 seconds below leaves room for a busy
    // machine.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &quick.info.hProcess, FALSE, 20000, QS_ALLINPUT),
              WAIT_OBJECT_0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 15.0) << "the end of the process ends the wait";
    // 2. The time is over first
    Started slow("\"" + Script(tmp, "long", "sleep 1.5\n") + "\"");
    ASSERT_TRUE(slow.ok);
    // This wait of 400 ms and the next of 300 ms end long before the 1.5 seconds of the script, so
    // the process is still active when its exit code is read below.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &slow.info.hProcess, FALSE, 400, QS_ALLINPUT),
              WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(slow.info.hProcess, 300), WAIT_TIMEOUT);
    double used = ProcessorSeconds() - before;
    // About 1.1 s of waiting; a busy wait would use about as much processor time
    EXPECT_LT(used, 0.3) << "processor seconds used while waiting";
    DWORD code = 0;
    GetExitCodeProcess(slow.info.hProcess, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    // Passing TRUE asks to wait for everything together, a form the layer refuses at once instead
    // of waiting.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &slow.info.hProcess, TRUE, 10, QS_ALLINPUT),
              WAIT_FAILED);
    // A made-up value, not a handle from CreateProcessA; the wait must report failure.
    HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_EQ(WaitForSingleObject(bogus, 10), WAIT_FAILED);
}

// Calls the functions directly instead of through Started, whose destructor would close the same
// handles again.
TEST(ProcessHandles, EachHandleClosesOnce)
{
    TempFolder tmp;
    std::string line = "\"" + Script(tmp, "fine", "exit 0\n") + "\"";
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // An empty directory string is accepted and does not give ERROR_DIRECTORY.
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "",
                               &startup, &info));
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_FALSE(CloseHandle(info.hProcess));
    // A separate application name is refused; the program has to come from the command line.
    EXPECT_FALSE(CreateProcessA("app", line.data(), nullptr, nullptr, FALSE, 0, nullptr, "",
                                &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, SystemTextsOfTheLayersCodes)
{
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (DWORD code :
         {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
          ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE, ERROR_NO_ASSOCIATION, ERROR_GEN_FAILURE}) {
        SCOPED_TRACE(code);
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of this
        // pointer, hence the cast. The call allocates the text, and the caller frees it with
        // LocalFree, which returns null on success.
        char* text = nullptr;
        DWORD length =
            FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(length, std::strlen(text));
        EXPECT_GT(length, 0u);
        EXPECT_EQ(LocalFree(text), nullptr);
    }
    // An unknown code gives length 0 and must leave the pointer null, so there is nothing to free.
    char* none = nullptr;
    EXPECT_EQ(
        FormatMessageA(flags, nullptr, 99999, 0x400, reinterpret_cast<LPSTR>(&none), 0, nullptr),
        0u);
    EXPECT_EQ(none, nullptr);
    char buffer[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0x400,
                             buffer, sizeof buffer, nullptr),
              0u)
        << "a text longer than the buffer is not cut";
}

}  // namespace
